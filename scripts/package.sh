#!/usr/bin/env bash
# Builds the release build in build/ for /usr and packs it into build/sheetmend_<version>_<arch>.deb.
# Standard output is the package's path alone; the build's messages go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
# The prefix decides the library folder (/usr/lib/<multiarch>/sheetmend on Debian); build.sh keeps it.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >&2
bash scripts/build.sh >&2

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
reported=$(build/bin/sheetmend-cli --version)
if [ "${reported##* }" != "$version" ]; then
  echo "package: the package version $version is not the one the program reports ($reported)" >&2
  exit 1
fi

(cd build && cpack -G DEB --config CPackConfig.cmake >&2)
deb="build/sheetmend_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package: $deb was not written" >&2; exit 1; }
echo "$deb"
