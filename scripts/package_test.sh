#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and tries them: their contents and
# metadata, lintian, installing them with apt-get, trawlex from /opt/trawlex marking a
# spam sample headless, verilo in silent mode against a loopback PAD server, the
# manual pages, and purging them without a trace in /opt.
#
# What it does to the machine: nothing lasting. Installing, running and purging
# happen in a private mount namespace whose /etc, /opt, /usr and /var are overlays
# on throwaway folders (unshare and overlayfs; needs root, or sudo): the machine's own
# files, an installed trawlex with its settings and logs, and the dpkg database are
# never written, and the throwaway folders go at the end. Where no such namespace can
# be made, the steps that install are skipped when trawlex or verilo is installed
# (or their folders exist), and otherwise run on the machine itself, purging what
# they installed again, also on failure. The script checks afterwards that the
# installed state it found is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

# The state of an installation on this machine: packages, files in their folders.
installed_state() {
  for p in trawlex verilo; do dpkg-query -W -f='${Package} ${Status} ${Version}\n' "$p" 2>/dev/null || true; done
  for d in /opt/trawlex /opt/verilo /var/lib/trawlex; do
    [ -e "$d" ] && find "$d" -printf '%p %s %T@ %m\n' 2>/dev/null | sort
  done
  true
}
existing_installation() {
  for p in trawlex verilo; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' && return 0
  done
  [ -e /opt/trawlex ] || [ -e /opt/verilo ] || [ -e /var/lib/trawlex ]
}

if [ -z "${TRAWLEX_PACKAGE_SANDBOX:-}" ]; then
  bash scripts/package.sh
  before=$(installed_state)
  if overlay_probe=$(mktemp -d /tmp/trawlex-overlay-probe.XXXXXX) &&
    mkdir "$overlay_probe/u" "$overlay_probe/w" &&
    $sudo unshare -m --propagation private mount -t overlay overlay \
      -o "lowerdir=/opt,upperdir=$overlay_probe/u,workdir=$overlay_probe/w" /opt 2>/dev/null; then
    $sudo rm -rf "$overlay_probe"
    status=0
    $sudo env TRAWLEX_PACKAGE_SANDBOX=1 unshare -m --propagation private bash "$0" "$@" || status=$?
  else
    [ -n "${overlay_probe:-}" ] && $sudo rm -rf "$overlay_probe"
    echo "package test: no private mount namespace with overlays here"
    if existing_installation; then
      echo "package test: trawlex or verilo is installed here: the steps that install, run and purge are skipped"
      status=0
      TRAWLEX_PACKAGE_SANDBOX=skip bash "$0" "$@" || status=$?
    else
      status=0
      TRAWLEX_PACKAGE_SANDBOX=machine bash "$0" "$@" || status=$?
    fi
  fi
  if [ "$(installed_state)" != "$before" ]; then
    echo "FAIL: the package test changed the installation it found on this machine" >&2
    diff <(echo "$before") <(installed_state) >&2 || true
    status=1
  fi
  exit "$status"
fi

out=${OUT_DIR:-build-deb}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
trawlex_deb=$(cd "$out" && pwd)/trawlex_${version}_${arch}.deb
verilo_deb=$(cd "$out" && pwd)/verilo_${version}_${arch}.deb
sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d /tmp/trawlex-package-test.XXXXXX)
chmod 755 "$work"
if [ "$TRAWLEX_PACKAGE_SANDBOX" = 1 ]; then
  # This process's own view of the system folders: writes go to $work/overlay.
  for d in etc opt usr var; do
    mkdir -p "$work/overlay/$d/upper" "$work/overlay/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/overlay/$d/upper,workdir=$work/overlay/$d/work" "/$d"
  done
  # A clean slate in this view only: an installation of the machine is purged here.
  for p in trawlex verilo; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      dpkg --purge "$p" >/dev/null 2>&1 || true
    fi
  done
  rm -rf /opt/trawlex /opt/verilo /var/lib/trawlex
