# Sourced by the benches that start the program. The first time, it runs the
# calling script again on a private session bus with a fresh home and XDG
# folders, and ends with that run's status; in that run it starts a private
# Xvfb. Leaves T (the scratch folder), xvfb (its pid) and DISPLAY set.
#   source "$root/bench/support/private_session.sh" "$@"
if [ -z "${SENDORA_BENCH_SESSION:-}" ]; then
  T=$(mktemp -d /tmp/sendora-bench.XXXXXX)
  export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache" \
    XDG_RUNTIME_DIR="$T/run" NO_AT_BRIDGE=1 SENDORA_BENCH_SESSION="$T" ASAN_OPTIONS=detect_leaks=0 \
    LANG=C.UTF-8 TZ=UTC
  mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
  rc=0
  dbus-run-session -- bash "$(readlink -f "$0")" "$@" || rc=$?
  rm -rf "$T"
  exit $rc
fi
T=$SENDORA_BENCH_SESSION
Xvfb -displayfd 5 -nolisten tcp 5>"$T/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$T/display")"
