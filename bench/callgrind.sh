#!/usr/bin/env bash
# Whole-process instruction counts (Release build, -O2), measured with
# valgrind's callgrind: repeatable, whatever else the machine is doing.
#   linpal7 on the bundled example and on 512 x 424 random bytes;
#   img2kiv's fidelity engine on the example, without and with diffusion.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/astronaut.bmp "$work/example.bmp"
build/bench/bench/make_picture "$work/random.bmp" 1

count() {
  local name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" >/dev/null 2>"$work/$name.log"
  total=$(grep -E '^(summary|totals):' "$work/$name.out" | head -n 1 | awk '{print $2}')
  printf '%-24s %12s instructions\n' "$name" "$total"
}

count "linpal7 example" build/bench/linpal7 "$work/example.bmp"
count "linpal7 random" build/bench/linpal7 "$work/random.bmp"
count "img2kiv example" build/bench/img2kiv --dither none -o "$work/none.KIV" "$work/example.bmp"
count "img2kiv example diffused" build/bench/img2kiv -o "$work/diffused.KIV" "$work/example.bmp"
