#!/usr/bin/env bash
# The real program under a virtual display ends with exit code 0 on SIGTERM, SIGINT and SIGHUP,
# as Quit ends it.
#   signals_e2e.sh PROGRAM
set -uo pipefail
program=$1

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tries=$1
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 300 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export DBUS_SESSION_BUS_ADDRESS=disabled:

start_line='^\[process\] started, version 0\.3\.2, unix time [0-9]+$'
for signal in TERM INT HUP; do
  # Every run has folders of its own, so no copy hands over to another.
  home=$work/$signal
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  log=$home/data/com.quillmere.pellomar/relay-log.txt
  HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache \
    XDG_RUNTIME_DIR=$home/runtime "$program" >"$home/out" 2>&1 &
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
