#!/usr/bin/env bash
# Fuzzes every target for SECONDS each (default 60) with libFuzzer:
#
#   fuzz/run.sh SECONDS [TARGET...]     (targets: decode decode2 wav roundtrip; default all)
#
# decode takes streams of either version, decode2 streams of the second (8 to 32-bit
# samples; verbatim, constant, cascade and predictor frames), wav whole WAV files,
# roundtrip PCM laid out as WAV files and coded in either version (fuzz/*_target.cpp
# say how each reads its input).
#
# Configures a clang build in build/fuzz, builds the targets, and runs each on a copy of
# its seed corpus in build/fuzz/corpus/<target> (kept between runs; the repository's
# corpus is not touched) plus the saved regressions. Crashes, leaks, timeouts and
# out-of-memory inputs are moved to fuzz/regressions/<target>/, where the replay tests of
# every build run them from then on; inputs that were merely slow stay in
# build/fuzz/artifacts/<target>/. Exits with status 1 when a target found a failure.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
targets=(decode decode2 wav roundtrip)
if (($# > 1)); then targets=("${@:2}"); fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVIZEZU_FUZZ_TARGETS=ON -DVIZEZU_BUILD_TESTS=OFF -DVIZEZU_BUILD_BENCH=OFF \
  -DVIZEZU_WERROR=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/vizezu_fuzz_}"

found=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  regressions=$root/fuzz/regressions/$t
  mkdir -p "$corpus" "$artifacts" "$regressions"
  cp -n "$root/fuzz/corpus/$t/"* "$corpus/"
  echo "== $t: $seconds s"
  status=0
  "$build/fuzz/vizezu_fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$regressions" \
    >"$build/$t.log" 2>&1 || status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|^SUMMARY|^==[0-9]+==ERROR' \
    "$build/$t.log" || true
  # Failures become regressions; slow inputs are only reported.
  for f in "$artifacts"/{crash,leak,timeout,oom}-*; do
    [[ -e $f ]] || continue
    mv "$f" "$regressions/"
    found=1
    echo "$t: finding saved as fuzz/regressions/$t/$(basename "$f"); log in build/fuzz/$t.log"
  done
  if ((status != 0)); then
    found=1
    echo "$t: libFuzzer ended with status $status; log in build/fuzz/$t.log"
  fi
  for f in "$artifacts"/slow-unit-*; do
    if [[ -e $f ]]; then echo "$t: slow input kept in build/fuzz/artifacts/$t/$(basename "$f")"; fi
  done
done
exit "$found"
