#!/bin/bash
# Runs one GUI test binary on a private Xvfb display of its own, so that two
# test processes never steal each other's focus. Listing tests needs no
# display.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 SENDORA_PRIVATE_DISPLAY=1

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 30 num <"$fifo"
rm -f "$fifo"
if [ -z "$num" ]; then
  echo "run-gui-test: Xvfb did not start" >&2
  kill $xvfb 2>/dev/null
  exit 1
fi
export DISPLAY=":$num"
"$@"
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
exit $status
