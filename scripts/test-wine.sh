#!/bin/bash
# Runs the Windows face under Wine in a fresh prefix, for both architectures with the loader of each
# bitness: regsvr32 registration and removal, QuelvarCA.dll in MSI packages under msiexec, the C++ client (type library, server, operations,
# failures, failures of a client without a display), the VBScript under cscript, the message
# boxes answered by an in-Wine watcher, and quelvar.exe beside the Linux command (build/cli/quelvar,
# or QUELVAR_LINUX_COMMAND).
#   scripts/test-wine.sh [build-win32 folder] [build-win64 folder]
# Prints "ok"/"not ok" lines and ends with "N passed, N failed"; exit status 0 only when all passed.
# Every Wine call runs under `timeout`, so a hang is a failed check, not a stuck run.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build32=${1:-$source_dir/build-win32}
build64=${2:-$source_dir/build-win64}

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# A crash ends the process instead of waiting in the debugger; no Mono or Gecko installers.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
loader64=/usr/lib/wine/wine64
loader32=/usr/lib/wine/wine

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $1${2:+: $2}"; }
expect() { if eval "$2"; then ok "$1"; else not_ok "$1" "${3:-}"; fi; }

finish() {
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  if [ -z "${QUELVAR_KEEP_PREFIX:-}" ]; then rm -rf "$work"; else echo "# prefix kept in $work"; fi
}
trap finish EXIT

# The identifiers, taken from the IDL where they are defined: library, interface, class.
mapfile -t guids < <(grep -o 'uuid([0-9A-Fa-f-]*)' "$source_dir/com/Quelvar.idl" | sed 's/uuid(\(.*\))/{\1}/' | tr a-f A-F)
libid=${guids[0]}
iid=${guids[1]}
clsid=${guids[2]}
automation_marshaller='{00020424-0000-0000-C000-000000000046}'
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

wine_as() {  # wine_as <32|64> <seconds> <program> [arguments...]
  local loader=$loader64
  [ "$1" = 32 ] && loader=$loader32
  local seconds=$2
  shift 2
  timeout "$seconds" "$loader" "$@" 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# The data of one value as reg.exe of that bitness prints it; empty when absent.
reg_value() {  # reg_value <bits> <key> [value name]
  local bits=$1 key=$2
  local out
  if [ $# -ge 3 ]; then out=$(wine_as "$bits" 60 reg query "$key" /v "$3"); else out=$(wine_as "$bits" 60 reg query "$key" /ve); fi
  sed -n 's/^    [^ ].*    REG_[A-Z_]*    //p' <<<"$out" | head -1
}
key_exists() { wine_as "$1" 60 reg query "$2" >/dev/null 2>&1; }
# A value the checks after it rely on, set with reg.exe of that bitness. A write that fails is a
# failed check of its own, in reg.exe's words, rather than a wrong answer some lookups later.
reg_add() {  # reg_add <bits> <key> <value name> <data> [type, default REG_SZ]
  local out rc
  out=$(wine_as "$1" 60 reg add "$2" /v "$3" /t "${5:-REG_SZ}" /d "$4" /f)
  rc=$?
  [ "$rc" = 0 ] || not_ok "reg add $2 /v $3 ($1-bit), for the checks after it" "exit $rc; $(head -c 300 <<<"$out" | tr '\n' ' ')"
}

# Pairs boxes with announced calls: every "call|label|n|has|lacks" line must be followed, before the
# next one, by exactly n "box" lines, each with the caption's box text holding `has` and not
# `lacks`, one OK button and no icon. A box before any announced call is a failure too, so a
# program that announces nothing must show none.
check_boxes() {  # check_boxes <log>
  awk '
    function close_call() {
      if (label != "" && count != want) { printf "%s: %d boxes, expected %d\n", label, count, want; bad++ }
    }
    /^call\|/ { close_call(); split($0, f, "|"); label = f[2]; want = f[3] + 0; has = f[4]; lacks = f[5]; count = 0; calls++; next }
    /^box [0-9]+: / {
      count++
      if (label == "") { print "a box outside any call: " $0; bad++; next }
      if (index($0, "buttons='\''OK'\'' icons=0") == 0) { print label ": not an OK-only box without icon: " $0; bad++ }
      if (has != "" && index($0, has) == 0) { print label ": box text lacks \"" has "\": " $0; bad++ }
      if (lacks != "" && index($0, lacks) != 0) { print label ": box text shows \"" lacks "\": " $0; bad++ }
    }
    END { close_call(); exit bad > 0 }
  ' "$1"
}

closing_line() { grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -1; }

# Runs a program under the watcher; the checks of the program's own output and of the boxes.
watched() {  # watched <bits> <name> <log> <program> [arguments...]
  local bits=$1 name=$2 log=$3
  shift 3
  local began=$SECONDS
  wine_as "$bits" 300 "C:\\quelvar$bits\\box_watcher.exe" Quelvar 240000 "$@" >"$log"
  local rc=$?
  echo "# $name ($bits-bit) took $((SECONDS - began)) s"
  local closing
  closing=$(closing_line "$log")
  expect "$name ($bits-bit): ${closing:-no result line}" '[ "$rc" = 0 ] && [[ "$closing" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]' \
    "exit $rc; $(grep -E '^not ok|TIMED OUT|^watcher' "$log" | head -8 | tr '\n' ';')"
  local boxes
  boxes=$(check_boxes "$log")
  expect "$name ($bits-bit): one box per failure, none on success, OK only, no icon" '[ $? = 0 ] && [ -z "$boxes" ]' \
    "$(head -5 <<<"$boxes" | tr '\n' ';')"
}

# What the DLLs export and import, read from the files.
for bits in 32 64; do
  build=$build64 triple=x86_64-w64-mingw32
  [ "$bits" = 32 ] && build=$build32 triple=i686-w64-mingw32
  dump=$("$triple-objdump" -p "$build/com/Quelvar.dll")
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk 'NR > 1 && NF { print $NF }' | sort | tr '\n' ' ')
  expect "the $bits-bit DLL exports exactly the four entry points, by name" \
    '[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]' "$exports"
  imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort | tr '\n' ' ')
  expect "the $bits-bit DLL imports only system DLLs" \
    '[ "$imports" = "advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll " ]' "$imports"
