#!/usr/bin/env bash
# vornadb export --format csv beside sqlite3 -csv of the same tables, taken in
# turn in one session.
#
#   tests/bench/export_ratio.sh BUILD_DIR CATALOG_DIR PEER_SQLITE [ROUNDS]
#
# CATALOG_DIR holds a converted catalog (vorna.cfg and its databases);
# PEER_SQLITE is tests/bench/sqlite_peer's file made from that catalog's
# export. Each round runs ours, then the peer, both to /dev/null; printed are
# the medians of the wall times, their ratio and our peak RSS (GNU time).
set -euo pipefail
build="$(cd "$1" && pwd)"
catalog="$2"
peer="$3"
rounds="${4:-5}"
vornadb="$build/tools/vornadb/vornadb"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 0; i < rounds; ++i)); do
  (cd "$catalog" && seconds "$vornadb" export . --format csv) >> "$tmp/ours"
  seconds sqlite3 -csv "$peer" \
    "SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions" \
    >> "$tmp/peer"
done
(cd "$catalog" && /usr/bin/time -f '%M' -o "$tmp/rss" "$vornadb" export . --format csv > /dev/null)
ours=$(median < "$tmp/ours")
theirs=$(median < "$tmp/peer")
awk -v o="$ours" -v p="$theirs" -v r="$(cat "$tmp/rss")" \
  'BEGIN { printf "ours %.3f s  sqlite3 -csv %.3f s  ratio %.2fx  peak RSS %d KiB\n", o, p, o / p, r }'
