#!/usr/bin/env bash
# studio.sh WAVDIR [VIZEZU]
# Measures vizezu on the sample formats of studios, made with ffmpeg from the 16-bit
# music of WAVDIR (the files named music_*.wav of the corpus):
#   float  ffmpeg -af aformat=sample_fmts=flt,volume=0.83 -c:a pcm_f32le
#   s32    ffmpeg -af volume=0.9 -c:a pcm_s32le
# and prints, per set, the total size of vizezu -e and -x, flac -8 (32-bit integer only:
# flac takes no floats) and wavpack -hh, as bytes and as ratios; then the one-core CPU
# time (user + system, taskset -c CORE, default 0) of encoding and decoding each set with
# vizezu -x and wavpack -hh, in alternating rounds (REPS, default 3), as medians and as the
# ratio wavpack / vizezu (above 1: vizezu is faster). Every decode is compared with its
# original (cmp). Then the depth check: 16-bit audio padded to 24 bits (sox -b 24), and
# 20-bit audio given in 24 bits both as 20 valid bits shifted up and as its true values,
# each against the same audio at its true depth; and the containers: each float file as
# RF64, Wave64 and AIFF-C (ffmpeg) must give the same frames as the WAV file.
# Benchmarks report; they fail only when an output does not come back exact.
set -euo pipefail

