#!/bin/sh
# Checks a service unit with systemd-analyze: verify, on a copy whose
# ExecStart lines run the program given (the built one, as the package
# installs it under /usr/bin), then the rating of its sandbox, which must
# stay at or below 2.0 (rated OK or better). Exit 77 (a skip for ctest) without
# systemd-analyze.
#   tools/verify-unit.sh UNIT PROGRAM
set -u
unit=$1
program=$2
name=$(basename "$program")
# Exposure in tenths: systemd-analyze security --threshold counts them so.
threshold=20
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze is not installed (Debian: systemd)"
  exit 77
fi
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
copy="$folder/$(basename "$unit")"
# Every ExecStart and ExecStartPre that runs /usr/bin/NAME runs PROGRAM.
sed -E "s|^(ExecStart(Pre)?=[-@:+!]*)/usr/bin/$name( \|$)|\1$program\3|" "$unit" >"$copy"
if ! grep -Eq "^ExecStart=$program( |$)" "$copy"; then
  echo "$unit has no ExecStart=/usr/bin/$name line"
  exit 1
fi
if grep -Eq "^ExecStart(Pre)?=[-@:+!]*/usr/bin/" "$copy"; then
  echo "$unit runs another program than /usr/bin/$name"
  exit 1
fi
# Any complaint about the unit fails the check, a non-zero status too.
output=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$copy" 2>&1)
status=$?
[ -z "$output" ] || printf '%s\n' "$output"
if [ $status -ne 0 ]; then
  exit 1
fi
if printf '%s\n' "$output" | grep -q "$(basename "$unit")"; then
  echo "systemd-analyze has remarks on the unit"
  exit 1
fi
echo "$(basename "$unit"): verified"
# The rating, with each setting that costs exposure; a non-zero status
# when the overall exposure is above the threshold.
rating=$(systemd-analyze security --offline=true --threshold=$threshold --no-pager "$copy" 2>&1)
status=$?
printf '%s\n' "$rating" | grep -v '^✓'
if [ $status -ne 0 ]; then
  echo "$(basename "$unit"): the sandbox is rated above $threshold tenths of exposure"
  exit 1
fi
echo "$(basename "$unit"): sandbox rated at most $threshold tenths of exposure"
