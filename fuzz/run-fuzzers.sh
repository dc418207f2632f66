#!/bin/sh
# Runs every fuzz target for a bounded time, as many at once as there are jobs.
#   fuzz/run-fuzzers.sh <fuzz build dir> <seconds per target> <jobs> [target ...]
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and keeps
# what it learns in <fuzz build dir>/corpus/<target>/ (the seeds in the repo
# stay untouched). A crash, sanitizer report or broken property stops that
# target and leaves the input as <fuzz build dir>/findings/<target>-crash-*
# (replay: <fuzz build dir>/fuzz/<target> <that file>); the script fails
# after all targets have run.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--one" ]; then
  build=$2 seconds=$3 t=$4
  mkdir -p "$build/corpus/$t"
  log="$build/findings/$t.log"
  if [ ! -d "$here/corpus/$t" ]; then
    echo "!! $t: no seed corpus in $here/corpus/$t"
    exit 1
  fi
  if "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
       "$build/corpus/$t" "$here/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "ok $t: $runs runs in ${seconds}s, corpus $(ls "$build/corpus/$t" | wc -l) inputs"
  else
    echo "!! $t failed (log $log):"
    grep -E 'ERROR|property broken|runtime error|SUMMARY|Test unit written' "$log" | head -20
    exit 1
  fi
  exit 0
fi

build=$1 seconds=$2 jobs=$3
shift 3
targets=${*:-$(cd "$build/fuzz" 2>/dev/null && ls fuzz_*)}
[ -n "$targets" ] || { echo "no fuzz targets in $build/fuzz"; exit 1; }
mkdir -p "$build/findings"
if printf '%s\n' $targets | xargs -P "$jobs" -I{} sh "$here/run-fuzzers.sh" --one "$build" "$seconds" {}; then
  echo "all fuzz targets passed"
else
  echo "fuzz run failed: see the findings above"
  exit 1
fi
