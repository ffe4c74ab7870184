#!/usr/bin/env bash
# Instructions per operation, counted by callgrind: bt_insert and bt_find of
# N keys (default 1,000,000), random and ascending, at page sizes 512 and
# 2048 with the whole tree cached, beside std::multimap doing the same
# (engine_bench --ops). Only the loop of the operation itself is counted
# (--toggle-collect), so building the tree for a find run is left out.
#
#   tests/bench/instructions.sh [BUILD_DIR] [N]
#
# Prints a Markdown table; the runs go in parallel, one per CPU.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
n="${2:-1000000}"
bench="$build/tests/bench/engine_bench"
[[ -x "$bench" ]] || { echo "missing $bench (build with Google Benchmark)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

runs=()
for order in random ascending; do
  for page in 512 2048; do
    runs+=("btree-insert $order $page btree_insert_all")
    runs+=("btree-find $order $page btree_find_all")
  done
  runs+=("map-insert $order - map_insert_all")
  runs+=("map-find $order - map_find_all")
done

one() {  # what order page function
  local what="$1" order="$2" page="$3" fn="$4" out="$work/$1-$2-$3"
  local args=(--ops "$what" "$order")
  [[ "$page" != "-" ]] && args+=("$page")
  args+=("$n")
  valgrind --tool=callgrind --callgrind-out-file="$out.cg" --toggle-collect="*$fn*" \
    "$bench" "${args[@]}" > /dev/null 2> "$out.log"
  local ir
  ir="$(awk '/^summary:/ { print $2 }' "$out.cg")"
  echo "$what $order $page $ir" > "$out.txt"
}
export -f one
export work bench n
printf '%s\n' "${runs[@]}" | xargs -P "$(nproc)" -L 1 bash -c 'one "$@"' _

echo "| operation | keys | page | instructions per operation | std::multimap | ratio |"
echo "|---|---|---|---|---|---|"
for order in random ascending; do
  for op in insert find; do
    read -r _ _ _ map_ir < "$work/map-$op-$order--.txt"
    for page in 512 2048; do
      read -r _ _ _ ir < "$work/btree-$op-$order-$page.txt"
      awk -v op="$op" -v order="$order" -v page="$page" -v ir="$ir" -v m="$map_ir" -v n="$n" \
        'BEGIN { printf "| bt_%s | %s | %s | %.0f | %.0f | %.2f |\n", op, order, page, ir / n, m / n, ir / m }'
    done
  done
done
