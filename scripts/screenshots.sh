#!/bin/bash
# Takes the pictures of docs/screenshots/ from the GUI tests, which save the
# windows they show when SENDORA_SCREENSHOTS names a folder. Runs on a
# private Xvfb display; needs a configured build (scripts/test.sh makes one).
#   bash scripts/screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${BUILD_DIR:-build-test}}
command -v import >/dev/null || apt-get install -y -q imagemagick >/dev/null
out=$PWD/docs/screenshots
mkdir -p "$out"
cmake --build "$build" -j"${JOBS:-2}" --target recipients_gui_test test_main_window test_send_road \
  test_options_pages test_account_page test_wayland test_tray_icon sendora sendora-gatewayd
export ASAN_OPTIONS=detect_leaks=0
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/recipients_gui/recipients_gui_test \
  --gtest_filter='RecipientWindows.TwelveCandidates*:RecipientWindows.RealKeystrokes*:RecipientsDialogTest.Search*:RecipientBook.*'
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_main_window \
  --gtest_filter='MainWindowTest.ANewSms*:MainWindowTest.ANewReminder*:MainWindowTest.ASentMessageLists*'
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_send_road \
  --gtest_filter='SendRoadTest.TypedAndSent*'
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_options_pages \
  --gtest_filter='OptionsPagesTest.TheWindowOpens*:OptionsPagesTest.AddEditAndDelete*:OptionsPagesTest.TheStatusColumn*'
# The account road: the management dialog filled in, the page with its status.
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_account_page \
  --gtest_filter='AccountPageTest.CreatedConfirmedAndVerifiedOverHttp*'
# Every options page in English and in Russian, the longest language.
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_options_pages \
  --gtest_filter='OptionsSettingsTest.EveryPageFitsInEveryLanguage'
# The program under a headless Wayland compositor, taken by the compositor.
SENDORA_SCREENSHOTS=$out bash tests/run-wayland-test.sh "$build"/tests/app/test_wayland \
  --gtest_filter='WaylandTest.TheFallbackWindowSends*'
# The program as a native Wayland client: weston's headless backend paints
# nothing on some machines, so a weston of its own runs in a window of a
# private Xvfb and that display is taken (it replaces the picture of the
# headless test above when that one had one).
wayland_screenshot() {
  local run display=:$((90 + RANDOM % 100)) xvfb weston program
  run=$(mktemp -d /tmp/wls.XXXXXX)
  mkdir -m 0700 "$run/xdg" "$run/home"
  Xvfb "$display" -screen 0 760x420x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # kiosk-shell gives the one window the whole output.
  DISPLAY=$display XDG_RUNTIME_DIR="$run/xdg" weston --backend=x11-backend.so --use-pixman \
    --width=760 --height=420 --no-input --socket=wl-shot --idle-time=0 --no-config --shell=kiosk-shell.so \
    --log="$run/weston.log" >"$run/weston.out" 2>&1 &
  weston=$!
  for _ in $(seq 1 50); do [ -S "$run/xdg/wl-shot" ] && break; sleep 0.1; done
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$run/home" XDG_DATA_HOME="$run/home/data" \
    XDG_CONFIG_HOME="$run/home/config" XDG_RUNTIME_DIR="$run/xdg" WAYLAND_DISPLAY=wl-shot \
    GDK_BACKEND=wayland WAYLAND_DEBUG=client LANG=C.UTF-8 TZ=UTC NO_AT_BRIDGE=1 \
    FONTCONFIG_FILE="$PWD/tests/gui-env/fonts.conf" XDG_CONFIG_DIRS="$PWD/tests/gui-env" \
    SENDORA_ADDRESSBOOK="$run/home/book.vcf" "$build"/bin/sendora >"$run/sendora.log" 2>&1 &
  program=$!
  # Drawn once the compositor has configured its surface.
  for _ in $(seq 1 300); do grep -q 'xdg_surface@[0-9]*\.ack_configure' "$run/sendora.log" && break; sleep 0.1; done
  sleep 1
  DISPLAY=$display import -window root "$out/wayland-new-sms.png"
  kill $program $weston $xvfb 2>/dev/null || true
  wait $program $weston $xvfb 2>/dev/null || true
  rm -rf "$run"
}
wayland_screenshot
# The icon's menu in a panel that hosts icons over D-Bus.
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_tray_icon \
  --gtest_filter='TrayIconTest.APanelShows*'
ls -l "$out"
