#!/usr/bin/env bash
# Builds everything and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh | tail -n 1)
if [ "${BUILD_TYPE:-Release}" = "Asan" ]; then
  # Under the sanitizers: every finding fails its test. The window's end-to-end tests (WebKit's
  # own processes) stay with the release build, and so do the two tests that measure peak
  # memory, which the sanitizers' shadow memory and quarantine multiply.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  set -- -LE e2e -E 'MemoryStaysFlat|PeakMemory' "$@"
fi
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p tests/artifacts
cd "$dir"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "$@"
fi
exec ctest --output-on-failure -j "$(nproc)" "$@"
