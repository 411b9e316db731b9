#!/usr/bin/env bash
# The real program under a virtual display ends with exit code 0 on SIGTERM, SIGINT and SIGHUP,
# as Quit ends it: once it runs, and while it is still starting (building its context). The
# signal goes to the process that was started, which passes it on to the station's.
#   signals_e2e.sh PROGRAM
set -uo pipefail
program=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

start_xvfb
export DBUS_SESSION_BUS_ADDRESS=disabled:

start_line="^\\[process\\] started, version $(station_version | sed 's/\./\\./g'), unix time [0-9]+\$"

# Starts the program with folders of its own under FOLDER, so no copy hands over to another; sets
# home, log and station.
start_station() {  # FOLDER
  home=$1
  mkdir -p "$home/data" "$home/config" "$home/cache"
  log=$home/data/com.quillmere.pellomar/relay-log.txt
  (private_folders "$home" "$home" && exec "$program") >"$home/out" 2>&1 &
  station=$!
  pids+=($station)
}

# Sends SIGNAL to the started program, which must end with exit code 0; WHAT names the case.
signal_ends_with_0() {  # SIGNAL WHAT
  local code
  kill -s "$1" "$station"
  if wait_for 300 bash -c "! kill -0 $station"; then
    wait "$station"
    code=$?
    [ "$code" -eq 0 ] || { fail "$2 ended the program with $code"; cat "$home/out"; }
  else
    fail "$2 did not end the program"
    kill -KILL "$station" 2>/dev/null
  fi
}

for signal in TERM INT HUP; do
  start_station "$work/$signal"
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
  signal_ends_with_0 "$signal" "SIG$signal"
done

# Whether the program started as PID is building its context now (the station's thread of that
# name is alive).
building_context() {  # PID
  local comm name station
  station=$(station_process "$1")
  for comm in /proc/"$station"/task/*/comm; do
    read -r name 2>/dev/null <"$comm" && [ "$name" = build-context ] && return 0
  done
  return 1
}

# A signal sent the moment the context build is seen. When the build is missed, the signal waits
# for the start line instead, so that it never lands before the program's own code runs; either
# way the program must end with 0.
during_build=0
for round in 1 2 3; do
  for signal in TERM INT HUP; do
    start_station "$work/starting-$signal-$round"
    phase=
    deadline=$((SECONDS + 60))
    while [ -z "$phase" ] && [ $SECONDS -lt $deadline ] && kill -0 "$station" 2>/dev/null; do
      if building_context "$station"; then
        phase=build
      elif [ -s "$log" ]; then  # the setup hook has written its start line
        phase=running
      fi
    done
    if [ -z "$phase" ]; then
      fail "SIG$signal at start-up: the program neither built its context nor started"
      cat "$home/out"
      kill -KILL "$station" 2>/dev/null
      continue
    fi
    [ "$phase" = build ] && during_build=$((during_build + 1))
    signal_ends_with_0 "$signal" "SIG$signal during the $phase phase"
  done
done
echo "signals end-to-end: $during_build of 9 start-up signals landed while the context was being built"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "signals end-to-end: all checks passed"
