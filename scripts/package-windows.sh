#!/usr/bin/env bash
# Builds Quelvar.dll, QuelvarCA.dll and quelvar.exe for x86 and x64 (scripts/build-windows.sh) and packs them with a
# short text on registering and calling them into quelvar-VERSION-windows.zip.
#   scripts/package-windows.sh [output folder, default: the source tree]
# The zip is written into build-dist/ of the output folder; its name is printed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath "${1:-$source_dir}")
"$source_dir/scripts/build-windows.sh" "$out" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/build-win64/CMakeCache.txt")
stage=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
folder=$stage/quelvar-$version-windows
mkdir -p "$folder/x86" "$folder/x64"
cp "$out/build-win32/com/Quelvar.dll" "$out/build-win32/ca/QuelvarCA.dll" "$out/build-win32/cli/quelvar.exe" "$folder/x86/"
cp "$out/build-win64/com/Quelvar.dll" "$out/build-win64/ca/QuelvarCA.dll" "$out/build-win64/cli/quelvar.exe" "$folder/x64/"
# The Ansible collection's Windows modules (the same ones scripts/build-collection.sh puts in it).
mkdir -p "$folder/x64/ansible"
cp "$out/build-win64/ansible/modules/settings.exe" "$out/build-win64/ansible/modules/uninstall_info.exe" "$folder/x64/ansible/"
# Windows line endings, so Notepad shows the text as written.
sed "s/@VERSION@/$version/; s/\$/\r/" "$source_dir/packaging/windows/README.txt" >"$folder/README.txt"
mkdir -p "$out/build-dist"
zip_file=$out/build-dist/quelvar-$version-windows.zip
rm -f "$zip_file"
(cd "$stage" && zip -qrX "$zip_file" "quelvar-$version-windows")
echo "$zip_file"
