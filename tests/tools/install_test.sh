#!/bin/sh
# cmake --install of a build into a folder of the test's own (DESTDIR), under
# several prefixes: the one the build was configured with, one given to the
# install step, and the package's /usr. Each installed unit must start the
# programs where that installation put them, name documentation that is
# there, and hold no placeholder; /etc/default/thermgate and the settings'
# folder /etc/thermgate lie under /etc whatever the prefix.
#   install_test.sh BUILD_FOLDER CONFIGURED_PREFIX
set -u
build=$1
configured=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# One line per failure, also from the subshell of a pipe.
failures="$work/failures"
: >"$failures"

fail() {
  echo "FAIL [$case_name] $*"
  echo x >>"$failures"
}

failure_count() {
  wc -l <"$failures"
}

# check_unit ROOT PREFIX UNIT: every ExecStart and ExecStartPre line runs
# PREFIX/bin/<program of the unit>, which is installed and executable.
check_unit() {
  root=$1 prefix=$2 unit=$3
  file="$root$prefix/lib/systemd/system/$unit"
  program="$prefix/bin/${unit%.service}"
  if [ ! -f "$file" ]; then
    fail "$unit not installed under $prefix/lib/systemd/system"
    return
  fi
  if grep -n '@' "$file" | grep -Eq '@[A-Z_]+@'; then
    fail "$unit keeps a placeholder: $(grep -E '@[A-Z_]+@' "$file" | head -1)"
  fi
  lines=$(grep -E '^ExecStart(Pre)?=' "$file")
  if [ -z "$lines" ]; then
    fail "$unit has no ExecStart line"
  fi
  printf '%s\n' "$lines" | while IFS= read -r line; do
    path=${line#*=}
    path=${path%% *}
    if [ "$path" != "$program" ]; then
      fail "$unit: \"$line\" does not start $program"
    elif [ ! -x "$root$path" ]; then
      fail "$unit: $path is not installed"
    fi
  done
  # shellcheck disable=SC2013 # the addresses are words of the lines
  for doc in $(sed -n 's/^Documentation=//p' "$file"); do
    case $doc in
      file://*)
        [ -f "$root${doc#file://}" ] || fail "$unit: documentation ${doc#file://} is not installed"
        ;;
    esac
  done
}

# Each row: the case's name, then the --prefix given to cmake --install
# ("-" for none: the configured one), then the prefix the units must name.
for row in "configured - $configured" "install-prefix /opt/thermgate /opt/thermgate" "package /usr /usr"; do
  # shellcheck disable=SC2086 # one word per field
  set -- $row
  case_name=$1
  before=$(failure_count)
  root="$work/$case_name"
  if [ "$2" = "-" ]; then
    DESTDIR=$root cmake --install "$build" >"$work/$case_name.log" 2>&1
  else
    DESTDIR=$root cmake --install "$build" --prefix "$2" >"$work/$case_name.log" 2>&1
  fi
  install_status=$?
  if [ $install_status -ne 0 ]; then
    fail "cmake --install exited $install_status: $(tail -3 "$work/$case_name.log")"
    continue
  fi
  prefix=$3
  check_unit "$root" "$prefix" thermgate.service
  # The bridge and its unit exist only in a build with the MQTT libraries.
  if [ -e "$root$prefix/bin/thermgate-mqtt" ]; then
    check_unit "$root" "$prefix" thermgate-mqtt.service
  elif [ -e "$root$prefix/lib/systemd/system/thermgate-mqtt.service" ]; then
    fail "thermgate-mqtt.service installed without thermgate-mqtt"
  fi
  [ -f "$root/etc/default/thermgate" ] || fail "/etc/default/thermgate not installed"
  [ -d "$root/etc/thermgate" ] || fail "/etc/thermgate not created"
  if [ "$(failure_count)" -eq "$before" ]; then
    echo "ok   [$case_name] units under $prefix/lib/systemd/system start $prefix/bin/..."
  fi
done
if [ "$(failure_count)" -ne 0 ]; then
  echo "$(failure_count) failure(s)"
  exit 1
fi
