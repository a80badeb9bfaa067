#!/usr/bin/env bash
# WebKitWebDriver starts this as the browser: it runs the application with the driver's
# arguments and keeps its pid and exit status in $NEBRIX_WINDOW_STATE, so the suite can check
# that the window closed cleanly. `timeout` ends a window the suite lost.
set -u
# Only the application and WebKit's helper processes carry this one.
export NEBRIX_WINDOW_APP="$NEBRIX_WINDOW_STATE"
timeout -k 5 600 "$NEBRIX_BIN" "$@" &
child=$!
echo "$child" >"$NEBRIX_WINDOW_STATE/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
# A trapped signal interrupts `wait`; the status is the application's own.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
echo "$status" >"$NEBRIX_WINDOW_STATE/status"
exit "$status"
