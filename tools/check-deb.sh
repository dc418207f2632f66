#!/bin/sh
# Checks a built Debian package of thermgate: the files it must hold, lintian
# (any error or warning fails, and so does any hardening tag), the
# changelog's version, then the programs unpacked into a folder of their own
# answer --version, postinst gives /etc/thermgate to the services' group, and
# the units verify and rate OK with systemd-analyze, run on those programs.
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
paths="./etc/default/thermgate ./etc/thermgate/ ./usr/share/doc/thermgate/README.md ./usr/share/doc/thermgate/copyright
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

# The settings' folder belongs to root; postinst hands it to the group.
if printf '%s\n' "$contents" | awk '$6 == "./etc/thermgate/" {print $1, $2}' | grep -qx 'drwxr-xr-x root/root'; then
  echo "check-deb: /etc/thermgate is packed as root's"
else
  echo "check-deb: /etc/thermgate is not packed as a folder of root's with mode 0755"
  status=1
fi

# Errors and warnings fail; informational tags are shown and pass, but for
# the hardening tags: a program built without Debian's hardening flags fails.
if command -v lintian >/dev/null 2>&1; then
  echo "check-deb: lintian $deb"
  report=$(lintian --fail-on error,warning --display-info "$deb")
  lintian_status=$?
  [ -z "$report" ] || printf '%s\n' "$report"
  if [ $lintian_status -ne 0 ]; then
    echo "check-deb: lintian reports errors or warnings"
    status=1
  fi
  if printf '%s\n' "$report" | grep -q ': hardening-'; then
    echo "check-deb: a program lacks the hardening of Debian's build flags"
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
# The manual pages as man shows them: a synopsis (with the device text for
# the two programs that take one), the exit statuses and examples.
for program in $programs; do
  page=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$unpacked/usr/share/man/man1/$program.1.gz" 2>&1)
  case $program in
    thermgate) synopsis='( can device | simulation )' ;;
    irmimic) synopsis='irmimic serial device' ;;
    *) synopsis=$program ;;
  esac
  missing=""
  for section in SYNOPSIS "EXIT STATUS" EXAMPLES; do
    printf '%s\n' "$page" | grep -qx "$section" || missing="$missing \"$section\""
  done
  printf '%s\n' "$page" | sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' | grep -qF -- "$synopsis" ||
    missing="$missing \"$synopsis\" in SYNOPSIS"
  if [ -z "$missing" ]; then
    echo "check-deb: man $program shows its synopsis, exit statuses and examples"
  else
    echo "check-deb: man $program lacks$missing"
    status=1
  fi
done

# postinst on the unpacked files (DPKG_ROOT), with stand-ins for the tools
# that change accounts and services, which log their calls. Without an
# override the folder ends up root:thermgate 0750; with one it stays as packed.
control_dir="$unpacked/DEBIAN"
dpkg-deb -e "$deb" "$control_dir" || { echo "check-deb: cannot unpack the control files"; exit 1; }
standins="$unpacked/standins"
mkdir -p "$standins"
for tool in getent addgroup adduser chown deb-systemd-helper deb-systemd-invoke systemctl dpkg-statoverride; do
  cat >"$standins/$tool" <<'STANDIN'
#!/bin/sh
echo "$(basename "$0") $*" >>"$CHECK_DEB_LOG"
case $(basename "$0") in
  dpkg-statoverride) [ "$CHECK_DEB_OVERRIDE" = yes ] ;;
  deb-systemd-helper) exit 1 ;;
  *) exit 0 ;;
esac
STANDIN
  chmod +x "$standins/$tool"
done
# Each row: an override registered, the mode after postinst, the folder given to the group.
for row in "no 750 yes" "yes 755 no"; do
  # shellcheck disable=SC2086 # one word per field
  set -- $row
  root="$unpacked/root-$1"
  mkdir -p "$root/etc"
  cp -a "$unpacked/etc/thermgate" "$root/etc/thermgate"
  log="$unpacked/postinst-$1.log"
  : >"$log"
  if ! PATH="$standins:$PATH" CHECK_DEB_LOG=$log CHECK_DEB_OVERRIDE=$1 DPKG_ROOT=$root \
      sh "$control_dir/postinst" configure >/dev/null 2>&1; then
    echo "check-deb: postinst configure failed (override: $1)"
    status=1
  fi
  mode=$(stat -c %a "$root/etc/thermgate")
  owned=no
  grep -qx "chown root:thermgate $root/etc/thermgate" "$log" && owned=yes
  if [ "$mode" = "$2" ] && [ "$owned" = "$3" ]; then
    echo "check-deb: postinst (override: $1) leaves /etc/thermgate at mode $mode, given to the group: $owned"
  else
    echo "check-deb: postinst (override: $1) leaves /etc/thermgate at mode $mode, given to the group: $owned;" \
      "expected mode $2, $3"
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
