#!/usr/bin/env bash
# The packages as a user gets them:
# - the library installed into a temporary prefix, and a small program built against it through
#   find_package(Quelvar) and through pkg-config, each saving a file and looking up a product;
# - the .deb made by `cpack -G DEB` from a Release build, unpacked with dpkg -x into a throwaway
#   root: its contents, `quelvar --version` and a save run from there, and the same two programs
#   built against the library it holds.
#   scripts/test-package.sh [build folder, default: build]
# Prints "ok"/"not ok" lines; exit status 0 only when all passed.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/${QUELVAR_BUILD_DIR:-build}}")
deb_build=$build/package
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 4 ? 4 : jobs))

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $1${2:+: $2}"; }
expect() { if eval "$2"; then ok "$1"; else not_ok "$1" "${3:-}"; fi; }

# A fresh application folder and a registry with one product, for each run.
fixture() {  # fixture <folder>
  mkdir -p "$1/app"
  cp "$source_dir/examples/web-app/Web.config" "$1/app/"
  cp "$source_dir/examples/registry/system.reg" "$1/"
}
expected_command='MsiExec.exe /q /x{4F2C9A1E-7B3D-4E58-9C61-2A8D5E0F7B34}'

# Runs the consumer built in <how> against <root>'s library and checks what it did.
check_consumer() {  # check_consumer <label> <consumer binary>
  local label=$1 consumer=$2 run=$work/run-$RANDOM
  fixture "$run"
  local out
  if ! out=$("$consumer" "$run/app" "$run/system.reg" "RFID Server" 2>&1); then
    not_ok "$label: the consumer runs" "$out"
    return
  fi
  expect "$label: the consumer saved the file" 'grep -q "key=\"host\" value=\"consumer-host\"" "$run/app/Web.config"'
  expect "$label: the consumer found the product" '[[ "$out" == *"uninstall: $expected_command"* ]]' "$out"
}

build_consumers() {  # build_consumers <label> <prefix> <pkg-config dir>
  local label=$1 prefix=$2 pc_dir=$3 cmake_build=$work/consumer-cmake-$RANDOM
  if cmake -S "$source_dir/tests/package" -B "$cmake_build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
     cmake --build "$cmake_build" >>"$work/log" 2>&1; then
    ok "$label: find_package(Quelvar) builds the consumer"
    check_consumer "$label, find_package" "$cmake_build/consumer"
  else
    not_ok "$label: find_package(Quelvar) builds the consumer" "$(tail -20 "$work/log")"
  fi
  local flags
  if flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs quelvar 2>&1) &&
     c++ -o "$work/consumer-pc" "$source_dir/tests/package/consumer.cpp" $flags >"$work/log" 2>&1; then
    ok "$label: pkg-config builds the consumer"
    check_consumer "$label, pkg-config" "$work/consumer-pc"
  else
    not_ok "$label: pkg-config builds the consumer" "$flags $(tail -20 "$work/log")"
  fi
}

# The library from the test build, installed into a temporary prefix.
prefix=$work/prefix
if cmake --install "$build" --prefix "$prefix" >"$work/log" 2>&1; then
  ok "cmake --install into a temporary prefix"
  expect "only the public headers are installed" \
    '[ "$(cd "$prefix/include" && find . -type f | sort | tr "\n" " ")" = "./quelvar/error_kind.h ./quelvar/outcome.h ./quelvar/report.h ./quelvar/web_config.h " ]' \
    "$(cd "$prefix/include" && find . -type f)"
  build_consumers "prefix" "$prefix" "$(dirname "$(find "$prefix" -name quelvar.pc)")"
else
  not_ok "cmake --install into a temporary prefix" "$(tail -20 "$work/log")"
fi

# The .deb, from its own Release build laid out for /usr.
if cmake -S "$source_dir" -B "$deb_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
     -DQUELVAR_TESTS=OFF >"$work/log" 2>&1 &&
   cmake --build "$deb_build" -j "$jobs" >>"$work/log" 2>&1 &&
   (cd "$deb_build" && rm -f quelvar_*.deb && cpack -G DEB) >>"$work/log" 2>&1; then
  ok "cpack -G DEB"
