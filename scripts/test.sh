#!/usr/bin/env bash
# Builds everything and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh | tail -n 1)
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p tests/artifacts
cd "$dir"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "$@"
fi
exec ctest --output-on-failure -j "$(nproc)" "$@"
