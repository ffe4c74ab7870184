#!/usr/bin/env bash
# `vornadb check` beside `PRAGMA integrity_check` on the SQLite peer's copy of
# the same catalog, run in turn in one session; medians of the wall times.
#
#   tests/bench/check_ratio.sh CATALOG_DIR PEER_SQLITE [RUNS] [VORNADB...]
#
# CATALOG_DIR holds a converted catalog (vorna.cfg and its databases),
# PEER_SQLITE the peer's file made from its export (see whole_run.sh). Each
# VORNADB (default: this tree's build) is run RUNS times (default 5), each
# run followed by one run of the peer. Prints per program the median wall
# time, user and system time, the peak RSS and the ratio to the peer's
# median.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
catalog="$(cd "$1" && pwd)"
peer="$2"
runs="${3:-5}"
shift $(( $# > 3 ? 3 : $# ))
programs=("$@")
(( ${#programs[@]} )) || programs=("$root/build/tools/vornadb/vornadb")
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
timed() {  # OUT COMMAND...: appends "wall user sys rss" to OUT
  local out="$1" start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$work/t" "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(cat "$work/t")" >> "$out"
}

cd "$catalog"
export VORNA_DRIVE_V="$catalog"
for (( r = 0; r < runs; ++r )); do
  for i in "${!programs[@]}"; do
    timed "$work/p$i" "${programs[$i]}" check .
    timed "$work/peer" sqlite3 "$peer" "PRAGMA integrity_check"
  done
done

median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
peer_wall="$(median "$work/peer" 1)"
printf '%-50s %8s %8s %8s %10s %6s\n' program wall_s user_s sys_s rss_kib ratio
for i in "${!programs[@]}"; do
  wall="$(median "$work/p$i" 1)"
  printf '%-50s %8s %8s %8s %10s %6s\n' "${programs[$i]}" "$wall" "$(median "$work/p$i" 2)" \
    "$(median "$work/p$i" 3)" "$(median "$work/p$i" 4)" \
    "$(awk -v a="$wall" -v b="$peer_wall" 'BEGIN { printf "%.2f", a / b }')"
done
printf '%-50s %8s %8s %8s %10s\n' "sqlite3 PRAGMA integrity_check" "$peer_wall" \
  "$(median "$work/peer" 2)" "$(median "$work/peer" 3)" "$(median "$work/peer" 4)"
