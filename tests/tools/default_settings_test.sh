#!/bin/sh
# The service's settings file as systemd reads it (EnvironmentFile=): a
# comment counts only on a line of its own, and text after a quoted value
# becomes part of the value. So every setting, and every commented example
# the reader is told to uncomment, must be NAME="VALUE" and nothing more, of
# a name the unit passes to thermgate.
#   default_settings_test.sh SETTINGS_FILE UNIT
set -u
settings=$1
unit=$2
failures=0
# shellcheck disable=SC2016 # the unit's own $NAME texts
names=$(grep -o '\$THERMGATE_[A-Z_]*' "$unit" | tr -d '$' | sort -u)
if [ -z "$names" ]; then
  echo "FAIL $unit passes no THERMGATE_ variable"
  exit 1
fi
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
  line_number=$((line_number + 1))
  # A setting, or an example of one behind a single "#".
  assignment=${line#\#}
  case $assignment in
    [A-Z]*=*) ;;
    *) continue ;;
  esac
  name=${assignment%%=*}
  if ! printf '%s\n' "$names" | grep -qx "$name"; then
    echo "FAIL $settings:$line_number: $name is not passed by $(basename "$unit")"
    failures=$((failures + 1))
  fi
  if ! printf '%s\n' "$assignment" | grep -Eq '^[A-Z_]+="[^"]*"$'; then
    echo "FAIL $settings:$line_number: not NAME=\"VALUE\" alone: $line"
    failures=$((failures + 1))
  fi
done <"$settings"
# The two the unit needs are set (not only shown as examples).
for name in $names; do
  grep -q "^$name=" "$settings" || { echo "FAIL $settings does not set $name"; failures=$((failures + 1)); }
done
if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "ok   $settings: every setting and example is one quoted value"