else
  not_ok "cpack -G DEB" "$(tail -30 "$work/log")"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$deb_build/CMakeCache.txt")
deb=$deb_build/quelvar_${version}_amd64.deb
expect "the package is named quelvar_${version}_amd64.deb" '[ -f "$deb" ]' "$(ls "$deb_build"/*.deb 2>&1)"
if [ -f "$deb" ]; then
  root=$work/root
  dpkg -x "$deb" "$root"
  quelvar=$root/usr/bin/quelvar
  for f in usr/bin/quelvar usr/share/man/man1/quelvar.1.gz usr/share/bash-completion/completions/quelvar \
           usr/include/quelvar/web_config.h usr/include/quelvar/report.h; do
    expect "the package holds /$f" '[ -f "$root/$f" ]'
  done
  for f in usr/share/doc/quelvar/copyright usr/share/doc/quelvar/changelog.gz \
           usr/share/doc/quelvar/examples/web-app/Web.config usr/share/doc/quelvar/examples/registry/system.reg \
           usr/share/doc/quelvar/examples/dozare-ruzedoz-client/ZELRFIDDozareRuzedoz.exe.Config \
           usr/share/doc/quelvar/examples/pallet-validator-client/ZazozoVaraderEza.exe.Config; do
    expect "the package holds /$f" '[ -f "$root/$f" ]'
  done
  expect "the changelog names this version" 'zcat "$root/usr/share/doc/quelvar/changelog.gz" | head -1 | grep -q "^quelvar ($version)"'
  expect "the manual has SEE ALSO and LOCKING" \
    'zcat "$root/usr/share/man/man1/quelvar.1.gz" | grep -q "^\.SH SEE ALSO" && zcat "$root/usr/share/man/man1/quelvar.1.gz" | grep -q "^\.SH LOCKING"'
  # The manual's example on the shipped examples, as a user copies them.
  cp -r "$root/usr/share/doc/quelvar/examples" "$work/examples-copy"
  out=$("$quelvar" get-uninstall-string --registry "$work/examples-copy/registry/system.reg" "RFID Server" 2>&1)
  expect "the shipped registry example answers the manual's example" '[ "$out" = "$expected_command" ]' "$out"
  expect "the package holds the CMake package" '[ -n "$(find "$root/usr/lib" -name QuelvarConfig.cmake)" ]'
  expect "the package holds quelvar.pc" '[ -n "$(find "$root/usr/lib" -name quelvar.pc)" ]'
  libraries() { find "$1" -name "libquelvar_*.a" -printf "%f\n" | sort | tr "\n" " "; }
  expect "the package holds every layer library the build installs" \
    '[ -n "$(libraries "$prefix")" ] && [ "$(libraries "$root/usr/lib")" = "$(libraries "$prefix")" ]' \
    "$(libraries "$root/usr/lib")"
  expect "the command is stripped" '! readelf -S "$quelvar" | grep -q "\.symtab"'
  expect "the package depends on the libraries the command loads" \
    'dpkg-deb -f "$deb" Depends | grep -q libicu && dpkg-deb -f "$deb" Depends | grep -q libhivex'
  expect "the manual is quelvar(1)" 'zcat "$root/usr/share/man/man1/quelvar.1.gz" | grep -q "^\.TH QUELVAR 1 .*quelvar $version"'
  out=$("$quelvar" --version 2>&1)
  expect "quelvar --version from the package, with its licence line" \
    '[ "$(printf "%s\n" "$out" | head -n1)" = "quelvar $version" ] && printf "%s\n" "$out" | grep -q "^License: "' "$out"
  run=$work/deb-run
  fixture "$run"
  out=$("$quelvar" save-remoting-settings "$run/app" --srv-name S --chnl-typ tcp --host deb-host --port 1 2>&1)
  expect "a save from the package" \
    '[[ "$out" == "saved $run/app/Web.config"* ]] && grep -q "key=\"host\" value=\"deb-host\"" "$run/app/Web.config"' "$out"
  build_consumers "deb" "$root/usr" "$(dirname "$(find "$root/usr/lib" -name quelvar.pc)")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
