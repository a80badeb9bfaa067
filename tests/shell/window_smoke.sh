#!/usr/bin/env bash
# Opens the window under Xvfb, calls one command through the IPC scheme (with channel messages)
# and keeps a screenshot of the home page. Exit 77 (skipped) without Xvfb.
set -euo pipefail
bin=$1
shot=$2
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb not found: skipped"; exit 77; }
xvfb="$(dirname "$0")/../../scripts/with-xvfb"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$shot")"
rm -f "$shot"
out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config SHELL=/bin/sh \
  timeout 150 "$xvfb" \
  "$bin" --screenshot "$shot" --probe test_channel '{"onEvent":"__CHANNEL__:3","count":2}')
echo "$out"
want='probe: 200 2 channel=[[3,{"type":"progress","n":0}],[3,{"type":"progress","n":1}]] subtle=object'
grep -qxF "$want" <<<"$out" || { echo "expected: $want"; exit 1; }
grep -qxF "screenshot: $shot" <<<"$out" || { echo "no screenshot line"; exit 1; }
# A PNG signature and more than a blank frame's worth of bytes.
[ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "not a PNG"; exit 1; }
[ "$(stat -c %s "$shot")" -gt 2000 ] || { echo "screenshot too small"; exit 1; }

# Plug-in calls travel the same scheme, behind the same permission set.
out=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config SHELL=/bin/sh \
  timeout 150 "$xvfb" \
  "$bin" --screenshot "$home/second.png" --probe 'plugin:app|version' '{}')
echo "$out"
want='probe: 200 "0.5.14" channel=[] subtle=object'
grep -qxF "$want" <<<"$out" || { echo "expected: $want"; exit 1; }