fi
trawlex_pid=""
server_pid=""
cleanup() {
  [ -n "$trawlex_pid" ] && kill -KILL "$trawlex_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  for p in trawlex verilo; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      $sudo dpkg --purge "$p" >/dev/null || true
    fi
  done
  $sudo rm -f /opt/.trawlex-captest
  [ "${stand_in_unit:-no}" = yes ] && $sudo rm -f "$unit"
  if [ "$TRAWLEX_PACKAGE_SANDBOX" = 1 ]; then
    for d in etc opt usr var; do umount -l "/$d" 2>/dev/null || true; done
  fi
  $sudo rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
section() { echo "== $*"; }

section "contents and metadata"
for deb in "$trawlex_deb" "$verilo_deb"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture is not $arch"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version is not $version"
  # Shared-library dependencies were computed (dpkg-shlibdeps), not left out.
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "$deb: no dependency on the Qt libraries"
  # Installing starts nothing and installs no service.
  if dpkg-deb -c "$deb" | grep -Eq '/(systemd|init\.d|cron[^/]*)/'; then fail "$deb: ships a service or job"; fi
  mkdir -p "$work/control"
  control=$work/control/$(basename "$deb")
  dpkg-deb -e "$deb" "$control"
  if grep -Eqs 'systemctl|deb-systemd|invoke-rc\.d' "$control"/pre* "$control"/post*; then
    fail "$deb: a maintainer script starts or enables something"
  fi
done
dpkg-deb -f "$trawlex_deb" Depends | grep -q 'spamassassin | spamc' || fail "trawlex does not depend on spamassassin | spamc"
dpkg-deb -f "$verilo_deb" Depends | grep -q 'libcurl4' || fail "verilo does not depend on libcurl"
[ "$(dpkg-deb -I "$trawlex_deb" conffiles)" = "$(printf '/opt/trawlex/trawlex.ini\n/opt/trawlex/user_prefs.txt')" ] ||
  fail "trawlex's conffiles are not trawlex.ini and user_prefs.txt"

# Each file with its mode, as dpkg-deb -c lists it: "mode path".
listing() { dpkg-deb -c "$1" | awk '{ print $1, $6 }'; }
expect_files() {
  local deb=$1
  shift
  local list
  list=$(listing "$deb")
  for entry in "$@"; do
    grep -qxF -- "$entry" <<<"$list" || fail "$(basename "$deb") lacks $entry"
  done
}
trawlex_files=("-rwxr-xr-x ./opt/trawlex/trawlex" "-rwxr-xr-x ./opt/trawlex/trawlex-spamc"
  "-rw-r--r-- ./opt/trawlex/trawlex.ini" "-rw-r--r-- ./opt/trawlex/user_prefs.txt"
  "-rw-r--r-- ./usr/share/applications/trawlex.desktop" "-rw-r--r-- ./usr/share/man/man1/trawlex.1.gz"
  "-rw-r--r-- ./usr/share/doc/trawlex/copyright" "-rw-r--r-- ./usr/share/doc/trawlex/changelog.gz")
verilo_files=("-rwxr-xr-x ./opt/verilo/verilo" "-rw-r--r-- ./usr/share/applications/verilo.desktop"
  "-rw-r--r-- ./usr/share/man/man1/verilo.1.gz" "-rw-r--r-- ./usr/share/doc/verilo/copyright"
  "-rw-r--r-- ./usr/share/doc/verilo/changelog.gz")
for s in "${sizes[@]}"; do
  trawlex_files+=("-rw-r--r-- ./usr/share/icons/hicolor/${s}x${s}/apps/trawlex.png")
  verilo_files+=("-rw-r--r-- ./usr/share/icons/hicolor/${s}x${s}/apps/verilo.png")
done
expect_files "$trawlex_deb" "${trawlex_files[@]}"
expect_files "$verilo_deb" "${verilo_files[@]}"
# Nothing else in /opt: no verilo.ini, no logs or build leftovers.
opt_files() { dpkg-deb -c "$1" | awk '$6 ~ "^./opt/.+[^/]$" { print $6 }' | sort | tr '\n' ' '; }
[ "$(opt_files "$trawlex_deb")" = "./opt/trawlex/trawlex ./opt/trawlex/trawlex-spamc ./opt/trawlex/trawlex.ini ./opt/trawlex/user_prefs.txt " ] ||
  fail "trawlex's files in /opt: $(opt_files "$trawlex_deb")"
[ "$(opt_files "$verilo_deb")" = "./opt/verilo/verilo " ] || fail "verilo's files in /opt: $(opt_files "$verilo_deb")"

# The files themselves: each icon is a PNG of its folder's size, the desktop entries
# pass the validator and start the programs in /opt with those icons.
for deb in "$trawlex_deb" "$verilo_deb"; do dpkg-deb -x "$deb" "$work/root"; done
for name in trawlex verilo; do
  for s in "${sizes[@]}"; do
    png=$work/root/usr/share/icons/hicolor/${s}x${s}/apps/$name.png
    got=$(python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")
    [ "$got" = "${s}x${s}" ] || fail "$name.png in ${s}x${s}: $got"
  done
  desktop=$work/root/usr/share/applications/$name.desktop
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "$name.desktop: $report"
  [ -z "$report" ] || fail "$name.desktop: $report"
  grep -qx "Exec=/opt/$name/$name" "$desktop" || fail "$name.desktop does not start /opt/$name/$name"
  grep -qx "Icon=$name" "$desktop" || fail "$name.desktop does not name the icon $name"
done

section "lintian"
lintian_out=$(lintian "$trawlex_deb" "$verilo_deb" 2>&1) || true
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

if [ "$TRAWLEX_PACKAGE_SANDBOX" = skip ]; then
  [ "$failures" -eq 0 ] || { echo "package test: FAILED" >&2; exit 1; }
  echo "package test: passed (install, run and purge skipped: an installation is present)"
  exit 0
fi

section "install"
unit=/etc/systemd/system/Trawlex.service
unit_before=no
[ -e "$unit" ] && unit_before=yes
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$trawlex_deb" "$verilo_deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; exit 1; }
for f in /opt/trawlex/trawlex /opt/trawlex/trawlex-spamc /opt/trawlex/trawlex.ini /opt/trawlex/user_prefs.txt \
  /opt/verilo/verilo; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ "$unit_before" = yes ] || [ ! -e "$unit" ] || fail "installing wrote $unit"
