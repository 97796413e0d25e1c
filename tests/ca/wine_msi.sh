# Sourced by scripts/test-wine.sh (its wine_as, expect, work, drive_c, build32, build64, source_dir):
# packages that use only QuelvarCA.dll, built here with wixl, installed with msiexec /qn for each
# bitness. wixl writes every custom action as an immediate one, so msibuild then gives each the type
# the README's table rows name: the packages are exactly what those rows describe.
#   - all six saves and the lookup: files byte-identical to the Linux command's with the same values,
#     a log line per entry, the password in no line our actions wrote, the kept copies removed
#   - msiexec /x removes the product
#   - the third save fails (its section is missing): the install fails with the message in the log
#     and both files the first two saves changed are byte-identical to before
#   - a standard action after the saves fails: every file is put back
#   - the lookup reads the package's own view (a 32-bit package on this 64-bit prefix: the 32-bit one),
#     and the other one when QUELVAR_UNINSTALL_VIEW asks for it
#   - the README's own example, both bitnesses: it configures a folder and rolls it back
#   - a package that would log the password's data, and an empty value not asked for, are refused
#   - no install shows a box (msiexec runs under the box watcher)
linux_quelvar=${QUELVAR_LINUX_COMMAND:-$source_dir/build/cli/quelvar}
msi_work=$work/msi
mkdir -p "$msi_work"
echo "marker" >"$msi_work/marker.txt"
readme=$source_dir/README.md
mapfile -t ca_types < <(sed -n 's/^| \(Quelvar[A-Za-z]*\) *| \([0-9]*\) *| QuelvarCA *|.*/\1 \2/p' "$readme")
expect "the README's table rows give a type to the ${#ca_types[@]} custom actions" '[ "${#ca_types[@]}" = 15 ]'
# The README's WiX example: the first xml block after its heading.
awk '/^## In an MSI without scripts/ { on = 1 } on && /^```xml/ { inside = 1; next } inside && /^```/ { exit } inside' \
  "$readme" >"$msi_work/readme-example.wxs"

build_package() {  # build_package <bits> <out.msi> <wxs> [wixl options...]
  local bits=$1 out=$2 wxs=$3
  shift 3
  local arch=x64 build=$build64
  [ "$bits" = 32 ] && arch=x86 build=$build32
  # wixl takes the sources' paths as relative ones only.
  local stage=$msi_work/stage-$bits
  mkdir -p "$stage"
  cp "$build/ca/QuelvarCA.dll" "$msi_work/marker.txt" "$stage/"
  (cd "$stage" && wixl -a "$arch" -D QuelvarCA=QuelvarCA.dll -D AppFile=marker.txt "$@" -o "$out" "$wxs") \
    2>"$out.wixl.log" || return 1
  local queries=() entry
  for entry in "${ca_types[@]}"; do
    queries+=(-q "UPDATE CustomAction SET Type = ${entry#* } WHERE Action = '${entry%% *}'")
  done
  msibuild "$out" "${queries[@]}"
}

# The values, with characters the data format, the command line and XML must each carry.
password='Pa;ss%3B w&rd<x'
msi_values=(
  QUELVAR_DB_TYPE=db2 QUELVAR_DB_USER='rfid user' QUELVAR_DB_PASSWORD="$password" QUELVAR_DB_CATALOG='RFID;PROD'
  QUELVAR_DB_DATA_SOURCE=db01.example QUELVAR_DB_DB2_PORT=50001
  QUELVAR_ARCHIVE_SERVER=arch01 QUELVAR_ARCHIVE_DATABASE=archive QUELVAR_ARCHIVE_OWNER=dbo
  QUELVAR_ARCHIVE_RFID_READ_TABLE=T_READ QUELVAR_ARCHIVE_CONTAINER_DETAIL_TABLE=T_CONT
  QUELVAR_ARCHIVE_ORDER_LINE_TABLE=T_LINE QUELVAR_ARCHIVE_ORDER_HEADER_TABLE=T_HEAD
  QUELVAR_ARCHIVE_ORACLE_DATABASE=ORA1 QUELVAR_ARCHIVE_DATABASE_LINK='LINK%1'
  QUELVAR_URLS_SYNC_BACK='http://app/sync?a=1&b=2' QUELVAR_URLS_ENCODING=http://app/enc QUELVAR_URLS_PRINT=http://app/print
  QUELVAR_URLS_COMPANY_CATALOG=http://app/cat QUELVAR_URLS_VALIDATION_FILE='D:\rfid\rules [new].xml'
  QUELVAR_REMOTING_SERVICE_NAME=RFIDService QUELVAR_REMOTING_CHANNEL_TYPE=http QUELVAR_REMOTING_HOST=apphost
  QUELVAR_REMOTING_PORT=9090
  QUELVAR_DOZARE_RUZEDOZ_PALLETIZER_WEB_SERVICE=http://app/palletizer QUELVAR_DOZARE_RUZEDOZ_VALIDATION_LOCATION='D:\rfid\valid.xml'
  QUELVAR_PALLET_VALIDATOR_URL=http://app/validator
)
value_of() {  # value_of NAME: the value msi_values gives NAME
  local entry
  for entry in "${msi_values[@]}"; do [ "${entry%%=*}" = "$1" ] && { printf '%s' "${entry#*=}"; return; }; done
}

