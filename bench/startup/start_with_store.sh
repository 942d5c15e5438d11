#!/bin/bash
# The program's start with a long history: 100,000 stored messages and
# 10,000 contacts (made by startup_store), on a private bus and display.
# Prints per run: time from start to the icon registered with a watcher, and
# to the New SMS window shown when there is no notification area; CPU time
# and resident memory (VmRSS, VmHWM) at that moment, and once the Messages
# page has been opened from the icon's menu and the program has gone idle.
# Prints figures; asserts nothing.
#   cmake --build build-rel --target sendora startup_store
#   bash bench/startup/start_with_store.sh [build folder] [runs] [messages] [contacts]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-rel}" && pwd)
runs=${2:-5}
messages=${3:-100000}
contacts=${4:-10000}
source "$root/bench/support/private_session.sh" "$@"

store=$("$build/bench/startup/startup_store" "$messages" "$contacts")
echo "Messages.dat: $messages messages, $(stat -c %s "$store") bytes ($(( $(stat -c %s "$store") / 1048576 )) MB);" \
  "Contacts.dat: $contacts contacts, $(stat -c %s "$(dirname "$store")/Contacts.dat") bytes"

now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
# "cpu 412 ms (GUI thread 300 ms), VmRSS 95 MB, VmHWM 120 MB" of a running process
usage() {
  local tck cpu gui
  tck=$(getconf CLK_TCK)
  cpu=$(awk -v t="$tck" '{ printf "%.0f", ($14 + $15) * 1000 / t }' "/proc/$1/stat")
  gui=$(awk -v t="$tck" '{ printf "%.0f", ($14 + $15) * 1000 / t }' "/proc/$1/task/$1/stat")
  awk -v cpu="$cpu" -v gui="$gui" '/^VmRSS|^VmHWM/ { v[$1] = $2 }
    END { printf "cpu %s ms (GUI thread %s ms), VmRSS %.0f MB, VmHWM %.0f MB", cpu, gui,
      v["VmRSS:"] / 1024, v["VmHWM:"] / 1024 }' "/proc/$1/status"
}
# Waits until the process has used no CPU for half a second.
idle() {
  local before after
  after=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  while true; do
    before=$after
    sleep 0.5
    after=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
    [ "$before" = "$after" ] && return
  done
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

for run in $(seq "$runs"); do
  coproc WATCHER { exec /usr/bin/python3 "$root/tests/sni-watcher.py" --timeout 60 --click "Messages..." --stay; }
  watcher=$WATCHER_PID
  exec {from_watcher}<&"${WATCHER[0]}"
  read -r _ <&"$from_watcher"
  rm -rf "$XDG_CONFIG_HOME"
  start=$(now)
  "$build/bin/sendora" >/dev/null 2>&1 &
  app=$!
  read -r item <&"$from_watcher"
  at_icon=$(usage "$app")
  at=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["registered_at"])' "$item")
  read -r _ <&"$from_watcher"
  idle "$app"
  echo "run $run: start to icon registered $(ms "$start" "$at") ms ($at_icon);" \
    "Messages page shown, idle: $(usage "$app")"
  stop "$app"
  stop "$watcher"
  exec {from_watcher}<&-
done

for run in $(seq "$runs"); do
  rm -rf "$XDG_CONFIG_HOME"
  start=$(now)
  "$build/bin/sendora" >/dev/null 2>&1 &
  app=$!
  until xwininfo -name "New SMS - Sendora" 2>/dev/null | grep -q IsViewable; do sleep 0.005; done
  shown=$(now)
  echo "run $run, no notification area: start to New SMS window shown $(ms "$start" "$shown") ms ($(usage "$app"))"
  stop "$app"
done
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
