#!/usr/bin/env bash
# The collection driven by ansible-playbook as a fleet operator runs it: localhost and three SSH hosts
# on loopback addresses (an sshd each on 127.0.0.2, .3 and .4, with its own host key and config in a
# temporary folder, key login for root), each host with its own folder holding the three settings files.
#   tests/ansible/run.sh MODULES-FOLDER [SOURCE-FOLDER]
# Prints "ok"/"not ok" lines and ends with "N passed, N failed"; exit 77 (skipped) without
# ansible-playbook or sshd, or when not root (the hosts log in as root).
set -uo pipefail
modules=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/../..}")

skip() { echo "SKIPPED: $1"; exit 77; }
command -v ansible-playbook >/dev/null || skip "ansible-playbook is not installed (scripts/install-deps.sh installs ansible-core)"
[ -x /usr/sbin/sshd ] || skip "sshd is not installed (scripts/install-deps.sh installs openssh-server)"
[ "$(id -u)" = 0 ] || skip "the SSH hosts log in as root: run as root (CI does)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-ansible.XXXXXX")
sshd_pids=()
finish() {
  for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${sshd_pids[@]}"; do while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done; done
  if [ -z "${QUELVAR_KEEP_ANSIBLE:-}" ]; then rm -rf "$work"; else echo "# kept $work"; fi
}
trap finish EXIT

passed=0
failed=0
ok() { passed=$((passed + 1)); echo "ok - $1"; }
not_ok() { failed=$((failed + 1)); echo "not ok - $1${2:+: $2}"; }
expect() { if eval "$2"; then ok "$1"; else not_ok "$1" "${3:-}"; fi; }

# The collection as ansible-galaxy would install it, with the modules just built.
collection=$work/collections/ansible_collections/quelvar/deploy
mkdir -p "$collection"
cp -r "$source_dir/ansible/quelvar/deploy/." "$collection/"
cp "$modules/settings" "$modules/uninstall_info" "$collection/plugins/modules/"

# The hosts: one sshd each, on its own loopback address, with its own key, config and log.
mkdir -p "$work/ssh" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client" >/dev/null
cp "$work/ssh/client.pub" "$work/ssh/authorized_keys"
port=$((20000 + $$ % 20000))
hosts=(local)
for n in 2 3 4; do
  host=host$n
  mkdir -p "$work/$host"
  ssh-keygen -q -t ed25519 -N '' -f "$work/$host/host_key" >/dev/null
  cat >"$work/$host/sshd_config" <<CONFIG
ListenAddress 127.0.0.$n:$port
HostKey $work/$host/host_key
PidFile $work/$host/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONFIG
  /usr/sbin/sshd -D -e -f "$work/$host/sshd_config" 2>"$work/$host/sshd.log" &
  sshd_pids+=($!)
  hosts+=("$host")
done
for n in 2 3 4; do
  for _ in $(seq 100); do
    ssh -q -p "$port" -i "$work/ssh/client" -o BatchMode=yes -o StrictHostKeyChecking=no \
      -o UserKnownHostsFile=/dev/null "root@127.0.0.$n" true 2>/dev/null && break
    sleep 0.1
  done
done
up=0
for n in 2 3 4; do
  ssh -q -p "$port" -i "$work/ssh/client" -o BatchMode=yes -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null "root@127.0.0.$n" true 2>/dev/null && up=$((up + 1))
done
expect "three SSH hosts answer on 127.0.0.2-4 port $port" '[ "$up" = 3 ]' "$(cat "$work"/host*/sshd.log | tail -5)"

for host in "${hosts[@]}"; do
  folder=$work/$host/app
  mkdir -p "$folder"
  cp "$source_dir/examples/web-app/Web.config" "$source_dir/examples/dozare-ruzedoz-client/ZELRFIDDozareRuzedoz.exe.Config" \
    "$source_dir/examples/pallet-validator-client/ZazozoVaraderEza.exe.Config" "$folder/"
