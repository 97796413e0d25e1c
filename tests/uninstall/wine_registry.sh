# Sourced by scripts/test-wine.sh after the COM checks (build32, build64, work, drive_c, uninstall,
# loader32 and the helpers wine_as, expect, ok, not_ok, closing_line set there): the registry as Wine
# holds it. The case table the build uses against the system's over all 65,536 units; the registry's
# own merging and order; then entries made through real `reg add` in both views, read back by a
# Windows program through the live registry and through the portable reader from `reg export`
# files, and by the Linux command from the prefix's system.reg and the same exports; last, a 32-bit
# prefix. Wine enumerates by lower-cased names and Windows by upper-cased: QAB and QA_B tell them apart.
quelvar_linux=$source_dir/${QUELVAR_BUILD_DIR:-build}/cli/quelvar
registry_checks() { echo "C:\\quelvar$1\\registry_wine_checks.exe"; }

for bits in 64 32; do
  build=$build64
  [ "$bits" = 32 ] && build=$build32
  cp "$build/tests/uninstall/win32/registry_wine_checks.exe" "$drive_c/quelvar$bits/"
  wine_as "$bits" 60 "$(registry_checks "$bits")" case-table >"$work/case-table-$bits.log"
  closing=$(closing_line "$work/case-table-$bits.log")
  expect "the case table ($bits-bit): ${closing:-no result line}" '[[ "$closing" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]' \
    "$(grep '^not ok' "$work/case-table-$bits.log" | head -3 | tr '\n' ';')"
done
wine_as 64 300 "$(registry_checks 64)" registry-order >"$work/registry-order.log"
closing=$(closing_line "$work/registry-order.log")
expect "the registry's own merging and order: ${closing:-no result line}" \
  '[[ "$closing" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]' "$(grep '^not ok' "$work/registry-order.log" | tr '\n' ';')"

declare -A wine_first
for bits in 64 32; do
  checks=$(registry_checks "$bits")
  add() { reg_add "$bits" "$uninstall\\$1" "$2" "$3" "${4:-}"; }
  add QAB DisplayName QDup
  add QAB UninstallString "ab$bits /I"
  add QA_B DisplayName QDup
  add QA_B UninstallString "a_b$bits /I"
  add QuelvarDword DisplayName 'Dword Command'
  add QuelvarDword UninstallString 1 REG_DWORD
  # Keys the old table merged (S and long s) and that Wine holds apart; \u spells the unit exactly.
  wine_as "$bits" 60 "$checks" add 'q-S' Pair-a "cmd-a$bits"
  wine_as "$bits" 60 "$checks" add 'q-\u017F' Pair-b "cmd-b$bits"
  # Wine's order, as reg.exe lists the subkeys: the first of the two is the one a lookup must find.
  first=$(wine_as "$bits" 60 reg query "$uninstall" | grep -E '\\QA_?B$' | head -1 | sed 's/.*\\//')
  wine_first[$bits]=$first
  expected="a_b$bits /q /x"
  [ "$first" = QAB ] && expected="ab$bits /q /x"
  echo "# Wine lists $first first of QAB and QA_B ($bits-bit view)"
  expect "the lookup through the live registry finds the first in Wine's order ($bits-bit)" \
    '[ "$(wine_as "$bits" 60 "$checks" lookup QDup)" = "$expected" ]'
  expect "an UninstallString stored as a DWORD is no command ($bits-bit)" \
    '[ -z "$(wine_as "$bits" 60 "$checks" lookup "Dword Command")" ]'
  expect "keys Wine holds apart stay apart ($bits-bit)" \
    '[ "$(wine_as "$bits" 60 "$checks" lookup Pair-b)" = "cmd-b$bits" ]'
  wine_as "$bits" 60 reg export "$uninstall" "C:\\quelvar$bits\\uninstall.reg" /y >/dev/null
  expect "a Windows build reads the reg export file in Windows' order ($bits-bit)" \
    '[ "$(wine_as "$bits" 60 "$checks" read-export "C:\\quelvar$bits\\uninstall.reg" QDup)" = "ab$bits /q /x" ]'