dir=${1:?usage: studio.sh WAVDIR [VIZEZU]}
here=$(cd "$(dirname "$0")" && pwd)
vizezu=${2:-$here/../build/release/app/vizezu}
reps=${REPS:-3}
core=${CORE:-0}
for tool in ffmpeg sox flac wavpack wvunpack taskset python3; do
  command -v "$tool" >/dev/null || { echo "studio.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "studio.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
vizezu=$(cd "$(dirname "$vizezu")" && pwd)/$(basename "$vizezu")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
music=("$dir"/music_*.wav)
((${#music[@]})) || { echo "studio.sh: no music_*.wav in $dir" >&2; exit 1; }

mkdir -p "$work"/{float,s32,out}
for f in "${music[@]}"; do
  b=$(basename "$f")
  ffmpeg -v error -y -i "$f" -af aformat=sample_fmts=flt,volume=0.83 -c:a pcm_f32le "$work/float/$b"
  ffmpeg -v error -y -i "$f" -af volume=0.9 -c:a pcm_s32le "$work/s32/$b"
done

total() { local s=0 f; for f in "$@"; do s=$((s + $(stat -c %s "$f"))); done; echo "$s"; }
# cpu CMD...: user + system seconds of CMD on one core
cpu() { /usr/bin/time -f '%U %S' -o "$work/t" taskset -c "$core" "$@" >/dev/null 2>&1; awk '{print $1 + $2}' "$work/t"; }
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "== sizes (bytes; ratio to vizezu -x)"
printf '%-6s %13s %13s %13s %13s %13s\n' set raw "vizezu -e" "vizezu -x" "flac -8" "wavpack -hh"
for set in float s32; do
  out=$work/out
  rm -rf "$out"; mkdir -p "$out"/{e,x,f,w}
  "$vizezu" -s -e "$work/$set"/*.wav "$out/e" >/dev/null
  "$vizezu" -s -x "$work/$set"/*.wav "$out/x" >/dev/null
  for f in "$work/$set"/*.wav; do
    b=$(basename "$f" .wav)
    [ "$set" = s32 ] && flac -8 -s -f "$f" -o "$out/f/$b.flac" 2>/dev/null
    wavpack -hh -q -y "$f" -o "$out/w/$b.wv" 2>/dev/null
  done
  x=$(total "$out"/x/*.zaf)
  f=$( [ "$set" = s32 ] && total "$out"/f/*.flac || echo -)
  w=$(total "$out"/w/*.wv)
  printf '%-6s %13s %13s %13s %13s %13s\n' "$set" "$(total "$work/$set"/*.wav)" \
    "$(total "$out"/e/*.zaf)" "$x" "$f" "$w"
  printf '%-6s %13s %13s %13s %13s %13s\n' "" "" "" 1 \
    "$([ "$f" = - ] && echo - || echo "scale=4; $f / $x" | bc)" "$(echo "scale=4; $w / $x" | bc)"
done

echo
echo "== one core, CPU seconds per set (median of $reps alternating rounds)"
printf '%-6s %-8s %10s %10s %10s\n' set way "vizezu -x" "wv -hh" "wv/vizezu"
for set in float s32; do
  out=$work/out
  rm -rf "$out"; mkdir -p "$out"/{x,w,dx,dw}
  : >"$work/ve"; : >"$work/we"; : >"$work/vd"; : >"$work/wd"
  for ((r = 0; r < reps; r++)); do
    rm -f "$out"/x/* "$out"/w/* "$out"/dx/* "$out"/dw/*
    cpu "$vizezu" -s -x "$work/$set"/*.wav "$out/x" >>"$work/ve"
    s=0
    for f in "$work/$set"/*.wav; do
      t=$(cpu wavpack -hh -q -y "$f" -o "$out/w/$(basename "$f" .wav).wv"); s=$(echo "$s + $t" | bc)
    done
    echo "$s" >>"$work/we"
    cpu "$vizezu" -s -d "$out"/x/*.zaf "$out/dx" >>"$work/vd"
    s=0
    for f in "$out"/w/*.wv; do
      t=$(cpu wvunpack -q -y "$f" -o "$out/dw/$(basename "$f" .wv).wav"); s=$(echo "$s + $t" | bc)
    done
    echo "$s" >>"$work/wd"
    for f in "$work/$set"/*.wav; do
      cmp -s "$f" "$out/dx/$(basename "$f")" || { echo "studio.sh: $f did not come back" >&2; exit 1; }
    done
  done
  ve=$(median <"$work/ve"); we=$(median <"$work/we"); vd=$(median <"$work/vd"); wd=$(median <"$work/wd")
  printf '%-6s %-8s %10s %10s %10s\n' "$set" encode "$ve" "$we" "$(echo "scale=2; $we / $ve" | bc)"
  printf '%-6s %-8s %10s %10s %10s\n' "$set" decode "$vd" "$wd" "$(echo "scale=2; $wd / $vd" | bc)"
done

echo
echo "== depth: bytes of vizezu -x, padded against true depth"
mkdir -p "$work"/depth/{p16,t16,p20,t20} "$work/out"
for f in "${music[@]}"; do
  b=$(basename "$f")
  cp "$f" "$work/depth/t16/$b"
  sox "$f" -b 24 "$work/depth/p16/$b"
done
# 20-bit audio: the music times 16 and 4 bits of fixed dither, as 24-bit values (its true
# depth) and shifted up by 4 with 20 valid bits.
python3 - "$work/depth" "${music[@]}" <<'EOF'
import os, struct, sys
out = sys.argv[1]
for path in sys.argv[2:]:
    d = open(path, 'rb').read()
    ch, rate = struct.unpack('<HI', d[22:28])
    n = struct.unpack('<I', d[40:44])[0]
    seed, true, shifted = 1, bytearray(), bytearray()
    for (x,) in struct.iter_unpack('<h', d[44:44 + n]):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        y = x * 16 + ((seed >> 16) & 15) - 8
        true += (y & 0xFFFFFF).to_bytes(3, 'little')
        shifted += ((y << 4) & 0xFFFFFF).to_bytes(3, 'little')
    def wav(valid, pcm):
        fmt = struct.pack('<HHIIHHHHI', 0xFFFE, ch, rate, rate * ch * 3, ch * 3, 24, 22, valid, 3)
        fmt += bytes([1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        body = b'WAVEfmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(pcm))
        return b'RIFF' + struct.pack('<I', len(body) + len(pcm)) + body + pcm
    name = os.path.basename(path)
    open(os.path.join(out, 't20', name), 'wb').write(wav(24, true))
    open(os.path.join(out, 'p20', name), 'wb').write(wav(20, shifted))
EOF
size_x() { rm -f "$work"/out/*.zaf; "$vizezu" -s -x "$1"/*.wav "$work/out" >/dev/null; total "$work"/out/*.zaf; }
for depth in 16 20; do
  p=$(size_x "$work/depth/p$depth"); t=$(size_x "$work/depth/t$depth")
  printf '%s in 24: %s, true depth: %s, ratio %s\n' "$depth" "$p" "$t" "$(echo "scale=5; $p / $t" | bc)"
done

echo
echo "== containers: the float set as RF64, Wave64 and AIFF-C, frames against the WAV's"
frames_of() {  # the stream up to its checksum block, found from its foot
  python3 - "$1" <<'EOF'
import struct, sys
d = open(sys.argv[1], 'rb').read()
size = struct.unpack('<Q', d[-16:-8])[0]
sys.stdout.buffer.write(d[:len(d) - size])
EOF
}
same=0 differ=0
for f in "$work"/float/*.wav; do
  b=$(basename "$f" .wav)
  rm -rf "$work/c"; mkdir -p "$work/c"
  ffmpeg -v error -y -i "$f" -c:a pcm_f32le -rf64 always "$work/c/$b.rf64.wav"
  ffmpeg -v error -y -i "$f" -c:a pcm_f32le -f w64 "$work/c/$b.w64.wav"
  ffmpeg -v error -y -i "$f" -c:a pcm_f32be -f aiff "$work/c/$b.aifc.wav"
  cp "$f" "$work/c/$b.wav"
  "$vizezu" -s -e "$work/c"/*.wav "$work/c" >/dev/null
  frames_of "$work/c/$b.zaf" >"$work/c/ref"
  for kind in rf64 w64 aifc; do
    if frames_of "$work/c/$b.$kind.zaf" | cmp -s - "$work/c/ref"; then same=$((same + 1)); else differ=$((differ + 1)); fi
  done
done
echo "same frames: $same, other frames: $differ"
