#!/usr/bin/env bash
# compare.sh WAVDIR [VIZEZU]
# Converts every WAV file of WAVDIR with vizezu, flac -5 and wavpack (default mode),
# runs alternating, checks that every decode restores the samples exactly, and prints a
# table: compression ratio, encode and decode speed (x realtime and MB/s of PCM), peak
# memory, and vizezu's speed as a ratio to each peer. Every codec runs on one core
# (taskset -c CORE, default 0); vizezu runs once more on all cores, and once as one
# one-core process per processor at the same time: what the machine can give, which the
# all-core run is measured against.
# Verification while encoding is measured beside the plain encoders: vizezu -V -e against
# vizezu -e and flac -5 -V against flac -5, on one core and on all (flac with as many
# threads as it can take, or one process left unpinned where it has no threads), with its
# cost as a ratio (time with verification / time without) and a check that verifying
# leaves every output byte the same.
# REPS=n (default 3) sets the runs per measurement; each time is the median.
set -euo pipefail

dir=${1:?usage: compare.sh WAVDIR [VIZEZU]}
here=$(cd "$(dirname "$0")" && pwd)
vizezu=${2:-$here/../build/release/app/vizezu}
reps=${REPS:-3}
for tool in flac wavpack wvunpack taskset; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install flac wavpack util-linux)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "compare.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$vizezu" ] || { echo "compare.sh: no vizezu at $vizezu (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# le FILE OFFSET SIZE: an unsigned little-endian field of a file
le() { od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

# run LABEL CMD...: runs CMD once, appends "LABEL seconds kib" to $work/times
run() {
  local label=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$label $(( (end - start) / 1000 )) $(cat "$work/rss")" >>"$work/times"
}

# runeach LABEL CMD...: runs CMD once per processor at the same time, each pinned to its
# own and in its own directory under $work, and appends "LABEL seconds/processors 0"
# (the time the machine takes per file when every processor converts one).
cores=$(nproc)
runeach() {
  local label=$1; shift
  local start end c
  start=$(date +%s%N)
  for ((c = 0; c < cores; c++)); do
    mkdir -p "$work/each$c"
    (cd "$work/each$c" && taskset -c "$c" "$@" >/dev/null 2>&1) &
  done
  wait
  end=$(date +%s%N)
  echo "$label $(( (end - start) / 1000 / cores )) 0" >>"$work/times"
}

# flac from 1.5 on encodes with threads; older ones have one, so all cores is just unpinned.
flac_threads=()
if flac --help 2>&1 | grep -q -- '--threads'; then
  flac_threads=(--threads="$cores")
  flac_all="flac -5 on all cores: --threads=$cores"
else
  flac_all="flac -5 on all cores: $(flac --version) has no threads, so one process left unpinned"
fi

# The samples of a canonical WAV file against raw PCM (peers may write other headers).
same_pcm() { cmp -s <(tail -c +45 "$1") "$2"; }

: >"$work/times"
: >"$work/sizes"
seconds_total=0
pcm_total=0
measured=0
shopt -s nullglob
files=("$dir"/*.wav)
[ ${#files[@]} -gt 0 ] || { echo "compare.sh: no .wav files in $dir" >&2; exit 1; }
for wav in "${files[@]}"; do
  name=$(basename "$wav" .wav)
  rate=$(le "$wav" 24 4); channels=$(le "$wav" 22 2); bits=$(le "$wav" 34 2); data=$(le "$wav" 40 4)
  [ "$rate" -gt 0 ] && [ "$data" -gt 0 ] || { echo "$name: skipped (no samples)" >&2; continue; }
  if (( data % (channels * bits / 8) != 0 )); then
    echo "$name: skipped (not a whole number of sample frames)" >&2
    continue
  fi
  seconds=$(awk -v d="$data" -v r="$rate" -v c="$channels" -v b="$bits" 'BEGIN { printf "%.6f", d / (r * c * b / 8) }')
  seconds_total=$(awk -v a="$seconds_total" -v b="$seconds" 'BEGIN { printf "%.6f", a + b }')
  pcm_total=$((pcm_total + data))
  cp "$wav" "$work/in.wav"
  # flac takes more than two channels of a plain WAV header only without a channel map.
  channel_map=()
  ((channels <= 2)) || channel_map=(--channel-map=none)
  sign=signed
  ((bits != 8)) || sign=unsigned
  for ((i = 0; i < reps; i++)); do
    (cd "$work" && run "vizezu-1t-enc $name" taskset -c "${CORE:-0}" "$vizezu" -s -e in.wav)
    (cd "$work" && mkdir -p v && run "vizezu-1t-venc $name" taskset -c "${CORE:-0}" "$vizezu" -s -V -e in.wav v)
    (cd "$work" && mkdir -p out && run "vizezu-1t-dec $name" taskset -c "${CORE:-0}" "$vizezu" -s -d in.zaf out)
    (cd "$work" && run "vizezu-enc $name" "$vizezu" -s -e in.wav)
    (cd "$work" && run "vizezu-venc $name" "$vizezu" -s -V -e in.wav v)
    (cd "$work" && run "vizezu-dec $name" "$vizezu" -s -d in.zaf out)
    runeach "vizezu-each-enc $name" "$vizezu" -s -e ../in.wav
    runeach "vizezu-each-dec $name" "$vizezu" -s -d ../in.zaf
    run "flac-enc $name" taskset -c "${CORE:-0}" flac -5 -s -f "${channel_map[@]}" -o "$work/in.flac" "$work/in.wav"
    run "flac-venc $name" taskset -c "${CORE:-0}" flac -5 -V -s -f "${channel_map[@]}" -o "$work/v.flac" "$work/in.wav"
    run "flac-all-enc $name" flac -5 -s -f "${flac_threads[@]}" "${channel_map[@]}" -o "$work/all.flac" "$work/in.wav"
    run "flac-all-venc $name" flac -5 -V -s -f "${flac_threads[@]}" "${channel_map[@]}" -o "$work/all.flac" "$work/in.wav"
    run "flac-dec $name" taskset -c "${CORE:-0}" flac -d -s -f --force-raw-format --endian=little \
      --sign="$sign" -o "$work/flac.raw" "$work/in.flac"
    run "wavpack-enc $name" taskset -c "${CORE:-0}" wavpack -q -y "$work/in.wav" -o "$work/in.wv"
    run "wavpack-dec $name" taskset -c "${CORE:-0}" wvunpack -q -y -r "$work/in.wv" -o "$work/wv.raw"
  done
  cmp -s "$work/in.wav" "$work/out/in.wav" || { echo "compare.sh: vizezu did not restore $wav exactly" >&2; exit 1; }
  cmp -s "$work/in.zaf" "$work/v/in.zaf" || { echo "compare.sh: vizezu -V wrote other bytes than vizezu for $wav" >&2; exit 1; }
  cmp -s "$work/in.flac" "$work/v.flac" || { echo "compare.sh: flac -V wrote other bytes than flac for $wav" >&2; exit 1; }
  same_pcm "$work/in.wav" "$work/flac.raw" || { echo "compare.sh: flac did not restore $wav" >&2; exit 1; }
  same_pcm "$work/in.wav" "$work/wv.raw" || { echo "compare.sh: wavpack did not restore $wav" >&2; exit 1; }
  echo "vizezu $(stat -c %s "$work/in.zaf")" >>"$work/sizes"
  echo "flac $(stat -c %s "$work/in.flac")" >>"$work/sizes"
  echo "wavpack $(stat -c %s "$work/in.wv")" >>"$work/sizes"
  echo "$name: ok" >&2
  measured=$((measured + 1))
done

echo "$(basename "$dir"): $measured files, $(awk -v s="$seconds_total" 'BEGIN { printf "%.1f", s }') s of audio, $(awk -v p="$pcm_total" 'BEGIN { printf "%.1f", p / 1e6 }') MB of PCM; medians of $reps runs; every decode exact, every verified encoding the same bytes"
awk -v seconds="$seconds_total" -v pcm="$pcm_total" -v flac_all="$flac_all" '
  FNR == NR { size[$1] += $2; next }
  {
    split($1, part, "-"); codec = part[1]; dir = part[length(part)]
    if ($1 ~ /-1t-/) codec = codec " (1 thread)"
    else if ($1 ~ /-each-/) codec = "vizezu (a process per core)"
    else if (codec == "vizezu" || $1 ~ /-all-/) codec = codec " (all cores)"
    key = codec SUBSEP dir SUBSEP $2
    n[key]++; t[key, n[key]] = $3 / 1e6
    if ($4 > rss[codec, dir]) rss[codec, dir] = $4
    files[key] = 1
  }
  function median(k,   c, i, j, v, tmp) {
    c = n[k]
    for (i = 1; i <= c; i++) v[i] = t[k, i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (v[j] < v[i]) { tmp = v[i]; v[i] = v[j]; v[j] = tmp }
    return c % 2 ? v[(c + 1) / 2] : (v[c / 2] + v[c / 2 + 1]) / 2
  }
  END {
    for (k in files) { split(k, f, SUBSEP); total[f[1], f[2]] += median(k) }
    printf "| codec | ratio | encode x realtime | encode MB/s | decode x realtime | decode MB/s | peak RSS MiB |\n"
    printf "|---|---|---|---|---|---|---|\n"
    ncodecs = split("vizezu (1 thread)|vizezu (all cores)|vizezu (a process per core)|flac|wavpack", order, "|")
    for (i = 1; i <= ncodecs; i++) {
      c = order[i]; base = c; sub(/ .*/, "", base)
      e = total[c, "enc"]; d = total[c, "dec"]
      m = rss[c, "enc"] > rss[c, "dec"] ? rss[c, "enc"] : rss[c, "dec"]
      memory = m > 0 ? sprintf("%.1f", m / 1024) : "-"
      printf "| %s | %.4f | %.0f | %.1f | %.0f | %.1f | %s |\n", c, size[base] / pcm, seconds / e, pcm / e / 1e6, seconds / d, pcm / d / 1e6, memory
    }
    printf "\nvizezu on all cores against one core: encode %.2fx, decode %.2fx\n", total["vizezu (1 thread)", "enc"] / total["vizezu (all cores)", "enc"], total["vizezu (1 thread)", "dec"] / total["vizezu (all cores)", "dec"]
    printf "vizezu on all cores against what the machine can give (a one-core process per processor): encode %.2f, decode %.2f\n", total["vizezu (a process per core)", "enc"] / total["vizezu (all cores)", "enc"], total["vizezu (a process per core)", "dec"] / total["vizezu (all cores)", "dec"]
    printf "\nvizezu speed as a ratio to each peer (higher is faster):\n\n"
    printf "| | vs flac -5 encode | vs flac decode | vs wavpack encode | vs wavpack decode |\n|---|---|---|---|---|\n"
    for (i = 1; i <= 2; i++) {
      c = order[i]
      printf "| %s | %.2f | %.2f | %.2f | %.2f |\n", c, total["flac", "enc"] / total[c, "enc"], total["flac", "dec"] / total[c, "dec"], total["wavpack", "enc"] / total[c, "enc"], total["wavpack", "dec"] / total[c, "dec"]
    }
    # Rows begin with a backquote, so that plot.sh draws only the first table.
    printf "\nEncoding with verification (each frame decoded again and compared with its input before it is written); cost = time with / time without:\n\n"
    printf "| encoder | 1 core x realtime | 1 core MB/s | all cores x realtime | all cores MB/s | verify cost 1 core | verify cost all cores |\n"
    printf "|---|---|---|---|---|---|---|\n"
    split("vizezu|flac", base_of, "|"); split("`vizezu -e`|`flac -5`", plain_of, "|"); split("`vizezu -V -e`|`flac -5 -V`", verify_of, "|")
    for (i = 1; i <= 2; i++) {
      b = base_of[i]; one = b == "vizezu" ? "vizezu (1 thread)" : "flac"; all = b " (all cores)"
      e1 = total[one, "enc"]; ea = total[all, "enc"]; v1 = total[one, "venc"]; va = total[all, "venc"]
      printf "| %s | %.0f | %.1f | %.0f | %.1f | - | - |\n", plain_of[i], seconds / e1, pcm / e1 / 1e6, seconds / ea, pcm / ea / 1e6
      printf "| %s | %.0f | %.1f | %.0f | %.1f | %.2f | %.2f |\n", verify_of[i], seconds / v1, pcm / v1 / 1e6, seconds / va, pcm / va / 1e6, v1 / e1, va / ea
      vrss[i] = sprintf("%s %.1f, %s %.1f", plain_of[i], rss[one, "enc"] / 1024, verify_of[i], rss[one, "venc"] / 1024)
    }
    printf "\n%s\n", flac_all
    printf "peak RSS MiB on one core: %s; %s\n", vrss[1], vrss[2]
    printf "vizezu -V -e speed as a ratio to flac -5 -V (higher is faster): one core %.2f, all cores %.2f\n", total["flac", "venc"] / total["vizezu (1 thread)", "venc"], total["flac (all cores)", "venc"] / total["vizezu (all cores)", "venc"]
  }' "$work/sizes" "$work/times"
