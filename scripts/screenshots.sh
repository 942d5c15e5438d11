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
# The icon's menu in a panel that hosts icons over D-Bus.
SENDORA_SCREENSHOTS=$out bash tests/run-gui-test.sh "$build"/tests/app/test_tray_icon \
  --gtest_filter='TrayIconTest.APanelShows*'
ls -l "$out"
