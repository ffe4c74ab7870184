#!/usr/bin/env bash
# Runs the same conversions with two builds and compares every byte they
# write: the databases, standard output and the exit codes. Used to show that
# a change to the engine or the converters leaves the files of sound runs as
# they were.
#
#   tools/compare_builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [SCRATCH]
#
# Scenarios, each from the same starting catalog for both builds:
#   fresh     the three sample catalogs converted into an empty catalog;
#   filled    a second round of catalogs into the filled catalog;
#   holes     conversions into a catalog whose data files hold free blocks
#             (disks removed with the NEW build's vornadb remove-disk);
#   sizes-N   for each N in COMPARE_SIZES (disks of 50 files; default
#             "20 200 2000"), catalogs of each format converted in turn into
#             one fresh catalog, then the first once more (which adds
#             nothing); here the output and exit code of `vornadb check` and
#             `vornadb export --format csv` of each build are compared too.
#   failing   runs that end early: a truncated Kalmetrix catalog, a Durmond
#             file list cut inside a record, a Telvanto catalog whose
#             description offsets lie past its end, a catalog converted a
#             second time, and a catalog without its member database.
# Standard error is compared too, with the scratch directory's name replaced
# by "SCRATCH" and each scenario's catalog directory by "CATALOG". The new
# build's checker must find every resulting catalog of a sound scenario
# sound. Exits 0 when every scenario gives identical bytes, 1 otherwise (the
# differing files are listed).
set -euo pipefail

old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
scratch="${3:-$(mktemp -d "${TMPDIR:-/tmp}/vorna-compare-XXXXXX")}"
mkdir -p "$scratch"
mk="$new/tools/mkcatalog/mkcatalog"
vdb="$new/tools/vornadb/vornadb"

"$mk" kalmetrix "$scratch/k1" --seed 11 --disks 40 --files 12 --force >/dev/null
"$mk" durmond "$scratch/d1" --seed 12 --disks 30 --files 10 --force >/dev/null
"$mk" telvanto "$scratch/t1" --seed 13 --disks 40 --files 10 --force >/dev/null
"$mk" kalmetrix "$scratch/k2" --seed 21 --disks 40 --files 9 --prefix KTWO --force >/dev/null
"$mk" durmond "$scratch/d2" --seed 22 --disks 20 --files 8 --prefix DTWO --force >/dev/null
"$mk" telvanto "$scratch/t2" --seed 23 --disks 30 --files 7 --prefix TTWO --force >/dev/null

# Standard error with the names that differ between the two sides replaced,
# and the time a run took (the end of the converters' summary line) left out.
shown_stderr() {  # catalog dir
  local dir="$1"
  sed -e "s|$dir|CATALOG|g" -e "s|$scratch|SCRATCH|g" -e 's/; [0-9][0-9]*\.[0-9][0-9] s$/; TIME/'
}

# Runs the three converters of one round with build $1 in catalog dir $2.
round() {
  local build="$1" dir="$2" k="$3" d="$4" t="$5"
  (
    cd "$dir"
    export VORNA_DRIVE_V="$dir"
    for step in "kalmconv $k" "durmconv $d" "telvconv $t"; do
      set -- $step
      local status=0
      "$build/converters/$1" "$scratch/$2" >>"$dir/stdout.txt" 2>"$dir/stderr.raw" || status=$?
      echo "$1 exit $status" >>"$dir/stdout.txt"
      shown_stderr "$dir" < "$dir/stderr.raw" >>"$dir/stderr.txt"
      rm -f "$dir/stderr.raw"
    done
  )
}

start() {  # a fresh catalog in $1
  rm -rf "$1"
  mkdir -p "$1"
  "$vdb" create-catalog "$1" >/dev/null
}

