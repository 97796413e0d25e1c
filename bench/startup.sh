#!/usr/bin/env bash
# What a start costs, in counts that do not vary from run to run: the dynamic loader's statistics
# (LD_DEBUG=statistics) and the instructions (callgrind) of `quelvar --version` and of a typical save
# (save-remoting-settings of examples/web-app/Web.config, written for real, so with both flushes).
#   bash bench/startup.sh QUELVAR [QUELVAR...]    (each a built command; needs valgrind)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v valgrind >/dev/null || { echo "bench/startup.sh needs valgrind" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvar-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT

instructions() {  # instructions <command...>: the total callgrind collects
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-40s %12s %12s %9s %14s %14s\n' command objects "symbol rel." "relative" "--version" "typical save"
for quelvar in "$@"; do
  stats=$(LD_DEBUG=statistics "$quelvar" --version 2>&1 >/dev/null)
  relocations=$(sed -n 's/.*final number of relocations: \([0-9]*\).*/\1/p' <<<"$stats")
  relative=$(sed -n 's/.*number of relative relocations: \([0-9]*\).*/\1/p' <<<"$stats")
  objects=$(ldd "$quelvar" | grep -c '=>' || true)
  version=$(instructions "$quelvar" --version)
  mkdir -p "$work/app"
  cp "$root/examples/web-app/Web.config" "$work/app/"
  save=$(instructions "$quelvar" save-remoting-settings "$work/app" --srv-name RFIDReaderService --chnl-typ tcp \
    --host apphost.example.com --port 8085 --quiet)
  printf '%-40s %12s %12s %9s %14s %14s\n' "$quelvar" "$objects" "$relocations" "$relative" "$version" "$save"
done
echo "(objects: shared libraries loaded at start; instructions of the whole process, loader included)"
