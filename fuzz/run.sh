#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) of a fuzz build for a bounded
# time each, on a scratch corpus that starts from the seeds in fuzz/corpus.
#   fuzz/run.sh BUILD-DIR SECONDS [TARGET...]
# Fails (status 1) when any target reports a crash, a sanitizer report, a
# leak, a timeout (an input running over 10 seconds) or running out of
# memory; the input that did it is kept in BUILD-DIR/fuzz-findings/. The
# seeds in the repository are never changed. The fuzzer's random seed is
# FUZZ_SEED (default 1), so that a run explores the same inputs in the same
# order each time (as far as the time allows); FUZZ_SEED=0 picks one at
# random.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
# Every target the build made (fuzz_repair only where the repair exists).
if (( ${#targets[@]} == 0 )); then
  for f in "$build"/fuzz/fuzz_*; do
    [[ -x $f ]] || continue
    t=$(basename "$f")
    targets+=("${t#fuzz_}")
  done
fi

findings=$build/fuzz-findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
for t in "${targets[@]}"; do
  program=$build/fuzz/fuzz_$t
  if [[ ! -x $program ]]; then
    echo "fuzz_$t: not built" >&2
    failed=1
    continue
  fi
  mkdir -p "$work/$t"
  log=$work/$t.log
  # -close_fd_mask=3: the programs' own output is not wanted; the fuzzer's
  # and the sanitizers' reports still arrive.
  seeds=$root/fuzz/corpus/$t
  [[ -d $seeds ]] || seeds=$root/fuzz/corpus/check  # fuzz_repair: the databases
  "$program" "$work/$t" "$seeds" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=3 -print_final_stats=1 \
      -seed="${FUZZ_SEED:-1}" \
      -artifact_prefix="$findings/$t-" > "$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  if (( status != 0 )); then
    echo "fuzz_$t: FAILED (status $status) after ${runs:-?} runs" >&2
    grep -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | head -n 20 >&2
    failed=1
  else
    echo "fuzz_$t: ${runs:-?} runs, ${edges:-?} edges, no findings"
  fi
done
exit $failed
