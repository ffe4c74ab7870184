#!/usr/bin/env bash
# kalmconv on the 500k realistic Kalmetrix sample with the default page
# budget and with VORNA_CACHE_BYTES=16M and 64M, for two builds side by side:
# the six runs of a round go in turn, REPEAT rounds (default 5), medians of
# wall time and the largest peak RSS. Shows whether a larger budget is ever
# slower, before and after a change to the page cache.
#
#   tests/bench/cache_budget_run.sh OLD_BUILD NEW_BUILD [FILES]
#
# FILES (default 500000) sets the sample's size (FILES / 80 disks). The
# sample comes from NEW_BUILD's mkcatalog; scratch files go to a temporary
# directory, removed at the end. Prints a Markdown table.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
files="${3:-500000}"
repeat="${REPEAT:-5}"
measure="$root/tests/bench/measure.py"
for b in "$old" "$new"; do
  for tool in converters/kalmconv tools/vornadb/vornadb; do
    [[ -x "$b/$tool" ]] || { echo "missing $b/$tool" >&2; exit 1; }
  done
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cat"
"$new/tools/mkcatalog/mkcatalog" kalmetrix "$work/sample" --profile realistic \
  --disks $(( files / 80 )) --files 77 --archives 3 --members 8 --force > /dev/null
cd "$work/cat"
export VORNA_DRIVE_V="$work/cat"

declare -A walls rsss
labels=()
for b in old new; do
  for budget in default 16M 64M; do labels+=("$b $budget"); done
done
for (( i = 0; i < repeat; i++ )); do
  for label in "${labels[@]}"; do
    read -r which budget <<< "$label"
    build="$old"
    [[ "$which" == new ]] && build="$new"
    rm -f "$work"/cat/VRN* "$work/cat/vorna.cfg"
    "$build/tools/vornadb/vornadb" create-catalog "$work/cat" > /dev/null
    env=()
    [[ "$budget" != default ]] && env=(VORNA_CACHE_BYTES="$budget")
    read -r w _ r _ st < <(env "${env[@]}" "$measure" "$work/last.out" \
      "$build/converters/kalmconv" "$work/sample" 2> /dev/null)
    [[ "$st" == 0 ]] || { echo "kalmconv ($label) exited with $st" >&2; exit 1; }
    walls[$label]+="$w "
    rsss[$label]+="$r "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -n 1; }
echo "| build | budget | wall s (median of $repeat) | against its default | peak RSS MiB |"
echo "|---|---|---|---|---|"
for label in "${labels[@]}"; do
  read -r which budget <<< "$label"
  w="$(median <<< "${walls[$label]}")"
  d="$(median <<< "${walls[$which default]}")"
  r="$(maximum <<< "${rsss[$label]}")"
  awk -v b="$which" -v g="$budget" -v w="$w" -v d="$d" -v r="$r" \
    'BEGIN { printf "| %s | %s | %.2f | %.2f× | %.1f |\n", b, g, w, w / d, r / 1024 }'
done