done

echo "# Wine $(wine_as 64 30 --version 2>/dev/null || true), prefix $WINEPREFIX"
start=$(date +%s)
wine_as 64 300 wineboot -i >"$work/wineboot.log"
timeout 120 wineserver -w
echo "# wineboot took $(( $(date +%s) - start )) s"
expect "fresh prefix created" '[ -f "$WINEPREFIX/system.reg" ]' "$(tail -3 "$work/wineboot.log")"
# The null graphics driver: windows (the message boxes) exist and block without any display.
reg_add 64 'HKCU\Software\Wine\Drivers' Graphics null
timeout 120 wineserver -w
# One server for the whole run, its helpers started with no pipe of ours open: otherwise every
# `$(...)` around a Wine call waits for the server's idle timeout before it returns.
timeout 60 wineserver -p >/dev/null 2>&1
timeout 60 "$loader64" cmd /c exit >/dev/null 2>&1
timeout 60 "$loader32" cmd /c exit >/dev/null 2>&1

drive_c=$WINEPREFIX/drive_c
for bits in 64 32; do
  build=$build64
  [ "$bits" = 32 ] && build=$build32
  folder=$drive_c/quelvar$bits
  dll="C:\\quelvar$bits\\Quelvar.dll"
  mkdir -p "$folder/work"
  cp "$build/com/Quelvar.dll" "$build/tests/win32/com_client.exe" "$build/tests/win32/box_watcher.exe" \
    "$build/tests/win32/win32_platform_checks.exe" "$source_dir/tests/win32/web_config.vbs" "$folder/"
  mkdir -p "$folder/scratch/linked" "$folder/scratch/link-target"
  echo '<old/>' >"$folder/scratch/link-target/Web.config"
  ln -sf ../link-target/Web.config "$folder/scratch/linked/Web.config"
  watched "$bits" "platform layers" "$work/platform-$bits.log" "C:\\quelvar$bits\\win32_platform_checks.exe" \
    "C:\\quelvar$bits\\scratch"
  grep -a '^# ReplaceFileW' "$work/platform-$bits.log" | tr -d '\r' || true  # what it keeps, for docs/reliability.md
  expect "a save through a symbolic link keeps the link and updates its target ($bits-bit)" \
    '[ -L "$folder/scratch/linked/Web.config" ] && [ "$(cat "$folder/scratch/link-target/Web.config")" = "<through-the-link/>" ]'

  began=$SECONDS
  out=$(wine_as "$bits" 120 regsvr32 "$dll")
  expect "regsvr32 registers ($bits-bit)" '[ $? = 0 ]' "$out"
  expect "ProgID Quelvar.WebConfig names the class ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\Quelvar.WebConfig\\CLSID")" = "$clsid" ]'
  expect "InprocServer32 is this DLL ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\CLSID\\$clsid\\InprocServer32")" = "$dll" ]'
  expect "ThreadingModel is Apartment ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel)" = Apartment ]'
  expect "the class names its ProgID and type library ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\CLSID\\$clsid\\ProgID")" = Quelvar.WebConfig ] && [ "$(reg_value $bits "HKCR\\CLSID\\$clsid\\TypeLib")" = "$libid" ]'
  expect "TypeLib 13.0 (version 19.0), locale 0, win$bits is this DLL ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\TypeLib\\$libid\\13.0\\0\\win$bits")" = "$dll" ]'
  expect "the interface uses the automation marshaller ($bits-bit)" \
    '[ "$(reg_value $bits "HKCR\\Interface\\$iid\\ProxyStubClsid32")" = "$automation_marshaller" ] && [ "$(reg_value $bits "HKCR\\Interface\\$iid\\TypeLib")" = "$libid" ]'

  # Uninstall entries in this architecture's view; the first of two equal names wins.
  echo "# registration and its checks ($bits-bit) took $((SECONDS - began)) s"
  add() { reg_add "$bits" "$uninstall\\$1" "$2" "$3"; }
  add QuelvarProductA DisplayName 'Quelvar Test Product'
  add QuelvarProductA UninstallString 'MsiExec.exe /I{12345678-1234-1234-1234-123456789ABC}'
  add QuelvarProductB DisplayName 'Quelvar Test Product'
  add QuelvarProductB UninstallString 'second.exe /I'
  add QuelvarLower DisplayName 'Quelvar Lower'
  add QuelvarLower UninstallString 'MsiExec.exe /i{12345678-1234-1234-1234-123456789ABC} /X'
  add QuelvarView DisplayName 'Quelvar View'
  add QuelvarView UninstallString "C:\\Probe$bits\\remove.exe /I /I"
  add QuelvarNoCommand DisplayName 'Quelvar No Command'
  add QuelvarNoCommand DisplayVersion '1.0'

  client="C:\\quelvar$bits\\com_client.exe"
  for mode in typelib version lifetime factory; do
    watched "$bits" "client: $mode" "$work/$mode-$bits.log" "$client" "$mode"
  done
  watched "$bits" "client: operations" "$work/operations-$bits.log" "$client" operations "C:\\quelvar$bits\\work"
  watched "$bits" "client: failures" "$work/failures-$bits.log" "$client" failures "C:\\quelvar$bits\\work"
  # Wine's event log writes each entry to its "eventlog" debug channel: counted here.
  WINEDEBUG=-all,err+eventlog watched "$bits" "client: unattended, on a window station without a display" \
    "$work/unattended-$bits.log" "$client" unattended "C:\\quelvar$bits\\work"
  entries=$(grep -c 'err:eventlog:ReportEventW' "$work/unattended-$bits.log")
  expect "unattended ($bits-bit): exactly one event log entry, with the failure's description" \
    '[ "$entries" = 1 ] && grep -q "err:eventlog:ReportEventW.*cannot read .*u-missing.*Web.config" \
       "$work/unattended-$bits.log"' \
    "$entries entries"
  watched "$bits" "client: from the MTA, through proxies" "$work/marshalled-$bits.log" "$client" marshalled \
    "C:\\quelvar$bits\\work"
  watched "$bits" "VBScript under cscript" "$work/vbs-$bits.log" cscript //nologo "C:\\quelvar$bits\\web_config.vbs" \
    "C:\\quelvar$bits\\work" "$bits"
  # Reliability: handles, memory and reference counts over many host sessions.
  source "$source_dir/tests/reliability/wine_soak.sh"
  # The command, quelvar.exe, beside the Linux one.
  source "$source_dir/tests/win32/command_checks.sh"

  out=$(wine_as "$bits" 120 regsvr32 /u "$dll")
  expect "regsvr32 /u unregisters ($bits-bit)" '[ $? = 0 ]' "$out"
  expect "ProgID removed ($bits-bit)" '! key_exists $bits "HKCR\\Quelvar.WebConfig"'
  expect "class removed ($bits-bit)" '! key_exists $bits "HKCR\\CLSID\\$clsid"'
  expect "type library removed ($bits-bit)" '! key_exists $bits "HKCR\\TypeLib\\$libid"'
  expect "interface removed ($bits-bit)" '! key_exists $bits "HKCR\\Interface\\$iid"'
  for key in QuelvarProductA QuelvarProductB QuelvarLower QuelvarView QuelvarNoCommand; do
    wine_as "$bits" 60 reg delete "$uninstall\\$key" /f >/dev/null
  done
