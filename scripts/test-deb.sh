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
. scripts/debian-root.sh

phase "dependencies"
bash scripts/install-deps.sh

mirror=$(debian_mirror)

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
make_debian_root root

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
