#!/bin/sh
# tools/deps.sh on made-up machines: what it installs, how (as root, through
# sudo), when it updates the package lists, and what it says where it can
# install nothing. apt-get, sudo and id are stand-ins that log their calls;
# the machine's files lie below a folder of the test's own.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/deps.sh
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# The real tools the script runs, and nothing else of the system's PATH.
mkdir -p "$work/real"
for tool in sh find head grep env cat dirname; do
  ln -s "$(command -v "$tool")" "$work/real/$tool"
done
mkdir -p "$work/fake"
for tool in cmake g++ make; do
  printf '#!/bin/sh\nexit 0\n' >"$work/fake/$tool"
done
cat >"$work/fake/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >>"$DEPS_TEST_LOG"
[ "${DEPS_TEST_APT_FAILS:-}" = yes ] && [ "$1" = install ] && exit 100
exit 0
FAKE
printf '#!/bin/sh\necho "${DEPS_TEST_UID:-1000}"\n' >"$work/fake/id"
mkdir -p "$work/sudo"
cat >"$work/sudo/sudo" <<'FAKE'
#!/bin/sh
echo "sudo" >>"$DEPS_TEST_LOG"
exec "$@"
FAKE
chmod +x "$work"/fake/* "$work/sudo/sudo"

# run_case NAME EXPECTED_STATUS MODE UID SUDO(yes|no) LISTS(fresh|stale) FILES...
# then checks with expect_output / expect_log / expect_no_log.
run_case() {
  name=$1 expected=$2 mode=$3 uid=$4 sudo=$5 listsAge=$6
  shift 6
  root="$work/$name/root"
  lists="$work/$name/lists"
  mkdir -p "$root" "$lists"
  for file in "$@"; do
    mkdir -p "$root$(dirname "$file")"
    : >"$root$file"
  done
  [ "$listsAge" = fresh ] && : >"$lists/deb.debian.org_debian_dists_bookworm_main_binary-amd64_Packages"
  log="$work/$name/log"
  : >"$log"
  path="$work/fake:$work/real"
  [ "$sudo" = yes ] && path="$work/sudo:$path"
  output=$(PATH="$path" DEPS_ROOT="$root" DEPS_APT_LISTS="$lists" DEPS_TEST_LOG="$log" DEPS_TEST_UID="$uid" \
    "$work/real/sh" "$script" "$mode" 2>&1)
  status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL $name: status $status, expected $expected; output:"
    echo "$output"
    failures=$((failures + 1))
  fi
}
expect_output() {
  case $output in
    *"$1"*) ;;
    *) echo "FAIL $name: output lacks \"$1\":"; echo "$output"; failures=$((failures + 1)) ;;
  esac
}
expect_log() {
  if ! grep -qxF "$1" "$log"; then
    echo "FAIL $name: no call \"$1\"; calls:"; cat "$log"; failures=$((failures + 1))
  fi
}
expect_no_log() {
  if [ -s "$log" ]; then
    echo "FAIL $name: expected no calls, got:"; cat "$log"; failures=$((failures + 1))
  fi
}
cli=/usr/include/CLI/CLI.hpp

run_case everything_there 0 run 1000 no stale "$cli"
[ -z "$output" ] || { echo "FAIL $name: said \"$output\""; failures=$((failures + 1)); }
expect_no_log

run_case root_with_stale_lists 0 run 0 no stale
expect_output "installing missing Debian package(s): libcli11-dev"
expect_log "apt-get update -qq"
expect_log "apt-get install -y -qq libcli11-dev"

run_case user_with_sudo_and_fresh_lists 0 run 1000 yes fresh
expect_log "sudo"
expect_log "apt-get install -y -qq libcli11-dev"
if grep -q "update" "$log"; then echo "FAIL $name: updated fresh lists"; failures=$((failures + 1)); fi

run_case user_without_sudo 1 run 1000 no stale
expect_output "install with: sudo apt-get install libcli11-dev"
expect_no_log

DEPS_TEST_APT_FAILS=yes run_case install_fails 1 run 0 no fresh
expect_output "could not install: libcli11-dev"

run_case test_needs_more 0 test 0 no fresh "$cli" /usr/include/gtest/gtest.h
expect_log "apt-get install -y -qq nlohmann-json3-dev libgmock-dev libbenchmark-dev libmosquitto-dev libtomlplusplus-dev mosquitto python3-can libmicrohttpd-dev python3-prometheus-client chromium chromium-driver python3-selenium"

run_case unknown_mode 2 everything 0 no fresh
expect_output "usage: deps.sh"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all deps.sh cases passed"
