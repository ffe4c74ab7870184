#!/usr/bin/env bash
# vornadb find --text, tree and dupes on a large catalog, each beside the same
# question put to the SQLite peer's copy of that catalog, in turn in one
# session; medians of the wall times, largest peak RSS.
#
#   tests/bench/query_bench.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default: this tree's build) must hold vornadb, mkcatalog,
# durmconv and tests/bench/sqlite_peer. The catalog: mkcatalog durmond
# --disks N --files 50 (N = QUERY_BENCH_DISKS, default 10000: about 500,000
# regular files, a description for each) with --profile realistic, or with
# QUERY_BENCH_PROFILE=plain the plain profile and --odd-names (names from two
# dozen words, nine descriptions), converted by durmconv into a fresh
# catalog in WORK_DIR (default: a temporary directory, removed at the end;
# a WORK_DIR that holds the catalog already is used as it is). The peer's database is made by
# sqlite_peer from `vornadb export --format csv` of it, as whole_run.sh does.
# Each question runs QUERY_BENCH_RUNS times (default 5), each run of vornadb
# followed by one of sqlite3; both write CSV to /dev/null.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
disks="${QUERY_BENCH_DISKS:-10000}"
runs="${QUERY_BENCH_RUNS:-5}"
profile="${QUERY_BENCH_PROFILE:-realistic}"
case "$profile" in
  realistic) generate=(--profile realistic); words=("arcade shooter" "update" "zzzz") ;;
  plain) generate=(--odd-names); words=("letter bob" "ñ" "zzzz") ;;
  *) echo "QUERY_BENCH_PROFILE is realistic or plain, not $profile" >&2; exit 2 ;;
esac
vornadb="$build/tools/vornadb/vornadb"
for tool in "$vornadb" "$build/tools/mkcatalog/mkcatalog" "$build/converters/durmconv" \
            "$build/tests/bench/sqlite_peer"; do
  [[ -x "$tool" ]] || { echo "missing $tool (build first; the peer needs SQLite)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed" >&2; exit 1; }
if [[ -n "${2:-}" ]]; then
  mkdir -p "$2"
  work="$(cd "$2" && pwd)"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

mkdir -p "$work/cat"
cd "$work/cat"
if [[ ! -f VRNCAT.DB ]]; then
  "$vornadb" create-catalog . > /dev/null
  "$build/tools/mkcatalog/mkcatalog" durmond big --disks "$disks" --files 50 "${generate[@]}" --force
  VORNA_DRIVE_V="$work/cat" "$build/converters/durmconv" big > /dev/null
  "$vornadb" export . --format csv > "$work/export.csv"
  rm -f "$work/peer.sqlite"
  "$build/tests/bench/sqlite_peer" "$work/export.csv" "$work/peer.sqlite" > /dev/null
fi
peer="$work/peer.sqlite"

# A disk in the middle of the catalog, and ten disks around it.
# Volume names as mkcatalog gives them: DURM and at least 3 digits.
digits=3
for (( n = disks; n >= 1000; n /= 10 )); do digits=$(( digits + 1 )); done
one="$(printf "DURM%0${digits}d" $(( disks / 2 )))"
ten="${one%?}?"
# The peer's location column starts with the volume without its padding.
lo="${one%?}"
hi="${lo%?}$(( ${lo: -1} + 1 ))"

# name | vornadb arguments (one per line after the first) | the peer's SQL
questions=(
  "text: ${words[0]}"
  "text: ${words[1]}"
  "text: ${words[2]} (no row)"
  "text: ${words[1]}, same attributes"
  "tree: one disk"
  "tree: 10 disks, one directory"
  "dupes: by name"
  "dupes: name+size, members"
)
ours=(
  "find --text '${words[0]}'"
  "find --text '${words[1]}'"
  "find --text '${words[2]}'"
  "find --text '${words[1]}' --same-attributes"
  "tree $one"
  "tree '$ten' --path /games"
  "dupes"
  "dupes --members --by name+size"
)
# The peer's columns are those of export's tables, numbered: files and
# members c0 name, c1 full_name, c2 location or archive, c3 directory or
# archive_type, c4 disk, c5 date, c6 type, c7 size; descriptions c0 name,
# c1 description, c3 type. Its values are texts, as the CSV gave them.
text_sql() {  # [same] WORD...: the words as LIKE terms; "same" joins on date and size too
  local where="" same=""
  if [[ "$1" == same ]]; then same=" AND f.c5 IS d.c2 AND f.c7 IS d.c4"; shift; fi
  for w in "$@"; do where+="${where:+ AND }c1 LIKE '%$w%'"; done
  echo "SELECT d.c0, d.c1, f.c2, f.c4, f.c3, f.c5, f.c6, f.c7
        FROM (SELECT DISTINCT c0, c3, c1${same:+, c2, c4} FROM descriptions WHERE $where) d
        LEFT JOIN files f ON f.c0 = d.c0 AND f.c6 IS d.c3$same"
}
copies="SELECT c1 AS name, c4 AS disk, c3 AS directory, NULL AS archive, c5 AS date,
               CAST(c7 AS INTEGER) AS size FROM files"
