#!/usr/bin/env bash
# Assembles the Ansible collection quelvar.deploy with its binary modules (the Linux ones from build/,
# the Windows x64 .exe from build-win64/ when built) and builds its tarball with ansible-galaxy.
#   scripts/build-collection.sh [build folder] [Windows x64 build folder]
# The tarball is written into build-dist/; its path is printed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/build}")
build64=${2:-$source_dir/build-win64}
stage=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-collection.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp -r "$source_dir/ansible/quelvar/deploy/." "$stage/"
cp "$build/ansible/modules/settings" "$build/ansible/modules/uninstall_info" "$stage/plugins/modules/"
if [ -f "$build64/ansible/modules/settings.exe" ]; then
  cp "$build64/ansible/modules/settings.exe" "$build64/ansible/modules/uninstall_info.exe" "$stage/plugins/modules/"
else
  echo "note: $build64 has no Windows modules (scripts/build-windows.sh); the collection serves Linux hosts only" >&2
fi
strip "$stage/plugins/modules/settings" "$stage/plugins/modules/uninstall_info"
mkdir -p "$source_dir/build-dist"
ansible-galaxy collection build --force --output-path "$source_dir/build-dist" "$stage" >/dev/null
echo "$source_dir/build-dist/quelvar-deploy-$(sed -n 's/^version: //p' "$source_dir/ansible/quelvar/deploy/galaxy.yml").tar.gz"
