#!/usr/bin/env bash
# The converters on realistic catalogs beside the SQLite converter peer.
#
#   tests/bench/realistic_run.sh [BUILD_DIR] [OUT_DIR] [FILES...]
#
# For each format and each size (files per catalog; default 50000 500000
# 2000000), `mkcatalog --profile realistic` writes the catalog (80 files a
# disk on average: 77 regular files and 3 archives of 8 members on average),
# the converter converts it into a fresh catalog made by `vornadb
# create-catalog`, and tests/bench/peer_ops.py turns the converted records
# into the peer's work (the same raw records in the converter's order with
# its look-ups), which tests/bench/sqlite_converter_peer then does against
# SQLite. Each program runs REPEAT times (default 3), each converter run
# followed by its peer's; at the sizes in CACHE_FILES (default 500000) the
# Kalmetrix rounds also run kalmconv with VORNA_CACHE_BYTES=16M and 64M.
# On the converted catalog, `vornadb export --format csv` runs in turn with
# `sqlite3 -csv` of the peer's four tables, and `vornadb find '*MEST*'`
# with the same LIKE '%MEST%' searches in SQLite.
#
# One counted run per program gives its system calls (perf stat, or strace)
# and the bytes it passed to write calls (/proc/PID/io). Results go to
# OUT_DIR/results.tsv, one line per program and size (median wall and
# system times, largest peak RSS); tests/bench/realistic_report.py turns
# them into the tables of BENCHMARKS.md. Scratch files live in OUT_DIR/work
# and are removed at the end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/build/realistic-results}"
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(50000 500000 2000000)
repeat="${REPEAT:-3}"
# CONV_REPEAT=0 converts each sample once (counted) and times only the
# tools, for measuring export and find alone; no converter rows then.
conv_repeat="${CONV_REPEAT:-$repeat}"
cache_files=" ${CACHE_FILES:-500000} "

vornadb="$build/tools/vornadb/vornadb"
# TOOLS_BUILD (default BUILD_DIR) gives mkcatalog and the peer, so that a
# build older than both can be measured.
tools_build="$(cd "${TOOLS_BUILD:-$build}" && pwd)"
mkcatalog="$tools_build/tools/mkcatalog/mkcatalog"
peer="$tools_build/tests/bench/sqlite_converter_peer"
measure="$root/tests/bench/measure.py"
ops="$root/tests/bench/peer_ops.py"
for tool in "$vornadb" "$mkcatalog" "$peer" "$build/converters/kalmconv"; do
  [[ -x "$tool" ]] || { echo "missing $tool (build first; the peer needs SQLite)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }

mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$out/work"
rm -rf "$work"
mkdir -p "$work/cat"
trap 'rm -rf "$work"' EXIT
results="$out/results.tsv"
printf 'format\tprogram\tfiles\trecords\twall_s\tsys_s\trss_kib\twrite_bytes\tsyscalls\tfinal_bytes\n' \
  > "$results"

if perf stat -e raw_syscalls:sys_enter -x, -o /dev/null true 2>/dev/null; then
  count_mode=perf
elif command -v strace >/dev/null; then
  count_mode=strace
else
  count_mode=none
fi

declare -A walls syss rsss
prepare=true
timed() {  # LABEL COMMAND...
  local label="$1" w s r b st
  shift
  "$prepare"
  read -r w s r b st < <("$measure" "$work/last.out" "$@")
  [[ "$st" == 0 ]] || { echo "$* exited with $st" >&2; exit 1; }
  walls[$label]+="$w "
  syss[$label]+="$s "
  rsss[$label]+="$r "
}
counted() {  # COMMAND...: sets calls and written
  local w s r st
  "$prepare"
  case "$count_mode" in
    perf)
      read -r w s r written st < <("$measure" "$work/last.out" \
        perf stat -e raw_syscalls:sys_enter -x, -o "$work/calls.txt" "$@")
      calls="$(awk -F, '/sys_enter/ { print $1 }' "$work/calls.txt")" ;;
    strace)
      read -r w s r written st < <("$measure" "$work/last.out" \
        strace -c -f -o "$work/calls.txt" "$@")
      calls="$(awk '/total/ { print $3 }' "$work/calls.txt")" ;;
    *) read -r w s r written st < <("$measure" "$work/last.out" "$@"); calls=0 ;;
  esac
  [[ "$st" == 0 ]] || { echo "$* exited with $st" >&2; exit 1; }
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -n 1; }
row() {  # format program files records label
  local wall sys rss
  wall="$(median <<< "${walls[$5]}")"
  sys="$(median <<< "${syss[$5]}")"
  rss="$(maximum <<< "${rsss[$5]}")"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$wall" "$sys" "$rss" \
    "${written:-0}" "${calls:-0}" "${final:-0}" >> "$results"
}

