#!/bin/bash
# Runs one GUI test binary on a private Xvfb display of its own, so that two
# test processes never steal each other's focus. Listing tests needs no
# display.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS LC_ALL LANGUAGE GTK_THEME GDK_SCALE GDK_DPI_SCALE
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 SENDORA_PRIVATE_DISPLAY=1

# Pin everything a window's measurements depend on, so a test measures the
# same on every machine: the fonts (only those scripts/install-deps.sh
# installs), the toolkit's theme and font, the locale, the time zone and the
# display's size and resolution. A test that needs another locale or time
# zone sets it itself.
env_dir="$(cd "$(dirname "$0")" && pwd)/gui-env"
export FONTCONFIG_FILE="$env_dir/fonts.conf" XDG_CONFIG_DIRS="$env_dir"
export LANG=C.UTF-8 TZ=UTC

# A runtime folder of its own: the user's holds the session bus, the tray
# and a running Sendora's hand-over socket, none of which a test may reach.
runtime=$(mktemp -d /tmp/sendora-gui-run.XXXXXX)
chmod 0700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 30 num <"$fifo"
rm -f "$fifo"
if [ -z "$num" ]; then
  echo "run-gui-test: Xvfb did not start" >&2
  kill $xvfb 2>/dev/null
  rm -rf "$runtime"
  exit 1
fi
export DISPLAY=":$num"
"$@"
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$runtime"
exit $status