for p in /proc/[0-9]*; do
  case "$(readlink "$p/exe" 2>/dev/null)" in
    /opt/trawlex/trawlex | /opt/verilo/verilo) fail "installing started $(readlink "$p/exe") (pid ${p#/proc/})" ;;
  esac
done
# No file capability: trawlex loads Qt, whose plugins a user chooses through the
# environment, so a capability on it would be every user's.
check_cap() {
  [ -z "$(getcap /opt/trawlex/trawlex 2>/dev/null)" ] ||
    fail "/opt/trawlex/trawlex carries a file capability $1: $(getcap /opt/trawlex/trawlex)"
}
check_cap "after installing"
[ -d /var/lib/trawlex/spam ] || fail "the default MoveDir /var/lib/trawlex/spam was not made"
grep -qx 'MoveDir=/var/lib/trawlex/spam' /opt/trawlex/trawlex.ini || fail "trawlex.ini does not move spam to /var/lib/trawlex/spam"
# The members of the group trawlex may ask the service what it does.
getent group trawlex >/dev/null || fail "installing did not create the group trawlex"
grep -qx 'MetricsListen=' /opt/trawlex/trawlex.ini || fail "trawlex.ini does not name MetricsListen"

section "trawlex marks a spam sample"
spool=$work/spool
mkdir -p "$spool" "$work/tmp"
# The default settings pass the check once DirToMonitor is set; the debug log shows
# when the monitor runs.
$sudo sed -i -e "s|^DirToMonitor=.*|DirToMonitor=$spool/|" -e 's|^Debug=.*|Debug=1|' /opt/trawlex/trawlex.ini
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
# Headless: no display, and not the service.
$sudo env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u INVOCATION_ID -u NOTIFY_SOCKET -u XDG_RUNTIME_DIR \
  TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" /opt/trawlex/trawlex >"$work/trawlex.out" 2>&1 &
