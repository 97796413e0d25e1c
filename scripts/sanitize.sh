#!/usr/bin/env bash
# Builds the whole suite with clang, AddressSanitizer and UndefinedBehaviorSanitizer (and libFuzzer's
# coverage hooks, so that the same build also holds the fuzz targets) into build-sanitize/, then runs
# every test there. Any sanitizer report fails the run.
# Usage: scripts/sanitize.sh [build]     (build: build only, run nothing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUELVAR_SANITIZE_DIR:-build-sanitize}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -fsanitize=fuzzer-no-link"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQUELVAR_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
[ "${1:-}" = build ] && exit 0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizers make the 10 MB saves slow; a few kills per size prove the same here.
export QUELVAR_CRASH_KILLS=${QUELVAR_CRASH_KILLS:-10}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
