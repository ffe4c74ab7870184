#!/usr/bin/env bash
# Two builds, the same conversions, the same bytes: converts the same
# generated catalogs with the programs of build A and of build B (each into
# a fresh catalog made by its own vornadb), then compares every .DB and .IDX
# file byte for byte, and the output lines and exit codes of every run.
#
#   tests/bench/same_bytes.sh BUILD_A BUILD_B [DISKS...]
#
# A build is a build directory, or a directory holding the five programs
# (kalmconv durmconv telvconv vornadb mkcatalog). DISKS are catalog sizes
# (50 files a disk; default 20 200 2000 10000). For each size all three
# converters run in turn into one catalog, then kalmconv once more (which
# adds nothing), then `vornadb check` and `vornadb export --format csv`.
# Standard output and exit codes are compared; standard error is not, as its
# diagnostics name the scratch directory, which differs.
# Exit status 0 when everything is the same.
set -euo pipefail

(( $# >= 2 )) || { sed -n '2,14p' "$0"; exit 2; }
a="$(cd "$1" && pwd)"
b="$(cd "$2" && pwd)"
shift 2
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(20 200 2000 10000)

program() {  # BUILD NAME
  local p
  for p in "$1/converters/$2" "$1/tools/vornadb/$2" "$1/tools/mkcatalog/$2" "$1/$2"; do
    [[ -x "$p" ]] && { echo "$p"; return; }
  done
  echo "no $2 in $1" >&2
  exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mk="$(program "$a" mkcatalog)"
status=0
for disks in "${sizes[@]}"; do
  for side in a b; do
    build="${!side}"
    dir="$work/$side-$disks"
    mkdir -p "$dir"
    "$(program "$build" vornadb)" create-catalog "$dir" > /dev/null
    "$mk" kalmetrix "$dir/oldkalm" --seed 21 --disks "$disks" --files 50 > /dev/null
    "$mk" durmond "$dir/olddurm" --seed 22 --disks "$disks" --files 50 > /dev/null
    "$mk" telvanto "$dir/oldtelv" --seed 23 --disks "$disks" --files 50 > /dev/null
    (
      cd "$dir"
      export VORNA_DRIVE_V="$dir"
      n=0
      for run in "kalmconv oldkalm" "durmconv olddurm" "telvconv oldtelv" "kalmconv oldkalm"; do
        set -- $run
        n=$(( n + 1 ))
        rc=0
        "$(program "$build" "$1")" "$2" > "run$n-$1.out" 2> "run$n-$1.err" || rc=$?
        echo "exit $rc" >> "run$n-$1.out"
      done
      "$(program "$build" vornadb)" check . > check.out 2> check.err || echo "exit $?" >> check.out
      "$(program "$build" vornadb)" export . --format csv > export.out 2> export.err || true
    )
  done
  for f in "$work/a-$disks"/*.DB "$work/a-$disks"/*.IDX "$work/a-$disks"/*.out; do
    name="$(basename "$f")"
    if cmp -s "$f" "$work/b-$disks/$name"; then
      echo "same       $disks disks  $name ($(stat -c %s "$f") bytes)"
    else
      echo "DIFFERENT  $disks disks  $name"
      status=1
    fi
  done
done
exit $status
