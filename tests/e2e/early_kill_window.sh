#!/usr/bin/env bash
# Not a test: measures how often a web process killed as it starts ends the station's process (the
# web engine's trap), by the time from the process's appearance to the kill. Each kill is made on
# a fresh start of the real program, paired, under a virtual display with a tray, against the test
# management server on localhost:3000: the hidden page's web process is killed once the page has
# loaded, and the one that loads it again is killed DELAY seconds after it appears; or, for "first",
# the page's first web process is killed DELAY seconds after it appears at the program's start.
# Prints one line per kill and a count per range.
#   early_kill_window.sh PROGRAM [KILLS-PER-RANGE] [RANGES...]
# RANGES are "FROM-TO" in seconds for the reload's process, "first:FROM-TO" for the first one
# (default: first:0-0.3 0-0.3 0.3-0.7 0.7-1.5).
set -uo pipefail
program=$1
kills=${2:-20}
shift 2 2>/dev/null || shift $#
ranges=("$@")
[ ${#ranges[@]} -gt 0 ] || ranges=(first:0-0.3 0-0.3 0.3-0.7 0.7-1.5)
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
e2e_begin

start_station_world "$root"
# A delay drawn evenly from FROM to TO, in seconds.
delay_in() { awk -v from="$1" -v to="$2" -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.3f", from + rand() * (to - from) }'; }
# Waits for a web process of the program started as PID that is not among OLD and prints it.
appearing() {  # PID OLD...
  local started=$1 deadline=$((SECONDS + 60)) pid
  shift
  while [ $SECONDS -lt $deadline ]; do
    for pid in $(web_processes "$started"); do
      [[ " $* " == *" $pid "* ]] || { echo "$pid"; return 0; }
    done
  done
  return 1
}

summary=()
for range in "${ranges[@]}"; do
  first=false
  [[ $range == first:* ]] && first=true && range=${range#first:}
  from=${range%-*} to=${range#*-}
  ended=0 made=0
  for _ in $(seq "$kills"); do
    write_paired_config "$config" "$(virtual_printer)"
    : >"$log"
    (ulimit -c 0 && exec "$program") >"$work/program.out" 2>&1 &
    started=$!
    delay=$(delay_in "$from" "$to")
    if $first; then
      page=$(appearing "$started") || { echo "no web process at start"; kill "$started"; wait "$started"; continue; }
    else
      wait_for 600 log_has '[window] orchestrator page loaded' || { echo "no page"; kill "$started"; wait "$started"; continue; }
      loaded=$(web_processes "$started")
      kill -KILL "$loaded"
      page=$(appearing "$started" "$loaded") || { echo "no reload"; kill "$started"; wait "$started"; continue; }
    fi
    station=$(station_process "$started")
    sleep "$delay"
    kill -KILL "$page"
    made=$((made + 1))
    # The station's process ends within moments of the kill when it ends at all.
    if wait_for 30 log_has '[process] the station ended by signal'; then
      outcome=$(grep -F '[process] the station ended by signal' "$log" | head -1 | sed 's/^\[process\] the station //; s/;.*//')
      ended=$((ended + 1))
    else
      outcome="went on"
    fi
    echo "$($first && echo 'first web process' || echo 'reload'): kill at $delay s: $outcome"
    kill "$started"
    wait "$started" 2>/dev/null
    [ "$(station_process "$started")" = "" ] || kill -KILL "$station" 2>/dev/null
  done
  summary+=("$($first && echo 'first web process' || echo 'reload'), kill $from-$to s after it appeared: $ended of $made ended the station's process")
done
printf '%s\n' "${summary[@]}"
