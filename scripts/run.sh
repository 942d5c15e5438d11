#!/bin/bash
# Builds Sendora and starts it on its local defaults: the reference gateway
# service on 127.0.0.1:8088 (the server list of the resources points there),
# then the program. Extra arguments go to the program (for example:
# debug_file /tmp/sendora). The service stops when the program ends; what it
# "delivers" lands in ~/.local/share/sendora-gatewayd/outbox.jsonl, and the
# installation codes it mails are written to .../sendora-gatewayd/mail/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDORA_BUILD_TESTS=OFF
cmake --build build -j"${JOBS:-2}" --target sendora sendora-data sendora-gatewayd resources

service=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/sendora-gatewayd"
  mkdir -p "$data"
  build/bin/sendora-gatewayd --port 8088 --db "$data/gateway.db" --log "$data/gatewayd.log" &
  service=$!
  trap '[ -n "$service" ] && kill "$service" 2>/dev/null' EXIT
fi
build/bin/sendora "$@"
