#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/<target>/ from the programs of a
# normal build: foreign catalogs from mkcatalog, Vorna catalogs from
# vornadb create-catalog filled by the three converters.
#   fuzz/make_corpus.sh [BUILD-DIR]      (default: build)
# Existing seeds are replaced. Inputs of two files are written as the
# harness splits them: the first file's length (16 bits, little-endian),
# the first file, the second file.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkcatalog=$build/tools/mkcatalog/mkcatalog
vornadb=$build/tools/vornadb/vornadb

# two_parts FIRST SECOND OUT
two_parts() {
  local n
  n=$(stat -c %s "$1")
  if (( n > 65535 )); then echo "$1 is too large for a seed" >&2; exit 1; fi
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))" > "$3"
  cat "$1" "$2" >> "$3"
}

for t in kalmetrix durmond telvanto config db check ops; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done

# Foreign catalogs: the default sample and two other shapes.
i=0
for shape in "" "--seed 7 --disks 2 --files 3 --archives 2 --members 2 --described 100" \
             "--seed 3 --disks 1 --files 1 --archives 0 --described 0"; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  "$mkcatalog" kalmetrix "$work/k$i" $shape
  cp "$work/k$i.db" "$corpus/kalmetrix/sample$i"
  # shellcheck disable=SC2086
  "$mkcatalog" durmond "$work/d$i" $shape
  two_parts "$work/d$i.sum" "$work/d$i.dta" "$corpus/durmond/sample$i"
  # shellcheck disable=SC2086
  "$mkcatalog" telvanto "$work/t$i" $shape
  cp "$work/t$i.QX7" "$corpus/telvanto/sample$i"
done

# A Vorna catalog holding the three samples, and an empty one.
"$vornadb" create-catalog "$work/empty" > /dev/null
"$vornadb" create-catalog "$work/full" > /dev/null
cp "$work/empty/vorna.cfg" "$corpus/config/created"
# The converters take the catalog by a name without a dot (durmconv insists).
cp "$work"/k1.db "$work"/k11.db "$work"/d1.sum "$work"/d1.dta "$work"/t1.QX7 "$work/full"
(cd "$work/full" &&
  "$build/converters/kalmconv" k1 > /dev/null &&
  "$build/converters/durmconv" d1 > /dev/null &&
  "$build/converters/telvconv" t1 > /dev/null)
for kind in empty full; do
  for db in VRNDESC VRNCAT VRNDISK VRNMEMB; do
    two_parts "$work/$kind/$db.DB" "$work/$kind/$db.IDX" "$corpus/db/$kind-$db"
    cp "$corpus/db/$kind-$db" "$corpus/check/$kind-$db"
  done
done

# Operations on the filled index files and on an empty one of 512-byte pages;
# the operation bytes come from a fixed generator.
"$vornadb" create "$work/small" --fields NAME,SIZE --index byname:NAME --page-size 512 > /dev/null
ops() { awk -v seed="$1" 'BEGIN { srand(seed); for (i = 0; i < 600; ++i) printf "%c", int(rand() * 256) }' LC_ALL=C; }
i=0
for idx in "$work/full/VRNCAT.IDX" "$work/full/VRNDISK.IDX" "$work/SMALL.IDX"; do
  i=$((i + 1))
  ops "$i" > "$work/ops$i"
  two_parts "$idx" "$work/ops$i" "$corpus/ops/seed$i"
done

du -sh "$corpus"
