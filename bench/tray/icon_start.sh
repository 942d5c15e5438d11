#!/bin/bash
# Time from the program's start to its icon registered with a watcher on the
# session bus, on a private bus and display. Prints figures; asserts nothing.
#   bash bench/tray/icon_start.sh [build folder] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
runs=${2:-5}
source "$root/bench/support/private_session.sh" "$@"
for run in $(seq "$runs"); do
  coproc WATCHER { /usr/bin/python3 "$root/tests/sni-watcher.py" --timeout 30; }
  watcher=$WATCHER_PID
  read -r ready <&"${WATCHER[0]}"
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  start=$(date +%s.%N)
  "$build/bin/sendora" >/dev/null 2>&1 &
  app=$!
  read -r item <&"${WATCHER[0]}"
  at=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["registered_at"])' "$item")
  /usr/bin/python3 -c 'import sys; print("run %s: start to icon registered %.0f ms" % (sys.argv[1], (float(sys.argv[3]) - float(sys.argv[2])) * 1000))' "$run" "$start" "$at"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
done
kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
