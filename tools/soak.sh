#!/bin/sh
# Runs the whole test suite again and again while a busy process holds one
# core, to bring out tests that pass or fail with the scheduling.
#   soak.sh <build dir> <rounds>
# Each round is `ctest -j2` over every test. The first round that fails stops
# the soak and prints the failing tests with their output. A summary line per
# round tells how long it took.
set -u
build=$1
rounds=$2

case $rounds in
  ''|*[!0-9]*) echo "soak: SOAK_ROUNDS must be a number, not \"$rounds\""; exit 2 ;;
esac
[ -f "$build/CTestTestfile.cmake" ] || { echo "soak: no tests in $build (build them first)"; exit 2; }

# The busy process: one core's worth of work that never ends by itself.
sh -c 'while :; do :; done' &
busy=$!
trap 'kill $busy 2>/dev/null' EXIT INT TERM

log=$build/soak-round.log
round=1
started=$(date +%s)
while [ "$round" -le "$rounds" ]; do
  t=$(date +%s)
  if (cd "$build" && ctest -j2 --output-on-failure --stop-on-failure >"soak-round.log" 2>&1); then
    echo "soak: round $round of $rounds passed in $(( $(date +%s) - t )) s ($(sed -n 's/.*tests passed, \(.*\)/\1/p' "$log" | head -1))"
  else
    echo "soak: round $round of $rounds FAILED after $(( $(date +%s) - t )) s"
    # ctest's own report: the failing test's output and the list at the end.
    sed -n '/^The following tests FAILED/,$p' "$log"
    echo "--- output of the failing test(s):"
    awk '/\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|Subprocess aborted|Child aborted/ {show=1} show' "$log" | head -400
    echo "soak: full log in $log"
    exit 1
  fi
  round=$((round + 1))
done
echo "soak: $rounds rounds passed in $(( $(date +%s) - started )) s"
