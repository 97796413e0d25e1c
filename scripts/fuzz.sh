#!/usr/bin/env bash
# Runs each libFuzzer target for SECONDS (default 60) from seeds made from the tests' fixtures, and
# prints executions and findings. Builds build-sanitize/ first (scripts/sanitize.sh build).
# QUELVAR_FUZZ_NO_BUILD=1 skips the build. Crashes are written to build-sanitize/fuzz-findings/<target>/ and fail the run.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings_fuzzer registry_text_fuzzer hive_fuzzer)
build=${QUELVAR_SANITIZE_DIR:-build-sanitize}
[ -n "${QUELVAR_FUZZ_NO_BUILD:-}" ] || scripts/sanitize.sh build >/dev/null
work=${QUELVAR_FUZZ_DIR:-$build/fuzz-work}
findings_dir=${QUELVAR_FUZZ_FINDINGS:-$build/fuzz-findings}
mkdir -p "$work/seeds" "$findings_dir"
"$build/fuzz/make_seeds" examples "$work/seeds" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in "${targets[@]}"; do
  case $target in
    settings_fuzzer) seeds=settings ;;
    registry_text_fuzzer) seeds=registry_text ;;
    hive_fuzzer) seeds=hive ;;
  esac
  corpus=$work/corpus/$target
  mkdir -p "$corpus" "$findings_dir/$target"
  log=$work/$target.log
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings_dir/$target/" "$corpus" "$work/seeds/$seeds" >"$log" 2>&1 ||
    status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cover=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  findings=$(find "$findings_dir/$target" -type f | wc -l)
  echo "$target: ${seconds}s, $runs executions, coverage $cover, corpus $(ls "$corpus" | wc -l), findings $findings"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    grep -E 'ERROR|invariant|SUMMARY|Test unit written' "$log" | head -20 || true
  fi
done
exit $failed
