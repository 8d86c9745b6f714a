#!/usr/bin/env bash
# Configures and builds the project into build/ (BUILD_TYPE=Debug for a debug build in build-debug/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
type="${BUILD_TYPE:-Release}"
dir="build"
[ "$type" = "Release" ] || dir="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
