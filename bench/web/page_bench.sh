#!/usr/bin/env bash
# The page's bench in headless chromium, or firefox-esr with BROWSER=firefox
# (after ./build.sh test, which builds the page, the programs and
# puppeteer-core):
#
#   bench/web/page_bench.sh [BUILD]        BUILD defaults to build/test
#
# Makes its pictures from the committed photos with the vips command
# (Debian's libvips-tools): a 768 x 1272 portrait JPEG, a 4000 x 3000 JPEG
# (12 megapixels, with grain as a camera gives it), one of 10000 x 10000 and
# one of 12000 x 10000. Set WASM_VIPS to a node_modules folder holding npm's
# wasm-vips to measure libvips in WebAssembly beside the browser's fitting.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

photos=bench/photos
vips arrayjoin "$photos/chelsea.png $photos/ihc.png" "$work/portrait.v" --across 1
vips resize "$work/portrait.v" "$work/portrait.jpg[Q=90]" 1.5
vips resize "$photos/coffee.png" "$work/coffee.v" 7.8125 --vscale 7.0755
vips gaussnoise "$work/grain.v" 4000 3000 --sigma 6 --mean 0
vips bandjoin "$work/grain.v $work/grain.v $work/grain.v" "$work/grain3.v"
vips add "$work/coffee.v" "$work/grain3.v" "$work/grainy.v"
vips cast "$work/grainy.v" "$work/twelve-mp.jpg[Q=92]" uchar
vips resize "$work/coffee.v" "$work/hundred-mp.jpg[Q=90]" 2.5 --vscale 3.33334
vips resize "$work/coffee.v" "$work/over-100-mp.jpg[Q=90]" 3 --vscale 3.33334

SITE=$build/web/site WORK=$work/run IMG2KIV=$build/img2kiv \
WEB_FIGURES=$build/tests/web/web_figures CHROMIUM=$(command -v chromium) \
FIREFOX=$(command -v firefox-esr) \
NODE_PATH=$build/tests/web/node/node_modules \
PICTURES=tests/web/photo.jpg:$work/portrait.jpg:$work/twelve-mp.jpg \
TWELVE_MP=$work/twelve-mp.jpg HUGE=$work/hundred-mp.jpg:$work/over-100-mp.jpg \
  node bench/web/page_bench.js
