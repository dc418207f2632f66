#!/bin/sh
# Stops with the names of the Debian packages a make target needs and lacks.
#   check-deps.sh run    what thermgate alone needs (make run)
#   check-deps.sh deb    thermgate, irmimic and thermgatectl (make deb)
#   check-deps.sh test   everything: programs, tests, benchmarks (the default)
mode=${1:-test}
missing=""
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { [ -e "$1" ] || missing="$missing $2"; }
case $mode in
  run|deb|test) ;;
  *) echo "usage: check-deps.sh [run|deb|test]"; exit 2 ;;
esac
need_cmd cmake cmake
need_cmd g++ g++
need_cmd make make
need_file /usr/include/CLI/CLI.hpp libcli11-dev
if [ "$mode" != run ]; then
  need_file /usr/include/nlohmann/json.hpp nlohmann-json3-dev
fi
if [ "$mode" = test ]; then
  need_file /usr/include/gtest/gtest.h libgtest-dev
  need_file /usr/include/gmock/gmock.h libgmock-dev
  need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
  # thermgate-mqtt and its tests: the client library, TOML, and the broker the tests start
  need_file /usr/include/mosquitto.h libmosquitto-dev
  need_file /usr/include/toml++/toml.h libtomlplusplus-dev
  # mosquitto lives in /usr/sbin, which a user's PATH often lacks
  command -v mosquitto >/dev/null 2>&1 || need_file /usr/sbin/mosquitto mosquitto
fi
if [ "$mode" = deb ]; then
  need_cmd dpkg-deb dpkg
fi
if [ -n "$missing" ]; then
  echo "missing Debian package(s):$missing"
  echo "install with: sudo apt-get install$missing"
  exit 1
fi
