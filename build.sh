#!/usr/bin/env bash
# Set-up and build in one command, on a fresh Debian 12:
#
#   ./build.sh demo   builds the programs and converts the bundled example
#   ./build.sh test   builds everything, the page too, and runs every test
#   ./build.sh web    builds the page (web/) and prints the folder it is in
#
# Installs the Debian packages that are missing (as root, or through sudo
# when it needs no password); otherwise prints the one apt-get line to run
# and stops. Then runs the CMake workflow preset of the same name, or for
# the page its own CMake project with emscripten.
set -euo pipefail
cd "$(dirname "$0")"

preset=${1:-}
case "$preset" in
  demo | test | web) ;;
  *)
    echo "usage: ./build.sh demo|test|web" >&2
    exit 2
    ;;
esac

# What the build needs: compiler and build tools, man pages, libvips for
# img2kiv, GoogleTest and Google Benchmark for the tests, and openMSX,
# C-BIOS and the Z80 assembler for the viewer cartridge and its test.
packages=(g++ cmake ninja-build pkg-config help2man libspng-dev libvips-dev libgif-dev libheif-dev libde265-dev nettle-dev pasmo libgtest-dev libbenchmark-dev openmsx cbios)
# The page: emscripten (its JavaScript optimiser needs Debian's acorn), the
# viewer's assembler, stb_image_resize for its enlarging; for its test Debian's
# chromium and firefox-esr, and node with npm for
# puppeteer-core. A node and npm of the machine's own are used if present.
web_packages=(cmake ninja-build pasmo emscripten node-acorn libstb-dev)
command -v node >/dev/null || web_packages+=(nodejs)
case "$preset" in
  web) packages=("${web_packages[@]}") ;;
  test)
    # The programs' test on a FAT disk: fusefat mounts the image that
    # mkfs.vfat (dosfstools) makes.
    packages+=("${web_packages[@]}" chromium firefox-esr fusefat dosfstools)
    command -v npm >/dev/null || packages+=(npm)
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$preset" = web ]; then
  emcmake cmake -S web -B build/web -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/web
  echo "The page (serve it with: cd build/web/site && python3 -m http.server):" >&2
  echo "$PWD/build/web/site"
  exit 0
fi

exec cmake --workflow --preset "$preset"