done
mkdir -p "$work/host3/broken"
echo '<configuration><databaseSettings>' >"$work/host3/broken/Web.config"

password='Pw-4a7f<&>"q'
cat >"$work/inventory.yml" <<INVENTORY
all:
  vars:
    db_password: '$password'
    ansible_user: root
    ansible_port: $port
    ansible_ssh_private_key_file: $work/ssh/client
    ansible_ssh_common_args: -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  hosts:
    local: {ansible_connection: local, folder: $work/local/app}
    host2: {ansible_host: 127.0.0.2, folder: $work/host2/app}
    host3: {ansible_host: 127.0.0.3, folder: $work/host3/app}
    host4: {ansible_host: 127.0.0.4, folder: $work/host4/app}
INVENTORY
cat >"$work/ansible.cfg" <<CFG
[defaults]
collections_path = $work/collections
local_tmp = $work/ansible-local
remote_tmp = $work/ansible-remote
retry_files_enabled = false
nocows = true
[ssh_connection]
ssh_args = -o ControlMaster=no
CFG
# A playbook of a few lines: no changed_when, no rescue, no password file.
cat >"$work/site.yml" <<'PLAY'
- hosts: all
  gather_facts: false
  tasks:
    - quelvar.deploy.settings:
        folder: "{{ folder }}"
        db_settings: {db_type: db2, uid: rfid, password: "{{ db_password }}", ini_cat: RFID, data_src: dbhost, db2_port: 50000}
        remoting_settings: {srv_name: RFIDReaderService, chnl_typ: tcp, host: "{{ inventory_hostname }}", port: "8085"}
        pallet_validator_client_settings: {url: "http://composer/{{ inventory_hostname }}"}
PLAY
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_FORCE_COLOR=0 ANSIBLE_NOCOLOR=1 ANSIBLE_HOME=$work/ansible-home
playbook() {  # playbook <log> <arguments...>: sets rc
  local log=$1
  shift
  (cd "$work" && timeout 300 ansible-playbook -i inventory.yml "$@") >"$log" 2>&1
  rc=$?
}
recap() {  # recap <log> <field>: the field's value for every host, in inventory order
  local log=$1 field=$2 host out=""
  for host in "${hosts[@]}"; do
    out+="$(sed -n "s/^$host  *: .*$field=\([0-9]*\).*/\1/p" "$log")"
  done
  echo "$out"
}
fingerprint() { for host in "${hosts[@]}"; do stat -c '%i %Y' "$work/$host/app/"*; md5sum "$work/$host/app/"*; done; }

before=$(fingerprint)
playbook "$work/check.log" site.yml --check --diff
expect "check mode: every host reports changed (exit $rc)" '[ "$rc" = 0 ] && [ "$(recap "$work/check.log" changed)" = 1111 ]' \
  "$(tail -8 "$work/check.log")"
expect "check mode: no file touched on any host" '[ "$(fingerprint)" = "$before" ]'
expect "--diff shows the changed entries before and after" \
  'grep -q "^-databaseSettings/user id = sa" "$work/check.log" && grep -q "^+databaseSettings/user id = rfid" "$work/check.log" && grep -q "^+remotingSettings/host = host3" "$work/check.log"'
expect "--diff masks the password" 'grep -q "^+databaseSettings/password = \*\*\*\*\*\*\*\* (changed)" "$work/check.log"'

playbook "$work/first.log" site.yml -vvv
expect "first run: changed on every host (exit $rc)" '[ "$rc" = 0 ] && [ "$(recap "$work/first.log" changed)" = 1111 ]' \
  "$(tail -8 "$work/first.log")"
written=0
for host in "${hosts[@]}"; do
  grep -q "value=\"rfid\"" "$work/$host/app/Web.config" && grep -q "value=\"$host\"" "$work/$host/app/Web.config" &&
    grep -q "http://composer/$host" "$work/$host/app/ZazozoVaraderEza.exe.Config" && written=$((written + 1))