done

# Both architectures registered side by side: removing one leaves the other usable.
wine_as 64 120 regsvr32 'C:\quelvar64\Quelvar.dll' >/dev/null
wine_as 32 120 regsvr32 'C:\quelvar32\Quelvar.dll' >/dev/null
wine_as 32 120 regsvr32 /u 'C:\quelvar32\Quelvar.dll' >/dev/null
expect "after removing the 32-bit server the 64-bit one is still registered" \
  '[ "$(reg_value 64 "HKCR\\Quelvar.WebConfig\\CLSID")" = "$clsid" ] && [ "$(reg_value 64 "HKCR\\CLSID\\$clsid\\InprocServer32")" = "C:\\quelvar64\\Quelvar.dll" ]'
expect "... with its type library and marshalling entries" \
  '[ "$(reg_value 64 "HKCR\\TypeLib\\$libid\\13.0\\0\\win64")" = "C:\\quelvar64\\Quelvar.dll" ] && [ "$(reg_value 64 "HKCR\\Interface\\$iid\\ProxyStubClsid32")" = "$automation_marshaller" ]'
expect "... and the 32-bit registration is gone" \
  '! key_exists 32 "HKCR\\CLSID\\$clsid" && ! key_exists 32 "HKCR\\TypeLib\\$libid\\13.0\\0\\win32"'