# The same saves by the Linux command, into $1/{app,builder,validator}; its report lines, without
# values, in $1/report.txt ("section key: status").
linux_reference() {
  local out=$1 v=value_of
  mkdir -p "$out/app" "$out/builder" "$out/validator"
  cp "$source_dir/examples/web-app/Web.config" "$out/app/"
  cp "$source_dir/examples/dozare-ruzedoz-client/"* "$out/builder/"
  cp "$source_dir/examples/pallet-validator-client/"* "$out/validator/"
  printf '%s\n' "$password" >"$out/password"
  {
    "$linux_quelvar" save-db-settings "$out/app" --db-type "$($v QUELVAR_DB_TYPE)" --uid "$($v QUELVAR_DB_USER)" \
      --pwd-file "$out/password" --ini-cat "$($v QUELVAR_DB_CATALOG)" --data-src "$($v QUELVAR_DB_DATA_SOURCE)" \
      --db2-port "$($v QUELVAR_DB_DB2_PORT)"
    "$linux_quelvar" save-archive-settings "$out/app" --srv-name "$($v QUELVAR_ARCHIVE_SERVER)" \
      --dbname "$($v QUELVAR_ARCHIVE_DATABASE)" --owner-name "$($v QUELVAR_ARCHIVE_OWNER)" \
      --target-rfid-read-tnn "$($v QUELVAR_ARCHIVE_RFID_READ_TABLE)" \
      --target-container-detail-tnn "$($v QUELVAR_ARCHIVE_CONTAINER_DETAIL_TABLE)" \
      --target-rfid-order-line-tnn "$($v QUELVAR_ARCHIVE_ORDER_LINE_TABLE)" \
      --target-rfid-order-header-tnn "$($v QUELVAR_ARCHIVE_ORDER_HEADER_TABLE)" \
      --ora-dbname "$($v QUELVAR_ARCHIVE_ORACLE_DATABASE)" --db-link-name "$($v QUELVAR_ARCHIVE_DATABASE_LINK)"
    "$linux_quelvar" save-webservice-urls "$out/app" --sync-back-url "$($v QUELVAR_URLS_SYNC_BACK)" \
      --encoding-url "$($v QUELVAR_URLS_ENCODING)" --print-url "$($v QUELVAR_URLS_PRINT)" \
      --comp-cat-url "$($v QUELVAR_URLS_COMPANY_CATALOG)" --validation-filepath "$($v QUELVAR_URLS_VALIDATION_FILE)"
    "$linux_quelvar" save-remoting-settings "$out/app" --srv-name "$($v QUELVAR_REMOTING_SERVICE_NAME)" \
      --chnl-typ "$($v QUELVAR_REMOTING_CHANNEL_TYPE)" --host "$($v QUELVAR_REMOTING_HOST)" --port "$($v QUELVAR_REMOTING_PORT)"
    "$linux_quelvar" save-dozare-ruzedoz-client-settings "$out/builder" \
      --palletizer-web-service "$($v QUELVAR_DOZARE_RUZEDOZ_PALLETIZER_WEB_SERVICE)" \
      --validation-location "$($v QUELVAR_DOZARE_RUZEDOZ_VALIDATION_LOCATION)"
    "$linux_quelvar" save-pallet-validator-client-settings "$out/validator" --url "$($v QUELVAR_PALLET_VALIDATOR_URL)"
  } | sed -n 's/^  \([^ ]*\) \(.*\): \(changed\|unchanged\|not present\).*/\1 \2: \3/p' >"$out/report.txt"
}

