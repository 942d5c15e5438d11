#!/bin/bash
# Builds Sendora and starts it on its local defaults: the reference gateway
# service on 127.0.0.1:8088 (the server list of the resources points there),
# a mail intake for SMS by mail on 127.0.0.1:2525 (the program's SMTP
# defaults point there; the service reads what it receives), then the
# program. Extra arguments go to the program (for example: debug_file
# /tmp/sendora). The service and the intake stop when the program ends.
# Under ~/.local/share/sendora-gatewayd/: what the service "delivers" lands
# in outbox.jsonl; the mails it sends (installation codes, answers to
# requests by mail) are written to mail/; requests by mail arrive in the
# Maildir intake/ (handled ones in intake/cur, refused ones in
# intake/.Rejected).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDORA_BUILD_TESTS=OFF
cmake --build build -j"${JOBS:-2}" --target sendora sendora-data sendora-gatewayd resources

data="${XDG_DATA_HOME:-$HOME/.local/share}/sendora-gatewayd"
mkdir -p "$data/intake/tmp" "$data/intake/new" "$data/intake/cur"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if ! listening 2525; then
  # Debian's Python has aiosmtpd; it takes mail for any address.
  /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:2525 -c aiosmtpd.handlers.Mailbox "$data/intake" &
  pids+=($!)
fi
if ! listening 8088; then
  build/bin/sendora-gatewayd --port 8088 --db "$data/gateway.db" --log "$data/gatewayd.log" \
    --mail-in "$data/intake" &
  pids+=($!)
fi
build/bin/sendora "$@"