wine_as 64 120 "C:\\quelvar64\\box_watcher.exe" Quelvar 60000 "C:\\quelvar64\\com_client.exe" lifetime >"$work/side-by-side.log"
closing=$(closing_line "$work/side-by-side.log")
expect "... and still creatable: $closing" '[[ "$closing" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]'
wine_as 64 120 regsvr32 /u 'C:\quelvar64\Quelvar.dll' >/dev/null
expect "after removing both nothing is left" \
  '! key_exists 64 "HKCR\\Quelvar.WebConfig" && ! key_exists 64 "HKCR\\CLSID\\$clsid" && ! key_exists 32 "HKCR\\CLSID\\$clsid" && ! key_exists 64 "HKCR\\TypeLib\\$libid"'

# QuelvarCA.dll in packages installed by msiexec (a block of its own).
source "$source_dir/tests/ca/wine_msi.sh"

# The registry as Wine holds it, read back by the Linux command (a block of its own).
source "$source_dir/tests/uninstall/wine_registry.sh"

# The Ansible modules' .exe beside the Linux modules (a block of its own).
source "$source_dir/tests/ansible/wine_modules.sh"

# ---------------------------------------------------------------------------------------------
# Saves of one file take turns across processes, and across the two architectures: a holder
# (tests/platform/win32/lock_check.exe) takes a file's save lock and keeps it; a save of the same
# file by another process is refused at once with a wait of 0, refused after a short wait, waits its
# turn when the holder lets go in time, and takes the lock of a holder that was killed. What killed
# saves left beside the file is removed under the lock; other files stay.
lock_dir=$drive_c/quelvar-lock
lock_file='C:\quelvar-lock\app\Web.config'
mkdir -p "$lock_dir/app"
cp "$build64/tests/platform/win32/lock_check.exe" "$lock_dir/lock_check64.exe"
cp "$build32/tests/platform/win32/lock_check.exe" "$lock_dir/lock_check32.exe"
echo '<old/>' >"$lock_dir/app/Web.config"
lock_check() {  # lock_check <bits> <seconds> <arguments...>: runs it, sets out and rc
  local bits=$1 seconds=$2
  shift 2
  out=$(wine_as "$bits" "$seconds" "C:\\quelvar-lock\\lock_check$bits.exe" "$@")
  rc=$?
}
start_holder() {  # start_holder <bits>: a holder in the background (holder_pid), once it holds the lock
  local loader=$loader64
  [ "$1" = 32 ] && loader=$loader32
  rm -f "$lock_dir/held"
  "$loader" "C:\\quelvar-lock\\lock_check$1.exe" hold "$lock_file" 'C:\quelvar-lock\held' >"$work/holder-$1.log" 2>&1 &
  holder_pid=$!
  for _ in $(seq 300); do [ -f "$lock_dir/held" ] && return 0; sleep 0.1; done
  return 1
}
expect "a 64-bit holder takes the save lock of a file" 'start_holder 64'
lock_check 32 60 save "$lock_file" 0 '<refused/>'
expect "a 32-bit save with wait 0 is refused at once: busy, file named, nothing changed (exit $rc)" \
  '[ "$rc" = 3 ] && [[ "$out" == *"cannot save $lock_file: the file is busy: another save of it is in progress; nothing was changed"* ]] && [ "$(cat "$lock_dir/app/Web.config")" = "<old/>" ]' "$out"