# Fresh copies of the examples in C:\quelvar-msi<bits>\{app,builder,validator}.
fresh_folders() {  # fresh_folders <bits>
  local root=$drive_c/quelvar-msi$1
  rm -rf "$root"
  mkdir -p "$root/app" "$root/builder" "$root/validator"
  cp "$source_dir/examples/web-app/Web.config" "$root/app/"
  cp "$source_dir/examples/dozare-ruzedoz-client/"* "$root/builder/"
  cp "$source_dir/examples/pallet-validator-client/"* "$root/validator/"
}
folder_properties() {  # folder_properties <bits>
  local root="C:\\quelvar-msi$1"
  printf '%s\n' "QUELVAR_DB_FOLDER=$root\\app" "QUELVAR_ARCHIVE_FOLDER=$root\\app" "QUELVAR_URLS_FOLDER=$root\\app" \
    "QUELVAR_REMOTING_FOLDER=$root\\app" "QUELVAR_DOZARE_RUZEDOZ_FOLDER=$root\\builder" \
    "QUELVAR_PALLET_VALIDATOR_FOLDER=$root\\validator"
}
same_files() {  # same_files <folder> <folder>: every settings file byte for byte
  local f
  for f in app/Web.config builder/ZELRFIDDozareRuzedoz.exe.Config validator/ZazozoVaraderEza.exe.Config; do
    cmp -s "$1/$f" "$2/$f" || return 1
  done
}
no_kept_copies() { ! find "$1" -name '*.quelvar-*' | holds .; }
# Lines our actions wrote ("Quelvar: ..."), as Wine's log has them.
our_lines() { tr -d '\r' <"$1" | grep -a '^Quelvar: '; }
# grep that reads to the end: under pipefail, grep -q leaving early would fail the pipeline
# whenever the writer before it had not finished, on a line that is there.
holds() { grep "$@" >/dev/null; }
# The password as typed and as the data format would escape it, in no line but Wine's dump of the
# property that holds it (Wine ignores MsiHiddenProperties there; Windows writes asterisks). The
# deferred action's data carries it sealed, so even Wine's dump of that data does not show it.
password_shown() {
  local escaped=${password//%/%25}
  escaped=${escaped//;/%3B}
  tr -d '\r' <"$1" | grep -a -v '^Property(S): QUELVAR_DB_PASSWORD = ' |
    grep -a -F -e "$password" -e "$escaped" -e 'Pa;ss'
}
# Always the 64-bit msiexec, as on 64-bit Windows: it runs an x86 package's DLL in a 32-bit process.
# It runs under the box watcher, which gives its exit code whole and counts the boxes captioned
# "Quelvar" that any process showed meanwhile (with the null graphics driver a box would block).
mkdir -p "$drive_c/msi-tools" "$drive_c/msi-logs"
cp "$build64/tests/win32/box_watcher.exe" "$drive_c/msi-tools/"
msiexec_as() {  # msiexec_as <bits> <log> <arguments...>: sets msi_rc and msi_boxes
  local log=$2
  shift 2
  local windows_log="C:\\msi-logs\\$(basename "$log")" out
  out=$(wine_as 64 200 'C:\msi-tools\box_watcher.exe' Quelvar 170000 msiexec "$@" /qn /l*v "$windows_log")
  msi_rc=$(sed -n 's/^watcher: exit \([0-9]*\), boxes=.*/\1/p' <<<"$out")
  msi_boxes=$(sed -n 's/^watcher: exit [0-9]*, boxes=\([0-9]*\).*/\1/p' <<<"$out")
  cp "$drive_c/msi-logs/$(basename "$log")" "$log" 2>/dev/null || : >"$log"
}

# A failed install: ERROR_INSTALL_FAILURE (1603), which Wine 8 returned in every run here, as Windows
# does; 1627 (ERROR_FUNCTION_FAILED), which Wine returns for some failed actions, is taken too. No box.
install_failed() { { [ "$msi_rc" = 1603 ] || [ "$msi_rc" = 1627 ]; } && [ "$msi_boxes" = 0 ]; }

# One product under the same name in each view, so the lookup's view shows in what it finds.
for bits in 64 32; do
  reg_add "$bits" "$uninstall\\QuelvarMsiLookup" DisplayName 'Quelvar MSI Lookup'
  reg_add "$bits" "$uninstall\\QuelvarMsiLookup" UninstallString "MsiExec.exe /I{0000000$bits-0000-0000-0000-000000000000}"
done

for bits in 32 64; do
  build=$build64 triple=x86_64-w64-mingw32
  [ "$bits" = 32 ] && build=$build32 triple=i686-w64-mingw32
  dump=$("$triple-objdump" -p "$build/ca/QuelvarCA.dll")
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | awk 'NR > 1 && NF { print $NF }' | sort | tr '\n' ' ')
  expect "QuelvarCA.dll ($bits-bit) exports the fifteen entry points by their own names" \
    '[ "$exports" = "CommitSaves FindUninstallCommand PrepareArchiveSettings PrepareDatabaseSettings PrepareDozareRuzedozClientSettings PreparePalletValidatorClientSettings PrepareRemotingSettings PrepareWebserviceUrls RollbackSaves SaveArchiveSettings SaveDatabaseSettings SaveDozareRuzedozClientSettings SavePalletValidatorClientSettings SaveRemotingSettings SaveWebserviceUrls " ]' "$exports"
  imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort | tr '\n' ' ')
  expect "QuelvarCA.dll ($bits-bit) imports only system DLLs" \
    '[ "$imports" = "advapi32.dll crypt32.dll kernel32.dll msi.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll " ]' "$imports"
