#!/usr/bin/env bash
# Sets everything up and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
scripts/build.sh
build=${QUELVAR_BUILD_DIR:-build}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for 60 seconds (docs/reliability.md).
scripts/sanitize.sh
scripts/fuzz.sh 60
# Quelvar.dll for x86 and x64, cross-built and tested under Wine by real automation clients.
scripts/test-windows.sh
