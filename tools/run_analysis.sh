#!/usr/bin/env bash
# clang-tidy over the product code (not tests) with the checks of .clang-tidy,
# on the compile database of a configured build folder (default: build).
# Flags that only g++ knows are taken out of the database first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${2:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sed -e 's/ -fno-gnu-unique//g' -e 's/ -Wduplicated-cond//g' "$build/compile_commands.json" > "$out/compile_commands.json"
root=$(pwd)
if ! run-clang-tidy -quiet -p "$out" -j "$jobs" "$root/(common|config|device|j2534|mailbox|platform|protocols|rp1210|routehost|logshift|sim|tools)/" > "$out/tidy.log" 2>&1; then
  grep -E "(error|warning):" "$out/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u
  echo "analysis: clang-tidy found the faults above"
  exit 1
fi
echo "analysis: clang-tidy found nothing"