done

linux_reference "$msi_work/linux"
expect "the Linux command's reference report has its entries" '[ "$(wc -l <"$msi_work/linux/report.txt")" -ge 20 ]'
for bits in 64 32; do
  pkg=$msi_work/all-saves-$bits.msi
  expect "the $bits-bit package with all six saves builds (wixl, msibuild)" \
    'build_package "$bits" "$pkg" "$source_dir/tests/ca/all_saves.wxs" -D LateFailure=no' "$(tail -3 "$pkg.wixl.log" 2>/dev/null)"
  cp "$pkg" "$drive_c/all-saves-$bits.msi"
  root=$drive_c/quelvar-msi$bits
  mapfile -t folders < <(folder_properties "$bits")

  # Everything saved, the lookup in the package's view.
  fresh_folders "$bits"
  log=$msi_work/install-$bits.log
  msiexec_as "$bits" "$log" /i "C:\\all-saves-$bits.msi" "${folders[@]}" "${msi_values[@]}" \
    QUELVAR_UNINSTALL_DISPLAY_NAME='Quelvar MSI Lookup'
  expect "msiexec /i /qn with all six saves succeeds ($bits-bit, exit $msi_rc, boxes $msi_boxes)" '[ "$msi_rc" = 0 ] && [ "$msi_boxes" = 0 ]' \
    "$(our_lines "$log" | tail -3 | tr '\n' ';')"
  expect "... and the files are byte-identical to the Linux command's ($bits-bit)" 'same_files "$root" "$msi_work/linux"'
  ours=$(our_lines "$log" | sed -n 's/^Quelvar: [^,]*, \([^,]*\), \(.*\): \(changed\|unchanged\|not present\)$/\1 \2: \3/p')
  expect "... the log has a line per entry, as the Linux command reports them ($bits-bit)" \
    '[ "$ours" = "$(cat "$msi_work/linux/report.txt")" ]' "$(diff <(echo "$ours") "$msi_work/linux/report.txt" | head -5 | tr '\n' ';')"
  expect "... and a \"saved\" line per file ($bits-bit)" '[ "$(our_lines "$log" | grep -c "^Quelvar: saved ")" = 6 ]'
  shown=$(password_shown "$log")
  expect "... the password is in no line but Wine's own property dump ($bits-bit)" '[ -z "$shown" ]' "$(head -3 <<<"$shown")"
  expect "... the commit removed the kept copies ($bits-bit)" 'no_kept_copies "$root"'
  expect "... the lookup found the product in the $bits-bit view and set QUELVAR_UNINSTALL_COMMAND" \
    'our_lines "$log" | holds -F "in the $bits-bit view: MsiExec.exe /q /x{0000000$bits-0000" &&
     tr -d "\r" <"$log" | holds -a -F "QUELVAR_UNINSTALL_COMMAND = MsiExec.exe /q /x{0000000$bits-0000-0000-0000-000000000000}"' \
    "$(our_lines "$log" | grep -i uninstall | head -2 | tr '\n' ';')"
  expect "... the marker file is installed ($bits-bit)" '[ -f "$drive_c/Program Files (x86)/QuelvarCACheck/marker.txt" ] || [ -f "$drive_c/Program Files/QuelvarCACheck/marker.txt" ]'

  msiexec_as "$bits" "$msi_work/remove-$bits.log" /x "C:\\all-saves-$bits.msi"
  expect "msiexec /x removes it ($bits-bit, exit $msi_rc)" \
    '[ "$msi_rc" = 0 ] && [ ! -f "$drive_c/Program Files (x86)/QuelvarCACheck/marker.txt" ] && [ ! -f "$drive_c/Program Files/QuelvarCACheck/marker.txt" ]'
  expect "... and runs no save ($bits-bit)" '! our_lines "$msi_work/remove-$bits.log" | holds "saved "'

  # The third save's section is missing: the first two saves of Web.config are undone.
  fresh_folders "$bits"
  sed -i '/<webserviceUrls>/,/<\/webserviceUrls>/d' "$root/app/Web.config"
  cp -r "$root" "$msi_work/before-$bits"
  log=$msi_work/third-fails-$bits.log
  msiexec_as "$bits" "$log" /i "C:\\all-saves-$bits.msi" "${folders[@]}" "${msi_values[@]}"
  expect "the install whose third save fails fails, showing no box ($bits-bit, exit $msi_rc, boxes $msi_boxes)" 'install_failed'
  expect "... with the component's message in the log ($bits-bit)" \
    'our_lines "$log" | holds "webserviceUrls"' "$(our_lines "$log" | tail -3 | tr '\n' ';')"
  expect "... after the first two saves changed Web.config ($bits-bit)" '[ "$(our_lines "$log" | grep -c "^Quelvar: saved ")" = 2 ]'
  expect "... which the rollback restored byte for byte, with every other file ($bits-bit)" \
    'same_files "$root" "$msi_work/before-$bits" && our_lines "$log" | holds "^Quelvar: restored .*Web.config"'
  expect "... and no kept copy is left ($bits-bit)" 'no_kept_copies "$root"'
  shown=$(password_shown "$log")
  expect "... the password is in no line but Wine's own property dump ($bits-bit)" '[ -z "$shown" ]' "$(head -3 <<<"$shown")"

  # A standard action after the saves fails: all six are undone.
  late=$msi_work/late-failure-$bits.msi
  expect "the $bits-bit package with a failing step after the saves builds" \
    'build_package "$bits" "$late" "$source_dir/tests/ca/all_saves.wxs" -D LateFailure=yes'
  cp "$late" "$drive_c/late-failure-$bits.msi"
  fresh_folders "$bits"
  rm -rf "$msi_work/before-$bits"
  cp -r "$root" "$msi_work/before-$bits"
  log=$msi_work/late-failure-$bits.log
  msiexec_as "$bits" "$log" /i "C:\\late-failure-$bits.msi" "${folders[@]}" "${msi_values[@]}"
  expect "the install whose launch condition after the saves fails fails, showing no box ($bits-bit, exit $msi_rc, boxes $msi_boxes)" 'install_failed'
  expect "... after all six saves ran ($bits-bit)" '[ "$(our_lines "$log" | grep -c "^Quelvar: saved ")" = 6 ]'
  expect "... and every file is byte-identical to before ($bits-bit)" \
    'same_files "$root" "$msi_work/before-$bits" && [ "$(our_lines "$log" | grep -c "^Quelvar: restored ")" = 3 ]' \
    "$(our_lines "$log" | grep -v ', ' | tail -4 | tr '\n' ';')"
  expect "... and no kept copy is left ($bits-bit)" 'no_kept_copies "$root"'

  # The README's example as it stands: it configures a folder and rolls it back.
  example=$msi_work/readme-example-$bits.msi
  expect "the README's example builds as a $bits-bit package" 'build_package "$bits" "$example" "$msi_work/readme-example.wxs"' \
    "$(tail -3 "$example.wixl.log" 2>/dev/null)"
  cp "$example" "$drive_c/readme-example-$bits.msi"
  fresh_folders "$bits"
  cp -r "$root" "$msi_work/example-before-$bits"
  example_values=(QUELVAR_DB_TYPE=sqlserver QUELVAR_DB_USER=sa QUELVAR_DB_PASSWORD="$password" QUELVAR_DB_CATALOG=RFID
    QUELVAR_DB_DATA_SOURCE=db01 QUELVAR_URLS_SYNC_BACK=http://app/sync QUELVAR_URLS_ENCODING=http://app/enc
    QUELVAR_URLS_PRINT=http://app/print QUELVAR_URLS_COMPANY_CATALOG=http://app/cat
    QUELVAR_URLS_VALIDATION_FILE='D:\rfid\rules.xml' QUELVAR_UNINSTALL_DISPLAY_NAME='Quelvar MSI Lookup')
  log=$msi_work/readme-example-$bits.log
  other=$((96 - bits))  # the other view: 32 for 64, 64 for 32
  msiexec_as "$bits" "$log" /i "C:\\readme-example-$bits.msi" "INSTALLFOLDER=C:\\quelvar-msi$bits\\app" "${example_values[@]}" \
    QUELVAR_UNINSTALL_VIEW=$other
  expect "the README's example configures the folder ($bits-bit, exit $msi_rc)" \
    '[ "$msi_rc" = 0 ] && ! cmp -s "$root/app/Web.config" "$msi_work/example-before-$bits/app/Web.config" &&
     [ "$(our_lines "$log" | grep -c "^Quelvar: saved ")" = 2 ] && [ -z "$(password_shown "$log")" ]' \
    "$(our_lines "$log" | tail -3 | tr '\n' ';')"
  expect "... and its lookup reads the other view when QUELVAR_UNINSTALL_VIEW=$other asks for it ($bits-bit)" \
    'our_lines "$log" | holds -F "in the $other-bit view: MsiExec.exe /q /x{0000000$other-0000"' \
    "$(our_lines "$log" | grep -i uninstall | head -2 | tr '\n' ';')"
  msiexec_as "$bits" "$msi_work/readme-example-remove-$bits.log" /x "C:\\readme-example-$bits.msi"
  fresh_folders "$bits"
  sed -i '/<webserviceUrls>/,/<\/webserviceUrls>/d' "$root/app/Web.config"
  rm -rf "$msi_work/example-before-$bits"
  cp -r "$root" "$msi_work/example-before-$bits"
  log=$msi_work/readme-example-fails-$bits.log
  msiexec_as "$bits" "$log" /i "C:\\readme-example-$bits.msi" "INSTALLFOLDER=C:\\quelvar-msi$bits\\app" "${example_values[@]}"
  expect "... and rolls it back when its second save fails ($bits-bit, exit $msi_rc)" \
    'install_failed && same_files "$root" "$msi_work/example-before-$bits" && no_kept_copies "$root" &&
     our_lines "$log" | holds "^Quelvar: restored "' "$(our_lines "$log" | tail -3 | tr '\n' ';')"
