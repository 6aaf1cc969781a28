#!/usr/bin/env bash
# Whole-process instruction counts (Release build, -O2), measured with
# valgrind's callgrind: repeatable, whatever else the machine is doing.
#   linpal7 on the bundled example and on 512 x 424 random bytes;
#   img2kiv's fidelity engine on the example, without and with diffusion;
#   what --preview and --psnr add, as ratios to the same run without them:
#   --preview of a photo (bench/photos/chelsea.png) and of the example
#   bitmap, --psnr of the example bitmap.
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
  printf '%-32s %12s instructions\n' "$name" "$total"
}

# The ratio of two counts, to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

count "linpal7 example" build/bench/linpal7 "$work/example.bmp"
count "linpal7 random" build/bench/linpal7 "$work/random.bmp"
count "img2kiv example" build/bench/img2kiv --dither none -o "$work/none.KIV" "$work/example.bmp"
count "img2kiv example diffused" build/bench/img2kiv -o "$work/diffused.KIV" "$work/example.bmp"

cp bench/photos/chelsea.png "$work/photo.png"
count "img2kiv photo" build/bench/img2kiv -q -o "$work/photo.KIV" "$work/photo.png"
photo=$total
count "img2kiv photo --preview" build/bench/img2kiv -q --preview -o "$work/photo.KIV" "$work/photo.png"
photoPreview=$total
count "img2kiv example" build/bench/img2kiv -q -o "$work/example.KIV" "$work/example.bmp"
example=$total
count "img2kiv example --preview" build/bench/img2kiv -q --preview -o "$work/example.KIV" "$work/example.bmp"
examplePreview=$total
count "img2kiv example --psnr" build/bench/img2kiv -q --psnr -o "$work/example.KIV" "$work/example.bmp"
examplePsnr=$total
printf '%-32s %12s\n' "--preview, photo" "$(ratio "$photoPreview" "$photo")x"
printf '%-32s %12s\n' "--preview, example bitmap" "$(ratio "$examplePreview" "$example")x"
printf '%-32s %12s\n' "--psnr, example bitmap" "$(ratio "$examplePsnr" "$example")x"
