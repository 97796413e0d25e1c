#!/usr/bin/env bash
# The benchmark command: builds Release into build-bench, generates every input itself (in a temporary
# folder, removed afterwards) and prints the whole-process table, then the in-process stages.
#   bash bench/run.sh [--runs N] [--only GROUP] [--baseline QUELVAR]   (groups: "1 typical", "2 32767",
#   "3 growth", "3 heavy edit", "3 100", "4 lookup"; --baseline runs another build beside this one as "before";
#   with Wine installed, the lookup rows include a system.reg that Wine wrote, bench/wine_prefix.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"

missing=()
for pkg in build-essential cmake pkg-config libxml2-dev libhivex-dev libbenchmark-dev xmlstarlet; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo_cmd=(); [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq && "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUELVAR_TESTS=OFF -DQUELVAR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quelvar_cli quelvar_process_bench quelvar_core_bench quelvar_registry_bench >/dev/null

# A real Wine prefix's system.reg for the lookup rows, when Wine is here (about 20 s to make).
wine_args=()
if [[ -x /usr/lib/wine/wine64 ]]; then
  wine_dir=$(mktemp -d)
  trap 'rm -rf "$wine_dir"' EXIT
  if wine_reg=$(bash "$root/bench/wine_prefix.sh" "$wine_dir" 300); then wine_args=(--wine-reg "$wine_reg"); fi
fi
"$build/bench/quelvar_process_bench" --quelvar "$build/cli/quelvar" "${wine_args[@]}" "$@"
echo
echo "== 6 registry text loaded whatever its order (median of 3 runs, in process) =="
"$build/bench/quelvar_registry_bench"
echo
echo "== 5 in-process stages (Google Benchmark; items are entries of the edited section) =="
"$build/bench/quelvar_core_bench" --benchmark_min_time=0.2
