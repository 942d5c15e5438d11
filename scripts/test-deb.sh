#!/bin/bash
# Builds the Debian package from a release build, checks it with lintian and
# the desktop files' own validators, then installs it with apt-get into a
# fresh Debian 12 root and tries the installed programs there as a user:
# the program under Xvfb stores German as its language, sendora-data shows
# the settings file it wrote, sendora-gatewayd prints its usage, and
# systemd-analyze finds nothing wrong with the installed service unit.
#   bash scripts/test-deb.sh
# Environment: DEB_BUILD_DIR (default build-deb), JOBS (2), MIRROR (default: the
# Debian mirror in /etc/apt/sources.list*), KEEP_ROOT=1 keeps the Debian root
# and says where it is. debootstrap and chroot need root: run as root or
# with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s)"; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

phase "dependencies"
bash scripts/install-deps.sh

# The URI of the first source that serves bookworm itself (not -updates or
# -security), in the one-line or the deb822 form.
configured_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { sub(/\[[^]]*\][ \t]*/, ""); if ($3 == "bookworm") { print $2; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; deb = 0; suite = 0
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^Types:.*(^|[ \t])deb([ \t]|$)/) deb = 1
             if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); uri = u[2] }
             if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) suite = 1
           }
           if (deb && suite && uri != "") { print uri; exit } }' "$f"
  done
}
mirror=${MIRROR:-$(configured_mirror | head -n 1)}
if [ -z "$mirror" ]; then
  echo "No Debian bookworm mirror in /etc/apt/sources.list*; set MIRROR" >&2
  exit 1
fi

phase "release build"
build=${DEB_BUILD_DIR:-build-deb}
# Debian's own compiler and linker flags, with every hardening feature.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENDORA_SANITIZE=OFF \
  -DSENDORA_BUILD_TESTS=OFF -DSENDORA_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${JOBS:-2}"

phase "package"
rm -f "$build"/sendora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/sendora_*.deb)
dpkg-deb --info "$deb"

phase "lintian"
# Errors fail the run; warnings and notes are shown.
lintian_status=0
report=$(lintian --info --display-info --fail-on error "$deb" 2>&1) || lintian_status=$?
grep -v -e '^N: *$' -e 'running with root privileges' <<<"$report" || true
if [ "$lintian_status" -ne 0 ]; then
  echo "lintian reports errors on $deb" >&2
  exit 1
fi

phase "desktop entry, AppStream file, manual pages"
pkg=$(mktemp -d)
dpkg-deb -x "$deb" "$pkg"
desktop-file-validate "$pkg"/usr/share/applications/sendora.desktop
appstreamcli validate --no-net "$pkg"/usr/share/metainfo/*.metainfo.xml
for page in "$pkg"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    exit 1
  fi
done
rm -rf "$pkg"

phase "fresh Debian 12 root from $mirror"
root=$(mktemp -d /var/tmp/sendora-deb.XXXXXX)
chmod 755 "$root"
cleanup() {
  if mountpoint -q "$root/proc"; then $SUDO umount "$root/proc"; fi
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "The Debian root stays in $root"
  elif ! findmnt -rn -o TARGET | grep -q "^$root/"; then
    $SUDO rm -rf --one-file-system "$root"
  else
    echo "Something is still mounted under $root; it was left in place" >&2
  fi
}
trap cleanup EXIT
$SUDO debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  cat "$root.debootstrap.log" >&2
  exit 1
}
rm -f "$root.debootstrap.log"
$SUDO mount -t proc proc "$root/proc"
in_root() { $SUDO chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

phase "apt-get install ./$(basename "$deb")"
$SUDO cp "$deb" "$root/tmp/"
apt_log=$root/tmp/apt.log
{ in_root apt-get update -qq &&
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "./tmp/$(basename "$deb")" xvfb xauth systemd; } >"$apt_log" 2>&1 || {
  cat "$apt_log" >&2
  exit 1
}
in_root useradd --create-home user
as_user() { in_root /usr/sbin/runuser -u user -- /usr/bin/env HOME=/home/user "$@"; }

phase "the installed programs"
for f in /usr/bin/sendora /usr/bin/sendora-data /usr/bin/sendora-gatewayd \
  /usr/share/sendora/Resources.dat /usr/share/sendora/Help/en/index.htm \
  /usr/share/applications/sendora.desktop /usr/share/icons/hicolor/48x48/apps/sendora.png \
  /lib/systemd/system/sendora-gatewayd.service; do
  [ -e "$root$f" ] || { echo "Not installed: $f" >&2; exit 1; }
done
# The program runs from /usr/bin, away from any build folder: it must find
# its resources under /usr/share/sendora.
as_user xvfb-run -a timeout 120 sendora lang 1031 exit
settings=/home/user/.local/share/sendora/Settings.dat
shown=$(as_user sendora-data show "$settings")
grep -q '<language>2</language>' <<<"$shown" || {
  echo "$settings does not hold German (2) as the language:" >&2
  echo "$shown" >&2
  exit 1
}
echo "sendora-data show $settings: language 2 (German)"
usage=$(as_user sendora-gatewayd --help)
grep -q '^Usage: sendora-gatewayd' <<<"$usage" || {
  echo "sendora-gatewayd --help printed:" >&2
  echo "$usage" >&2
  exit 1
}
echo "sendora-gatewayd --help: $(head -n 1 <<<"$usage")"

in_root systemd-analyze verify --man=no /lib/systemd/system/sendora-gatewayd.service
echo "systemd-analyze verify sendora-gatewayd.service: no complaint"

phase "done"
