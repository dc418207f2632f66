#!/bin/sh
# Stops with the name of the first Debian package the build needs and lacks.
missing=""
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { [ -e "$1" ] || missing="$missing $2"; }
need_cmd cmake cmake
need_cmd g++ g++
need_cmd make make
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
need_file /usr/include/CLI/CLI.hpp libcli11-dev
need_file /usr/include/nlohmann/json.hpp nlohmann-json3-dev
# thermgate-mqtt and its tests: the client library, TOML, and the broker the tests start
need_file /usr/include/mosquitto.h libmosquitto-dev
need_file /usr/include/toml++/toml.h libtomlplusplus-dev
# mosquitto lives in /usr/sbin, which a user's PATH often lacks
command -v mosquitto >/dev/null 2>&1 || need_file /usr/sbin/mosquitto mosquitto
if [ -n "$missing" ]; then
  echo "missing Debian package(s):$missing"
  echo "install with: sudo apt-get install$missing"
  exit 1
fi
