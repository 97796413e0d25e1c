#!/usr/bin/env bash
# Configures and builds the Linux library, the `quelvar` command and the tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUELVAR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${QUELVAR_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" -j"$(nproc)"
