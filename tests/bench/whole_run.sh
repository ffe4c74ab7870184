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
# Each program runs WHOLE_RUN_REPEAT times (default 3), in turn with its
# peer. Reported per program: the median wall time (s, from the clock around
# the run) and system time (s), the largest peak RSS (KiB) from GNU time,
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

# Each program is timed REPEAT times (WHOLE_RUN_REPEAT, default 3), in
# turn with its peer, and counted once more. timed COMMAND... runs it once
# in the current directory and appends wall time, system time and peak RSS
# to the lists of its label; counted COMMAND... counts its system calls.
# Standard output goes to $work/last.out. PREPARE (a function name in
# $prepare) runs before each run.
repeat="${WHOLE_RUN_REPEAT:-3}"
prepare=true
declare -A walls syss rsss
timed() {  # LABEL COMMAND...
  local label="$1" start end s r
  shift
  "$prepare"
  start=$(date +%s%N)
  /usr/bin/time -f '%S %M' -o "$work/time.txt" "$@" > "$work/last.out"
  end=$(date +%s%N)
  read -r s r < "$work/time.txt"
  walls[$label]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') "
  syss[$label]+="$s "
  rsss[$label]+="$r "
}
counted() {  # COMMAND...
  "$prepare"
  case "$count_mode" in
    perf)
      perf stat -e raw_syscalls:sys_enter -x, -o "$work/calls.txt" "$@" > "$work/last.out"
      calls="$(awk -F, '/sys_enter/ { print $1 }' "$work/calls.txt")" ;;
    strace)
      strace -c -f -o "$work/calls.txt" "$@" > "$work/last.out"
      calls="$(awk '/total/ { print $3 }' "$work/calls.txt")" ;;
    *) "$@" > "$work/last.out"; calls=0 ;;
  esac
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -n 1; }
# Sets wall and sys to the medians of LABEL's runs, rss to its largest.
summary() {
  wall="$(median <<< "${walls[$1]}")"
  sys="$(median <<< "${syss[$1]}")"
  rss="$(maximum <<< "${rsss[$1]}")"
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
    walls=(); syss=(); rsss=()
    prepare_peer() { rm -f "$work/peer.sqlite"; }
    # Counted runs first: the converter's leaves the catalog whose export
    # the peer stores.
    prepare=fresh_catalog
    counted "$build/converters/$program" "$base"
    conv_calls=$calls
    prepare=true
    "$vornadb" export . --format csv > "$work/export.csv"
    records="$(count_records "$work/export.csv")"
    prepare=prepare_peer
    counted "$peer" "$work/export.csv" "$work/peer.sqlite"
    peer_calls=$calls
    peer_records="$(cat "$work/last.out")"
    for (( i = 0; i < repeat; i++ )); do
      prepare=fresh_catalog
      timed conv "$build/converters/$program" "$base"
      prepare=prepare_peer
      timed peer "$peer" "$work/export.csv" "$work/peer.sqlite"
    done
    prepare=true
    # Both runs left their files behind for the tools.
    tables="SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions"
    for (( i = 0; i < repeat; i++ )); do
      timed check "$vornadb" check .
      timed integrity sqlite3 "$work/peer.sqlite" "PRAGMA integrity_check"
      timed export "$vornadb" export . --format csv
      timed csv sqlite3 -csv "$work/peer.sqlite" "$tables"
    done
    summary conv; calls=$conv_calls; row "$format" "$program" "$files" "$records"
    summary peer; calls=$peer_calls; row "$format" "sqlite peer" "$files" "$peer_records"
    summary check; counted "$vornadb" check .
    row "$format" "vornadb check" "$files" "$records"
    summary export; counted "$vornadb" export . --format csv
    row "$format" "vornadb export" "$files" "$records"
    summary integrity; counted sqlite3 "$work/peer.sqlite" "PRAGMA integrity_check"
    row "$format" "sqlite integrity_check" "$files" "$records"
    summary csv; counted sqlite3 -csv "$work/peer.sqlite" "$tables"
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
