/*
 * Tests the host layer: output and short file names, wildcard matching, directory search through
 * find_first, find_next and find_close, and the committing of a group of OutputFile objects. The
 * name and matching tests are plain tables of inputs and expected results. The search and commit
 * tests run in a fresh temporary directory that the HostSearch fixture creates before each test
 * and removes afterwards.
 */
#include "app/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/batch.h"

namespace vizezu {
namespace {

using namespace app;

namespace fs = std::filesystem;

// The expected names take the base name after the last '/' or '\\' of the input, drop everything
// from its last dot, and add the extension. A separator goes before the name unless output_path
// already ends in one. For example, "a.b.WAV" into "/x" gives "/x/a.b.zaf", and ".hidden" gives
// ".zaf".
TEST(HostNames, OutputName) {
  struct Case {
    std::string input, output_path, extension, expected;
  };
  const Case cases[] = {
      {"music/song.wav", "", "zaf", "song.zaf"},
      {"music\\song.wav", "", "zaf", "song.zaf"},
      {"song.wav", "out", "zaf", "out/song.zaf"},
      {"song.wav", "out/", "zaf", "out/song.zaf"},
      {"song.wav", "out\\", "zaf", "out\\song.zaf"},
      {"a.b.WAV", "/x", "zaf", "/x/a.b.zaf"},
      {"a.b.WAV", "d:\\x", "zaf", "d:\\x/a.b.zaf"},
      {"c.zaf", "my.dir", "wav", "my.dir/c.wav"},
      {"readme", "my.dir", "zaf", "my.dir/readme.zaf"},
      // Only the base name is searched for the dot.
      {"v1.2/readme", "", "zaf", "readme.zaf"},
      {"v1.2\\readme", "o.d", "wav", "o.d/readme.wav"},
      {"a\\b/c\\SONG.WAV", "", "zaf", "SONG.zaf"},
      {"x.txt", "", "zaf", "x.zaf"},
      {"name.", "", "zaf", "name.zaf"},
      {".hidden", "", "zaf", ".zaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " into '" + c.output_path + "'");
    EXPECT_EQ(make_output_name(c.input, c.output_path, c.extension), c.expected);
  }
}

// The expected names keep only what follows the last separator, cut to its first 30 characters, so
// thirty + "x" gives thirty.
TEST(HostNames, ShortName) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz.wav";
  ASSERT_EQ(thirty.size(), 30u);
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"a.wav", "a.wav"},
      {"music/a.wav", "a.wav"},
      {"music\\a.wav", "a.wav"},
      {"x/y\\z.wav", "z.wav"},
      {"x\\y/z.wav", "z.wav"},
      {thirty, thirty},
      {"d\\" + thirty, thirty},
      {thirty + "x", thirty},
      {"dir/" + thirty + thirty, thirty},
      {"a_very_long_directory_name_indeed/s.wav", "s.wav"},
      {"dir/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_name(c.name), c.expected);
  }
}

// The expected results are case sensitive. '*' takes any run, including an empty one, '?' takes
// exactly one character, and '[' and '\\' are literal characters.
TEST(HostNames, WildcardMatch) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "anything", true},
      {"?", "", false},
      {"?", "a", true},
      {"??", "a", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*.wav", "a.wav", true},
      {"*.wav", "a.WAV", false},
      {"*.wav", ".wav", true},
      {"*.wav", "a.wav.txt", false},
      {"A*", "a", false},
      {"a*", "a", true},
      {"*.*", "readme", false},
      {"*x", "abc", false},
      {"*?", "", false},
      {"*ab", "aab", true},
      {"a**b", "ab", true},
      {"***a", "aaa", true},
      {"*a*b*", "xaybz", true},
      {"*a*b", "xaybz", false},
      {"a*b*c", "abcbc", true},
      {"*?*?.wav", "x.wav", false},
      {"*?*?.wav", "xy.wav", true},
      {"[ab].wav", "a.wav", false},
      {"[ab].wav", "[ab].wav", true},
      {"[*", "[x]", true},
      {"\\*", "\\x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.pattern + "' on '" + c.name + "'");
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches);
  }
}

