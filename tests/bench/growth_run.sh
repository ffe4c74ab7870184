#!/usr/bin/env bash
# Time per record from a smaller to a larger realistic catalog, each
# converter beside the SQLite converter peer, with the four runs of a round
# taken in turn: converter on the small sample, peer on the small sample,
# converter on the large one, peer on the large one. Each round gives one
# growth figure per program (time per record on the large sample over time
# per record on the small one), so a machine that gets slower or faster
# during the run moves both sizes of a round alike; the medians of the
# rounds are printed.
#
#   tests/bench/growth_run.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES]
#
# Defaults: build, 500000 and 2000000 files; REPEAT rounds (default 5);
# FORMATS (default "kalmetrix durmond telvanto"). The samples are those of
# tests/bench/realistic_run.sh (mkcatalog --profile realistic, 80 files a
# disk). Prints a Markdown table; the times of every round go to standard
# error.
set -euo pipefail
[[ -n "${GROWTH_TRACE:-}" ]] && set -x

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
small="${2:-500000}"
large="${3:-2000000}"
repeat="${REPEAT:-5}"
formats=(${FORMATS:-kalmetrix durmond telvanto})
vornadb="$build/tools/vornadb/vornadb"
mkcatalog="$build/tools/mkcatalog/mkcatalog"
peer="$build/tests/bench/sqlite_converter_peer"
ops="$root/tests/bench/peer_ops.py"
for tool in "$vornadb" "$mkcatalog" "$peer"; do
  [[ -x "$tool" ]] || { echo "missing $tool (build first; the peer needs SQLite)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export VORNA_DRIVE_V="$work/cat"

fresh_catalog() {
  rm -rf "$work/cat"
  mkdir -p "$work/cat"
  "$vornadb" create-catalog "$work/cat" > /dev/null
}
seconds() {  # COMMAND...: wall seconds of one run, its output thrown away
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| converter | rounds | converter growth | SQLite peer growth | met (converter ≤ peer) |"
echo "|---|---|---|---|---|"
for format in "${formats[@]}"; do
  case "$format" in
    kalmetrix) program=kalmconv ;;
    durmond) program=durmconv ;;
    telvanto) program=telvconv ;;
    *) echo "unknown format $format" >&2; exit 1 ;;
  esac
  declare -A records=()
  for files in "$small" "$large"; do
    base="$work/s$files"
    "$mkcatalog" "$format" "$base" --profile realistic --disks $(( files / 80 )) --files 77 \
      --archives 3 --members 8 --list "$work/s$files.list" --force > /dev/null
    fresh_catalog
    (cd "$work/cat" && "$build/converters/$program" "$base" > /dev/null 2>&1)
    (cd "$work/cat" && "$ops" "$format" . "$work/s$files.list" "$work/s$files.ops")
    rm -f "$work/peer.sqlite"*
    records[$files]="$("$peer" "$work/s$files.ops" "$work/peer.sqlite" | awk '{ print $1 }')"
  done
  conv_growth="" peer_growth=""
  for (( i = 0; i < repeat; i++ )); do
    declare -A t=()
    for files in "$small" "$large"; do
      fresh_catalog
      t[conv$files]="$(cd "$work/cat" && seconds "$build/converters/$program" "$work/s$files")"
      rm -f "$work/peer.sqlite"*
      t[peer$files]="$(seconds "$peer" "$work/s$files.ops" "$work/peer.sqlite")"
    done
    growth() { awk -v a="$1" -v b="$2" -v ra="${records[$small]}" -v rb="${records[$large]}" \
      'BEGIN { printf "%.4f", (b / rb) / (a / ra) }'; }
    cg="$(growth "${t[conv$small]}" "${t[conv$large]}")"
    pg="$(growth "${t[peer$small]}" "${t[peer$large]}")"
    echo "$program round $((i + 1)): $program ${t[conv$small]} s / ${t[conv$large]} s, peer ${t[peer$small]} s / ${t[peer$large]} s; growth $cg / $pg" >&2
    conv_growth+="$cg " peer_growth+="$pg "
  done
  cm="$(median <<< "$conv_growth")" pm="$(median <<< "$peer_growth")"
  met=no
  awk -v c="$cm" -v p="$pm" 'BEGIN { exit !(c <= p) }' && met=yes
  printf '| %s | %s | ×%.2f | ×%.2f | %s |\n' "$program" "$repeat" "$cm" "$pm" "$met"
  rm -f "$work"/s*
done
