# Sourced by scripts/test-wine.sh inside its loop over the architectures (bits, build, folder, work,
# loader64/loader32, wine_as, expect, ok and not_ok set there): quelvar.exe of this bitness end to end,
# on copies of examples/, beside the Linux command on the same files and arguments; the registry as
# reg.exe of each bitness writes it, and as reg.exe exports it. Wine passes a program's arguments and
# shows its console in the locale's terms, so the runs here are in a UTF-8 one.
linux_quelvar=${QUELVAR_LINUX_COMMAND:-$source_dir/build/cli/quelvar}
exe="C:\\quelvar$bits\\quelvar.exe"
cmd_dir=$folder/cmd  # C:\quelvar<bits>\cmd
cmd_win="C:\\quelvar$bits\\cmd"
linux_dir=$work/linux-cmd-$bits
loader=$loader64
[ "$bits" = 32 ] && loader=$loader32

# quelvar.exe with standard output and error apart: win_run <name> [arguments...], setting $code and
# leaving $work/<name>.out and .err.
win_run() {
  local name=$1
  shift
  LC_ALL=C.UTF-8 timeout 60 "$loader" "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  code=$?
}
# The same on the Linux command.
linux_run() {
  local name=$1
  shift
  LC_ALL=C.UTF-8 timeout 60 "$linux_quelvar" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null
  code=$?
}
# A report without its first line, which names the file in each system's form.
report_body() { tail -n +2 "$1"; }
# JSON with the file's path, which each system writes its own way, taken out.
json_without_file() { sed 's/"file":"[^"]*"/"file":""/' "$1"; }

if [ ! -x "$linux_quelvar" ]; then
  not_ok "quelvar.exe ($bits-bit) against the Linux command" "$linux_quelvar is not built (scripts/build.sh)"
