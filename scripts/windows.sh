#!/usr/bin/env bash
# Windows build of the repair library, the repair engine, sheetmend-cli and the window (sheetmend.exe on
# WebView2), cross-compiled with mingw-w64 and tested under wine, with its packages (zip, NSIS installer).
#   scripts/windows.sh build   builds x64 into build-windows/ (bin/sheetmend.exe, bin/sheetmend-engine.dll,
#                              bin/sheetmend-cli.exe, bin/libcratekit.dll, sheetmend-<version>-win64.zip and
#                              sheetmend-<version>-win64-setup.exe)
#   scripts/windows.sh test    builds, then runs the tests under wine (and Xvfb for the window)
# ARCH=i686 builds the 32-bit program into build-windows-i686/ instead (packages named win32).
# The dependencies (libzip, tinyxml2, libxml2, libdeflate from their Debian source packages, GoogleTest from
# /usr/src/googletest) are built once into <build>/deps and reused while their recipe is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
command="${1:-build}"
shift || true
arch="${ARCH:-x86_64}"
triple="$arch-w64-mingw32"
build="$root/build-windows"
[ "$arch" = x86_64 ] || build="$root/build-windows-$arch"
deps="$build/deps"
jobs="${JOBS:-4}"

log() { echo "windows: $*" >&2; }

install_packages() {
  local packages=(cmake ninja-build pkg-config dpkg-dev xz-utils
                  "g++-mingw-w64-${arch//_/-}-posix" "gcc-mingw-w64-${arch//_/-}-posix"
                  libz-mingw-w64-dev nlohmann-json3-dev nsis wine wine64)
  # 32-bit programs (the i686 build, and the installer NSIS makes for either) run under wine's 32-bit
  # half, the window's tests under Xvfb (its frame captured with xwininfo and import), and its
  # documents in headless Chromium driven through chromedriver and the DevTools protocol: needed
  # only to test.
  [ "$command" != test ] || packages+=(wine32:i386 xvfb xauth x11-utils imagemagick
                                       chromium chromium-driver python3-websocket)
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  [ "$command" != test ] || dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
  $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# apt-get source needs source indexes; Debian 12 images ship only binary ones.
enable_source_packages() {
  if apt-cache showsrc libzip 2>/dev/null | grep -q '^Package: libzip'; then return 0; fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "adding the Debian source archive to apt"
  $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
}

# --- dependency recipe (a change between these marks rebuilds the dependency prefix) ---
# The upstream tarball of a Debian source package, unpacked into $deps/src/<name>.
fetch_source() {
  local package=$1
  local dir="$deps/src/$package"
  [ -d "$dir" ] && return 0
  mkdir -p "$deps/download"
  (cd "$deps/download" && ls "${package}"_*.orig.tar.* >/dev/null 2>&1 || apt-get source --download-only -qq "$package" >/dev/null)
  local tarball
  tarball=$(ls "$deps/download/${package}"_*.orig.tar.* | head -n 1)
  mkdir -p "$dir.tmp"
  tar -xf "$tarball" -C "$dir.tmp" --strip-components=1
  mv "$dir.tmp" "$dir"
}

cmake_dep() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_PREFIX_PATH="$deps" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$deps/build/$name" -j "$jobs" >/dev/null
  cmake --install "$deps/build/$name" >/dev/null
}

# The libraries are static: their headers declare dllimport unless told so, and what they link
# against (Libs.private) is needed by every program. The .pc files carry both to our build.
make_static_pc() {
  local pc="$deps/lib/pkgconfig/$1" flag=$2
  grep -q -- "$flag" "$pc" || sed -i "s|^Cflags:\(.*\)|Cflags:\1 $flag|" "$pc"
  local private
  private=$(sed -n 's/^Libs.private:\(.*\)/\1/p' "$pc")
  [ -z "$private" ] || sed -i -e "s|^Libs:\(.*\)|Libs:\1 $private|" -e '/^Libs.private:/d' "$pc"
}

