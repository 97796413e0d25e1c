# Sourced by scripts/test-wine.sh inside its loop over the architectures, with the server registered
# (bits, build, folder and work set; ok, not_ok and watched defined there): the COM soak run of
# tests/reliability/win32/com_soak.cpp, reported as that script's ok / not ok lines.
soak_cycles=${QUELVAR_SOAK_CYCLES:-1000}
if [ -f "$build/tests/reliability/win32/com_soak.exe" ]; then
  cp "$build/tests/reliability/win32/com_soak.exe" "$folder/"
  watched "$bits" "COM soak, $soak_cycles create / call / release cycles" "$work/soak-$bits.log" \
    "C:\\quelvar$bits\\com_soak.exe" "C:\\quelvar$bits\\work" "$soak_cycles"
  grep -E '^# [0-9]+ cycles' "$work/soak-$bits.log" || true
else
  not_ok "COM soak ($bits-bit)" "com_soak.exe was not built"
fi
