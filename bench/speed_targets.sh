#!/usr/bin/env bash
# img2kiv's time beside libvips' own for the same decode and resize (a bench,
# not a test; needs Debian's libvips-tools and hyperfine):
#
#   bench/speed_targets.sh [BUILD] [SMALL]    BUILD defaults to build/bench,
#                                             SMALL (pictures) to 10000, 0 for
#                                             none
#
#   - one picture: `img2kiv` against `vips thumbnail` to the screen's shape
#     (585 x 424, the crop's size before it cuts 512 x 424 out) on the same
#     file: the example bitmap, a 1920 x 1080 JPEG, a 24-megapixel JPEG and
#     the same as a PNG, all made from the bench's photos enlarged;
#   - SMALL pictures of 640 x 480 (JPEG), img2kiv's batch (one picture per
#     core) against vipsthumbnail over the same files, 20 to a process, one
#     process per core.
# The machine should be otherwise idle: the times are wall-clock ones.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
small=${2:-10000}
img2kiv=$PWD/$build/img2kiv
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

photos=bench/photos
cp examples/astronaut.bmp "$work/bitmap.bmp"
vips resize "$photos/coffee.png" "$work/coffee.v" 3.75
vips crop "$work/coffee.v" "$work/hd.jpg[Q=90]" 0 200 1920 1080
vips resize "$photos/chelsea.png" "$work/chelsea.v" 11.72
vips crop "$work/chelsea.v" "$work/24mp.jpg[Q=90]" 0 400 6000 4000
vips crop "$work/chelsea.v" "$work/24mp.png" 0 400 6000 4000

for picture in bitmap.bmp hd.jpg 24mp.jpg 24mp.png; do
  echo "== $picture"
  hyperfine -N -w 2 -r 10 \
    "vips thumbnail $work/$picture $work/thumbnail.v 585 --height 424 --size force" \
    "$img2kiv -q -o $work/picture.KIV $work/$picture" | grep -E 'Time|±|faster'
done

(( small > 0 )) || exit 0
mkdir -p "$work/small" "$work/kiv" "$work/thumbnails"
names=(chelsea coffee hubble_deep_field ihc retina rocket)
for n in "${names[@]}"; do
  vips resize "$photos/$n.png" "$work/$n.v" 1.25
  vips crop "$work/$n.v" "$work/$n.jpg[Q=85]" 0 0 640 480
done
for ((i = 0; i < small; ++i)); do
  cp "$work/${names[i % ${#names[@]}]}.jpg" "$work/small/$(printf %05d "$i").jpg"
done
echo "== $small pictures of 640 x 480 on $cores cores"
start=$(date +%s.%N)
"$img2kiv" -q -o "$work/kiv/" "$work"/small/*.jpg
middle=$(date +%s.%N)
(cd "$work/small" && ls | xargs -P "$cores" -n 20 vipsthumbnail -s '585x424!' -o "$work/thumbnails/%s.v")
end=$(date +%s.%N)
awk -v a="$start" -v b="$middle" -v c="$end" \
  'BEGIN { printf "img2kiv %.1f s, vipsthumbnail %.1f s: %.2f x\n", b - a, c - b, (b - a) / (c - b) }'
