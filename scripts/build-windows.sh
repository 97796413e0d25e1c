#!/bin/bash
# Cross-compiles Quelvar.dll, QuelvarCA.dll, quelvar.exe (and the Windows test programs) for x86 and x64 with MinGW-w64.
#   scripts/build-windows.sh [output folder, default: the source tree]
# Results: <out>/build-win{32,64}/com/Quelvar.dll, <out>/build-win{32,64}/ca/QuelvarCA.dll and
# <out>/build-win{32,64}/cli/quelvar.exe.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source_dir}
jobs=${QUELVAR_JOBS:-$(nproc 2>/dev/null || echo 2)}
for target in i686:win32 x86_64:win64; do
  triple=${target%%:*}-w64-mingw32
  build=$out/build-${target##*:}
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-$triple.cmake" >/dev/null
  cmake --build "$build" -j "$jobs"
done
echo "built Quelvar.dll, QuelvarCA.dll and quelvar.exe in $out/build-win32 and $out/build-win64"
