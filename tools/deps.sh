#!/bin/sh
# Installs the Debian packages a make target needs and lacks.
#   deps.sh run    what thermgate alone needs (make run)
#   deps.sh deb    the whole package: its four programs and manual pages (make deb)
#   deps.sh test   everything: programs, tests, benchmarks (make test, the default)
#   deps.sh ci     everything CI runs: test and deb, plus clang-14 (the fuzz
#                  targets, with its runtime, and the lock checks),
#                  clang-format-14, ccache, lintian, systemd-analyze and promtool
# A machine that has everything gets nothing installed and is asked nothing.
# Otherwise the missing packages are installed with apt-get, as root directly
# or through sudo, after an apt-get update when the package lists are missing
# or older than a day. Without root and without sudo it stops and prints the
# command to run.
mode=${1:-test}
# The tests run the script against a made-up machine: its files below
# DEPS_ROOT and its package lists in DEPS_APT_LISTS.
root=${DEPS_ROOT:-}
lists=${DEPS_APT_LISTS:-/var/lib/apt/lists}
missing=""
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { [ -e "$root$1" ] || missing="$missing $2"; }
need_pkg() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q ' installed$' || missing="$missing $1"; }
case $mode in
  run|deb|test|ci) ;;
  *) echo "usage: deps.sh [run|deb|test|ci]"; exit 2 ;;
esac
need_cmd cmake cmake
need_cmd g++ g++
need_cmd make make
need_file /usr/include/CLI/CLI.hpp libcli11-dev
if [ "$mode" != run ]; then
  need_file /usr/include/nlohmann/json.hpp nlohmann-json3-dev
fi
if [ "$mode" = test ] || [ "$mode" = ci ]; then
  need_file /usr/include/gtest/gtest.h libgtest-dev
  need_file /usr/include/gmock/gmock.h libgmock-dev
  need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
  # thermgate-mqtt and its tests: the client library, TOML, and the broker the tests start
  need_file /usr/include/mosquitto.h libmosquitto-dev
  need_file /usr/include/toml++/toml.h libtomlplusplus-dev
  # mosquitto lives in /usr/sbin, which a user's PATH often lacks
  command -v mosquitto >/dev/null 2>&1 || need_file /usr/sbin/mosquitto mosquitto
  # python-can, the CAN tool the monitor port's tests connect with (Debian's,
  # seen by the system's python3)
  need_file /usr/lib/python3/dist-packages/can/__init__.py python3-can
  # thermgate's HTTP server, and the Prometheus parser its metrics tests read with
  need_file /usr/include/microhttpd.h libmicrohttpd-dev
  need_file /usr/lib/python3/dist-packages/prometheus_client/__init__.py python3-prometheus-client
  # The page's browser test and make screenshot: headless Chromium driven by Selenium
  need_file /usr/bin/chromium chromium
  need_file /usr/bin/chromedriver chromium-driver
  need_file /usr/lib/python3/dist-packages/selenium/__init__.py python3-selenium
fi
if [ "$mode" = deb ] || [ "$mode" = ci ]; then
  need_cmd dpkg-deb dpkg
  # The package holds all four programs: thermgate-mqtt needs the MQTT
  # libraries (ci has them from the test list); the manual pages need
  # help2man, the Depends line dpkg-shlibdeps.
  if [ "$mode" = deb ]; then
    need_file /usr/include/mosquitto.h libmosquitto-dev
    need_file /usr/include/toml++/toml.h libtomlplusplus-dev
    need_file /usr/include/microhttpd.h libmicrohttpd-dev
  fi
  need_cmd help2man help2man
  need_cmd dpkg-shlibdeps dpkg-dev
fi
if [ "$mode" = ci ]; then
  # clang and its runtime (libFuzzer and the sanitizer runtimes) build the
  # fuzz targets, clang-14 by name the lock checks (make thread-safety);
  # ccache lets the configurations share what did not change.
  need_cmd clang clang
  need_cmd clang++-14 clang-14
  need_pkg libclang-rt-14-dev
  need_cmd ccache ccache
  # make check-format: the tree's style is clang-format-14's
  need_cmd clang-format-14 clang-format-14
  # make check-deb: lintian on the package, systemd-analyze on its units
  need_cmd lintian lintian
  need_cmd systemd-analyze systemd
  # promtool checks the metrics thermgate serves (the prometheus package;
  # its service is not started)
  need_cmd promtool prometheus
fi
[ -n "$missing" ] || exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "missing Debian package(s):$missing"
  echo "install with: sudo apt-get install$missing"
  exit 1
fi
echo "installing missing Debian package(s):$missing"
# An update only when the lists are absent or stale: a machine set up
# yesterday installs from what it has.
if [ -z "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mtime -1 2>/dev/null | head -1)" ]; then
  echo "apt-get update"
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq || exit 1
fi
# shellcheck disable=SC2086 # the list is meant to split into names
if ! $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing; then
  echo "could not install:$missing"
  exit 1
fi
