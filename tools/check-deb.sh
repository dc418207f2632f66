#!/bin/sh
# Checks a built Debian package of thermgate: the files it must hold, then
# the programs unpacked into a folder of their own answer --version.
#   tools/check-deb.sh [PACKAGE.deb]    (default: build-deb/thermgate_*.deb)
set -u
cd "$(dirname "$0")/.." || exit 2
deb=${1:-}
if [ -z "$deb" ]; then
  for f in build-deb/thermgate_*.deb; do
    [ -f "$f" ] && deb=$f
  done
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "check-deb: no package found (make deb builds build-deb/thermgate_*.deb)"
  exit 1
fi
status=0
contents=$(dpkg-deb -c "$deb") || { echo "check-deb: $deb is no Debian package"; exit 1; }
for path in ./usr/bin/thermgate ./usr/bin/irmimic ./usr/bin/thermgatectl \
    ./usr/lib/systemd/system/thermgate.service ./etc/default/thermgate ./usr/share/doc/thermgate/README.md; do
  if printf '%s\n' "$contents" | awk '{print $6}' | grep -qx "$path"; then
    echo "check-deb: holds $path"
  else
    echo "check-deb: MISSING $path"
    status=1
  fi
done
control=$(dpkg-deb -I "$deb") || status=1
for script in postinst prerm postrm conffiles; do
  if ! printf '%s\n' "$control" | grep -q " $script"; then
    echo "check-deb: MISSING control file $script"
    status=1
  fi
done

unpacked=$(mktemp -d) || exit 1
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked" || { echo "check-deb: cannot unpack $deb"; exit 1; }
for program in thermgate irmimic thermgatectl; do
  if version=$("$unpacked/usr/bin/$program" --version 2>&1); then
    echo "check-deb: $version"
  else
    echo "check-deb: $program --version failed: $version"
    status=1
  fi
done
if ! grep -q '^ExecStart=/usr/bin/thermgate ' "$unpacked/usr/lib/systemd/system/thermgate.service"; then
  echo "check-deb: the unit does not start /usr/bin/thermgate"
  status=1
fi
[ $status -eq 0 ] && echo "check-deb: $deb is complete"
exit $status
