#!/bin/bash
# second_start.sh <sendora executable> [runs]
# Times a second start that hands its request to the running instance: from
# the second process's start to its end, with a first instance up on the
# display given by DISPLAY (scripts/bench.sh runs it on a private Xvfb).
# Prints figures next to a floor (a process that does nothing); asserts
# nothing. Goal: under 200 ms.
set -euo pipefail
exe=$1
runs=${2:-20}
scratch=$(mktemp -d /tmp/sendora-second-start.XXXXXX)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config
export XDG_RUNTIME_DIR=$scratch/run
unset DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
mkdir -p "$HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

"$exe" >"$scratch/first.log" 2>&1 &
first=$!
for _ in $(seq 1 300); do
  [ -S "$XDG_RUNTIME_DIR/sendora-$(id -u).socket" ] && break
  sleep 0.1
done
# The first instance's fallback window is up: it serves requests from now on.
for _ in $(seq 1 300); do
  xwininfo -root -tree | grep -q '"New SMS - Sendora"' && break
  sleep 0.1
done

ms_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
summary() {
  sort -n | awk '{ v[NR] = $1 } END { printf "min %d ms, median %d ms, max %d ms (%d runs)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
}
for _ in $(seq 1 "$runs"); do ms_of true; done | summary | sed 's/^/floor (a process that does nothing):  /'
# The request alone, without a process to start: what the hand-over adds.
for _ in $(seq 1 "$runs"); do
  /usr/bin/python3 -c '
import os, socket, sys, time
s = socket.socket(socket.AF_UNIX)
t = time.monotonic()
s.connect(sys.argv[1]); s.sendall(b"new-sms\n"); s.recv(8)
print(int((time.monotonic() - t) * 1000))' "$XDG_RUNTIME_DIR/sendora-$(id -u).socket"
  sleep 0.2
done | summary | sed 's/^/the request alone, over the socket:  /'
for word in new_sms new_reminder; do
  for _ in $(seq 1 "$runs"); do
    ms_of "$exe" "$word"
    # Each request opens a window: let the first instance settle, and close
    # nothing, as a user would leave them.
    sleep 0.2
  done | summary | sed "s/^/second start, $word, handed over: /"
done
echo "goal: a second start handing over returns in < 200 ms"
