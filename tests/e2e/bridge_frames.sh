#!/usr/bin/env bash
# The shell's views stay on its own pages: a test host's page frames another origin, its own
# origin and a frame it writes itself, opens a window and navigates to another origin. Only the
# page's own top frame reaches the bridge; nothing of the other origin is ever loaded.
#   bridge_frames.sh SHELL-HOST
set -uo pipefail
host=$1

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # tenths of a second, then the command
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 300 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"
export DBUS_SESSION_BUS_ADDRESS=disabled:

"$host" >"$work/out" 2>"$work/err" &
pids+=($!)
if ! wait_for 900 grep -qx 'record main-stayed' "$work/out"; then
  echo "FAIL: the page did not stay on its own origin and report it"
  echo "--- output"; cat "$work/out"; echo "--- errors"; cat "$work/err"
  exit 1
fi
sleep 2  # late calls of the frames would arrive now

expected=$'record main\nrecord main-stayed'
got=$(grep -E '^(record|served) ' "$work/out")
if [ "$got" != "$expected" ]; then
  echo "FAIL: calls and loads other than the top frame's own:"
  echo "$got"
  exit 1
fi
echo "bridge frames: only the own page's top frame reached the bridge"