struct Match {
  std::string name;
  unsigned attrib;
  bool operator==(const Match&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Match& m) {
  return os << m.name << ':' << m.attrib;
}

// Gathers the name and attributes of every match until find_next returns false. It gives an empty
// list when find_first returns no handle, and it expects find_close to null the handle.
std::vector<Match> search(const std::string& pattern) {
  std::vector<Match> found;
  FindRecord record;
  auto handle = find_first(pattern, record);
  if (!handle) return found;
  do {
    found.push_back({record.name, record.attrib});
  } while (find_next(*handle, record));
  find_close(handle);
  EXPECT_EQ(handle, nullptr);
  return found;
}

class HostSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vizezu-host-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer, which then
    // names the directory it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives "ro" back its owner permissions before the removal. The error codes keep TearDown from
    // throwing when a test made no "ro" or a removal fails.
    fs::permissions(root_ / "ro", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  void touch(const std::string& name) { std::ofstream(root_ / name) << "x"; }
  std::string dir() const { return root_.string(); }
  fs::path root_;
};

TEST_F(HostSearch, MatchesLastComponentInByteOrder) {
  for (const char* name :
       {"b.wav", "a.wav", "A.WAV", "ab.wav", ".h.wav", "[x].wav", "z.wav", "\xC3\xA9.wav"}) {
    touch(name);
  }
  fs::create_directory(root_ / "sub");
  touch("sub/in.wav");
  fs::create_directory(root_ / "ro");
  fs::permissions(root_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);

  // Plain files are expected with the archive flag and directories with the directory flag. "ro",
  // whose owner write bit was cleared above, also carries the read-only flag.
  const unsigned F = ATTRIB_ARCHIVE, D = ATTRIB_DIRECTORY, R = ATTRIB_DIRECTORY | ATTRIB_READONLY;
  struct Case {
    std::string pattern;
    std::vector<Match> expected;
  };
  // Matches come in byte order: 'A' (0x41) before '[' (0x5B) before lowercase letters, and the
  // UTF-8 name starting with 0xC3 comes last. ".h.wav" appears only when the pattern itself starts
  // with a dot. Either separator works, and a trailing one yields a single entry with an empty
  // name.
  const Case cases[] = {
      {"/*.wav",
       {{"[x].wav", F},
        {"a.wav", F},
        {"ab.wav", F},
        {"b.wav", F},
        {"z.wav", F},
        {"\xC3\xA9.wav", F}}},
      {"\\?.wav", {{"a.wav", F}, {"b.wav", F}, {"z.wav", F}}},
      {"/*.WAV", {{"A.WAV", F}}},
      {"/*",
       {{"A.WAV", F},
        {"[x].wav", F},
        {"a.wav", F},
        {"ab.wav", F},
        {"b.wav", F},
        {"ro", R},
        {"sub", D},
        {"z.wav", F},
        {"\xC3\xA9.wav", F}}},
      {"/.*", {{".h.wav", F}}},
      {"/.?", {}},
      {"/[x]*", {{"[x].wav", F}}},
      {"/[x].wav", {{"[x].wav", F}}},
      {"/[ab].wav", {}},
      {"/*.mp3", {}},
      {"/sub", {{"sub", D}}},
      {"/sub/", {{"", D}}},
      {"\\sub\\", {{"", D}}},
      {"/ro", {{"ro", R}}},
      {"/sub/in.wav", {{"in.wav", F}}},
      {"/sub\\*", {{"in.wav", F}}},
      {"/.h.wav", {{".h.wav", F}}},
      // Wildcards count in the last component only.
      {"/s?b/in.wav", {}},
      {"/s*/*", {}},
      {"/missing/*", {}},
      {"/missing.wav", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(search(dir() + c.pattern), c.expected);
  }
}

// A group of outputs is committed in its order: up to the first that cannot take its
// name (here a directory put in its way), every output is in place; that one is
// discarded, and the ones after it stay under their temporaries, unnamed, until they are
// discarded too.
TEST_F(HostSearch, AGroupCommitsInOrderUpToItsFirstFailure) {
  const std::vector<std::string> names = {"a.zaf", "b.zaf", "c.zaf", "d.zaf"};
  // Counts the entries whose names start with a dot, which this test takes to be the temporaries
  // of open outputs.
  const auto temporaries = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(root_)) {
      n += entry.path().filename().string().starts_with(".");
    }
    return n;
  };
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "the second blocked" : "all taken");
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<OutputFile*> group;
    for (const auto& name : names) {
      // Clears the previous pass's outputs, so the blocked pass does not start with names already
      // in place.
      fs::remove_all(root_ / name);
      files.push_back(std::make_unique<OutputFile>());
      ASSERT_TRUE(files.back()->open(dir() + "/" + name));
      files.back()->write(name.data(), name.size());
      group.push_back(files.back().get());
    }
    if (blocked) {
      // A non-empty directory under b.zaf's name keeps the second output from taking it.
      fs::create_directories(root_ / "b.zaf" / "in the way");
    }
    EXPECT_EQ(temporaries(), 4);
    // commit_all returns how many outputs it put in place: 4, or 1 when the second is blocked.
    EXPECT_EQ(OutputFile::commit_all(group), blocked ? 1u : 4u);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool named = !blocked || i == 0;
      EXPECT_EQ(fs::is_regular_file(root_ / names[i]), named) << names[i];
      if (named) {
        std::ifstream f(root_ / names[i]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), names[i]);
      }
    }
    // When blocked, the second output's temporary has been discarded, while c's and d's are still
    // there, which makes 2.
    EXPECT_EQ(temporaries(), blocked ? 2 : 0);
    // Destroying the outputs discards the temporaries that were left uncommitted.
    files.clear();
    EXPECT_EQ(temporaries(), 0);
  }
}

}  // namespace
}  // namespace vizezu
