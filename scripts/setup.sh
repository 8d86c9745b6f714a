#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Safe to run again: packages already present are left alone and apt is not asked.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake pkg-config ninja-build
  zlib1g-dev libzip-dev libdeflate-dev libisal-dev libtinyxml2-dev libxml2-dev
  libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev
  libwebkit2gtk-4.1-dev
  # manual pages and the Debian package: scdoc turns the pages' sources into roff,
  # dpkg-shlibdeps (dpkg-dev) computes the package's Depends, CPack finds its binaries with file
  scdoc dpkg-dev file
  # tests: display, browser automation, independent readers and real consumers
  xvfb xauth webkit2gtk-driver
  # the window's accessibility tree (AT-SPI on a session bus of the test's own) and real input
  dbus at-spi2-core gir1.2-atspi-2.0 python3-pyatspi xdotool
  zip unzip attr
  python3 python3-openpyxl
  # benchmarks: more producers of the salvage bench's originals
  python3-docx python3-xlsxwriter
  libreoffice-calc-nogui libreoffice-writer-nogui libreoffice-impress-nogui
  imagemagick
  # benchmarks: GNU time measures peak memory
  time
  # tests of the package: its desktop entry, its AppStream data, its manual pages, lintian
  desktop-file-utils appstream man-db lintian
  # benchmarks: peak memory of a run measured on its own (bench/hostile)
  time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
