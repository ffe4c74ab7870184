#!/usr/bin/env bash
# vornadb export --format csv beside sqlite3 -csv of the same tables, taken in
# turn in one session, for one or more builds.
#
#   tests/bench/export_ratio.sh CATALOG_DIR PEER_SQLITE ROUNDS BUILD_DIR...
#
# CATALOG_DIR holds a converted catalog (vorna.cfg and its databases);
# PEER_SQLITE is tests/bench/sqlite_peer's file made from that catalog's
# export. Each round runs, for each build in turn, its export and then the
# peer, both to /dev/null. Printed per build: the medians of its wall times
# and of the peer's runs beside them, their ratio, and its peak RSS (GNU
# time).
set -euo pipefail
catalog="$(cd "$1" && pwd)"
peer="$2"
rounds="$3"
shift 3
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}
median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for ((i = 0; i < rounds; ++i)); do
  for ((b = 0; b < ${#builds[@]}; ++b)); do
    (cd "$catalog" && seconds "${builds[$b]}/tools/vornadb/vornadb" export . --format csv) \
      >> "$tmp/ours.$b"
    seconds sqlite3 -csv "$peer" \
      "SELECT * FROM disks; SELECT * FROM files; SELECT * FROM members; SELECT * FROM descriptions" \
      >> "$tmp/peer.$b"
  done
done
for ((b = 0; b < ${#builds[@]}; ++b)); do
  (cd "$catalog" && /usr/bin/time -f '%M' -o "$tmp/rss" \
    "${builds[$b]}/tools/vornadb/vornadb" export . --format csv > /dev/null)
  awk -v o="$(median < "$tmp/ours.$b")" -v p="$(median < "$tmp/peer.$b")" -v r="$(cat "$tmp/rss")" \
    -v name="${builds[$b]}" \
    'BEGIN { printf "%s: ours %.3f s  sqlite3 -csv %.3f s  ratio %.2fx  peak RSS %d KiB\n", name, o, p, o / p, r }'
done
