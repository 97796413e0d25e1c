#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, as on a fresh machine.
# Usage: scripts/install-deps.sh [linux|windows|all]   (default: linux)
set -euo pipefail
what=${1:-linux}

linux_packages=(
  build-essential cmake pkg-config
  libxml2-dev libhivex-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  time diffutils
  acl e2fsprogs util-linux
  dpkg-dev gzip
  clang libclang-rt-dev
  ansible-core openssh-server openssh-client
)
# The cross build (MinGW-w64, widl, oaidl.idl), Wine of both bitnesses for the COM server's tests, and
# wixl and msibuild for the packages that test the custom actions.
windows_packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools libwine-dev
  wine wine64 wine32:i386
  zip unzip
  wixl msitools
)

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
want=("${linux_packages[@]}")
if [ "$what" = windows ] || [ "$what" = all ]; then
  want+=("${windows_packages[@]}")
  # 32-bit Wine (for the x86 DLL, the one 32-bit installer hosts load) comes from the i386 archive.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    run_as_root dpkg --add-architecture i386
  fi
fi
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  run_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  run_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
