#!/usr/bin/env bash
# A real Wine prefix's registry for the lookup bench: wineboot makes the prefix, the 64-bit regedit
# imports PRODUCTS Uninstall entries (DisplayName "Bench Product NNNN", as the bench names them; the
# last one is looked up), and the stopped server writes system.reg, which is printed.
#   bash bench/wine_prefix.sh FOLDER [PRODUCTS]
set -euo pipefail
folder=$1 products=${2:-300}
export WINEPREFIX=$folder/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$folder"
timeout 300 /usr/lib/wine/wine64 wineboot -i >"$folder/wineboot.log" 2>&1
{
  printf 'REGEDIT4\r\n\r\n'
  for ((i = 0; i < products; i++)); do
    guid=$(printf '{%08X-7B3D-4E58-9C61-%012X}' "$i" "$i")
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s]\r\n' "$guid"
    printf '"DisplayName"="Bench Product %04d"\r\n"DisplayVersion"="4.2.0"\r\n' "$i"
    printf '"Publisher"="Example Logistics"\r\n"InstallLocation"="C:\\\\Program Files\\\\Example\\\\Product %04d\\\\"\r\n' "$i"
    printf '"UninstallString"="MsiExec.exe /I%s"\r\n"EstimatedSize"=dword:00001000\r\n\r\n' "$guid"
  done
} >"$folder/products.reg"
timeout 120 /usr/lib/wine/wine64 regedit /S "Z:${folder//\//\\}\\products.reg" >>"$folder/wineboot.log" 2>&1
timeout 60 wineserver -w
echo "$WINEPREFIX/system.reg"