done
expect "first run: each host's own folder has its values" '[ "$written" = 4 ]'
expect "first run, -vvv: binary modules sent to the SSH hosts" 'grep -q "AnsiballZ_settings" "$work/first.log" && grep -q "127.0.0.4" "$work/first.log"'
expect "first run, -vvv: the password appears nowhere in the output" '! grep -qF "$password" "$work/first.log" && ! grep -qF "Pw-4a7f" "$work/first.log"'

after=$(fingerprint)
playbook "$work/second.log" site.yml --diff -vvv
expect "second run: ok, nothing changed on any host (exit $rc)" \
  '[ "$rc" = 0 ] && [ "$(recap "$work/second.log" changed)" = 0000 ] && [ "$(recap "$work/second.log" ok)" = 1111 ]' \
  "$(tail -8 "$work/second.log")"
expect "second run: no file replaced (same inodes, times and bytes)" '[ "$(fingerprint)" = "$after" ]'
expect "second run, -vvv: the password appears nowhere in the output" '! grep -qF "Pw-4a7f" "$work/second.log"'

# A failure: one host's file is broken; the others still run, and the message and kind come back.
cat >"$work/broken.yml" <<'PLAY'
- hosts: host3
  gather_facts: false
  tasks:
    - quelvar.deploy.settings:
        folder: "{{ folder | dirname }}/broken"
        db_settings: {db_type: sqlserver, uid: rfid, password: "{{ db_password }}", ini_cat: RFID, data_src: dbhost}
PLAY
playbook "$work/broken.log" broken.yml
expect "a broken file fails the task with its message and kind (exit $rc)" \
  '[ "$rc" = 2 ] && grep -q "\"kind\": \"not_well_formed\"" "$work/broken.log" && grep -q "broken/Web.config" "$work/broken.log" && [ "$(sed -n "s/^host3  *: .*failed=\([0-9]*\).*/\1/p" "$work/broken.log")" = 1 ]' \
  "$(tail -8 "$work/broken.log")"
expect "... and its output has no password" '! grep -qF "Pw-4a7f" "$work/broken.log"'

cat >"$work/misspelt.yml" <<'PLAY'
- hosts: local
  gather_facts: false
  tasks:
    - quelvar.deploy.settings:
        folder: "{{ folder }}"
        remoting_settings: {srv_name: a, chnl_typ: tcp, hots: b, port: "1"}
PLAY
playbook "$work/misspelt.log" misspelt.yml
expect "a misspelt parameter fails as a usage error, naming it (exit $rc)" \
  '[ "$rc" = 2 ] && grep -q "\"kind\": \"usage\"" "$work/misspelt.log" && grep -q "unsupported parameters in remoting_settings: hots" "$work/misspelt.log"' \
  "$(tail -5 "$work/misspelt.log")"

# Warnings in the command's wording: a key the section has only in another case, another hard link;
# strict fails on them and writes nothing.
mkdir -p "$work/local/linked"
sed 's/key="port"/key="Port"/' "$source_dir/examples/web-app/Web.config" >"$work/local/linked/Web.config"
ln "$work/local/linked/Web.config" "$work/local/linked-elsewhere.config"
for strict in false true; do
  cat >"$work/linked-$strict.yml" <<PLAY
- hosts: local
  gather_facts: false
  tasks:
    - quelvar.deploy.settings:
        folder: "{{ folder | dirname }}/linked"
        remoting_settings: {srv_name: RFIDReaderService, chnl_typ: tcp, host: moved, port: "1"}
        strict: $strict
