#!/bin/bash
# Builds the benchmarks in release mode and runs them; each prints its
# figures next to a floor measured in the same run. Nothing is asserted.
#   bash scripts/bench.sh [records|mail|gateway|recipients|window|options|second_start|start]...   (default: all)
# The recipient windows' and the message window's benchmarks need the GUI build and runs on a private
# Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENDORA_BUILD_GUI=OFF >/dev/null
which=("$@")
[ ${#which[@]} -eq 0 ] && which=(records mail gateway recipients window options second_start start)
for b in "${which[@]}"; do
  case $b in
    records) cmake --build "$build" -j"${JOBS:-2}" --target records_bench && "$build"/bench/records_bench ;;
    mail) cmake --build "$build" -j"${JOBS:-2}" --target mail_bench && "$build"/bench/mail/mail_bench ;;
    gateway) cmake --build "$build" -j"${JOBS:-2}" --target gateway_bench sendora-gatewayd &&
               "$build"/bench/gateway_bench/gateway_bench ;;
    recipients)
      cmake -S . -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build-gui" -j"${JOBS:-2}" --target recipients_bench &&
        bash tests/run-gui-test.sh "$build-gui"/bench/recipients/recipients_bench ;;
    window)
      cmake -S . -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build-gui" -j"${JOBS:-2}" --target window_bench send_bench &&
        bash tests/run-gui-test.sh "$build-gui"/bench/window/window_bench &&
        bash tests/run-gui-test.sh "$build-gui"/bench/window/send_bench ;;
    options)
      cmake -S . -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build-gui" -j"${JOBS:-2}" --target options_bench &&
        bash tests/run-gui-test.sh "$build-gui"/bench/options/options_bench ;;
    second_start)
      cmake -S . -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build-gui" -j"${JOBS:-2}" --target sendora &&
        bash tests/run-gui-test.sh bash bench/second_start/second_start.sh "$build-gui"/bin/sendora ;;
    start)
      cmake -S . -B "$build-gui" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build-gui" -j"${JOBS:-2}" --target sendora startup_store &&
        bash bench/tray/icon_start.sh "$build-gui" &&
        bash bench/startup/start_with_store.sh "$build-gui" ;;
    *) echo "unknown benchmark: $b" >&2; exit 2 ;;
  esac
done
