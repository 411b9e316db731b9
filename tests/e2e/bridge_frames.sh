#!/usr/bin/env bash
# The shell's views stay on its own pages: a test host's page frames another origin, its own
# origin and a frame it writes itself, opens a window and navigates to another origin. Only the
# page's own top frame reaches the bridge; nothing of the other origin is ever loaded.
#   bridge_frames.sh SHELL-HOST
set -uo pipefail
host=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

start_xvfb 1024x768x24
private_folders "$work"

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
