#!/usr/bin/env bash
# compare.sh WAVDIR [VIZEZU]
# Converts every WAV file of WAVDIR with vizezu, flac -5 and wavpack (default mode),
# runs alternating, checks that every decode restores the samples exactly, and prints a
# table: compression ratio, encode and decode speed (x realtime and MB/s of PCM), peak
# memory and the all-core run's share of the machine; then vizezu's speed as a ratio to
# each peer, from the medians and from single rounds. Every codec runs on one core
# (taskset -c CORE, default 0); vizezu runs once more on all cores, and once as one
# one-core process per processor at the same time: what the machine can give, which the
# all-core run is measured against.
# Verification while encoding is measured beside the plain encoders: vizezu -V -e against
# vizezu -e and flac -5 -V against flac -5, on one core and on all (flac with as many
# threads as it can take, or one process left unpinned where it has no threads), with its
# cost as a ratio (time with verification / time without) and a check that verifying
# leaves every output byte the same.
# The strong modes run in the same alternation, each on one core: vizezu -x (encoded with
# -x, decoded with -d), flac -8 and wavpack -hh, every decode checked exact. They add rows
# to the first table and a table of vizezu -x (and -e) against flac -8 and wavpack -hh:
# size as a ratio to each, speed as a ratio to wavpack -hh.
# Before measuring, vizezu converts the first tenth of a second of every file with -e and
# with -x. If this vizezu has no -x, or refuses a file with it, its row is left out with a
# note; if it refuses a file with -e (a sample size it does not take), the vizezu rows are
# left out and only the peers are measured, so that every row covers the same files.
# Files must be PCM WAV with the canonical 44-byte header (8, 16 or 24 bits); others are
# skipped with a note.
# REPS=n (default 3) sets the runs per measurement; each time is the median.
# STRONG=0 leaves out the strong modes (they take most of the time).
set -euo pipefail

