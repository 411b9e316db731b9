#!/usr/bin/env bash
# The station started again after a crash: the real program, paired, under a virtual display with a
# tray, against the test management server on localhost:3000 and a virtual printer. The process
# that is started watches over the station's process, its child.
#   1. web processes killed as they appear until the station's process ends by the engine's trap
#      (SIGTRAP, sent to it when the kills do not bring it about): the relay log tells of it, a new
#      station's process runs under the same started process, reaches the relay again, prints a
#      job queued afterwards and takes a later start's hand-over;
#   2. crashes in a row are started again after growing waits; a copy started during one holds the
#      station when the wait is over: the restart then ends with 0 and opens nothing in that copy;
#   3. SIGTERM of the started process and Quit in the tray end the program with 0 and start nothing
#      again; SIGKILL of the started process ends the station's process with it.
#   station_restart_e2e.sh PROGRAM
set -uo pipefail
program=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
e2e_begin

start_station_world "$root"
write_paired_config "$config" "$(virtual_printer)"

starts() { log_count '[process] started, version '; }
starts_past() { [ "$(starts)" -gt "$1" ]; }  # COUNT
restart_lines() { log_count '[process] the station ended by signal '; }
restart_lines_past() { [ "$(restart_lines)" -gt "$1" ]; }  # COUNT
settings_shown() { xdotool search --onlyvisible --name '^Pellomar settings$' >/dev/null 2>&1; }
# The station's process of the program started as PID, once it is a new one (not OLD).
new_station() {  # PID OLD
  local now
  now=$(station_process "$1")
  [ -n "$now" ] && [ "$now" != "$1" ] && [ "$now" != "$2" ]
}
# Starts the program (no core dumps of the crashes made here); sets $started.
start_program() {  # OUTPUT-NAME
  (ulimit -c 0 && exec "$program") >"$work/$1.out" 2>&1 &
  started=$!
  pids+=($started)
}
ended_with() {  # PID CODE WHAT: the started process ends, with CODE
  local code
  if wait_for 300 bash -c "! kill -0 $1"; then
    wait "$1"
    code=$?
    [ "$code" -eq "$2" ] || fail "$3 ended the program with $code, not $2"
  else
    fail "$3 did not end the program"
  fi
}
report() {
  echo "--- relay log"; cat "$log"
  for out in "$work"/*.out; do echo "--- $(basename "$out")"; cat "$out"; done
}
give_up() {
  fail "$*"
  report
  exit 1
}

# ---- 1: the engine's trap ----

start_program first
wait_for 600 relay_modes_at_least 1 || give_up "the station did not reach relay mode"
station=$(station_process "$started")
[ -n "$station" ] && [ "$station" != "$started" ] || give_up "the station has no process of its own"

# Each round kills the hidden page's web process, then the one that loads the page again the
# moment it appears, which the engine cannot bear.
trapped=false
for round in 1 2 3 4; do
  page=$(web_processes "$started")
  [ "$(echo "$page" | wc -w)" = 1 ] || give_up "the station does not run one web process: $page"
  kill -KILL "$page"
  deadline=$((SECONDS + 70))
  while [ $SECONDS -lt $deadline ] && kill -0 "$station" 2>/dev/null; do
    fresh=$(web_processes "$started" | grep -vx "$page" | head -1)
    [ -n "$fresh" ] && { kill -KILL "$fresh"; break; }
  done
  if wait_for 50 log_has '[process] the station ended by signal 5 (SIGTRAP)'; then
    trapped=true
    break
  fi
  wait_for 300 one_web_process "$started" || give_up "the page did not load again"
done
if ! $trapped; then
  echo "the kills did not end the station's process: it is sent SIGTRAP"
  kill -TRAP "$station"
fi
wait_for 100 log_has '[process] the station ended by signal 5 (SIGTRAP); starting it again' ||
  give_up "the relay log does not tell of the station's end"
wait_for 300 new_station "$started" "$station" || give_up "no new station's process runs"
kill -0 "$station" 2>/dev/null && fail "the station's process that ended still runs"
restarted=$(station_process "$started")
wait_for 600 relay_modes_at_least 2 || give_up "the station started again did not reach relay mode"
[ "$(starts)" = 2 ] || fail "the station started $(starts) times, not 2"
job=$(queue_sample kot "$target")
wait_for 300 job_is "$job" printed || fail "a job queued after the restart was not printed"
# The station started again holds the single copy: a later start hands over to it.
timeout 20 "$(dirname "$program")/pellomar-hand-over" >/dev/null 2>&1 ||
  fail "the station started again did not take a later start"
wait_for 300 settings_shown || fail "the station started again opened no settings window on a later start"
"$(dirname "$program")/pellomar-close-window" "$(xdotool search --onlyvisible --name '^Pellomar settings$' | head -1)"
wait_for 100 bash -c "! xdotool search --onlyvisible --name '^Pellomar settings\$'" || fail "the settings window did not close"

# ---- 2: crashes in a row, and another copy started in a wait ----

# The station's process is ended by SIGTRAP as soon as each appears, until the wait before the
# next start is 8 s or more, time enough for another copy to start.
current=$restarted
waited=0
for crash in $(seq 8); do
  lines=$(restart_lines)
  kill -TRAP "$current"
  wait_for 100 restart_lines_past "$lines" ||
    give_up "crash $crash: the relay log does not tell of it"
  last=$(grep -F '[process] the station ended by signal ' "$log" | tail -1)
  waited=$(sed -n 's/.*starting it again in \([0-9]*\) s.*/\1/p' <<<"$last")
  [ "${waited:-0}" -ge 8 ] && break
  wait_for 300 new_station "$started" "$current" || give_up "crash $crash: no new station's process runs"
  current=$(station_process "$started")
done
[ "${waited:-0}" -ge 8 ] || give_up "the waits did not grow: $(grep -F '[process] the station' "$log" | tr '\n' '|')"
grep -F '[process] the station ended by signal ' "$log" | tail -n 3 | grep -q 'times in a row); starting it again in ' ||
  fail "the crashes in a row are not counted: $(grep -F '[process] the station' "$log" | tr '\n' '|')"

first=$started
starts_before=$(starts)
start_program second
second=$started
wait_for 300 starts_past "$starts_before" ||
  give_up "the second copy did not start"
# The first one's wait ends: its restart finds the second copy and ends, and so does the first.
ended_with "$first" 0 "a restart beside another copy"
sleep 2
settings_shown && fail "the restart beside another copy opened the settings window of that copy"
[ "$(starts)" = $((starts_before + 1)) ] || fail "the restart beside another copy started a station"
kill -0 "$second" 2>/dev/null || give_up "the second copy ended"

# ---- 3: the ends that are final ----

station=$(station_process "$second")
lines=$(restart_lines)
kill -TERM "$second"
ended_with "$second" 0 "SIGTERM"
kill -0 "$station" 2>/dev/null && fail "the station's process still runs after SIGTERM"
[ "$(restart_lines)" = "$lines" ] || fail "SIGTERM started the station again"

starts_before=$(starts)
start_program third
wait_for 600 starts_past "$starts_before" ||
  give_up "the third copy did not start"
wait_for 300 xdotool search --onlyvisible --name '^Pellomar$' || give_up "no tray icon"
sleep 2
icon=""
open_menu && xdotool key Up Return # Quit
ended_with "$started" 0 "Quit"
[ "$(restart_lines)" = "$lines" ] || fail "Quit started the station again"
[ "$(starts)" = $((starts_before + 1)) ] || fail "Quit started the station again"

start_program fourth
wait_for 300 new_station "$started" "" || give_up "the fourth copy has no station's process"
station=$(station_process "$started")
kill -KILL "$started"
{ wait "$started"; } 2>/dev/null
wait_for 100 bash -c "! kill -0 $station 2>/dev/null || grep -q '^State:[[:space:]]*Z' /proc/$station/status" ||
  fail "the station's process outlived the started one's SIGKILL"

if [ "$failures" -gt 0 ]; then
  report
  exit 1
fi
echo "station restart end-to-end: all checks passed"
