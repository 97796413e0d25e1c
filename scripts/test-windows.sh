#!/usr/bin/env bash
# Sets up the cross build and Wine, builds Quelvar.dll for x86 and x64, and runs the Windows tests
# under Wine (scripts/test-wine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
out=${QUELVAR_WINDOWS_BUILD_ROOT:-$PWD}
scripts/build-windows.sh "$out"
scripts/test-wine.sh "$out/build-win32" "$out/build-win64"
