#!/usr/bin/env bash
# Sets up the cross build and Wine, builds Quelvar.dll and quelvar.exe for x86 and x64, and runs the
# Windows tests under Wine (scripts/test-wine.sh), which compare quelvar.exe with the Linux command
# (built here too when it is not there yet).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
out=${QUELVAR_WINDOWS_BUILD_ROOT:-$PWD}
scripts/build-windows.sh "$out"
export QUELVAR_LINUX_COMMAND=${QUELVAR_LINUX_COMMAND:-$PWD/${QUELVAR_BUILD_DIR:-build}/cli/quelvar}
[ -x "$QUELVAR_LINUX_COMMAND" ] || scripts/build.sh
scripts/test-wine.sh "$out/build-win32" "$out/build-win64"
