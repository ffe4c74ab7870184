#!/usr/bin/env bash
# Runs vornadb export of two builds on the same catalogs with every option
# combination and compares standard output, standard error, the --output
# file and the exit code. Used to show that a change to the export leaves
# every byte it writes as it was.
#
#   tools/compare_export.sh OLD_BUILD_DIR NEW_BUILD_DIR [SCRATCH] [CATALOG_DIR...]
#
# Catalogs, made with the NEW build's tools (they are only read):
#   empty     a catalog as create-catalog makes it;
#   samples   the three sample formats converted into one catalog;
#   holes     the samples after remove-disk (free blocks in every database);
#   odd-N     copies of the samples whose data files had bytes replaced by
#             bytes that need care (0x80-0xFF, commas, quotes, blanks, line
#             breaks, control bytes, zero bytes that split fields);
#   damaged   truncated, emptied, garbled or missing data and index files;
# then any CATALOG_DIR given (say the 500k benchmark catalogs), with fewer
# combinations. Exits 0 when every run gave identical bytes, 1 otherwise
# (the differing runs are listed).
set -euo pipefail

old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
scratch="${3:-$(mktemp -d "${TMPDIR:-/tmp}/vorna-export-XXXXXX")}"
shift $(( $# > 3 ? 3 : $# ))
extra=("$@")
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
mk="$new/tools/mkcatalog/mkcatalog"
vdb="$new/tools/vornadb/vornadb"

make_samples() {  # dir
  rm -rf "$1"
  mkdir -p "$1"
  "$vdb" create-catalog "$1" >/dev/null
  (
    cd "$1"
    export VORNA_DRIVE_V="$1"
    "$mk" kalmetrix k1 --seed 11 --disks 40 --files 12 --force >/dev/null
    "$mk" durmond d1 --seed 12 --disks 30 --files 10 --force >/dev/null
    "$mk" telvanto t1 --seed 13 --disks 40 --files 10 --force >/dev/null
    "$new/converters/kalmconv" k1 >/dev/null 2>&1
    "$new/converters/durmconv" d1 >/dev/null 2>&1
    "$new/converters/telvconv" t1 >/dev/null 2>&1
    rm -f k1.db k11.db d1.sum d1.dta t1.QX7
  )
}

# Replaces bytes of the records of every data file (past the header) by
# bytes that need care, seeded; length words are left alone so that the
# records keep their places.
make_odd() {  # source dir, dest dir, seed
  rm -rf "$2"
  cp -r "$1" "$2"
  python3 - "$2" "$3" <<'PY'
import random, struct, sys, os
d, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
pool = [0x82, 0x80, 0x9F, 0xA0, 0xB0, 0xDB, 0xE1, 0xFF, ord(','), ord('"'), ord(' '),
        ord('\n'), ord('\r'), 0x01, 0x7F, ord('\\'), ord('\t'), 0x00]
for name in ("VRNDISK.DB", "VRNCAT.DB", "VRNMEMB.DB", "VRNDESC.DB"):
    p = os.path.join(d, name)
    b = bytearray(open(p, "rb").read())
    block = struct.unpack_from("<H", b, 0)[0]
    pos = 4 + block
    while pos + 2 <= len(b):
        n = struct.unpack_from("<h", b, pos)[0]
        size = abs(n)
        if n > 0 and pos + 2 + size <= len(b):
            for i in range(pos + 2, pos + 2 + size):
                if rng.random() < 0.04 and (b[i] != 0 or rng.random() < 0.2):
                    b[i] = rng.choice(pool if b[i] != 0 else pool[:-1])
        if size == 0:
            break
        pos += 2 + size
    open(p, "wb").write(bytes(b))
PY
}

damage() {  # source dir, dest dir, kind
  rm -rf "$2"
  cp -r "$1" "$2"
  case "$3" in
    cut-cat-db) truncate -s 9000 "$2/VRNCAT.DB" ;;
    cut-desc-db) truncate -s 5000 "$2/VRNDESC.DB" ;;
    empty-memb-db) : > "$2/VRNMEMB.DB" ;;
    cut-cat-idx) truncate -s 6144 "$2/VRNCAT.IDX" ;;
    garble-disk-idx) printf 'garbage garbage garbage garbage' |
        dd of="$2/VRNDISK.IDX" bs=1 seek=2100 conv=notrunc status=none ;;
    garble-cat-idx) head -c 4096 /dev/zero | tr '\0' '\377' |
        dd of="$2/VRNCAT.IDX" bs=1 seek=4096 conv=notrunc status=none ;;
    no-desc-idx) rm -f "$2/VRNDESC.IDX" ;;
    no-memb-db) rm -f "$2/VRNMEMB.DB" ;;
    bad-length) printf '\377\177' |
        dd of="$2/VRNCAT.DB" bs=1 seek=3000 conv=notrunc status=none ;;
  esac
}

