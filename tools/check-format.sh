#!/bin/sh
# Refuses C++ that clang-format-14 (Debian 12's) would change: the tree's one
# style lives in .clang-format. With "fix", formats the files in place.
#   check-format.sh        list the files that are not formatted; exit 1 if any
#   check-format.sh fix    format them
cd "$(dirname "$0")/.." || exit 2
format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "$format missing: sudo apt-get install clang-format-14"
  exit 2
fi
# The sources of the tree, without build folders.
files=$(find platform can dictionary drivers canserver scan telegramserver telegramclient values busmonitor httpserver mqttbridge \
  apps tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
if [ "${1:-}" = fix ]; then
  echo "$files" | xargs "$format" -i
  exit 0
fi
status=0
for f in $files; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "$f: not formatted (make format)"
    status=1
  fi
done
exit $status