done

# What the Prepare actions refuse, before anything is written: a package that would log the password
# (the data's property not hidden), and an empty value not asked for.
unhidden=$msi_work/unhidden.msi
cp "$msi_work/all-saves-64.msi" "$unhidden"
msibuild "$unhidden" -q "UPDATE Property SET Value = 'QUELVAR_DB_PASSWORD' WHERE Property = 'MsiHiddenProperties'"
cp "$unhidden" "$drive_c/unhidden.msi"
fresh_folders 64
rm -rf "$msi_work/before-refusals"
cp -r "$drive_c/quelvar-msi64/." "$msi_work/before-refusals"
mapfile -t folders < <(folder_properties 64)
log=$msi_work/unhidden.log
msiexec_as 64 "$log" /i 'C:\unhidden.msi' "${folders[@]}" "${msi_values[@]}"
expect "a package that does not hide the password's data fails before any save (exit $msi_rc)" \
  'install_failed && our_lines "$log" | holds "would show QUELVAR_DB_PASSWORD in the installer.s log: list QUELVAR_DB_PASSWORD and QuelvarSaveDatabaseSettings in MsiHiddenProperties" &&
   ! our_lines "$log" | holds "^Quelvar: saved " && same_files "$drive_c/quelvar-msi64" "$msi_work/before-refusals"' \
  "$(our_lines "$log" | tail -2 | tr '\n' ';')"
