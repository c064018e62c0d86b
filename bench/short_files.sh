#!/usr/bin/env bash
# short_files.sh WAVDIR [VIZEZU]
# Libraries of short files: sample packs, drum kits, speech corpora, telephone prompts.
# Cuts the WAV files of WAVDIR with sox into FILES pieces (default 600) of 0.2 to 5 s, at
# 8, 16, 22.05, 44.1 and 48 kHz, mono and stereo, 8, 16 and 24 bits (the same pieces
# from run to run: the choices come from a fixed seed), then times whole-list runs, in
# alternating rounds, and prints the median wall and CPU time of each and vizezu's speed
# as a ratio to its peers:
#   encode   vizezu -e over the list   flac -5, one process and two (xargs -P2)
#   decode   vizezu -d                 flac -d, one process and two
#   test     vizezu -t                 flac -t, one process and two
#   extra    vizezu -x                 wavpack -hh, one process
# Then the fixed cost of a file, as the slope of CPU and wall time over the number of
# files: lists of 50, 200 and 400 copies of one 0.2 s piece given to one process, and the
# same piece converted by one process each (the cost of starting the program).
# Every vizezu output is checked once: each piece decodes to its exact bytes. The script
# fails on a wrong byte, never on speed.
# REPS=n (default 3) sets the rounds; FILES=n the pieces; SEED=n the choices; LIBRARY=DIR
# keeps the pieces in DIR (made when it holds no .wav file, used as it is otherwise).
set -euo pipefail

