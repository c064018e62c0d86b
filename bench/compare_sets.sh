#!/usr/bin/env bash
# compare_sets.sh CORPUS OUTDIR [VIZEZU]
# Runs compare.sh on each file set of the test corpus folder CORPUS, one set at a time,
# and sums up the compression ratios and one-core speeds of every set in one table.
# The sets, in this order:
#   music      music_*.wav (44.1/48 kHz 16-bit stereo)
#   music24    the same files made 24-bit by vizezu_make_24bit (times 256 plus triangular
#              dither of one 24-bit step, fixed seed); the peers convert these very files
#   speech     speech_*.wav
#   music8     music8_*.wav
#   multi_6ch  multi_6ch_*.wav
#   synth      synth_*.wav
# OUTDIR (outside the source tree: it holds audio) gets a folder per set (links to the
# set's files; the 24-bit files themselves), SET.txt with compare.sh's tables for that set,
# and summary.md. Everything is printed as it goes; compare.sh's progress goes to stderr.
# Every decode is checked exact by compare.sh, the 24-bit ones included.
# SETS="music music24" picks sets. REPS, STRONG and CORE are passed on to compare.sh.
# MAKE24BIT names the converter (default build/release/bench/vizezu_make_24bit, built with
# the rest of the release build).
# Example: REPS=3 bench/compare_sets.sh /path/to/corpus /tmp/sets
# The whole corpus with REPS=1 took about 5.5 minutes on a 2-core machine, about half of
# it in the strong modes; REPS=3 takes three times as long.
set -euo pipefail

usage="usage: compare_sets.sh CORPUS OUTDIR [VIZEZU]"
corpus=${1:?$usage}
out=${2:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
vizezu=${3:-$here/../build/release/app/vizezu}
make24=${MAKE24BIT:-$here/../build/release/bench/vizezu_make_24bit}
sets=${SETS:-music music24 speech music8 multi_6ch synth}

[ -d "$corpus" ] || { echo "compare_sets.sh: no folder $corpus" >&2; exit 1; }
corpus=$(cd "$corpus" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(cd "$here/.." && pwd)
case $out/ in "$root"/*) echo "compare_sets.sh: OUTDIR must be outside the source tree (it holds audio)" >&2; exit 1 ;; esac

# pattern SET: the corpus files of a set
pattern() {
  case $1 in
    music | music24) echo 'music_*.wav' ;;
    speech) echo 'speech_*.wav' ;;
    music8) echo 'music8_*.wav' ;;
    multi_6ch) echo 'multi_6ch_*.wav' ;;
    synth) echo 'synth_*.wav' ;;
    *) return 1 ;;
  esac
}
for set in $sets; do
  pattern "$set" >/dev/null || { echo "compare_sets.sh: no set $set (music music24 speech music8 multi_6ch synth)" >&2; exit 1; }
done
case " $sets " in
  *" music24 "*) [ -x "$make24" ] || { echo "compare_sets.sh: no converter at $make24 (build it first, or set MAKE24BIT)" >&2; exit 1; } ;;
esac

shopt -s nullglob
start=$(date +%s)
failed=()
for set in $sets; do
  dir=$out/$set
  mkdir -p "$dir"
  rm -f "$dir"/*.wav
  sources=("$corpus"/$(pattern "$set"))
  if [ ${#sources[@]} -eq 0 ]; then
    echo "compare_sets.sh: no $(pattern "$set") in $corpus" >&2
    failed+=("$set")
    continue
  fi
  for wav in "${sources[@]}"; do
    if [ "$set" = music24 ]; then
      "$make24" "$wav" "$dir/$(basename "$wav")"
    else
      ln -s "$wav" "$dir/"
    fi
  done
  echo "== $set ==" >&2
  if ! "$here/compare.sh" "$dir" "$vizezu" | tee "$out/$set.txt"; then
    echo "compare_sets.sh: compare.sh failed on $set" >&2
    failed+=("$set")
    rm -f "$out/$set.txt"
  fi
  echo
done

# The first table of every set's output: one row per set, a column per codec.
summary() {
  local set
  for set in $sets; do
    [ -f "$out/$set.txt" ] && echo "== $set $(head -n 1 "$out/$set.txt" | sed 's/^[^:]*: //; s/;.*//')" && cat "$out/$set.txt"
  done | awk '
    /^== / { set = $2; sets[++n] = set; $1 = ""; $2 = ""; sub(/^ +/, ""); about[set] = $0; first = 1; next }
    /^\| codec / { next }
    /^\|---/ { next }
    /^$/ { first = 0; next }
    first && /^\| / {
      split($0, f, "|"); c = f[2]; gsub(/^ +| +$/, "", c); gsub(/ +/, "", f[3]); gsub(/ +/, "", f[4]); gsub(/ +/, "", f[6])
      ratio[set, c] = f[3]; speed[set, c] = f[4] " / " f[6]
    }
    END {
      split("vizezu (1 thread)|vizezu -x (1 thread)|flac -5|flac -8|wavpack|wavpack -hh", row, "|")
      split("vizezu -e|vizezu -x|flac -5|flac -8|wavpack|wavpack -hh", head, "|")
      printf "Compression ratio (compressed bytes / PCM bytes; lower is smaller):\n\n| set | files, audio |"
      for (i = 1; i in row; i++) printf " %s |", head[i]
      printf "\n|---|---|"; for (i = 1; i in row; i++) printf "---|"; printf "\n"
      for (s = 1; s <= n; s++) {
        printf "| %s | %s |", sets[s], about[sets[s]]
        for (i = 1; i in row; i++) printf " %s |", ((sets[s], row[i]) in ratio) ? ratio[sets[s], row[i]] : "-"
        printf "\n"
      }
      printf "\nSpeed on one core, encode / decode x realtime (higher is faster):\n\n| set |"
      for (i = 1; i in row; i++) printf " %s |", head[i]
      printf "\n|---|"; for (i = 1; i in row; i++) printf "---|"; printf "\n"
      for (s = 1; s <= n; s++) {
        printf "| %s |", sets[s]
        for (i = 1; i in row; i++) printf " %s |", ((sets[s], row[i]) in speed) ? speed[sets[s], row[i]] : "-"
        printf "\n"
      }
    }'
}
summary | tee "$out/summary.md"
echo "(vizezu: $vizezu; REPS=${REPS:-3}; all sets took $(( $(date +%s) - start )) s)" | tee -a "$out/summary.md"
if [ ${#failed[@]} -gt 0 ]; then
  echo "compare_sets.sh: not measured: ${failed[*]}" >&2
  exit 1
fi
