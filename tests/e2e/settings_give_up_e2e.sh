#!/usr/bin/env bash
# The settings window's page given up: the real program, paired, under a virtual display with a
# tray, against the test management server on localhost:3000. The window's web process is killed
# about 1.5 s after each load, ten times in a row: the relay log tells of each end, the tenth
# closes the window, and the program goes on in the same process (no crash, no new start) with
# the window gone; "Settings..." in the tray then opens it anew, and its page is drawn.
#   settings_give_up_e2e.sh PROGRAM
set -uo pipefail
program=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
e2e_begin

start_station_world "$root"
write_paired_config "$config" "$(virtual_printer)"

settings_window() { xdotool search --onlyvisible --name '^Pellomar settings$' | head -1; }
settings_shown() { [ -n "$(settings_window)" ]; }
# The page as drawn, read from the window: its tabs' words.
page_drawn() {
  local win
  win=$(settings_window)
  [ -n "$win" ] && import -window "$win" "$work/settings.png" &&
    convert "$work/settings.png" -colorspace Gray -resize 200% "$work/settings-read.png" &&
    tesseract "$work/settings-read.png" - --psm 6 2>/dev/null | grep -qF 'Pairing'
}
report() {
  echo "--- relay log"; cat "$log"
  echo "--- program"; cat "$work/program.out"
}
give_up() {
  fail "$*"
  report
  exit 1
}

"$program" >"$work/program.out" 2>&1 &
started=$!
pids+=($started)

wait_for 600 log_has 'relay mode: no 20 s polling' || give_up "the station did not reach relay mode"
station=$(station_process "$started")
main_process=$(web_processes "$started")
[ "$(echo "$main_process" | wc -w)" = 1 ] || give_up "the station does not run one web process: $main_process"

choose 1 # Settings...
wait_for 300 settings_shown || give_up "no settings window"

# Each end soon after the last load: the page is loaded again after 0, 1, 2 ... 60 s, and the tenth
# closes the window. A kill lands 1.5 s after the page's web process appears, once the engine has
# taken it in (it cannot bear one that dies as it starts).
killed=()
for end in $(seq 10); do
  wait_for 900 new_web_process "$started" "$main_process" "${killed[@]}" ||
    give_up "no web process for the settings page's load before end $end"
  for current in $(web_processes "$started"); do
    [[ " $main_process ${killed[*]} " == *" $current "* ]] || break
  done
  sleep 1.5
  kill -KILL "$current"
  killed+=("$current")
  if [ "$end" = 10 ]; then
    line='[process] the page of the window settings stopped: its process crashed (10 times in a row); the window is closed'
  elif [ "$end" = 1 ]; then
    line='[process] the page of the window settings stopped: its process crashed; loading it again'
  else
    line="[process] the page of the window settings stopped: its process crashed ($end times in a row); loading it again in "
  fi
  wait_for 100 log_has "$line" || give_up "the relay log does not say '$line'"
done

# The program goes on in the process it started in: a crash would end it, or, where the program
# starts a station that crashed again, show as a new process and a second start line.
sleep 3
kill -0 "$started" 2>/dev/null || give_up "the program ended when the window was closed"
[ "$(station_process "$started")" = "$station" ] ||
  fail "the station runs in a new process ($(station_process "$started"), was $station)"
[ "$(grep -c '^\[process\] started, version ' "$log")" = 1 ] || fail "the station was started again"
log_has '[process] the station ended by signal' && fail "the station's process ended: $(grep -F '[process] the station' "$log")"
settings_shown && fail "the settings window is still shown"
kill -0 "$main_process" 2>/dev/null || fail "the hidden page's web process went with the settings window's"

choose 1 # Settings...
wait_for 300 settings_shown || fail "Settings... did not open the window again"
wait_for 300 page_drawn || fail "the settings page was not drawn in the window opened again"
wait_for 100 new_web_process "$started" "$main_process" "${killed[@]}" ||
  fail "the window opened again has no web process of its own"
kill -0 "$started" 2>/dev/null || fail "the program ended after the window opened again"

if [ "$failures" -gt 0 ]; then
  report
  exit 1
fi
echo "settings give-up end-to-end: all checks passed"
