#!/bin/sh
# Installs everything Sendora needs to build, run and test on Debian 12.
set -e
PKGS="build-essential cmake ninja-build ccache pkg-config git
 libwxgtk3.2-dev libboost-dev libboost-serialization-dev libboost-thread-dev
 libboost-date-time-dev libboost-filesystem-dev
 libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libphonenumber-dev
 libsqlite3-dev libcpp-httplib-dev iso-codes
 googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
 famfamfam-silk librsvg2-bin
 debootstrap lintian appstream desktop-file-utils man-db
 xvfb xauth x11-utils dbus-x11 python3 python3-aiosmtpd exim4-daemon-light tinyproxy openssl curl
 libpugixml-dev libicu-dev ghostscript kannel kannel-extras
 fonts-dejavu-core fonts-wqy-microhei"
# A small window manager: GUI tests check stacking and focus under a real one.
PKGS="$PKGS openbox"
# A headless Wayland compositor: the program is tested as a native Wayland
# client (weston brings weston-info, weston-debug and weston-screenshooter).
PKGS="$PKGS weston"
# A desktop notification service stands in on a private session bus (Gio).
PKGS="$PKGS python3-gi"
# Attacks on the gateway service, and the proxy it runs behind in production.
PKGS="$PKGS slowhttptest nginx"
# Accessible names set on the toolkit's widgets, and the accessibility bus a
# test drives the windows through as a screen reader does.
PKGS="$PKGS libgtk-3-dev at-spi2-core python3-pyatspi"
# The icon over D-Bus: a private bus, a panel that hosts such icons, and the
# test's own watcher (Python with GObject introspection).
PKGS="$PKGS dbus-daemon dbus-bin xfce4-panel"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
