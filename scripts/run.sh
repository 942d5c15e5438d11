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
# intake/.Rejected). The intake also offers STARTTLS with a certificate of a
# local test authority made once under tls/; the program trusts that
# authority besides the system's, so "STARTTLS" on the Sending page works.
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

tls="$data/tls"
if [ ! -f "$tls/trust.pem" ]; then
  mkdir -p "$tls" && chmod 700 "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Sendora local test authority" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls/intake.key" \
    -out "$tls/intake.csr" 2>/dev/null
  openssl x509 -req -in "$tls/intake.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 3650 -extfile <(printf 'subjectAltName=IP:127.0.0.1,DNS:localhost') \
    -out "$tls/intake.pem" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$tls/ca.pem" >"$tls/trust.pem"
fi
export SSL_CERT_FILE="$tls/trust.pem"

if ! listening 2525; then
  # Debian's Python has aiosmtpd; it takes mail for any address, plain or
  # after STARTTLS.
  /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:2525 --tlscert "$tls/intake.pem" \
    --tlskey "$tls/intake.key" --no-requiretls -c aiosmtpd.handlers.Mailbox "$data/intake" &
  pids+=($!)
fi
if ! listening 8088; then
  # A local sandbox: enough trial credit to try batches (a public service
  # keeps the small default).
  build/bin/sendora-gatewayd --port 8088 --db "$data/gateway.db" --log "$data/gatewayd.log" \
    --mail-in "$data/intake" --credit 1000 &
  pids+=($!)
fi
build/bin/sendora "$@"