fresh_catalog() {
  rm -f "$work"/cat/VRN* "$work/cat/vorna.cfg"
  "$vornadb" create-catalog "$work/cat" > /dev/null
}
prepare_peer() { rm -f "$work/peer.sqlite" "$work/peer.sqlite-journal"; }

cd "$work/cat"
export VORNA_DRIVE_V="$work/cat"
tables="SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions"
like="SELECT * FROM files WHERE c0 LIKE '%MEST%'; SELECT * FROM members WHERE c0 LIKE '%MEST%';"
like+=" SELECT * FROM descriptions WHERE c1 LIKE '%MEST%'"
for conversion in kalmetrix:kalmconv durmond:durmconv telvanto:telvconv; do
  IFS=: read -r format program <<< "$conversion"
  for files in "${sizes[@]}"; do
    echo "$(date +%T) $program $files" >&2
    base="$work/sample"
    "$mkcatalog" "$format" "$base" --profile realistic --disks $(( files / 80 )) --files 77 \
      --archives 3 --members 8 --list "$work/sample.list" --force > /dev/null
    walls=(); syss=(); rsss=()
    prepare=fresh_catalog
    counted "$build/converters/$program" "$base"
    conv_calls=$calls conv_written=$written
    final="$(cat VRN*.DB VRN*.IDX | wc -c)"
    prepare=true
    "$ops" "$format" . "$work/sample.list" "$work/peer.ops"
    prepare=prepare_peer
    counted "$peer" "$work/peer.ops" "$work/peer.sqlite"
    peer_calls=$calls peer_written=$written
    records="$(awk '{ print $1 }' "$work/last.out")"
    for (( i = 0; i < conv_repeat; i++ )); do
      prepare=fresh_catalog
      timed conv "$build/converters/$program" "$base"
      if [[ "$format" == kalmetrix && "$cache_files" == *" $files "* ]]; then
        timed conv16 env VORNA_CACHE_BYTES=16M "$build/converters/$program" "$base"
        timed conv64 env VORNA_CACHE_BYTES=64M "$build/converters/$program" "$base"
      fi
      prepare=prepare_peer
      timed peer "$peer" "$work/peer.ops" "$work/peer.sqlite"
    done
    # The converter's catalog stays from its last run for the tools.
    prepare=true
    for (( i = 0; i < repeat; i++ )); do
      timed export "$vornadb" export . --format csv
      timed csv sqlite3 -csv "$work/peer.sqlite" "$tables"
      timed find "$vornadb" find '*MEST*' . --format csv
      timed like sqlite3 -csv "$work/peer.sqlite" "$like"
    done
    if (( conv_repeat > 0 )); then
      calls=$conv_calls written=$conv_written; row "$format" "$program" "$files" "$records" conv
      if [[ -n "${walls[conv16]:-}" ]]; then
        calls=0 written=0
        row "$format" "$program 16M" "$files" "$records" conv16
        row "$format" "$program 64M" "$files" "$records" conv64
      fi
      calls=$peer_calls written=$peer_written final="$(wc -c < "$work/peer.sqlite")"
      row "$format" "sqlite peer" "$files" "$records" peer
    fi
    final=0
    prepare=true
    counted "$vornadb" export . --format csv; row "$format" "vornadb export" "$files" "$records" export
    counted sqlite3 -csv "$work/peer.sqlite" "$tables"; row "$format" "sqlite3 -csv" "$files" "$records" csv
    counted "$vornadb" find '*MEST*' . --format csv; row "$format" "vornadb find" "$files" "$records" find
    counted sqlite3 -csv "$work/peer.sqlite" "$like"; row "$format" "sqlite LIKE" "$files" "$records" like
    rm -f "$base".* "$base"1.db "$work/peer.sqlite" "$work/peer.ops"
  done
done
echo "system calls counted with: $count_mode; results in $results" >&2
