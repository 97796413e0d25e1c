#!/usr/bin/env bash
# Configures and builds the Linux library, the `quelvar` command and the tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUELVAR_BUILD_DIR:-build}
# The benchmarks are built too (not run), so that a change cannot leave them behind.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${QUELVAR_BUILD_TYPE:-RelWithDebInfo} -DQUELVAR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
