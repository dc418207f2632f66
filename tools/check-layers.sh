#!/bin/sh
# Refuses an include that reaches across the layer order: each folder may
# include its own headers and those of the layers it links (see CMakeLists.txt).
cd "$(dirname "$0")/.." || exit 2
allowed() {
  case $1 in
    platform) echo "platform" ;;
    can) echo "can" ;;
    dictionary) echo "dictionary can" ;;
    drivers) echo "drivers can platform" ;;
    canserver) echo "canserver drivers can platform" ;;
    scan) echo "scan can" ;;
    telegramserver) echo "telegramserver canserver scan dictionary drivers can platform" ;;
    telegramclient) echo "telegramclient can platform" ;;
    values) echo "values dictionary can" ;;
    mqttbridge) echo "mqttbridge telegramclient values dictionary can platform" ;;
  esac
}
status=0
for layer in platform can dictionary drivers canserver scan telegramserver telegramclient values mqttbridge; do
  ok=$(allowed $layer)
  for f in "$layer"/*.h "$layer"/*.cpp; do
    [ -f "$f" ] || continue
    for used in $(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$f" | sort -u); do
      case " $ok " in
        *" $used "*) ;;
        *) echo "$f includes $used/: not a layer below $layer"; status=1 ;;
      esac
    done
  done
done
exit $status