with_members="$copies UNION ALL SELECT c1, c4, NULL, c2, c5, CAST(c7 AS INTEGER) FROM members"
dupes_sql() {  # COPIES PARTITION
  echo "SELECT * FROM (SELECT name, COUNT(*) OVER w AS n,
          SUM(size) OVER w - MAX(size) OVER w AS extra, disk, directory, archive, date, size
        FROM ($1) WINDOW w AS (PARTITION BY $2))
        WHERE n > 1 ORDER BY extra DESC, upper(name), disk, directory, archive"
}
tree_sql() {  # LOW HIGH DIRECTORY-CONDITION
  echo "SELECT c4, c3, COUNT(*), SUM(CAST(c7 AS INTEGER)) FROM files
          WHERE c2 >= '$1' AND c2 < '$2' $3 GROUP BY c4, c3;
        SELECT c4, c3, c1, c5, c6, c7 FROM files
          WHERE c2 >= '$1' AND c2 < '$2' $3 ORDER BY c4, c3, c1;
        SELECT c4, c2, c1, c5, c6, c7 FROM members
          WHERE c4 IN (SELECT DISTINCT c4 FROM files WHERE c2 >= '$1' AND c2 < '$2' $3)
          ORDER BY c4, c2"
}
theirs=(
  "$(text_sql ${words[0]})"
  "$(text_sql ${words[1]})"
  "$(text_sql ${words[2]})"
  "$(text_sql same ${words[1]})"
  "$(tree_sql "$one\\" "$one]" "")"
  "$(tree_sql "$lo" "$hi" "AND (c3 = '\\GAMES' OR c3 LIKE '\\GAMES\\%')")"
  "$(dupes_sql "$copies" "upper(name)")"
  "$(dupes_sql "$with_members" "upper(name), size")"
)

timed() {  # OUT COMMAND...: appends "wall rss" to OUT
  local out="$1" start end
  shift
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/t" "$@" > /dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }') $(tail -1 "$work/t")" >> "$out"
}
median() { sort -n -k1 "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
largest() { sort -n -k2 "$1" | tail -1 | awk '{ print $2 }'; }

echo "catalog ($profile): $disks disks, $(sqlite3 "$peer" 'SELECT COUNT(*) FROM files') files," \
     "$(sqlite3 "$peer" 'SELECT COUNT(*) FROM members') members," \
     "$(sqlite3 "$peer" 'SELECT COUNT(*) FROM descriptions') descriptions"
printf '| %s | %s | %s | %s | %s | %s | %s |\n' question rows "vornadb s" "vornadb RSS KiB" \
  "sqlite3 s" "sqlite3 RSS KiB" ratio
printf '|---|---|---|---|---|---|---|\n'
for i in "${!questions[@]}"; do
  rm -f "$work/ours" "$work/theirs"
  args="${ours[$i]} --format csv"
  for (( r = 0; r < runs; ++r )); do
    timed "$work/ours" bash -c "exec '$vornadb' $args"
    timed "$work/theirs" sqlite3 -csv "$peer" "${theirs[$i]}"
  done
  rows=$( (bash -c "exec '$vornadb' $args" || true) | tail -n +2 | wc -l)
  w_ours="$(median "$work/ours")"
  w_theirs="$(median "$work/theirs")"
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "${questions[$i]}" "$rows" "$w_ours" \
    "$(largest "$work/ours")" "$w_theirs" "$(largest "$work/theirs")" \
    "$(awk -v a="$w_ours" -v b="$w_theirs" 'BEGIN { printf "%.2f", a / b }')"
done
