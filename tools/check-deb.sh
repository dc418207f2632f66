#!/bin/sh
# Checks a built Debian package of thermgate: the files it must hold, lintian
# (any error or warning fails), the changelog's version, then the programs
# unpacked into a folder of their own answer --version and the units verify
# and rate OK with systemd-analyze, run on those programs.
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
programs="thermgate irmimic thermgatectl thermgate-mqtt"
units="thermgate.service thermgate-mqtt.service"
status=0
contents=$(dpkg-deb -c "$deb") || { echo "check-deb: $deb is no Debian package"; exit 1; }
paths="./etc/default/thermgate ./usr/share/doc/thermgate/README.md ./usr/share/doc/thermgate/copyright
  ./usr/share/doc/thermgate/changelog.Debian.gz ./usr/share/doc/thermgate/mqtt.toml.example"
for program in $programs; do
  paths="$paths ./usr/bin/$program ./usr/share/man/man1/$program.1.gz"
done
for unit in $units; do
  paths="$paths ./usr/lib/systemd/system/$unit"
done
for path in $paths; do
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

# Errors and warnings fail; informational tags are shown and pass.
if command -v lintian >/dev/null 2>&1; then
  echo "check-deb: lintian $deb"
  if ! lintian --fail-on error,warning --display-info "$deb"; then
    echo "check-deb: lintian reports errors or warnings"
    status=1
  fi
else
  echo "check-deb: lintian is not installed (sh tools/deps.sh ci installs it)"
  status=1
fi

unpacked=$(mktemp -d) || exit 1
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked" || { echo "check-deb: cannot unpack $deb"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(gzip -dc "$unpacked/usr/share/doc/thermgate/changelog.Debian.gz" 2>/dev/null |
  sed -n '1s/^thermgate (\([^)]*\)).*/\1/p')
if [ "$changelog_version" = "$version" ]; then
  echo "check-deb: the changelog's latest entry is version $version"
else
  echo "check-deb: the changelog's latest entry is \"$changelog_version\", the package $version"
  status=1
fi
for program in $programs; do
  if output=$("$unpacked/usr/bin/$program" --version 2>&1); then
    echo "check-deb: $output"
  else
    echo "check-deb: $program --version failed: $output"
    status=1
  fi
done
for unit in $units; do
  program=${unit%.service}
  if ! grep -q "^ExecStart=/usr/bin/$program " "$unpacked/usr/lib/systemd/system/$unit"; then
    echo "check-deb: $unit does not start /usr/bin/$program"
    status=1
  fi
  sh tools/verify-unit.sh "$unpacked/usr/lib/systemd/system/$unit" "$unpacked/usr/bin/$program"
  case $? in
    0) ;;
    77) echo "check-deb: $unit not checked with systemd-analyze (sh tools/deps.sh ci installs it)" ;;
    *) echo "check-deb: systemd-analyze refuses $unit"; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "check-deb: $deb is complete"
exit $status