unhidden_target=$msi_work/unhidden-target.msi
cp "$msi_work/all-saves-64.msi" "$unhidden_target"
msibuild "$unhidden_target" -q "UPDATE CustomAction SET Type = 3073 WHERE Action = 'QuelvarSaveDatabaseSettings'"
cp "$unhidden_target" "$drive_c/unhidden-target.msi"
log=$msi_work/unhidden-target.log
msiexec_as 64 "$log" /i 'C:\unhidden-target.msi' "${folders[@]}" "${msi_values[@]}"
expect "... and so does one whose Save action lacks the hide-target bit (exit $msi_rc)" \
  'install_failed && our_lines "$log" | holds "give the custom action QuelvarSaveDatabaseSettings the type bit 8192" &&
   ! our_lines "$log" | holds "^Quelvar: saved " && same_files "$drive_c/quelvar-msi64" "$msi_work/before-refusals"' \
  "$(our_lines "$log" | tail -2 | tr '\n' ';')"
without_print=()
for entry in "${msi_values[@]}"; do [ "${entry%%=*}" = QUELVAR_URLS_PRINT ] || without_print+=("$entry"); done
log=$msi_work/empty-value.log
msiexec_as 64 "$log" /i 'C:\all-saves-64.msi' "${folders[@]}" "${without_print[@]}"
expect "an empty value not listed in QUELVAR_EMPTY_VALUES fails the install, naming it (exit $msi_rc)" \
  'install_failed && our_lines "$log" | holds "the property QUELVAR_URLS_PRINT is empty" &&
   same_files "$drive_c/quelvar-msi64" "$msi_work/before-refusals"' "$(our_lines "$log" | tail -2 | tr '\n' ';')"
