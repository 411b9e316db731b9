#!/usr/bin/env bash
# The real program under a virtual display ends with exit code 0 on SIGTERM, SIGINT and SIGHUP,
# as Quit ends it.
#   signals_e2e.sh PROGRAM
set -uo pipefail
program=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

start_xvfb
export DBUS_SESSION_BUS_ADDRESS=disabled:

start_line='^\[process\] started, version 0\.3\.2, unix time [0-9]+$'
for signal in TERM INT HUP; do
  # Every run has folders of its own, so no copy hands over to another.
  home=$work/$signal
  mkdir -p "$home/data" "$home/config" "$home/cache"
  log=$home/data/com.quillmere.pellomar/relay-log.txt
  (private_folders "$home" "$home" && exec "$program") >"$home/out" 2>&1 &
  station=$!
  pids+=($station)
  # The start line is written by the setup hook, inside the running event loop.
  if ! wait_for 600 bash -c "grep -Eq '$start_line' '$log' || ! kill -0 $station"; then
    fail "SIG$signal: no start line in the relay log"
    cat "$home/out"
    continue
  fi
  if ! kill -0 "$station" 2>/dev/null; then
    fail "SIG$signal: the program ended before its start line (handed over to another copy?)"
    cat "$home/out"
    continue
  fi
  kill -s "$signal" "$station"
  if wait_for 300 bash -c "! kill -0 $station"; then
    wait "$station"
    code=$?
    [ "$code" -eq 0 ] || { fail "SIG$signal ended the program with $code"; cat "$home/out"; }
  else
    fail "SIG$signal did not end the program"
    kill -KILL "$station" 2>/dev/null
  fi
done

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "signals end-to-end: all checks passed"