# libdeflate 1.14 builds with a plain Makefile; only its static library is needed.
make_libdeflate() {
  local out="$deps/build/libdeflate"
  rm -rf "$out"
  cp -r "$deps/src/libdeflate" "$out"
  make -C "$out" -j "$jobs" CC="$triple-gcc" AR="$triple-ar" libdeflatestatic.lib >/dev/null
  mkdir -p "$deps/lib/pkgconfig" "$deps/include"
  cp "$out/libdeflatestatic.lib" "$deps/lib/libdeflate.a"
  cp "$out/libdeflate.h" "$deps/include/"
  cat > "$deps/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$deps
Name: libdeflate
Description: DEFLATE, zlib and gzip compression
Version: $(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\([^"]*\)".*/\1/p' "$out/libdeflate.h")
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
EOF
}

build_deps() {
  # The stamp names the recipe the prefix was built with; a different one rebuilds it.
  local recipe
  recipe="$(sed -n '/^# --- dependency recipe/,/^# --- end of the dependency recipe/p' "$root/scripts/windows.sh" |
            sha256sum | cut -c1-16)"
  if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "$recipe" ]; then return 0; fi
  log "building dependencies into $deps"
  local started=$SECONDS
  rm -rf "$deps/build" "$deps/lib" "$deps/include" "$deps/share" "$deps/bin" "$deps/stamp"
  enable_source_packages
  fetch_source libzip
  fetch_source tinyxml2
  fetch_source libxml2
  fetch_source libdeflate
  cmake_dep libzip "$deps/src/libzip" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  make_static_pc libzip.pc -DZIP_STATIC
  cmake_dep tinyxml2 "$deps/src/tinyxml2" -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF
  cmake_dep libxml2 "$deps/src/libxml2" -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_MODULES=OFF
  make_static_pc libxml-2.0.pc -DLIBXML_STATIC
  cmake_dep googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  make_libdeflate
  echo "$recipe" > "$deps/stamp"
  log "dependencies built in $((SECONDS - started)) s"
}
# --- end of the dependency recipe ---

# The header-only libraries of the host (nlohmann-json, CLI11) serve the Windows build as they are;
# their headers and a package file go into the prefix, so the host's /usr/include never does.
header_only_packages() {
  local name include version
  while read -r name include version; do
    [ -d "/usr/include/$include" ] || continue
    mkdir -p "$deps/include" "$deps/share/cmake/$name"
    rm -rf "$deps/include/$include"
    cp -r "/usr/include/$include" "$deps/include/$include"
    cat > "$deps/share/cmake/$name/${name}Config.cmake" <<EOF
if(NOT TARGET $name::$name)
  add_library($name::$name INTERFACE IMPORTED)
  set_target_properties($name::$name PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
    cat > "$deps/share/cmake/$name/${name}ConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION $version)
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION OR NOT PACKAGE_FIND_VERSION_MAJOR STREQUAL "${version%%.*}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF
  done <<EOF
nlohmann_json nlohmann $(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null | cut -d- -f1)
CLI11 CLI $(dpkg-query -W -f='${Version}' libcli11-dev 2>/dev/null | cut -d- -f1)
EOF
}

# pkg-config's "-lz" would be found as zlib's import library; the static one is named outright.
static_zlib() {
  sed -i -E "s@ -lz( |\$)@ -l:libz.a\1@" "$deps/lib/pkgconfig/libzip.pc"
}

configure_and_build() {
  header_only_packages
  static_zlib
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSHEETMEND_WINDOWS_DEPS="$deps" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# A wine prefix of the build's own, so tests never touch the user's.
wine_env() {
  export WINEPREFIX="$build/wine"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the wine prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # The server and wine's own services (services.exe, rpcss and the rest, which the first program
  # of a prefix starts) keep the output of whatever started them open as long as they run: they
  # start here, writing nowhere, not from a test program whose output CTest waits for.
  { wineserver -p && wine wineboot; } </dev/null >/dev/null 2>&1 || true
}

install_packages
# 32-bit programs need the kernel's 32-bit support under wine32; some virtual machines have none.
# There a test run has nothing to run, and building for it would only spend the CI's time.
if [ "$command" = test ] && [ "$arch" != x86_64 ] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  log "NOT TESTED: this machine cannot run 32-bit programs (no 32-bit support in its kernel); build the $arch program with 'ARCH=$arch scripts/windows.sh build'"
  exit 0
fi
build_deps
case "$command" in
  deps)
    ;;
  build)
    configure_and_build
    ;;
  test)
    configure_and_build
    # The Linux program whose outputs the Windows program's are compared with.
    bash scripts/setup.sh
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build" --target sheetmend-cli -j "$jobs" >/dev/null
    wine_env
    cd "$build"
    status=0
    # The window and the message boxes need a display.
    xvfb-run -a ctest --output-on-failure -j "$jobs" "$@" || status=$?
    wineserver -k >/dev/null 2>&1 || true
    exit $status
    ;;
  *)
    echo "usage: scripts/windows.sh deps|build|test [ctest options]" >&2
    exit 2
    ;;
esac