log=$msi_work/empty-value-listed.log
reg_add 32 "$uninstall\\QuelvarMsiOnly32" DisplayName 'Quelvar MSI Only32'
reg_add 32 "$uninstall\\QuelvarMsiOnly32" UninstallString 'MsiExec.exe /I{32}'
msiexec_as 64 "$log" /i 'C:\all-saves-64.msi' "${folders[@]}" "${without_print[@]}" QUELVAR_EMPTY_VALUES=QUELVAR_URLS_PRINT \
  QUELVAR_UNINSTALL_DISPLAY_NAME='Quelvar MSI Only32'
expect "... and, listed there, is written empty (exit $msi_rc)" \
  '[ "$msi_rc" = 0 ] && grep -q "<add key=\"print\" value=\"\" />" "$drive_c/quelvar-msi64/app/Web.config"' \
  "$(our_lines "$log" | tail -2 | tr '\n' ';') $(grep "key=.print" "$drive_c/quelvar-msi64/app/Web.config")"
expect "a product only in the other view leaves QUELVAR_UNINSTALL_COMMAND empty and says which view has it" \
  'our_lines "$log" | holds "^Quelvar: no product named \"Quelvar MSI Only32\" with an uninstall command in the 64-bit view$" &&
   our_lines "$log" | holds "^Quelvar: the 32-bit view has one: QUELVAR_UNINSTALL_VIEW=32 reads that view$" &&
   ! tr -d "\r" <"$log" | holds -a "QUELVAR_UNINSTALL_COMMAND = ."' \
  "$(our_lines "$log" | grep -i "product\|view" | tr '\n' ';') $(tr -d '\r' <"$log" | grep -a -n "QUELVAR_UNINSTALL_COMMAND" | head -5 | tr '\n' ';')"
wine_as 32 60 reg delete "$uninstall\\QuelvarMsiOnly32" /f >/dev/null
msiexec_as 64 "$msi_work/empty-value-remove.log" /x 'C:\all-saves-64.msi'

for bits in 64 32; do wine_as "$bits" 60 reg delete "$uninstall\\QuelvarMsiLookup" /f >/dev/null; done