dir=${1:?usage: short_files.sh WAVDIR [VIZEZU]}
here=$(cd "$(dirname "$0")" && pwd)
vizezu=${2:-$here/../build/release/app/vizezu}
reps=${REPS:-3}
count=${FILES:-600}
seed=${SEED:-25}
for tool in sox soxi flac wavpack xargs awk; do
  command -v "$tool" >/dev/null || { echo "short_files.sh: $tool is missing (apt-get install sox flac wavpack)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "short_files.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$vizezu" ] || { echo "short_files.sh: no vizezu at $vizezu (build it first)" >&2; exit 1; }
vizezu=$(cd "$(dirname "$vizezu")" && pwd)/$(basename "$vizezu")

shopt -s nullglob
# Sources of a second or more: pieces are cut from anywhere in them.
sources=()
for s in "$dir"/*.wav; do
  awk -v d="$(soxi -D "$s" 2>/dev/null || echo 0)" 'BEGIN { exit !(d >= 1) }' && sources+=("$s")
done
[ ${#sources[@]} -gt 0 ] || { echo "short_files.sh: no .wav files of a second or more in $dir" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=${LIBRARY:-$work/lib}
mkdir -p "$lib" "$work/out"
pieces=("$lib"/*.wav)

# ---- The library.
durations=()
for s in "${sources[@]}"; do durations+=("$(soxi -D "$s")"); done
# One line per piece: source index, start, length, rate, channels, bits.
awk -v n="$count" -v seed="$seed" -v sources="${#sources[@]}" -v lengths="${durations[*]}" '
  BEGIN {
    srand(seed); split(lengths, len, " ")
    split("8000 16000 22050 44100 48000", rates, " ")
    split("8 16 24", bits, " ")
    for (i = 0; i < n; i++) {
      s = i % sources + 1
      d = 0.2 + rand() * 4.8
      if (d > len[s] - 0.1) d = len[s] / 2
      start = rand() * (len[s] - d)
      printf "%d %.3f %.3f %s %d %s\n", s - 1, start, d, rates[int(rand() * 5) + 1],
             int(rand() * 2) + 1, bits[int(rand() * 3) + 1]
    }
  }' >"$work/plan"
if [ ${#pieces[@]} -eq 0 ]; then
  i=0
  while read -r s start length rate channels bits; do
    name=$(printf '%s/p%04d_%s_%dch_%sb.wav' "$lib" "$i" "$rate" "$channels" "$bits")
    sox -D -V1 "${sources[$s]}" -r "$rate" -c "$channels" -b "$bits" "$name" trim "$start" "$length"
    i=$((i + 1))
  done <"$work/plan"
fi
pieces=("$lib"/*.wav)
pcm_total=$(stat -c %s "${pieces[@]}" | awk '{ t += $1 - 44 } END { printf "%.1f", t / 1e6 }')
seconds_total=$(for p in "${pieces[@]}"; do soxi -D "$p"; done | awk '{ t += $1 } END { printf "%.0f", t }')
echo "library: ${#pieces[@]} pieces, $seconds_total s of audio, $pcm_total MB of PCM (seed $seed); medians of $reps rounds"

# Streams and peer files to decode, made once.
mkdir -p "$work/zaf" "$work/flac" "$work/zafx"
"$vizezu" -s -e "${pieces[@]}" "$work/zaf" >/dev/null
"$vizezu" -s -x "${pieces[@]}" "$work/zafx" >/dev/null
flac -5 -s -f --output-prefix="$work/flac/" "${pieces[@]}" 2>/dev/null
streams=("$work"/zaf/*.zaf)
flacs=("$work"/flac/*.flac)

# Every stream decodes to its piece, byte for byte.
mkdir -p "$work/back"
"$vizezu" -s -d "${streams[@]}" "$work/back" >/dev/null
bad=0
for p in "${pieces[@]}"; do
  cmp -s "$p" "$work/back/$(basename "$p")" || { echo "short_files.sh: $(basename "$p") did not come back exact" >&2; bad=1; }
done
"$vizezu" -s -d "$work"/zafx/*.zaf "$work/back" >/dev/null
for p in "${pieces[@]}"; do
  cmp -s "$p" "$work/back/$(basename "$p")" || { echo "short_files.sh: $(basename "$p") did not come back exact from -x" >&2; bad=1; }
done
[ "$bad" = 0 ] || exit 1
rm -rf "$work/back"

half=$(( (${#pieces[@]} + 1) / 2 ))
# timed ROW CMD...: runs CMD in a fresh output directory ($work/out) and appends
# "ROW wall cpu" to $work/times (seconds; CPU, user and system, to the hundredth). What
# the runs before left unwritten is written first: a run that syncs its outputs (vizezu
# does, the peers do not) would otherwise pay for the peers' writes too.
timed() {
  local row=$1; shift
  local start end
  rm -rf "$work/out"; mkdir "$work/out"
  sync
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>"$work/err"; then
    echo "short_files.sh: $row failed: $(head -c 300 "$work/err")" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v row="$row" -v wall=$(( (end - start) / 1000 )) '{ printf "%s %.6f %.3f\n", row, wall / 1e6, $1 + $2 }' "$work/t" >>"$work/times"
}
# $work/two CMD... -- FILES...: CMD over the files in two processes, half the list each.
cat >"$work/two" <<EOF
#!/usr/bin/env bash
cmd=()
while [ "\$1" != "--" ]; do cmd+=("\$1"); shift; done
shift
printf '%s\0' "\$@" | xargs -0 -P2 -n $half "\${cmd[@]}"
EOF
chmod +x "$work/two"

: >"$work/times"
for ((r = 0; r < reps; r++)); do
  timed vizezu-e "$vizezu" -s -e "${pieces[@]}" "$work/out"
  timed flac-5 flac -5 -s -f --output-prefix="$work/out/" "${pieces[@]}"
  timed flac-5x2 "$work/two" flac -5 -s -f --output-prefix="$work/out/" -- "${pieces[@]}"
  timed vizezu-d "$vizezu" -s -d "${streams[@]}" "$work/out"
  timed flac-d flac -d -s -f --output-prefix="$work/out/" "${flacs[@]}"
  timed flac-dx2 "$work/two" flac -d -s -f --output-prefix="$work/out/" -- "${flacs[@]}"
  timed vizezu-t "$vizezu" -s -t "${streams[@]}"
  timed flac-t flac -t -s "${flacs[@]}"
  timed flac-tx2 "$work/two" flac -t -s -- "${flacs[@]}"
  timed vizezu-x "$vizezu" -s -x "${pieces[@]}" "$work/out"
  timed wavpack-hh wavpack -hh -q -y "${pieces[@]}" -o "$work/out/"
done

# ---- The fixed cost of a file.
tiny=$work/tiny
mkdir -p "$tiny"
sox -D -V1 "${sources[0]}" -r 8000 -c 1 -b 16 "$tiny/piece.wav" trim 1 0.2
"$vizezu" -s -e "$tiny/piece.wav" "$tiny" >/dev/null
sizes=(50 200 400)
for n in "${sizes[@]}"; do
  mkdir -p "$tiny/$n"
  for ((k = 0; k < n; k++)); do
    ln "$tiny/piece.wav" "$tiny/$n/t$k.wav"
    ln "$tiny/piece.zaf" "$tiny/$n/t$k.zaf"
  done
done
loop() { for f in "$@"; do "$VIZEZU" -s -e "$f" "$work/out" || return 1; done; }
export -f loop
export VIZEZU=$vizezu
for ((r = 0; r < reps; r++)); do
  for n in "${sizes[@]}"; do
    timed "fixed-e-$n" "$vizezu" -s -e "$tiny/$n"/*.wav "$work/out"
    timed "fixed-d-$n" "$vizezu" -s -d "$tiny/$n"/*.zaf "$work/out"
    timed "fixed-flac-$n" flac -5 -s -f --output-prefix="$work/out/" "$tiny/$n"/*.wav
    timed "process-e-$n" bash -c 'loop "$@"' bash "$tiny/$n"/*.wav
  done
done

# ---- The tables.
awk -v sizes="${sizes[*]}" '
  function median(row, col,   n, i, j, v, t) {
    n = 0
    for (i = 1; i <= runs[row]; i++) v[++n] = val[row, i, col]
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j > 0 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { k = ++runs[$1]; val[$1, k, 1] = $2; val[$1, k, 2] = $3 }
  function line(label, a, b,   wa, wb) {
    wa = median(a, 1); wb = median(b, 1)
    printf "  %-34s %7.3f s  %7.3f s  %6.2fx  (CPU %.3f s against %.3f s)\n", label, wb, wa, (wa > 0 ? wb / wa : 0), median(a, 2), median(b, 2)
  }
  # slope ROW-PREFIX COL: least squares of time over files
  function slope(prefix, col,   i, n, x, y, sx, sy, sxx, sxy, m) {
    m = split(sizes, ns, " ")
    for (i = 1; i <= m; i++) { x = ns[i]; y = median(prefix ns[i], col); sx += x; sy += y; sxx += x * x; sxy += x * y }
    return (m * sxy - sx * sy) / (m * sxx - sx * sx)
  }
  END {
    printf "\nwhole list, one vizezu process; peer wall time, vizezu wall time, speed ratio (peer/vizezu):\n"
    line("encode: vizezu -e / flac -5", "vizezu-e", "flac-5")
    line("encode: vizezu -e / 2x flac -5", "vizezu-e", "flac-5x2")
    line("decode: vizezu -d / flac -d", "vizezu-d", "flac-d")
    line("decode: vizezu -d / 2x flac -d", "vizezu-d", "flac-dx2")
    line("test:   vizezu -t / flac -t", "vizezu-t", "flac-t")
    line("test:   vizezu -t / 2x flac -t", "vizezu-t", "flac-tx2")
    line("extra:  vizezu -x / wavpack -hh", "vizezu-x", "wavpack-hh")
    printf "\nfixed cost per file (slope over %s copies of a 0.2 s piece), ms:\n", sizes
    printf "  %-34s CPU %6.3f  wall %6.3f\n", "vizezu -e, one process", 1000 * slope("fixed-e-", 2), 1000 * slope("fixed-e-", 1)
    printf "  %-34s CPU %6.3f  wall %6.3f\n", "vizezu -d, one process", 1000 * slope("fixed-d-", 2), 1000 * slope("fixed-d-", 1)
    printf "  %-34s CPU %6.3f  wall %6.3f\n", "flac -5, one process", 1000 * slope("fixed-flac-", 2), 1000 * slope("fixed-flac-", 1)
    printf "  %-34s CPU %6.3f  wall %6.3f\n", "vizezu -e, one process per file", 1000 * slope("process-e-", 2), 1000 * slope("process-e-", 1)
  }' "$work/times"
