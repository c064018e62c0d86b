// The texts of the library's failures and reasons: one table each, indexed by the value.
#include <iterator>

#include "vizezu/vizezu.hpp"

namespace vizezu {

namespace {

// Entry i is the text for the Failure value i, so the order must follow the enum's values; the
// assertion below checks only the count.
constexpr const char* FAILURE_TEXTS[] = {
    "the input could not be read",                         // read
    "the input is not in a format that can be converted",  // format
    "the output could not be written",                     // write
    "a frame did not decode back to its samples",          // verify
    "the input changed while it was read",                 // changed
};
// Compilation fails if the table's length differs from Failure::changed plus one.
static_assert(std::size(FAILURE_TEXTS) == static_cast<std::size_t>(Failure::changed) + 1);

// Entry 0 is null, so reason_text gives null for Reason::none just as it does for values past the
// table.
constexpr const char* REASON_TEXTS[] = {
    nullptr,  // none
    "not a RIFF WAVE file",
    "no data chunk",
    "a data chunk before the format chunk",
    "a chunk runs past the end of the file",
    "a chunk runs past the end of the RIFF",
    "a format chunk shorter than 16 bytes",
    "a short extensible format chunk",
    "valid bits of 0 or more than the sample size",
    "floating-point samples of other than 32 bits",
    "compressed samples",
    "samples of other than 8, 16, 24 or 32 bits",
    "no channels",
    "a length left open, on an input that cannot seek",
    "a data chunk of 0 bytes followed by audio",
    "more audio than a stream can state",
    "an RF64 file without its ds64 chunk first",
    "a sample rate beyond 32 bits",
    "not a WAV, RF64, Wave64 or AIFF file",
    "a frame the first stream version cannot hold",
    "bytes after the last frame",
    "the stream header is damaged",
    "the checksum block is damaged",
    "the checksum block is missing",
    "a checksum block of a newer version",
    "the frames do not end where the checksum block starts",
    "the samples do not match their checksum",
    "the stored WAV header does not match the stream",
    "its original layout needs an input that can seek or an output that can be rewritten",
    "frames of more than 2 GiB: a sample rate too high for its channels",
    "a ds64 chunk that contradicts the data chunk's size",
};
// This checks only the length against Reason::ds64_contradicts_data; a text placed in the wrong
// slot would go unnoticed.
static_assert(std::size(REASON_TEXTS) ==
              static_cast<std::size_t>(Reason::ds64_contradicts_data) + 1);

}  // namespace

const char* failure_text(Failure failure) {
  const auto i = static_cast<std::size_t>(failure);
  // Never returns null: any value from 5 up, past the five texts, gets the generic text.
  return i < std::size(FAILURE_TEXTS) ? FAILURE_TEXTS[i] : "conversion failed";
}

const char* reason_text(Reason reason) {
  const auto i = static_cast<std::size_t>(reason);
  // Callers must handle null, which comes both for Reason::none and for values past the table.
  return i < std::size(REASON_TEXTS) ? REASON_TEXTS[i] : nullptr;
}

const char* ConversionError::what() const noexcept {
  // Gives only the failure's text, never the reason's. The string literals live for the whole
  // program, so the pointer stays valid after the exception is gone.
  return failure_text(failure);
}

}  // namespace vizezu
