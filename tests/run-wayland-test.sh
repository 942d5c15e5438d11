#!/bin/bash
# Runs one test binary as a native Wayland client of a private headless
# weston (no X display at all). The compositor's protocol log goes to
# $SENDORA_WAYLAND_PROTO so a test can see what the compositor was told.
# Exits 77 (skipped) when weston is not installed. weston's headless backend
# has no seat: nothing can type or click, tests drive windows themselves.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
for tool in weston weston-info weston-debug; do
  if ! command -v "$tool" >/dev/null; then
    echo "run-wayland-test: SKIPPED: $tool is not installed (Debian package weston;" \
      "scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
unset DISPLAY DBUS_SESSION_BUS_ADDRESS LC_ALL LANGUAGE GTK_THEME GDK_SCALE GDK_DPI_SCALE
env_dir="$(cd "$(dirname "$0")" && pwd)/gui-env"
export GDK_BACKEND=wayland NO_AT_BRIDGE=1 SENDORA_PRIVATE_DISPLAY=1
export FONTCONFIG_FILE="$env_dir/fonts.conf" XDG_CONFIG_DIRS="$env_dir" LANG=C.UTF-8 TZ=UTC

# A short folder: the socket path must stay under 108 bytes.
run=$(mktemp -d /tmp/wl.XXXXXX)
mkdir -m 0700 "$run/xdg"
export XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY=sendora-test SENDORA_WAYLAND_PROTO="$run/proto.log"
# --debug lets weston-debug and weston-screenshooter in; pixman renders, so a
# screenshot has pixels; kiosk-shell starts no helper clients.
weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 \
  --socket="$WAYLAND_DISPLAY" --idle-time=0 --no-config --shell=kiosk-shell.so --debug \
  --log="$run/weston.log" >"$run/weston.out" 2>&1 &
weston=$!
ready=
for _ in $(seq 1 100); do
  if timeout 2 weston-info >/dev/null 2>&1; then ready=1; break; fi
  kill -0 $weston 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "run-wayland-test: weston did not start" >&2
  cat "$run/weston.log" "$run/weston.out" >&2
  kill $weston 2>/dev/null; wait $weston 2>/dev/null; rm -rf "$run"
  exit 1
fi
# Line-buffered: a test reads the log while the compositor writes it.
stdbuf -oL weston-debug proto >"$SENDORA_WAYLAND_PROTO" 2>&1 &
debug=$!
"$@"
status=$?
kill $debug $weston 2>/dev/null
wait $debug $weston 2>/dev/null
rm -rf "$run"
exit $status
