# Sourced by scripts/test-wine.sh after its loop (build64, drive_c, work, source_dir, wine_as, expect
# set there): the Windows modules (settings.exe, uninstall_info.exe, the static x64 build) run as
# Ansible runs them, with the path of an arguments file, beside the Linux modules on copies of the
# same files and the same arguments: the JSON must be the same but for each system's paths.
linux_modules=$(dirname "${QUELVAR_LINUX_COMMAND:-$source_dir/build/cli/quelvar}")/../ansible/modules
win_modules=$build64/ansible/modules
ansible_win=$drive_c/quelvar-ansible
ansible_linux=$work/ansible-linux

# The result with each system's folder as ROOT and its separators as "/"; the message of a failure
# (the XML parsers of the two systems word them apart) dropped when asked.
same_shape() {  # same_shape <json file> <folder> [drop_msg]
  /usr/bin/python3 - "$@" <<'PY'
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
folder = sys.argv[2]
def walk(v):
    if isinstance(v, dict):
        return {k: walk(x) for k, x in v.items() if not (len(sys.argv) > 3 and k == "msg")}
    if isinstance(v, list):
        return [walk(x) for x in v]
    if isinstance(v, str):
        return v.replace(folder, "ROOT").replace("\\", "/")
    return v
print(json.dumps(walk(data), sort_keys=True))
PY
}

# The arguments file with @ROOT@ as the system's folder (in the system's separators).
write_args() {  # write_args <template> <file> <root> <separator>
  /usr/bin/python3 -c 'import json, sys
root, sep = sys.argv[3], sys.argv[4]
text = sys.argv[1].replace("@ROOT@/", "@ROOT@" + sep)
text = text.replace("@ROOT@", json.dumps(root)[1:-1])
open(sys.argv[2], "w").write(text)' "$@"
}

module_pair() {  # module_pair <name> <module> <arguments as JSON, paths under @ROOT@/> [drop_msg]
  local name=$1 module=$2 args=$3 drop=${4:-}
  write_args "$args" "$ansible_win/$name.json" 'C:\quelvar-ansible' '\\'
  write_args "$args" "$ansible_linux/$name.json" "$ansible_linux" /
  wine_as 64 60 "C:\\quelvar-ansible\\$module.exe" "C:\\quelvar-ansible\\$name.json" >"$ansible_win/$name.out"
  win_code=$?
  "$linux_modules/$module" "$ansible_linux/$name.json" >"$ansible_linux/$name.out"
  linux_code=$?
  win_shape=$(same_shape "$ansible_win/$name.out" 'C:\quelvar-ansible' $drop 2>&1)
  linux_shape=$(same_shape "$ansible_linux/$name.out" "$ansible_linux" $drop 2>&1)
  expect "Ansible module $module.exe, $name: the Linux module's JSON and exit code ($win_code)" \
    '[ "$win_code" = "$linux_code" ] && [ "$win_shape" = "$linux_shape" ]' \
    "exit $win_code vs $linux_code; $(diff <(tr , '\n' <<<"$win_shape") <(tr , '\n' <<<"$linux_shape") | head -6 | tr '\n' ' ')"
}

if [ ! -x "$linux_modules/settings" ] || [ ! -f "$win_modules/settings.exe" ]; then
  not_ok "Ansible modules under Wine" "the Linux modules ($linux_modules) or the Windows ones ($win_modules) are not built"
else
  rm -rf "$ansible_win" "$ansible_linux"
  for dir in "$ansible_win" "$ansible_linux"; do
    mkdir -p "$dir/app" "$dir/broken"
    cp "$source_dir/examples/web-app/Web.config" "$source_dir/examples/pallet-validator-client/ZazozoVaraderEza.exe.Config" "$dir/app/"
    cp "$source_dir/examples/registry/system.reg" "$dir/"
    echo '<configuration><databaseSettings>' >"$dir/broken/Web.config"
  done
  cp "$win_modules/settings.exe" "$win_modules/uninstall_info.exe" "$ansible_win/"
  save='{"folder": "@ROOT@/app", "db_settings": {"db_type": "db2", "uid": "rfid", "password": "Pw-9<&>", "ini_cat": "RFID", "data_src": "dbhost", "db2_port": 50000}, "remoting_settings": {"srv_name": "svc", "chnl_typ": "tcp", "host": "h", "port": "8085"}, "pallet_validator_client_settings": {"url": "http://composer/"}, "_ansible_diff": true, "_ansible_check_mode": CHECK}'
  module_pair check settings "${save/CHECK/true}"
  expect "... check mode wrote nothing on either system" \
    'cmp -s "$ansible_win/app/Web.config" "$source_dir/examples/web-app/Web.config" && cmp -s "$ansible_linux/app/Web.config" "$source_dir/examples/web-app/Web.config"'
  module_pair save settings "${save/CHECK/false}"
  expect "... the files the two wrote are byte for byte the same" \
    'cmp -s "$ansible_win/app/Web.config" "$ansible_linux/app/Web.config" && cmp -s "$ansible_win/app/ZazozoVaraderEza.exe.Config" "$ansible_linux/app/ZazozoVaraderEza.exe.Config" && ! cmp -s "$ansible_win/app/Web.config" "$source_dir/examples/web-app/Web.config"'
  module_pair again settings "${save/CHECK/false}"
  expect "... and the second run changed nothing" 'grep -q "\"changed\":false" "$ansible_win/again.out"' "$(head -c 300 "$ansible_win/again.out")"
  module_pair usage settings '{"folder": "@ROOT@/app", "remoting_settings": {"srv_name": "a", "chnl_typ": "b", "hots": "c", "port": "1"}}'
  module_pair broken settings '{"folder": "@ROOT@/broken", "pallet_validator_client_settings": {"url": "u"}, "remoting_settings": {"srv_name": "a", "chnl_typ": "b", "host": "c", "port": "1"}}' drop_msg
  module_pair lookup uninstall_info '{"name": "RFID Server", "registry_file": "@ROOT@/system.reg"}'
  module_pair lookup32 uninstall_info '{"name": "RFID Server", "registry_file": "@ROOT@/system.reg", "view": "32"}'
fi
