#!/usr/bin/env bash
# Sets everything up, then applies all six Save operations through `quelvar` to a copy of examples/
# in a temporary folder and shows what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
scripts/build.sh
quelvar=$PWD/${QUELVAR_BUILD_DIR:-build}/cli/quelvar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples "$work/original"
cp -r examples "$work/edited"
app=$work/edited/web-app

set -x
printf 'Demo-Passw0rd\n' | "$quelvar" save-db-settings "$app" --db-type " DB2 " --uid rfid_app --pwd-file - \
  --ini-cat RFIDPROD --data-src db2host.example.com --db2-port 50000
"$quelvar" save-archive-settings "$app" --srv-name archive01 --dbname RFIDArchive --owner-name rfid \
  --target-rfid-read-tnn RFIDREAD_2026 --target-container-detail-tnn CONTAINERDETAIL_2026 \
  --target-rfid-order-line-tnn ORDERLINE_2026 --target-rfid-order-header-tnn ORDERHEADER_2026 \
  --ora-dbname ORCL --db-link-name ARCHLINK
"$quelvar" save-webservice-urls "$app" --sync-back-url "http://erp.example.com/SyncBack.asmx" \
  --encoding-url "http://app.example.com/Encoding/Encode.asmx" --print-url "http://app.example.com/Print/Label.asmx" \
  --comp-cat-url "http://app.example.com/Catalog/Lookup.asmx?tenant=7&lang=de" \
  --validation-filepath 'D:\RFID\Validation\rules.xml'
"$quelvar" save-remoting-settings "$app" --srv-name RFIDReaderService --chnl-typ http --host app.example.com --port 9090
"$quelvar" save-dozare-ruzedoz-client-settings "$work/edited/dozare-ruzedoz-client" \
  --palletizer-web-service "http://app.example.com/Palletizer/Palletizer.asmx" --validation-location 'D:\RFID\Validation\rules.xml'
"$quelvar" save-pallet-validator-client-settings "$work/edited/pallet-validator-client" \
  --url "http://app.example.com/PalletComposer/Composer.asmx" --json
set +x

echo
echo "The RFID server's quiet uninstall command, from the example registry:"
"$quelvar" get-uninstall-string "RFID Server" --registry examples/registry/system.reg

echo
echo "Changes made (everything else is byte for byte the original):"
# The password's value is masked here; it is only ever in the saved file.
(cd "$work" && diff -r -u original edited) | sed -E 's/(key="password" value=")[^"]*"/\1********"/' || true
