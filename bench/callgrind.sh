#!/usr/bin/env bash
# Whole-process instruction counts of the converter (Release build, -O2) on
# the bundled example and on a 512 x 424 picture of random bytes, measured
# with valgrind's callgrind: repeatable, whatever else the machine is doing.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/astronaut.bmp "$work/example.bmp"
build/bench/bench/make_picture "$work/random.bmp" 1

for picture in example random; do
  valgrind --tool=callgrind --callgrind-out-file="$work/$picture.out" \
    build/bench/linpal7 "$work/$picture.bmp" >/dev/null 2>"$work/$picture.log"
  total=$(grep -E '^(summary|totals):' "$work/$picture.out" | head -n 1 | awk '{print $2}')
  printf '%-8s %12s instructions\n' "$picture" "$total"
done
