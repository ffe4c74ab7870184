#!/usr/bin/env bash
# Whole-run benchmark: each converter beside the SQLite peer, in one session.
#
#   tests/bench/whole_run.sh [BUILD_DIR] [OUT_DIR] [FILES...]
#
# For each format (Kalmetrix, Durmond, Telvanto) and each catalog size (files
# per catalog, 50 per disk; default 1000 10000 100000 500000), mkcatalog
# writes the catalog, the converter converts it into a fresh catalog made by
# `vornadb create-catalog`, and then, in turn and on the same machine, the
# SQLite peer (build/tests/bench/sqlite_peer) stores the same records (taken
# from `vornadb export` of the converted catalog) with the same indexes in
# one transaction. `vornadb check` is run beside `PRAGMA integrity_check` on
# the peer's file, `vornadb export --format csv` beside `sqlite3 -csv` of the
# same tables.
#
# Reported per run: wall time (s, from the clock around the run), system time
# (s) and peak RSS (KiB) from GNU time,
# system calls from `perf stat -e raw_syscalls:sys_enter` (or `strace -c -f`
# where perf cannot count), records stored. Results go to OUT_DIR/results.tsv
# (one line per program run) and a summary table to standard output; plot
# them with tests/bench/plot.py. Scratch catalogs live in OUT_DIR/work and are
# removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/build/bench-results}"
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(1000 10000 100000 500000)

vornadb="$build/tools/vornadb/vornadb"
mkcatalog="$build/tools/mkcatalog/mkcatalog"
peer="$build/tests/bench/sqlite_peer"
for tool in "$vornadb" "$mkcatalog" "$peer" "$build/converters/kalmconv"; do
  [[ -x "$tool" ]] || { echo "missing $tool (build first; the peer needs SQLite)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$out/work"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
results="$out/results.tsv"
printf 'format\tprogram\tfiles\trecords\twall_s\tsys_s\trss_kib\tsyscalls\n' > "$results"

# How system calls are counted.
if perf stat -e raw_syscalls:sys_enter -x, -o /dev/null true 2>/dev/null; then
  count_mode=perf
elif command -v strace >/dev/null; then
  count_mode=strace
else
  count_mode=none
fi

# measure LABEL -- COMMAND...: runs COMMAND twice (timed, then counted) in the
# current directory; sets wall, sys, rss and calls. Its standard output goes
# to $work/last.out. PREPARE (a function name in $prepare) runs before each.
prepare=true
measure() {
  "$prepare"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%S %M' -o "$work/time.txt" "$@" > "$work/last.out"
  end=$(date +%s%N)
  read -r sys rss < "$work/time.txt"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  "$prepare"
  case "$count_mode" in
    perf)
      perf stat -e raw_syscalls:sys_enter -x, -o "$work/calls.txt" "$@" > /dev/null
      calls="$(awk -F, '/sys_enter/ { print $1 }' "$work/calls.txt")" ;;
    strace)
      strace -c -f -o "$work/calls.txt" "$@" > /dev/null
      calls="$(awk '/total/ { print $3 }' "$work/calls.txt")" ;;
    *) calls=0 ;;
  esac
}

row() {  # format program files records
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$wall" "$sys" "$rss" "$calls" \
    >> "$results"
}

# Data rows of a multi-table export (no table lines, headers or blank lines).
count_records() {
  awk '/^# / { header = 1; next } header { header = 0; next } NF { n++ } END { print n + 0 }' "$1"
}

fresh_catalog() {
  rm -f "$work"/cat/VRN* "$work/cat/vorna.cfg"
  "$vornadb" create-catalog "$work/cat" > /dev/null
}

mkdir -p "$work/cat"
cd "$work/cat"
export VORNA_DRIVE_V="$work/cat"
for conversion in kalmetrix:kalmconv:oldkalm durmond:durmconv:olddurm telvanto:telvconv:oldtelv; do
  IFS=: read -r format program base <<< "$conversion"
  for files in "${sizes[@]}"; do
    disks=$(( files / 50 ))
    "$mkcatalog" "$format" "$work/cat/$base" --disks "$disks" --files 50 > /dev/null
    prepare=fresh_catalog
    measure "$build/converters/$program" "$base"
    prepare=true
    "$vornadb" export . --format csv > "$work/export.csv"
    records="$(count_records "$work/export.csv")"
    row "$format" "$program" "$files" "$records"

    measure "$vornadb" check .
    row "$format" "vornadb check" "$files" "$records"
    measure "$vornadb" export . --format csv
    row "$format" "vornadb export" "$files" "$records"

    prepare_peer() { rm -f "$work/peer.sqlite"; }
    prepare=prepare_peer
    measure "$peer" "$work/export.csv" "$work/peer.sqlite"
    prepare=true
    row "$format" "sqlite peer" "$files" "$(cat "$work/last.out")"
    # The counting run left the peer's file behind for the two tools.
    measure sqlite3 "$work/peer.sqlite" "PRAGMA integrity_check"
    row "$format" "sqlite integrity_check" "$files" "$records"
    measure sqlite3 -csv "$work/peer.sqlite" \
      "SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions"
    row "$format" "sqlite3 -csv" "$files" "$records"
    rm -f "$work/cat/$base".* "$work/cat/${base}1.db" "$work/peer.sqlite"
  done
done

# Summary: each of our runs beside its peer, ratios from this session.
awk -F'\t' '
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  NR == 1 { next }
  { key = $1 SUBSEP $3; v[key, $2] = $5; s[key, $2] = $7; c[key, $2] = $8; r[key, $2] = $4
    if (!(key in seen)) { seen[key] = 1; order[++n] = key; prog[key] = $2 } }
  END {
    printf "| converter | files | records | wall s | peer s | ratio | calls/record | peer calls/record | RSS KiB | peer RSS KiB |\n"
    printf "|---|---|---|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= n; i++) {
      k = order[i]; split(k, part, SUBSEP); p = prog[k]
      printf "| %s | %s | %s | %.3f | %.3f | %s | %s | %s | %s | %s |\n",
        p, part[2], r[k, p], v[k, p], v[k, "sqlite peer"], ratio(v[k, p], v[k, "sqlite peer"]),
        ratio(c[k, p], r[k, p]), ratio(c[k, "sqlite peer"], r[k, p]), s[k, p], s[k, "sqlite peer"]
    }
    printf "\n| catalog of | files | check s | integrity_check s | ratio | check RSS KiB | export s | sqlite3 -csv s | ratio | export RSS KiB | sqlite3 -csv RSS KiB |\n"
    printf "|---|---|---|---|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= n; i++) {
      k = order[i]; split(k, part, SUBSEP); p = prog[k]
      printf "| %s | %s | %.3f | %.3f | %s | %s | %.3f | %.3f | %s | %s | %s |\n",
        p, part[2], v[k, "vornadb check"], v[k, "sqlite integrity_check"],
        ratio(v[k, "vornadb check"], v[k, "sqlite integrity_check"]), s[k, "vornadb check"],
        v[k, "vornadb export"], v[k, "sqlite3 -csv"],
        ratio(v[k, "vornadb export"], v[k, "sqlite3 -csv"]), s[k, "vornadb export"],
        s[k, "sqlite3 -csv"]
    }
  }' "$results"
echo
echo "system calls counted with: $count_mode; results in $results"