else
  cp "$build/cli/quelvar.exe" "$folder/"
  rm -rf "$cmd_dir" "$linux_dir"
  cp -r "$source_dir/examples" "$cmd_dir"
  cp -r "$source_dir/examples" "$linux_dir"
  printf 'Pw-S3cr3t&<"x\n' >"$cmd_dir/pw.txt"
  cp "$cmd_dir/pw.txt" "$linux_dir/pw.txt"

  # Each save, its report and its file, beside the Linux command: UTF-16 arguments arrive as the
  # same UTF-8, the file is byte for byte the one Linux writes, the report is the same text.
  saves=(
    "save-db-settings|web-app|--db-type|db2|--uid|adm"$'\xc3\xad'"n|--pwd-file|@pw.txt|--ini-cat|CAT|--data-src|SRC|--db2-port|50000"
    "save-archive-settings|web-app|--srv-name|arch|--dbname|d|--owner-name|o|--target-rfid-read-tnn|r|--target-container-detail-tnn|c|--target-rfid-order-line-tnn|l|--target-rfid-order-header-tnn|h|--ora-dbname|ora|--db-link-name|link"
    "save-webservice-urls|web-app|--sync-back-url|http://h/s?a=1&b=\"2\"|--encoding-url|e|--print-url|p|--comp-cat-url|c|--validation-filepath|D:\\v.xml"
    "save-remoting-settings|web-app|--srv-name|svc|--chnl-typ|tcp|--host|"$'h\xc3\xa9 \xce\xa9 \xe6\xbc\xa2'"|--port|8085"
    "save-dozare-ruzedoz-client-settings|dozare-ruzedoz-client|--palletizer-web-service|http://p|--validation-location|v"
    "save-pallet-validator-client-settings|pallet-validator-client|--url|"$'http://composer/\xc3\xbc'
  )
  for entry in "${saves[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    command=${fields[0]}
    site=${fields[1]}
    args_win=("$command" "$cmd_win\\$site")
    args_linux=("$command" "$linux_dir/$site")
    for value in "${fields[@]:2}"; do
      if [ "${value:0:1}" = @ ]; then
        args_win+=("$cmd_win\\${value:1}")
        args_linux+=("$linux_dir/${value:1}")
      else
        args_win+=("$value")
        args_linux+=("$value")
      fi
    done
    win_run "$command-$bits-win" "${args_win[@]}"
    win_code=$code
    linux_run "$command-$bits-linux" "${args_linux[@]}"
    file=$(ls "$linux_dir/$site" | head -1)
    expect "quelvar.exe $command ($bits-bit): exit 0, the file byte for byte the Linux command's, the same report" \
      '[ "$win_code" = 0 ] && [ "$code" = 0 ] && cmp -s "$cmd_dir/$site/$file" "$linux_dir/$site/$file" &&
       [ "$(report_body "$work/$command-$bits-win.out")" = "$(report_body "$work/$command-$bits-linux.out")" ] &&
       [ "$(head -1 "$work/$command-$bits-win.out")" = "saved $cmd_win\\$site\\$file" ]' \
      "exit $win_code/$code; $(head -c 300 "$work/$command-$bits-win.err"); $(cmp "$cmd_dir/$site/$file" "$linux_dir/$site/$file" 2>&1)"
  done
  win_run "json-$bits-win" save-remoting-settings "$cmd_win\\web-app" --srv-name s2 --chnl-typ http --host $'h\xc3\xa9' --port 1 --json
  linux_run "json-$bits-linux" save-remoting-settings "$linux_dir/web-app" --srv-name s2 --chnl-typ http --host $'h\xc3\xa9' --port 1 --json
  json_file="\"file\":\"C:\\\\quelvar$bits\\\\cmd\\\\web-app\\\\Web.config\""
  expect "quelvar.exe --json ($bits-bit): the Linux command's object, but for the file's path" \
    '[ "$(json_without_file "$work/json-$bits-win.out")" = "$(json_without_file "$work/json-$bits-linux.out")" ] &&
     grep -qF -- "$json_file" "$work/json-$bits-win.out"' \
    "$(head -c 300 "$work/json-$bits-win.out")"

  # --backup: the bytes the save replaced, beside the file and named in the JSON; then apply, several
  # operations in one replacement of each file, as the Linux command makes them.
  cp "$cmd_dir/web-app/Web.config" "$work/backup-before-$bits"
  win_run "backup-$bits" save-remoting-settings "$cmd_win\\web-app" --srv-name s4 --chnl-typ tcp --host hb --port 4 --backup --json
  linux_run "backup-$bits-linux" save-remoting-settings "$linux_dir/web-app" --srv-name s4 --chnl-typ tcp --host hb --port 4
  backup_win=$(ls "$cmd_dir/web-app/"Web.config.*Z.bak 2>/dev/null | head -1)
  expect "quelvar.exe --backup ($bits-bit): the replaced bytes beside the file, named in the JSON" \
    '[ "$code" = 0 ] && [ -n "$backup_win" ] && cmp -s "$backup_win" "$work/backup-before-$bits" &&
     grep -qF "\\\\$(basename "$backup_win")\"" "$work/backup-$bits.out"' \
    "exit $code; $(head -c 300 "$work/backup-$bits.err"); $(head -c 300 "$work/backup-$bits.out")"
  rm -f "$cmd_dir/web-app/"Web.config.*.bak
  operations='{"remoting_settings": {"srv_name": "s5", "chnl_typ": "http", "host": "ha", "port": 5},
    "webservice_urls": {"sync_back_url": "http://s5", "encoding_url": "e5", "print_url": "p5", "comp_cat_url": "c5",
                        "validation_filepath": "D:\\v5.xml"}}'
  printf '%s\n' "$operations" >"$cmd_dir/apply.json"
  printf '%s\n' "$operations" >"$linux_dir/apply.json"
  win_run "apply-$bits" apply "$cmd_win\\web-app" "$cmd_win\\apply.json" --json
  win_code=$code
  linux_run "apply-$bits-linux" apply "$linux_dir/web-app" "$linux_dir/apply.json" --json
  without_paths() { sed -E 's/"(file|folder)":"[^"]*"/"\1":""/g' "$1"; }
  expect "quelvar.exe apply ($bits-bit): the file byte for byte the Linux command's, the same JSON but for the paths" \
    '[ "$win_code" = 0 ] && [ "$code" = 0 ] && cmp -s "$cmd_dir/web-app/Web.config" "$linux_dir/web-app/Web.config" &&
     [ "$(without_paths "$work/apply-$bits.out")" = "$(without_paths "$work/apply-$bits-linux.out")" ]' \
    "exit $win_code/$code; $(head -c 300 "$work/apply-$bits.err"); $(head -c 300 "$work/apply-$bits.out")"

  # Exit codes and messages as on Linux.
  before=$(cat "$cmd_dir/web-app/Web.config")
  exits=(
    "2|usage: an option missing|save-remoting-settings|$cmd_win\\web-app|--srv-name|s"
    "2|usage: no such command|save-everything"
    "1|failure: no such folder|save-remoting-settings|$cmd_win\\nowhere|--srv-name|s|--chnl-typ|t|--host|h|--port|1"
    "0|a dry run|save-remoting-settings|$cmd_win\\web-app|--srv-name|dry|--chnl-typ|t|--host|h|--port|1|--dry-run"
    "3|a product not installed|get-uninstall-string|No Such Product 5e1f"
    "1|failure: a hive given as --registry|get-uninstall-string|x|--registry|$cmd_win\\SOFTWARE"
  )
  printf 'regf%4092s' '' >"$cmd_dir/SOFTWARE"
  for entry in "${exits[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    win_run "exit-$bits" "${fields[@]:2}"
    voice=$(grep -cv '^quelvar: ' "$work/exit-$bits.err")
    expect "quelvar.exe ($bits-bit), ${fields[1]}: exit ${fields[0]}, every message in the command's voice" \
      '[ "$code" = "${fields[0]}" ] && [ "$voice" = 0 ] && { [ "$code" = 0 ] || [ "$code" = 3 ] || [ -s "$work/exit-$bits.err" ]; }' \
      "exit $code; $(head -c 300 "$work/exit-$bits.err")"
  done
  expect "quelvar.exe ($bits-bit): the hive is refused saying what to pass instead, the dry run wrote nothing" \
    'grep -q "an offline hive is read only by the Linux command" "$work/exit-$bits.err" &&
     [ "$(cat "$cmd_dir/web-app/Web.config")" = "$before" ]'

  # A console gets UTF-16 (Wine's console shows it on the terminal as UTF-8); a pipe gets UTF-8 bytes,
  # which the saves above compared with the Linux command's. The password is asked on the console
  # with echo off.
  shown=$'caf\xc3\xa9 \xce\xa9'
  console=$(LC_ALL=C.UTF-8 timeout 60 script -qec "'$loader' '$exe' save-remoting-settings '$cmd_win\\web-app' --srv-name s3 --chnl-typ t --host '$shown' --port 2" /dev/null </dev/null | tr -d '\r')
  expect "quelvar.exe ($bits-bit) on a console: the report's characters as they are" \
    'grep -qF -- "-> \"$shown\"" <<<"$console"' "$(head -c 300 <<<"$console" | cat -v)"
  typed=$( (sleep 4; printf 'Typed-S3cret\r') | LC_ALL=C.UTF-8 timeout 60 script -qec "'$loader' '$exe' save-db-settings '$cmd_win\\web-app' --db-type sqlserver --uid u --pwd-file - --ini-cat c --data-src d" /dev/null | tr -d '\r')
  expect "quelvar.exe ($bits-bit) asks the password on the console, echo off" \
    'grep -q "Password:" <<<"$typed" && ! grep -q "Typed-S3cret" <<<"$typed" && grep -q "value=\"Typed-S3cret\"" "$cmd_dir/web-app/Web.config"' \
    "$(head -c 300 <<<"$typed" | cat -v)"

  # The system's registry, as reg.exe of each bitness wrote it: this program's view by default, the
  # other one on request, and a reg export file of it read as Linux reads it.
  probe="$uninstall\\QuelvarCliProbe"
  for view in 64 32; do
    reg_add $view "$probe" DisplayName 'Quelvar Cli Probe'
    reg_add $view "$probe" UninstallString "C:\\probe$view\\x.exe /I{$view}"
  done
  reg_add 64 "$uninstall\\QuelvarCliOnly64" DisplayName 'Quelvar Cli Only64'
  reg_add 64 "$uninstall\\QuelvarCliOnly64" UninstallString 'only64.exe /I'
  # Read back before the lookups, so that an entry missing from the registry is told apart from a
  # lookup that misses it.
  probe_missing=
  for view in 64 32; do
    for value in "DisplayName|Quelvar Cli Probe" "UninstallString|C:\\probe$view\\x.exe /I{$view}"; do
      seen=$(reg_value $view "$probe" "${value%%|*}")
      [ "$seen" = "${value#*|}" ] || probe_missing+="$view-bit ${value%%|*}: '$seen'; "
    done
  done
  expect "the entries reg.exe wrote read back, each in its view ($bits-bit pass)" '[ -z "$probe_missing" ]' "$probe_missing"
  lookups=(
    "own|C:\\probe$bits\\x.exe /q /x{$bits}|0|Quelvar Cli Probe"
    "32|C:\\probe32\\x.exe /q /x{32}|0|Quelvar Cli Probe"
    "64|C:\\probe64\\x.exe /q /x{64}|0|Quelvar Cli Probe"
    "32||3|Quelvar Cli Only64"
  )
  for entry in "${lookups[@]}"; do
    IFS='|' read -r view expected want name <<<"$entry"
    view_args=()
    [ "$view" != own ] && view_args=(--view "$view")
    win_run "lookup-$bits" get-uninstall-string "$name" "${view_args[@]}"
    expect "quelvar.exe ($bits-bit) get-uninstall-string '$name' in the system's registry, view $view: exit $want" \
      '[ "$code" = "$want" ] && [ "$(tr -d "\r" <"$work/lookup-$bits.out")" = "$expected" ]' \
      "exit $code; $(head -c 200 "$work/lookup-$bits.out"); $(head -c 300 "$work/lookup-$bits.err")"
  done
  expect "... a product only in the other view is named, with the option to pass" \
    'grep -q "pass --view 64" "$work/lookup-$bits.err"' "$(head -c 300 "$work/lookup-$bits.err")"
  win_run "explain-$bits" get-uninstall-string 'Quelvar Cli Probe' --view 32 --explain
  expect "quelvar.exe ($bits-bit) --explain --view 32 names the 32-bit view's key" \
    'grep -q "^quelvar: key: HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\WOW6432Node\\\\Microsoft" "$work/explain-$bits.err"' \
    "$(head -c 400 "$work/explain-$bits.err")"
  win_run "list-$bits" list-products --view 64
  expect "quelvar.exe ($bits-bit) list-products --view 64 lists what reg.exe added there" \
    '[ "$code" = 0 ] && grep -q "^QuelvarCliProbe	Quelvar Cli Probe	C:\\\\probe64\\\\x.exe /I{64}$" "$work/list-$bits.out" &&
     grep -q "^QuelvarCliOnly64	" "$work/list-$bits.out"' "$(head -c 300 "$work/list-$bits.out")"

  wine_as 64 60 reg export "$uninstall" "$cmd_win\\uninstall.reg" /y >/dev/null
  win_run "export-$bits-win" get-uninstall-string 'Quelvar Cli Probe' --registry "$cmd_win\\uninstall.reg" --explain
  win_code=$code
  linux_run "export-$bits-linux" get-uninstall-string 'Quelvar Cli Probe' --registry "$cmd_dir/uninstall.reg" --explain
  expect "quelvar.exe ($bits-bit) --registry on reg export's file: the Linux command's answer and explanation" \
    '[ "$win_code" = 0 ] && [ "$code" = 0 ] && [ "$(cat "$work/export-$bits-win.out")" = "C:\\probe64\\x.exe /q /x{64}" ] &&
     cmp -s "$work/export-$bits-win.out" "$work/export-$bits-linux.out" &&
     [ "$(tail -n +2 "$work/export-$bits-win.err")" = "$(tail -n +2 "$work/export-$bits-linux.err")" ]' \
    "exit $win_code/$code; $(head -c 300 "$work/export-$bits-win.err")"

  for key in QuelvarCliProbe QuelvarCliOnly64; do
    wine_as 64 60 reg delete "$uninstall\\$key" /f >/dev/null 2>&1
    wine_as 32 60 reg delete "$uninstall\\$key" /f >/dev/null 2>&1
  done
fi