PLAY
done
playbook "$work/linked.log" linked-false.yml
said=$(tr -s ' \n' ' ' <"$work/linked.log")  # Ansible wraps its warnings
expect "warnings name the key in another case and the other hard link (exit $rc)" \
  '[ "$rc" = 0 ] && [[ "$said" == *"has no key port; it has Port, which differs only in case"* && "$said" == *"1 other hard link to this file keeps the old content"* ]] && ! cmp -s "$work/local/linked/Web.config" "$work/local/linked-elsewhere.config"' \
  "$(tail -8 "$work/linked.log")"
ln -f "$work/local/linked/Web.config" "$work/local/linked-elsewhere.config"
cp "$work/local/linked/Web.config" "$work/linked-before"
playbook "$work/linked-strict.log" linked-true.yml
expect "strict fails on them and writes nothing (exit $rc)" \
  '[ "$rc" = 2 ] && grep -q "not saved, because the save is strict" "$work/linked-strict.log" && cmp -s "$work/local/linked/Web.config" "$work/linked-before" && [ "$(stat -c %h "$work/local/linked/Web.config")" = 2 ]' \
  "$(tail -8 "$work/linked-strict.log")"

# backup: the previous bytes beside the file, reported.
cat >"$work/backup.yml" <<'PLAY'
- hosts: host2
  gather_facts: false
  tasks:
    - quelvar.deploy.settings:
        folder: "{{ folder }}"
        remoting_settings: {srv_name: RFIDReaderService, chnl_typ: tcp, host: moved, port: "8085"}
        backup: true
      register: saved
    - ansible.builtin.debug: {var: saved.backup_file}
PLAY
cp "$work/host2/app/Web.config" "$work/host2-before"
playbook "$work/backup.log" backup.yml
backup_file=$(ls "$work/host2/app/"Web.config.*Z.bak 2>/dev/null | head -1)
expect "backup: the previous bytes beside the file, under a dated name, reported" \
  '[ "$rc" = 0 ] && [ -n "$backup_file" ] && cmp -s "$backup_file" "$work/host2-before" && grep -qF "$backup_file" "$work/backup.log"' \
  "$(tail -8 "$work/backup.log")"

# uninstall_info: facts only, on every host, from the example registry file.
cp "$source_dir/examples/registry/system.reg" "$work/system.reg"
cat >"$work/lookup.yml" <<PLAY
- hosts: all
  gather_facts: false
  tasks:
    - quelvar.deploy.uninstall_info: {name: RFID Server, registry_file: $work/system.reg}
      register: rfid
    - ansible.builtin.debug: {msg: "quiet={{ rfid.match.quiet_command }} rewritten={{ rfid.match.rewritten }}"}
PLAY
playbook "$work/lookup.log" lookup.yml --check
expected=$(sed -n '/"DisplayName"="RFID Server"/,/^$/p' "$work/system.reg" | sed -n 's/^"UninstallString"="\(.*\)"$/\1/p' | head -1 | sed 's/\\\\/\\/g; s|/I|/q /x|g')
expect "uninstall_info: found on every host, changed false, the quiet command (exit $rc)" \
  '[ "$rc" = 0 ] && [ "$(recap "$work/lookup.log" changed)" = 0000 ] && [ "$(grep -c "rewritten=True" "$work/lookup.log")" = 4 ] && grep -qF "quiet=${expected%% *}" "$work/lookup.log"' \
  "$(grep -m2 'quiet=' "$work/lookup.log"; tail -6 "$work/lookup.log")"

doc=$(ANSIBLE_CONFIG=$work/ansible.cfg ansible-doc quelvar.deploy.settings 2>&1)
expect "ansible-doc shows the settings module's options from its sidecar file" \
  '[[ "$doc" == *"db_settings"* && "$doc" == *"no_log"* && "$doc" == *"check_mode"* ]]' "$(head -5 <<<"$doc")"
doc=$(ANSIBLE_CONFIG=$work/ansible.cfg ansible-doc quelvar.deploy.uninstall_info 2>&1)
expect "ansible-doc shows uninstall_info" '[[ "$doc" == *"quiet_command"* ]]' "$(head -5 <<<"$doc")"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