lock_check 32 60 save "$lock_file" 700 '<refused/>'
expect "a 32-bit save with a wait of 0.7 s gives up after it (exit $rc)" \
  '[ "$rc" = 3 ] && [[ "$out" == *"did not finish within 0.7 s"* ]] && [ "$(cat "$lock_dir/app/Web.config")" = "<old/>" ]' "$out"
lock_check 32 60 dry-run "$lock_file" 0
expect "a dry run waits for the save in progress too (exit $rc)" '[ "$rc" = 3 ] && [[ "$out" == *"cannot read $lock_file: the file is busy"* ]]' "$out"
( sleep 1; rm -f "$lock_dir/held" ) &
lock_check 32 60 save "$lock_file" 10000 '<after-the-holder/>'
wait "$holder_pid"
holder_rc=$?
expect "a save with a longer wait takes its turn once the holder lets go: $out" \
  '[ "$rc" = 0 ] && [ "$holder_rc" = 0 ] && [ "$(cat "$lock_dir/app/Web.config")" = "<after-the-holder/>" ]' "exit $rc, holder $holder_rc"
touch "$lock_dir/app/.Web.config.quelvar-AbC123" "$lock_dir/app/.Web.config.quelvar-kept"
expect "a 32-bit holder takes the lock" 'start_holder 32'
kill -9 "$holder_pid"
wait "$holder_pid" 2>/dev/null
lock_check 64 60 save "$lock_file" 5000 '<after-the-kill/>'
expect "a killed holder leaves the lock abandoned and the next (64-bit) save takes it: $out" \
  '[ "$rc" = 0 ] && [ "$(cat "$lock_dir/app/Web.config")" = "<after-the-kill/>" ]' "exit $rc"
expect "... and removes what killed saves left, nothing else" \
  '[ "$(cd "$lock_dir/app" && ls -A | sort | tr "\n" " ")" = ".Web.config.quelvar-kept Web.config " ]' "$(ls -A "$lock_dir/app" | tr '\n' ' ')"
rm -f "$lock_dir/held"
# ---------------------------------------------------------------------------------------------

echo "# Wine run took $(( $(date +%s) - start )) s"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
