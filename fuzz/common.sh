# Shared by the fuzz/run*.sh scripts: the clang check, the sanitizer build and the run.
# Not part of ctest: the targets are run by hand. Corpora and crashes stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[1]}")/.."
command -v clang++ >/dev/null || { echo "$(basename "${BASH_SOURCE[1]}") needs clang with libFuzzer: apt-get install clang" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out/crashes"

# fuzz_build TARGET COMPILER-ARGUMENTS...: build-fuzz/TARGET with ASan, UBSan and libFuzzer.
fuzz_build() {
  local target=$1
  shift
  mkdir -p "$out/$target-corpus"
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. "$@" -o "$out/$target"
}

# fuzz_run TARGET SECONDS LIBFUZZER-OPTIONS-AND-FOLDERS...: runs it on its corpus (and the folders given).
fuzz_run() {
  local target=$1 seconds=$2
  shift 2
  cd "$out"
  exec "./$target" -max_total_time="$seconds" -artifact_prefix=crashes/ "$@" "$target-corpus"
}

# src NAME...: the paths of the project's sources of these file names, wherever the layout keeps
# them (the Linux variants), so the scripts name what they build rather than where it lies.
src() {
  local name
  for name in "$@"; do
    find port xml limits deflate ziplib repair -name "$name" -not -path '*/win32/*' | grep . || { echo "no source $name" >&2; return 1; }
  done
}

# container_sources: the extraction and packing library with everything below it.
container_sources() {
  ls ziplib/*.cpp xml/xml_lexical_check.cpp xml/xml_fault.cpp xml/markup.cpp limits/*.cpp deflate/*.cpp port/*.cpp port/posix/*.cpp | grep -v verified_inflate_none
}