dir=${1:?usage: compare.sh WAVDIR [VIZEZU]}
here=$(cd "$(dirname "$0")" && pwd)
vizezu=${2:-$here/../build/release/app/vizezu}
reps=${REPS:-3}
strong=${STRONG:-1}
core=${CORE:-0}
for tool in flac wavpack wvunpack taskset; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install flac wavpack util-linux)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$vizezu" ] || { echo "compare.sh: no vizezu at $vizezu (build it first)" >&2; exit 1; }
vizezu=$(cd "$(dirname "$vizezu")" && pwd)/$(basename "$vizezu")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# le FILE OFFSET SIZE: an unsigned little-endian field of a file
le() { od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }
# tag FILE OFFSET: four bytes of a file as text
tag() { dd if="$1" bs=1 skip="$2" count=4 status=none | tr -c 'A-Za-z0-9 ' '?'; }
# le32 N: N as four little-endian bytes
le32() { printf "$(printf '\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
# pcm FILE BYTES: the first BYTES bytes of the samples of a canonical WAV file
pcm() { dd if="$1" bs=1M iflag=skip_bytes,count_bytes skip=44 count="$2" status=none; }

# run ROW DIR FILE OUTPUT CMD...: removes OUTPUT (a path, from the current directory),
# runs CMD once, appends "ROW DIR FILE microseconds kib" to $work/times (FILE: the file's
# number). Every run writes a new file, as a first conversion does: replacing the file of
# the run before would add the file system's freeing of it (on ext4 mounted with discard,
# about 0.7 ms per MB), which is no part of any codec's speed, to whichever codec's clock
# is running when it happens.
run() {
  local row=$1 direction=$2 file=$3 output=$4; shift 4
  local start end
  rm -f "$output"
  start=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1; then
    echo "compare.sh: $row $direction failed on file $file: $*" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo "$row $direction $file $(( (end - start) / 1000 )) $(tail -n 1 "$work/rss")" >>"$work/times"
}

# runeach ROW DIR FILE OUTPUT CMD...: runs CMD once per processor at the same time, each
# pinned to its own and in its own directory under $work (OUTPUT removed from it first),
# and appends "ROW DIR FILE microseconds/processors 0" (the time the machine takes per
# file when every processor converts one).
cores=$(nproc)
runeach() {
  local row=$1 direction=$2 file=$3 output=$4; shift 4
  local start end c pids=()
  for ((c = 0; c < cores; c++)); do
    mkdir -p "$work/each$c"
    rm -f "$work/each$c/$output"
  done
  start=$(date +%s%N)
  for ((c = 0; c < cores; c++)); do
    (cd "$work/each$c" && taskset -c "$c" "$@" >/dev/null 2>&1) &
    pids+=($!)
  done
  for c in "${pids[@]}"; do
    wait "$c" || { echo "compare.sh: $row $direction failed on file $file: $*" >&2; exit 1; }
  done
  end=$(date +%s%N)
  echo "$row $direction $file $(( (end - start) / 1000 / cores )) 0" >>"$work/times"
}

# flac from 1.5 on encodes with threads; older ones have one, so all cores is just unpinned.
flac_threads=()
if flac --help 2>&1 | grep -q -- '--threads'; then
  flac_threads=(--threads="$cores")
  flac_all="flac -5 on all cores: --threads=$cores"
else
  flac_all="flac -5 on all cores: $(flac --version) has no threads, so one process left unpinned"
fi

# same_pcm WAV RAW BYTES: the samples of a canonical WAV file against raw PCM (peers may
# write other headers)
same_pcm() { cmp -s <(pcm "$1" "$3") "$2"; }

# first_error LOG: the line of a failed run's output that says why
first_error() { { grep -i -m 1 'error' "$1" || grep -m 1 . "$1" || echo "no message"; } | tr -d '\r' | tr -s ' \t' ' '; }

# Which files can be measured, and which of vizezu's modes take them all.
shopt -s nullglob
files=("$dir"/*.wav)
[ ${#files[@]} -gt 0 ] || { echo "compare.sh: no .wav files in $dir" >&2; exit 1; }
use_e=1
use_x=$strong
notes=()
((strong)) || notes+=("strong modes left out (STRONG=0)")
measure=()
mkdir -p "$work/probe"
# Whether this vizezu has -x at all: a tenth of a second of 16-bit stereo silence.
if ((use_x)); then
  { printf RIFF; le32 17676; printf 'WAVEfmt '; le32 16; printf '\001\000\002\000'; le32 44100; le32 176400
    printf '\004\000\020\000data'; le32 17640; head -c 17640 /dev/zero; } >"$work/probe/silence.wav"
  if ! (cd "$work/probe" && mkdir -p x && "$vizezu" -s -x silence.wav x) >"$work/probe/log" 2>&1; then
    use_x=0
    notes+=("vizezu -x rows left out: this vizezu has no -x ($(first_error "$work/probe/log"))")
  fi
fi
for wav in "${files[@]}"; do
  name=$(basename "$wav" .wav)
  size=$(stat -L -c %s "$wav")
  if ((size < 44)) || [ "$(tag "$wav" 0)$(tag "$wav" 8)$(tag "$wav" 12)$(tag "$wav" 36)" != "RIFFWAVEfmt data" ] ||
     [ "$(le "$wav" 16 4)" != 16 ] || [ "$(le "$wav" 20 2)" != 1 ]; then
    echo "$name: skipped (not PCM WAV with a canonical 44-byte header)" >&2
    continue
  fi
  rate=$(le "$wav" 24 4); channels=$(le "$wav" 22 2); bits=$(le "$wav" 34 2); data=$(le "$wav" 40 4)
  [ "$rate" -gt 0 ] && [ "$data" -gt 0 ] && [ "$channels" -gt 0 ] || { echo "$name: skipped (no samples)" >&2; continue; }
  case $bits in 8 | 16 | 24) ;; *) echo "$name: skipped ($bits-bit samples)" >&2; continue ;; esac
  if (( data % (channels * bits / 8) != 0 )); then
    echo "$name: skipped (not a whole number of sample frames)" >&2
    continue
  fi
  if ((44 + data > size)); then
    echo "$name: skipped (data runs past the end of the file)" >&2
    continue
  fi
  measure+=("$wav")
  # A tenth of a second (an even number of frames, so no pad byte), or the whole file.
  bytes=$(( rate / 20 * 2 * channels * bits / 8 ))
  ((bytes > 0 && bytes <= data)) || bytes=$data
  { printf RIFF; le32 $((36 + bytes)); dd if="$wav" bs=32 skip=8 count=32 iflag=skip_bytes,count_bytes status=none
    le32 "$bytes"; pcm "$wav" "$bytes"; } >"$work/probe/clip.wav"
  rm -rf "$work/probe/x" "$work/probe/xout"
  if ((use_e)) && ! (cd "$work/probe" && "$vizezu" -s -e clip.wav) >"$work/probe/log" 2>&1; then
    use_e=0
    notes+=("vizezu rows left out: vizezu -e refuses $name ($bits-bit): $(first_error "$work/probe/log")")
  fi
  if ((use_x)); then
    if ! (cd "$work/probe" && mkdir -p x && "$vizezu" -s -x clip.wav x) >"$work/probe/log" 2>&1; then
      use_x=0
      notes+=("vizezu -x rows left out: vizezu -x refuses $name: $(first_error "$work/probe/log")")
    elif ! (cd "$work/probe" && mkdir -p xout && "$vizezu" -s -d x/clip.zaf xout) >"$work/probe/log" 2>&1 ||
         ! cmp -s "$work/probe/clip.wav" "$work/probe/xout/clip.wav"; then
      echo "compare.sh: vizezu -x did not restore the start of $wav exactly" >&2
      exit 1
    fi
  fi
done

: >"$work/times"
: >"$work/sizes"
seconds_total=0
pcm_total=0
measured=0
number=0
for wav in "${measure[@]}"; do
  number=$((number + 1))
  name=$(basename "$wav" .wav)
  rate=$(le "$wav" 24 4); channels=$(le "$wav" 22 2); bits=$(le "$wav" 34 2); data=$(le "$wav" 40 4)
  seconds=$(awk -v d="$data" -v r="$rate" -v c="$channels" -v b="$bits" 'BEGIN { printf "%.6f", d / (r * c * b / 8) }')
  seconds_total=$(awk -v a="$seconds_total" -v b="$seconds" 'BEGIN { printf "%.6f", a + b }')
  pcm_total=$((pcm_total + data))
  cp "$wav" "$work/in.wav"
  # flac takes more than two channels of a plain WAV header only without a channel map.
  channel_map=()
  ((channels <= 2)) || channel_map=(--channel-map=none)
  sign=signed
  ((bits != 8)) || sign=unsigned
  one=(taskset -c "$core")
  n=$number
  mkdir -p "$work/v" "$work/out" "$work/x" "$work/xout"
  for ((i = 0; i < reps; i++)); do
    if ((use_e)); then
      (cd "$work" && run vizezu-1t enc "$n" in.zaf "${one[@]}" "$vizezu" -s -e in.wav)
      (cd "$work" && run vizezu-1t venc "$n" v/in.zaf "${one[@]}" "$vizezu" -s -V -e in.wav v)
      (cd "$work" && run vizezu-1t dec "$n" out/in.wav "${one[@]}" "$vizezu" -s -d in.zaf out)
      (cd "$work" && run vizezu-all enc "$n" in.zaf "$vizezu" -s -e in.wav)
      (cd "$work" && run vizezu-all venc "$n" v/in.zaf "$vizezu" -s -V -e in.wav v)
      (cd "$work" && run vizezu-all dec "$n" out/in.wav "$vizezu" -s -d in.zaf out)
      runeach vizezu-each enc "$n" in.zaf "$vizezu" -s -e ../in.wav
      runeach vizezu-each dec "$n" in.wav "$vizezu" -s -d ../in.zaf
    fi
    run flac5-1t enc "$n" "$work/in.flac" "${one[@]}" flac -5 -s -f "${channel_map[@]}" -o "$work/in.flac" "$work/in.wav"
    run flac5-1t venc "$n" "$work/v.flac" "${one[@]}" flac -5 -V -s -f "${channel_map[@]}" -o "$work/v.flac" "$work/in.wav"
    run flac5-all enc "$n" "$work/all.flac" flac -5 -s -f "${flac_threads[@]}" "${channel_map[@]}" -o "$work/all.flac" "$work/in.wav"
    run flac5-all venc "$n" "$work/all.flac" flac -5 -V -s -f "${flac_threads[@]}" "${channel_map[@]}" -o "$work/all.flac" "$work/in.wav"
    run flac5-1t dec "$n" "$work/flac.raw" "${one[@]}" flac -d -s -f --force-raw-format --endian=little \
      --sign="$sign" -o "$work/flac.raw" "$work/in.flac"
    run wavpack-1t enc "$n" "$work/in.wv" "${one[@]}" wavpack -q -y "$work/in.wav" -o "$work/in.wv"
    run wavpack-1t dec "$n" "$work/wv.raw" "${one[@]}" wvunpack -q -y -r "$work/in.wv" -o "$work/wv.raw"
    if ((use_x)); then
      (cd "$work" && run vizezux-1t enc "$n" x/in.zaf "${one[@]}" "$vizezu" -s -x in.wav x)
      (cd "$work" && run vizezux-1t dec "$n" xout/in.wav "${one[@]}" "$vizezu" -s -d x/in.zaf xout)
    fi
    if ((strong)); then
      run flac8-1t enc "$n" "$work/in8.flac" "${one[@]}" flac -8 -s -f "${channel_map[@]}" -o "$work/in8.flac" "$work/in.wav"
      run flac8-1t dec "$n" "$work/flac8.raw" "${one[@]}" flac -d -s -f --force-raw-format --endian=little \
        --sign="$sign" -o "$work/flac8.raw" "$work/in8.flac"
      run wavpackhh-1t enc "$n" "$work/inhh.wv" "${one[@]}" wavpack -hh -q -y "$work/in.wav" -o "$work/inhh.wv"
      run wavpackhh-1t dec "$n" "$work/wvhh.raw" "${one[@]}" wvunpack -q -y -r "$work/inhh.wv" -o "$work/wvhh.raw"
    fi
  done
  if ((use_e)); then
    cmp -s "$work/in.wav" "$work/out/in.wav" || { echo "compare.sh: vizezu did not restore $wav exactly" >&2; exit 1; }
    cmp -s "$work/in.zaf" "$work/v/in.zaf" || { echo "compare.sh: vizezu -V wrote other bytes than vizezu for $wav" >&2; exit 1; }
    echo "vizezu $(stat -c %s "$work/in.zaf")" >>"$work/sizes"
  fi
  if ((use_x)); then
    cmp -s "$work/in.wav" "$work/xout/in.wav" || { echo "compare.sh: vizezu -x did not restore $wav exactly" >&2; exit 1; }
    echo "vizezux $(stat -c %s "$work/x/in.zaf")" >>"$work/sizes"
  fi
  cmp -s "$work/in.flac" "$work/v.flac" || { echo "compare.sh: flac -V wrote other bytes than flac for $wav" >&2; exit 1; }
  same_pcm "$work/in.wav" "$work/flac.raw" "$data" || { echo "compare.sh: flac did not restore $wav" >&2; exit 1; }
  same_pcm "$work/in.wav" "$work/wv.raw" "$data" || { echo "compare.sh: wavpack did not restore $wav" >&2; exit 1; }
  echo "flac5 $(stat -c %s "$work/in.flac")" >>"$work/sizes"
  echo "wavpack $(stat -c %s "$work/in.wv")" >>"$work/sizes"
  if ((strong)); then
    same_pcm "$work/in.wav" "$work/flac8.raw" "$data" || { echo "compare.sh: flac -8 did not restore $wav" >&2; exit 1; }
    same_pcm "$work/in.wav" "$work/wvhh.raw" "$data" || { echo "compare.sh: wavpack -hh did not restore $wav" >&2; exit 1; }
    echo "flac8 $(stat -c %s "$work/in8.flac")" >>"$work/sizes"
    echo "wavpackhh $(stat -c %s "$work/inhh.wv")" >>"$work/sizes"
  fi
  echo "$name: ok" >&2
  measured=$((measured + 1))
done
((measured > 0)) || { echo "compare.sh: no file in $dir could be measured" >&2; exit 1; }

verified="every decode exact"
((use_e)) && verified="$verified, every verified encoding the same bytes"
counted="$measured files"
((measured != 1)) || counted="1 file"
echo "$(basename "$dir"): $counted, $(awk -v s="$seconds_total" 'BEGIN { printf "%.1f", s }') s of audio, $(awk -v p="$pcm_total" 'BEGIN { printf "%.1f", p / 1e6 }') MB of PCM; medians of $reps runs; $verified"
for note in "${notes[@]}"; do echo "note: $note"; done
awk -v seconds="$seconds_total" -v pcm="$pcm_total" -v flac_all="$flac_all" '
  FNR == NR { size[$1] += $2; next }
  {
    key = $1 SUBSEP $2 SUBSEP $3
    n[key]++; t[key, n[key]] = $4 / 1e6
    if ($5 > rss[$1, $2]) rss[$1, $2] = $5
    files[key] = 1
  }
  function median(k,   c, i, j, v, tmp) {
    c = n[k]
    for (i = 1; i <= c; i++) v[i] = t[k, i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  # speed(a, b, d): how many times as fast row a is as row b in direction d
  function speed(a, b, d) { return sprintf("%.2f", total[b, d] / total[a, d]) }
  function smaller(a, b) { return sprintf("%.4f", size[codec[a]] / size[codec[b]]) }
  # rounds(a, b, d): speed(a, b, d) in each round (the i-th run of every file) alone: the
  # lowest and the highest, "min-max"
  function rounds(a, b, d,   i, lo, hi, x) {
    for (i = 1; i <= reps_seen; i++) {
      if (!((a, d, i) in round) || !((b, d, i) in round)) continue
      x = round[b, d, i] / round[a, d, i]
      if (lo == "" || x < lo) lo = x
      if (hi == "" || x > hi) hi = x
    }
    return lo == "" ? "-" : sprintf("%.2f-%.2f", lo, hi)
  }
  END {
    for (k in files) {
      split(k, f, SUBSEP); total[f[1], f[2]] += median(k); have[f[1]] = 1
      for (i = 1; i <= n[k]; i++) round[f[1], f[2], i] += t[k, i]
      if (n[k] > reps_seen) reps_seen = n[k]
    }
    split("vizezu-1t|vizezu-all|vizezu-each|flac5-1t|wavpack-1t|vizezux-1t|flac8-1t|wavpackhh-1t", order, "|")
    split("vizezu (1 thread)|vizezu (all cores)|vizezu (a process per core)|flac -5|wavpack|vizezu -x (1 thread)|flac -8|wavpack -hh", names, "|")
    split("vizezu|vizezu|vizezu|flac5|wavpack|vizezux|flac8|wavpackhh", codecs, "|")
    for (i = 1; i in order; i++) { name[order[i]] = names[i]; codec[order[i]] = codecs[i] }
    codec["flac5-all"] = "flac5"

    # The last column: the speed of the all-core run as a share of what the machine gives, a
    # one-core process per processor at the same time (encode / decode).
    printf "| codec | ratio | encode x realtime | encode MB/s | decode x realtime | decode MB/s | peak RSS MiB | of the machine |\n"
    printf "|---|---|---|---|---|---|---|---|\n"
    for (i = 1; i in order; i++) {
      r = order[i]
      if (!(r in have)) continue
      e = total[r, "enc"]; d = total[r, "dec"]
      m = rss[r, "enc"] > rss[r, "dec"] ? rss[r, "enc"] : rss[r, "dec"]
      memory = m > 0 ? sprintf("%.1f", m / 1024) : "-"
      machine = r == "vizezu-all" && ("vizezu-each" in have) ? sprintf("%.2f / %.2f", total["vizezu-each", "enc"] / e, total["vizezu-each", "dec"] / d) : "-"
      printf "| %s | %.4f | %.0f | %.1f | %.0f | %.1f | %s | %s |\n", name[r], size[codec[r]] / pcm, seconds / e, pcm / e / 1e6, seconds / d, pcm / d / 1e6, memory, machine
    }
    if ("vizezu-1t" in have) {
      printf "\nvizezu on all cores against one core: encode %.2fx, decode %.2fx\n", total["vizezu-1t", "enc"] / total["vizezu-all", "enc"], total["vizezu-1t", "dec"] / total["vizezu-all", "dec"]
      printf "vizezu on all cores against what the machine can give (a one-core process per processor): encode %.2f, decode %.2f\n", total["vizezu-each", "enc"] / total["vizezu-all", "enc"], total["vizezu-each", "dec"] / total["vizezu-all", "dec"]
      printf "\nvizezu speed as a ratio to each peer (higher is faster; in brackets the lowest and highest of single rounds, a round being one run of every file):\n\n"
      printf "| | vs flac -5 encode | vs flac decode | vs wavpack encode | vs wavpack decode |\n|---|---|---|---|---|\n"
      for (i = 1; i <= 2; i++) {
        r = order[i]
        printf "| %s | %s (%s) | %s (%s) | %s (%s) | %s (%s) |\n", name[r], speed(r, "flac5-1t", "enc"), rounds(r, "flac5-1t", "enc"), speed(r, "flac5-1t", "dec"), rounds(r, "flac5-1t", "dec"), speed(r, "wavpack-1t", "enc"), rounds(r, "wavpack-1t", "enc"), speed(r, "wavpack-1t", "dec"), rounds(r, "wavpack-1t", "dec")
      }
    }
    # Rows begin with a backquote, so that plot.sh draws only the first table.
    if (("flac8-1t" in have) && (("vizezux-1t" in have) || ("vizezu-1t" in have))) {
      printf "\nThe strong modes, one core: size as a ratio to each peer'"'"'s (lower is smaller), speed as a ratio to wavpack -hh (higher is faster):\n\n"
      printf "| | size vs flac -8 | size vs wavpack -hh | encode vs wavpack -hh | decode vs wavpack -hh |\n|---|---|---|---|---|\n"
      split("vizezux-1t|vizezu-1t", strong, "|"); split("`vizezu -x`|`vizezu -e`", strong_name, "|")
      for (i = 1; i <= 2; i++) {
        r = strong[i]
        if (!(r in have)) continue
        printf "| %s | %s | %s | %s | %s |\n", strong_name[i], smaller(r, "flac8-1t"), smaller(r, "wavpackhh-1t"), speed(r, "wavpackhh-1t", "enc"), speed(r, "wavpackhh-1t", "dec")
      }
    }
    printf "\nEncoding with verification (each frame decoded again and compared with its input before it is written); cost = time with / time without:\n\n"
    printf "| encoder | 1 core x realtime | 1 core MB/s | all cores x realtime | all cores MB/s | verify cost 1 core | verify cost all cores |\n"
    printf "|---|---|---|---|---|---|---|\n"
    split("vizezu-1t|flac5-1t", one_of, "|"); split("vizezu-all|flac5-all", all_of, "|")
    split("`vizezu -e`|`flac -5`", plain_of, "|"); split("`vizezu -V -e`|`flac -5 -V`", verify_of, "|")
    memory = ""
    for (i = 1; i <= 2; i++) {
      one = one_of[i]; all = all_of[i]
      if (!(one in have)) continue
      e1 = total[one, "enc"]; ea = total[all, "enc"]; v1 = total[one, "venc"]; va = total[all, "venc"]
      printf "| %s | %.0f | %.1f | %.0f | %.1f | - | - |\n", plain_of[i], seconds / e1, pcm / e1 / 1e6, seconds / ea, pcm / ea / 1e6
      printf "| %s | %.0f | %.1f | %.0f | %.1f | %.2f | %.2f |\n", verify_of[i], seconds / v1, pcm / v1 / 1e6, seconds / va, pcm / va / 1e6, v1 / e1, va / ea
      memory = memory (memory == "" ? "" : "; ") sprintf("%s %.1f, %s %.1f", plain_of[i], rss[one, "enc"] / 1024, verify_of[i], rss[one, "venc"] / 1024)
    }
    printf "\n%s\n", flac_all
    printf "peak RSS MiB on one core: %s\n", memory
    if ("vizezu-1t" in have)
      printf "vizezu -V -e speed as a ratio to flac -5 -V (higher is faster): one core %s, all cores %s\n", speed("vizezu-1t", "flac5-1t", "venc"), speed("vizezu-all", "flac5-all", "venc")
  }' "$work/sizes" "$work/times"