trawlex_pid=$!
if wait_for 30 grep -qs '<< Start monitor >>' /opt/trawlex/debug.log; then
  # Complete before it arrives, as a mail server delivers: moved in from outside.
  cp /usr/share/doc/spamassassin/examples/sample-spam.txt "$work/spam.msg"
  mv "$work/spam.msg" "$spool/spam.msg"
  wait_for 120 grep -qx 'X-Spam-Flag: YES' "$spool/spam.msg" || fail "the spam sample was not marked in 120 s"
  wait_for 10 grep -qs 'Message marked as spam\.' /opt/trawlex/trawlex.log ||
    fail "no activity log line in /opt/trawlex/trawlex.log"
  # trawlex --status asks it through its status socket (beside the record without
  # XDG_RUNTIME_DIR).
  status_text=$($sudo env -u XDG_RUNTIME_DIR -u RUNTIME_DIRECTORY XDG_STATE_HOME="$work/state" \
    /opt/trawlex/trawlex --status 2>&1) || fail "trawlex --status ended with $? while trawlex ran: $status_text"
  grep -q 'Message marked as spam\.' <<<"$status_text" || fail "trawlex --status did not tell the last result: $status_text"
else
  fail "trawlex did not start its monitor: $(cat "$work/trawlex.out")"
fi
kill -TERM "$trawlex_pid" 2>/dev/null || true
status=0
wait "$trawlex_pid" || status=$?
trawlex_pid=""
[ "$status" = 0 ] || fail "trawlex ended with status $status on SIGTERM: $(cat "$work/trawlex.out")"

section "reinstalling keeps the settings"
# The administrator's trawlex.ini survives; the new executable gets the capability again.
DEBIAN_FRONTEND=noninteractive $sudo dpkg -i "$trawlex_deb" >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log"; fail "reinstalling trawlex failed"; }
grep -qx "DirToMonitor=$spool/" /opt/trawlex/trawlex.ini || fail "reinstalling replaced the changed trawlex.ini"
check_cap "after reinstalling"

section "trawlex -install and -uninstall with the installed path"
mkdir -p "$work/bin" "$work/units"
printf '#!/bin/sh\necho "$*" >> %s/systemctl.calls\n[ "$1" = show ] && echo LoadState=not-found\nexit 0\n' "$work" \
  >"$work/bin/systemctl"
chmod 755 "$work/bin/systemctl"
in_unit_dir() {
  $sudo env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u INVOCATION_ID -u NOTIFY_SOCKET \
    PATH="$work/bin:$PATH" TMPDIR="$work/tmp" XDG_STATE_HOME="$work/state" TRAWLEX_UNIT_DIR="$work/units" "$@"
}
in_unit_dir /opt/trawlex/trawlex -install -silent >"$work/install.out" 2>&1 || fail "-install: $(cat "$work/install.out")"
grep -qx 'ExecStart=/opt/trawlex/trawlex' "$work/units/Trawlex.service" 2>/dev/null ||
  fail "the unit does not start /opt/trawlex/trawlex"
in_unit_dir /opt/trawlex/trawlex -uninstall >"$work/uninstall.out" 2>&1 || fail "-uninstall: $(cat "$work/uninstall.out")"
grep -qx 'Service uninstalled successfully' "$work/uninstall.out" || fail "-uninstall said: $(cat "$work/uninstall.out")"
[ ! -e "$work/units/Trawlex.service" ] || fail "-uninstall left the unit"

section "verilo -s against a loopback PAD server"
site=$work/site
mkdir -p "$site"
printf 'User-agent: *\n' >"$site/robots.txt"
# The PAD names the installed version: verilo, asked about itself by file name, must
# read that version from its own executable and find it up to date.
cat >"$site/pad.xml" <<XML
<?xml version="1.0" encoding="UTF-8" ?>
<XML_DIZ_INFO>
<Company_Info>
  <Support_Email>help@example.org</Support_Email>