failed=0
compare() {  # scenario name [unchecked]
  local a="$scratch/$1-old" b="$scratch/$1-new"
  local diff_files=()
  for f in "$a"/*; do
    local name
    name="$(basename "$f")"
    if ! cmp -s "$f" "$b/$name"; then diff_files+=("$name"); fi
  done
  if (( ${#diff_files[@]} > 0 )); then
    echo "$1: DIFFERENT: ${diff_files[*]}"
    failed=1
  else
    echo "$1: identical ($(ls "$a" | wc -l) files)"
  fi
  if [[ -z "${2:-}" ]] && ! (cd "$b" && VORNA_DRIVE_V="$b" "$vdb" check . >/dev/null 2>&1); then
    echo "$1: the new build's catalog does not pass the checker"
    failed=1
  fi
}

# fresh
for side in old new; do
  start "$scratch/fresh-$side"
  round "${!side}" "$scratch/fresh-$side" k1 d1 t1
done
compare fresh

# filled: the fresh result of the new build, then a second round
for side in old new; do
  rm -rf "$scratch/filled-$side"
  cp -r "$scratch/fresh-new" "$scratch/filled-$side"
  rm -f "$scratch/filled-$side/stdout.txt"
  round "${!side}" "$scratch/filled-$side" k2 d2 t2
done
compare filled

# holes: disks removed from the filled catalog, leaving free blocks
base="$scratch/holes-base"
rm -rf "$base"
cp -r "$scratch/fresh-new" "$base"
rm -f "$base/stdout.txt"
volumes=$(cd "$base" && VORNA_DRIVE_V="$base" "$vdb" export . --format csv --table disks 2>/dev/null |
  awk -F, 'NR > 1 && NR % 3 == 0 { gsub(/"/, "", $2); gsub(/^ +| +$/, "", $2); print $2 }' | head -30)
if [[ -n "$volumes" ]]; then
  # shellcheck disable=SC2086
  (cd "$base" && VORNA_DRIVE_V="$base" "$vdb" remove-disk $volumes . --descriptions >/dev/null)
fi
for side in old new; do
  rm -rf "$scratch/holes-$side"
  cp -r "$base" "$scratch/holes-$side"
  round "${!side}" "$scratch/holes-$side" k2 d2 t2
done
compare holes

# sizes: larger catalogs, and the tools' output on them
for disks in ${COMPARE_SIZES:-20 200 2000}; do
  for fmt in kalmetrix:big-k durmond:big-d telvanto:big-t; do
    "$mk" "${fmt%%:*}" "$scratch/${fmt#*:}" --seed "$disks" --disks "$disks" --files 50 \
      --force >/dev/null
  done
  for side in old new; do
    dir="$scratch/sizes-$disks-$side"
    build="${!side}"
    start "$dir"
    round "$build" "$dir" big-k big-d big-t
    (
      cd "$dir"
      export VORNA_DRIVE_V="$dir"
      status=0
      "$build/converters/kalmconv" "$scratch/big-k" >>stdout.txt 2>stderr.raw || status=$?
      echo "kalmconv again exit $status" >>stdout.txt
      shown_stderr "$dir" < stderr.raw >>stderr.txt
      rm -f stderr.raw
      status=0
      "$build/tools/vornadb/vornadb" check . >check.txt 2>check.err || status=$?
      echo "check exit $status" >>check.txt
      status=0
      "$build/tools/vornadb/vornadb" export . --format csv >export.txt 2>export.err || status=$?
      echo "export exit $status" >>export.txt
    )
  done
  compare "sizes-$disks"
done

# failing: conversions that stop part way, each into a copy of the fresh
# result of the new build
head -c 20000 "$scratch/k2.db" > "$scratch/kcut.db"
cp "$scratch/k21.db" "$scratch/kcut1.db"
cp "$scratch/d2.sum" "$scratch/dcut.sum"
head -c 3000 "$scratch/d2.dta" > "$scratch/dcut.dta"
head -c 4000 "$scratch/t2.QX7" > "$scratch/tcut.QX7"
for side in old new; do
  dir="$scratch/failing-$side"
  rm -rf "$dir"
  cp -r "$scratch/fresh-new" "$dir"
  rm -f "$dir/stdout.txt" "$dir/stderr.txt"
  round "${!side}" "$dir" kcut dcut tcut
  round "${!side}" "$dir" k1 d1 t1
  rm -f "$dir/VRNMEMB.DB"
  round "${!side}" "$dir" k2 d2 t2
done
compare failing unchecked

echo "scratch: $scratch"
exit "$failed"
