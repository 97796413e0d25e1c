#!/usr/bin/env bash
# Sets everything up and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
scripts/build.sh
build=${QUELVAR_BUILD_DIR:-build}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
# The packages as users get them: the installed library used through CMake and pkg-config, and the
# .deb unpacked and run.
scripts/test-package.sh "$build"
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target
# for 60 seconds (docs/reliability.md).
scripts/sanitize.sh
scripts/fuzz.sh 60
# Quelvar.dll for x86 and x64, cross-built and tested under Wine by real automation clients.
scripts/test-windows.sh
# The Windows zip, from the files just tested: the DLLs, both commands and the text on them.
windows_zip=$(scripts/package-windows.sh "${QUELVAR_WINDOWS_BUILD_ROOT:-$PWD}")
for member in x86/Quelvar.dll x64/Quelvar.dll x86/QuelvarCA.dll x64/QuelvarCA.dll x86/quelvar.exe x64/quelvar.exe \
              x64/ansible/settings.exe x64/ansible/uninstall_info.exe README.txt; do
  unzip -l "$windows_zip" | grep -q "windows/$member\$" || { echo "not ok - $windows_zip lacks $member"; exit 1; }
done
echo "ok - $windows_zip"
