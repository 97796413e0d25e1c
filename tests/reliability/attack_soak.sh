#!/usr/bin/env bash
# Runs every attack of HostileFolder.* (another account racing root's saves) many times and prints
# the figures docs/reliability.md quotes. Needs root (it runs the attacker as an unused uid).
#   tests/reliability/attack_soak.sh [TRIALS, default 25] [build folder, default build]
set -euo pipefail
trials=${1:-25}
build=${2:-build}
cd "$(dirname "$0")/../.."
out=$(QUELVAR_ATTACK_TRIALS=$trials "$build/tests/reliability/reliability_tests" --gtest_filter='HostileFolder.*' 2>&1) || {
  printf '%s\n' "$out"
  echo "attack soak: FAILED" >&2
  exit 1
}
printf '%s\n' "$out" | grep -E '^(attack figures|skipped)' || true
printf '%s\n' "$out" | grep -E '^\[  (PASSED|SKIPPED) ' || true