</Company_Info>
<Program_Info>
  <Program_Version>$version</Program_Version>
  <Program_Release_Month>12</Program_Release_Month>
  <Program_Release_Day>12</Program_Release_Day>
  <Program_Release_Year>2026</Program_Release_Year>
  <File_Size_K>1000</File_Size_K>
</Program_Info>
<Web_Info>
  <Primary_Download_URL>http://127.0.0.1:1/verilo.deb</Primary_Download_URL>
</Web_Info>
</XML_DIZ_INFO>
XML
python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 >"$work/server.out" 2>&1 &
server_pid=$!
wait_for 20 grep -q 'port [0-9]' "$work/server.out" || fail "the loopback server did not start"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.out" | head -n 1)
base=http://127.0.0.1:$port
run_verilo() {  # run_verilo ARGS...: the exit status of the installed verilo, 124 when it hangs
  local status=0
  env QT_QPA_PLATFORM=offscreen TMPDIR="$work/tmp" VERILO_PROBE_BASE="$base" VERILO_PAD_TIME_LIMIT=20 \
    timeout 60 /opt/verilo/verilo "$@" >>"$work/verilo.out" 2>&1 || status=$?
  echo "$status"
}
status=$(run_verilo -s -a:Verilo -v:/opt/verilo/verilo -p:"$base/pad.xml")
[ "$status" = 0 ] || fail "verilo -s, up to date: status $status (124: it showed its window)"
status=$(run_verilo -s -a:Verilo -v:"$version" -p:"$base/missing.xml")
[ "$status" = 253 ] || fail "verilo -s, missing PAD file: status $status, not 253"
kill "$server_pid" 2>/dev/null || true
server_pid=""

section "manual pages"
# The pages as packaged (a minimal system may be set to skip installing manual pages).
man1=$work/root/usr/share/man/man1
for name in trawlex verilo; do
  page=$man1/$name.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -qx "$heading" <<<"$text" || fail "$name(1) has no $heading section"
  done
done
trawlex_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man1/trawlex.1.gz" 2>/dev/null)
for word in -install -uninstall -silent --status TRAWLEX_UNIT_DIR NOTIFY_SOCKET XDG_RUNTIME_DIR MetricsListen \
  /run/trawlex/status.sock trawlex.ini user_prefs.txt debug.log; do
  grep -qF -- "$word" <<<"$trawlex_text" || fail "trawlex(1) does not mention $word"
done
verilo_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man1/verilo.1.gz" 2>/dev/null)
for word in -f: -a: -v: -p: -r: 252 253 254 VERILO_PROBE_BASE VERILO_PAD_TIME_LIMIT VERILO_SHOWN_FILE; do
  grep -qF -- "$word" <<<"$verilo_text" || fail "verilo(1) does not mention $word"
done

section "purge"
# A service left installed is reported, but never stops the removal. A stand-in unit
# only where there is none (removed again below and on failure).
stand_in_unit=no
if [ ! -e "$unit" ] && [ -d "$(dirname "$unit")" ]; then
  printf '# stand-in written by trawlex package_test.sh\n' | $sudo tee "$unit" >/dev/null
  stand_in_unit=yes
fi
$sudo dpkg --purge trawlex verilo >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
if [ "$stand_in_unit" = yes ]; then
  $sudo rm -f "$unit"
  stand_in_unit=no
  grep -q -- '-uninstall' "$work/purge.log" || fail "the removal did not point at the installed service: $(cat "$work/purge.log")"
fi
for dir in /opt/trawlex /opt/verilo /var/lib/trawlex; do
  [ ! -e "$dir" ] || fail "$dir is left after the purge: $(ls -A "$dir" | tr '\n' ' ')"
done

if [ "$failures" -gt 0 ]; then
  echo "package test: FAILED" >&2
  exit 1
fi
echo "package test: passed"
