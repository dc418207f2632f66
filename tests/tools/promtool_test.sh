#!/bin/sh
# thermgate's /metrics as Prometheus' own checker reads it: promtool check
# metrics must find nothing to say, after the simulation has answered a
# read (so that the frame counters hold values and, with --metrics-values,
# the element's value is a series). Skipped
# (exit 77) where promtool is not installed (Debian's prometheus package).
#   promtool_test.sh THERMGATE THERMGATECTL
set -u
thermgate=$1
ctl=$2
if ! command -v promtool >/dev/null 2>&1; then
  echo "promtool not installed (Debian: prometheus): skipped"
  exit 77
fi
work=$(mktemp -d) || exit 1
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$thermgate" --port 0 --http-port 0 --metrics-values simulation >"$work/out" 2>&1 &
pid=$!
# Until the start-up line names the port, at most 60 s.
tries=0
until grep -q "^http established: " "$work/out"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "thermgate did not establish its HTTP server:"; cat "$work/out"; exit 1
  fi
  sleep 0.1
done
port=$(sed -n 's/^server established: .*:\([0-9]*\)$/\1/p' "$work/out")
http=$(sed -n 's/^http established: .*:\([0-9]*\)$/\1/p' "$work/out")
"$ctl" -s "127.0.0.1:$port" read 0x180 0x000C >/dev/null 2>&1 || true
python3 -c "import sys, urllib.request; sys.stdout.write(urllib.request.urlopen('http://127.0.0.1:' + sys.argv[1] + '/metrics', timeout=30).read().decode())" "$http" >"$work/metrics" || { echo "no metrics"; exit 1; }
grep -q '^thermgate_frames_received_total ' "$work/metrics" || { echo "not the metrics:"; cat "$work/metrics"; exit 1; }
grep -q '^thermgate_element_value{controller="0x180",element="AUSSENTEMP"} ' "$work/metrics" ||
  { echo "no series of the value read:"; cat "$work/metrics"; exit 1; }
if ! promtool check metrics <"$work/metrics" >"$work/check" 2>&1 || [ -s "$work/check" ]; then
  echo "promtool check metrics:"; cat "$work/check"; exit 1
fi
echo "promtool check metrics: clean"
