#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Stillory need.
# Skips what is installed; uses sudo only when not root.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ make pkg-config
  # toolkit
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins qt6-svg-dev libqt6svg6
  libgl-dev
  # movie engine
  libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev
  libswresample-dev libx264-dev libx265-dev
  # still-image codecs
  libheif-dev libde265-dev libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev
  # tests
  libgtest-dev libgmock-dev
  # end-to-end tests of the real window (controls found over the accessibility bus)
  xvfb xauth x11-utils xdotool dbus-daemon at-spi2-core python3-pyatspi
  # fuzzing (make fuzz): clang's libFuzzer with its sanitizers
  clang-14 libclang-rt-14-dev
  # fixture tools
  ffmpeg libheif-examples libtiff-tools libimage-exiftool-perl imagemagick python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