done

# The server writes system.reg when it stops.
timeout 30 wineserver -k >/dev/null 2>&1
timeout 60 wineserver -w >/dev/null 2>&1
if [ ! -x "$quelvar_linux" ]; then
  not_ok "the Linux command reads what Wine wrote" "$quelvar_linux was not built"
else
  linux() { "$quelvar_linux" get-uninstall-string "$@" 2>"$work/linux.err"; }
  for bits in 64 32; do
    expected="a_b$bits /q /x"
    [ "${wine_first[$bits]}" = QAB ] && expected="ab$bits /q /x"
    expect "system.reg: the first in Wine's order, as Wine found it ($bits-bit view)" \
      '[ "$(linux QDup --registry "$WINEPREFIX/system.reg" --view $bits)" = "$expected" ]' "$(cat "$work/linux.err")"
    expect "system.reg: keys Wine holds apart stay apart ($bits-bit view)" \
      '[ "$(linux Pair-a --registry "$WINEPREFIX/system.reg" --view $bits)" = "cmd-a$bits" ] && [ "$(linux Pair-b --registry "$WINEPREFIX/system.reg" --view $bits)" = "cmd-b$bits" ]'
    linux 'Dword Command' --registry "$WINEPREFIX/system.reg" --view $bits >/dev/null
    rc=$?
    expect "system.reg: an UninstallString stored as a DWORD finds nothing ($bits-bit view)" '[ "$rc" = 3 ]'
    expect "reg export: Windows' order ($bits-bit view)" \
      '[ "$(linux QDup --registry "$drive_c/quelvar$bits/uninstall.reg")" = "ab$bits /q /x" ]' "$(cat "$work/linux.err")"
  done
  linux QDup --registry "$WINEPREFIX/user.reg" >/dev/null
  rc=$?
  expect "a user.reg is refused with what to pass instead" '[ "$rc" = 1 ] && grep -q "system.reg instead" "$work/linux.err"' \
    "$(cat "$work/linux.err")"

  # A 32-bit prefix: one view, no WOW6432Node.
  main_prefix=$WINEPREFIX
  export WINEPREFIX=$work/prefix32 WINEARCH=win32
  timeout 300 "$loader32" wineboot -i >"$work/wineboot32.log" 2>&1
  timeout 120 wineserver -w
  reg_add 32 "$uninstall\\Quelvar32" DisplayName 'Quelvar On 32'
  reg_add 32 "$uninstall\\Quelvar32" UninstallString 'x86.exe /I'
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 60 wineserver -w >/dev/null 2>&1
  expect "a 32-bit prefix's system.reg says #arch=win32" 'grep -q "^#arch=win32" "$WINEPREFIX/system.reg"'
  for view in 32 64; do
    expect "a 32-bit prefix answers --view $view from its one view" \
      '[ "$(linux "Quelvar On 32" --registry "$WINEPREFIX/system.reg" --view $view)" = "x86.exe /q /x" ]' \
      "$(cat "$work/linux.err")"
  done
  linux "Quelvar On 32" --registry "$WINEPREFIX/system.reg" --view 32 --explain >/dev/null
  expect "--explain names the 32-bit system" 'grep -q "32-bit system" "$work/linux.err"' "$(cat "$work/linux.err")"
  export WINEPREFIX=$main_prefix WINEARCH=win64
fi
# The server was stopped above: started again as at the beginning, persistent and with its helpers
# holding no pipe of ours, or a `$(...)` around a later Wine call would wait on them for as long as
# the server lives (for ever, while a background save lock holder keeps it alive).
timeout 60 wineserver -p >/dev/null 2>&1
timeout 60 "$loader64" cmd /c exit >/dev/null 2>&1
timeout 60 "$loader32" cmd /c exit >/dev/null 2>&1