failed=0
runs=0
# Runs vornadb with both builds in catalog $1 with the arguments $2...
# (find and stats print rows through the code export uses).
run_command_both() {
  local dir="$1"
  shift
  local side status
  for side in old new; do
    status=0
    (cd "$dir" && "${!side}/tools/vornadb/vornadb" "$@" >"$scratch/cmd-$side.stdout" \
        2>"$scratch/cmd-$side.stderr") || status=$?
    echo "$status" >>"$scratch/cmd-$side.stdout"
  done
  runs=$((runs + 1))
  if ! cmp -s "$scratch/cmd-old.stdout" "$scratch/cmd-new.stdout" ||
      ! cmp -s "$scratch/cmd-old.stderr" "$scratch/cmd-new.stderr"; then
    echo "DIFFERENT: $dir vornadb $*"
    failed=1
  fi
}

other_commands() {  # dir
  local format pattern
  for format in csv json table; do
    for pattern in '*' 'R*' '*.EXE' '?A*' '*,*'; do
      run_command_both "$1" find "$pattern" . --format "$format"
      run_command_both "$1" find "$pattern" . --format "$format" --in members --limit 5
    done
  done
  run_command_both "$1" stats .
  run_command_both "$1" stats . --format json
}

# Runs one export with both builds in catalog $1 with the options $2...
run_both() {
  local dir="$1"
  shift
  local side out
  for side in old new; do
    out="$scratch/out-$side"
    rm -f "$out".*
    local status=0
    (cd "$dir" && "${!side}/tools/vornadb/vornadb" export . "$@" --output "$out.file" \
        >"$out.stdout" 2>"$out.stderr") || status=$?
    echo "$status" >"$out.status"
    status=0
    (cd "$dir" && "${!side}/tools/vornadb/vornadb" export . "$@" \
        >"$out.stdout2" 2>"$out.stderr2") || status=$?
    echo "$status" >"$out.status2"
    [[ -e "$out.file" ]] || : >"$out.file"
  done
  runs=$((runs + 1))
  local part
  for part in stdout stderr status file stdout2 stderr2 status2; do
    if ! cmp -s "$scratch/out-old.$part" "$scratch/out-new.$part"; then
      echo "DIFFERENT ($part): $dir export $*"
      failed=1
      return
    fi
  done
}

all_options() {  # dir
  local format encoding raw table limit
  for format in csv json table CSV ""; do
    for encoding in "" cp437 latin1 raw; do
      for raw in "" --raw; do
        for table in "" disks files members descriptions; do
          for limit in "" 0 3; do
            local args=()
            [[ -n "$format" ]] && args+=(--format "$format")
            [[ -n "$encoding" ]] && args+=(--encoding "$encoding")
            [[ -n "$raw" ]] && args+=("$raw")
            [[ -n "$table" ]] && args+=(--table "$table")
            [[ -n "$limit" ]] && args+=(--limit "$limit")
            run_both "$1" "${args[@]}"
          done
        done
      done
    done
  done
}

some_options() {  # dir
  local format encoding raw
  for format in csv json table; do
    for encoding in cp437 latin1 raw; do
      for raw in "" --raw; do
        run_both "$1" --format "$format" --encoding "$encoding" $raw
      done
    done
  done
  run_both "$1" --format csv --table files --limit 1000
}

report() {  # name
  echo "$1: $runs runs, $([[ $failed == 0 ]] && echo "all identical" || echo "DIFFERENCES")"
}

empty="$scratch/empty"
rm -rf "$empty"
mkdir -p "$empty"
"$vdb" create-catalog "$empty" >/dev/null
all_options "$empty"
report empty

samples="$scratch/samples"
make_samples "$samples"
all_options "$samples"
other_commands "$samples"
report samples

holes="$scratch/holes"
rm -rf "$holes"
cp -r "$samples" "$holes"
(cd "$holes" && VORNA_DRIVE_V="$holes" "$vdb" remove-disk KALM003 KALM017 DURM002 \
    DURM020 TELV005 TELV031 . --descriptions >/dev/null)
all_options "$holes"
report holes

for seed in 1 2 3 4 5 6; do
  make_odd "$samples" "$scratch/odd-$seed" "$seed"
  all_options "$scratch/odd-$seed"
  other_commands "$scratch/odd-$seed"
  report "odd-$seed"
done

for kind in cut-cat-db cut-desc-db empty-memb-db cut-cat-idx garble-disk-idx garble-cat-idx \
    no-desc-idx no-memb-db bad-length; do
  damage "$samples" "$scratch/damaged-$kind" "$kind"
  some_options "$scratch/damaged-$kind"
  report "damaged-$kind"
done

for dir in "${extra[@]}"; do
  some_options "$(cd "$dir" && pwd)"
  report "$dir"
done
exit "$failed"
