#!/usr/bin/env bash
# One-command demonstration: builds everything, makes a scratch Vorna catalog,
# writes a sample catalog of each foreign kind, converts all three into the
# Vorna catalog, checks the databases and shows what was added. The scratch
# directory is left in place for a closer look.
#
#   tools/demo.sh            (build directory: build/, or $VORNA_BUILD_DIR)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORNA_BUILD_DIR:-$root/build}"

echo "== Building everything in $build"
if ! log="$(cmake -S "$root" -B "$build" 2>&1 && cmake --build "$build" -j4 2>&1)"; then
  echo "$log" >&2
  echo "the build failed" >&2
  exit 1
fi

bin_kalmconv="$build/converters/kalmconv"
bin_durmconv="$build/converters/durmconv"
bin_telvconv="$build/converters/telvconv"
bin_vornadb="$build/tools/vornadb/vornadb"
bin_mkcatalog="$build/tools/mkcatalog/mkcatalog"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vorna-demo-XXXXXX")"
echo
echo "== Scratch directory: $scratch"
"$bin_vornadb" create-catalog "$scratch"

echo
echo "== Writing sample catalogs"
"$bin_mkcatalog" kalmetrix "$scratch/oldkalm" --seed 1 --disks 3 --files 5
"$bin_mkcatalog" durmond "$scratch/olddurm" --seed 2 --disks 2 --files 6
"$bin_mkcatalog" telvanto "$scratch/oldtelv" --seed 3 --disks 2 --files 4
(cd "$scratch" && ls old*)

# The converters read vorna.cfg in the current directory. Mapping the scratch
# directory to drive V keeps every DOS path short, however deep the host
# directory lies.
cd "$scratch"
export VORNA_DRIVE_V="$scratch"

failed=0
run() {
  echo
  echo "== $*"
  local status=0
  "$@" || status=$?
  echo "-- exit status $status"
  if (( status != 0 )); then failed=1; fi
}
run "$bin_kalmconv" oldkalm
run "$bin_durmconv" olddurm
run "$bin_telvconv" oldtelv
run "$bin_vornadb" check .

echo
echo "== What was added"
"$bin_vornadb" export . --format table --table disks
echo
"$bin_vornadb" export . --format table --table files --limit 10
echo
"$bin_vornadb" export . --format table --table members --limit 4
echo
"$bin_vornadb" export . --format table --table descriptions --limit 4

echo
echo "== The catalog stays in $scratch. To look closer:"
echo "   $bin_vornadb dump $scratch/VRNDISK"
echo "   $bin_vornadb export $scratch --format json"
echo "   (cd $scratch && VORNA_DRIVE_V=$scratch $bin_telvconv oldtelv)   # a re-run adds nothing"
if (( failed != 0 )); then
  echo "== Something failed (see above)" >&2
  exit 1
fi
