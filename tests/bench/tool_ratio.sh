#!/usr/bin/env bash
# `vornadb check` beside `PRAGMA integrity_check`, or `vornadb export --format
# csv` beside `sqlite3 -csv` of the same four tables, on the SQLite peer's
# copy of the same catalog, run in turn in one session; medians of the wall
# times.
#
#   tests/bench/tool_ratio.sh check|export CATALOG_DIR PEER_SQLITE [RUNS] [BUILD_DIR...]
#
# CATALOG_DIR holds a converted catalog (vorna.cfg and its databases),
# PEER_SQLITE the peer's file made from its export (see whole_run.sh). The
# vornadb of each BUILD_DIR (default: this tree's build) is run RUNS times
# (default 5), each run followed by one run of the peer. Prints per build
# the median wall time, user and system time, the peak RSS and the ratio to
# the peer's median.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
(( $# >= 3 )) || { sed -n '2,14p' "$0"; exit 2; }
tool="$1"
catalog="$(cd "$2" && pwd)"
peer="$3"
runs="${4:-5}"
shift $(( $# > 4 ? 4 : $# ))
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
(( ${#builds[@]} )) || builds=("$root/build")
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
case "$tool" in
  check)
    ours=(check .)
    theirs=(sqlite3 "$peer" "PRAGMA integrity_check")
    peer_name="sqlite3 PRAGMA integrity_check" ;;
  export)
    ours=(export . --format csv)
    theirs=(sqlite3 -csv "$peer"
            "SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions")
    peer_name="sqlite3 -csv" ;;
  *) echo "check or export, not $tool" >&2; exit 2 ;;
esac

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
  for i in "${!builds[@]}"; do
    timed "$work/p$i" "${builds[$i]}/tools/vornadb/vornadb" "${ours[@]}"
    timed "$work/peer" "${theirs[@]}"
  done
done

median() {  # FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
peer_wall="$(median "$work/peer" 1)"
printf '%-50s %8s %8s %8s %10s %6s\n' build wall_s user_s sys_s rss_kib ratio
for i in "${!builds[@]}"; do
  wall="$(median "$work/p$i" 1)"
  printf '%-50s %8s %8s %8s %10s %6s\n' "${builds[$i]}" "$wall" "$(median "$work/p$i" 2)" \
    "$(median "$work/p$i" 3)" "$(median "$work/p$i" 4)" \
    "$(awk -v a="$wall" -v b="$peer_wall" 'BEGIN { printf "%.2f", a / b }')"
done
printf '%-50s %8s %8s %8s %10s\n' "$peer_name" "$peer_wall" \
  "$(median "$work/peer" 2)" "$(median "$work/peer" 3)" "$(median "$work/peer" 4)"
