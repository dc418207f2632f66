#!/bin/sh
# Checks the service unit with systemd-analyze verify, on a copy whose
# ExecStart runs the program given (the built one, as the package installs
# it under /usr/bin). Exit 77 (a skip for ctest) without systemd-analyze.
#   tools/verify-unit.sh UNIT PROGRAM
set -u
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "skipped: systemd-analyze is not installed (Debian: systemd)"
  exit 77
fi
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
copy="$folder/$(basename "$unit")"
sed "s|^ExecStart=/usr/bin/thermgate |ExecStart=$program |" "$unit" >"$copy"
if ! grep -q "^ExecStart=$program " "$copy"; then
  echo "$unit has no ExecStart=/usr/bin/thermgate line"
  exit 1
fi
# Any complaint about the unit fails the check, a non-zero status too.
output=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$copy" 2>&1)
status=$?
printf '%s\n' "$output"
if [ $status -ne 0 ]; then
  exit 1
fi
if printf '%s\n' "$output" | grep -q "$(basename "$unit")"; then
  echo "systemd-analyze has remarks on the unit"
  exit 1
fi
echo "$(basename "$unit"): verified"
