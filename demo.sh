#!/usr/bin/env bash
# Builds vizezu in release mode, generates a 20-second sample recording, compresses it,
# restores it and checks that every byte came back; then the same with extra compression.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target vizezu vizezu_sample >/dev/null
demo=build/demo
rm -rf "$demo" && mkdir -p "$demo"
build/release/vizezu_sample "$demo/sample.wav" 20
cd "$demo"
../release/app/vizezu -e sample.wav
../release/app/vizezu -d sample.zaf restored
echo
ls -l sample.wav sample.zaf restored/sample.wav
if cmp sample.wav restored/sample.wav; then
  echo "restored/sample.wav is identical to sample.wav: $(stat -c %s sample.zaf) of $(stat -c %s sample.wav) bytes stored"
fi
mkdir -p extra
../release/app/vizezu -s -x sample.wav extra
../release/app/vizezu -s -d extra/sample.zaf extra/restored
if cmp sample.wav extra/restored/sample.wav; then
  echo "with -x: $(stat -c %s extra/sample.zaf) of $(stat -c %s sample.wav) bytes stored, restored identical"
fi
