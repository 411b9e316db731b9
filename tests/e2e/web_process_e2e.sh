#!/usr/bin/env bash
# A web process that dies under the station: the real program, paired, under a virtual display
# with a tray, against the test management server on localhost:3000 and a virtual printer.
#   1. the hidden page's web process killed: the relay log tells of it, the old relay socket is
#      hung up at the server, the page starts anew and a job queued 3 s later is printed;
#   2. killed again soon after each load: the reloads wait 1 s, 2 s, then 4 s; while the page is
#      down the tray reads as at start (job queue and instant alerts "starting..."), and once the
#      page is back it reads the relay again;
#   3. the settings window's web process killed: its page is loaded again, the station prints on;
#   4. the hidden page's killed while the settings window is open: the window's top bar stops
#      reading the station online until the page is back.
#   web_process_e2e.sh PROGRAM
set -uo pipefail
program=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/lib.sh"
e2e_begin

start_station_world "$root"

sockets_field() { ctl GET /_test/relay/sockets | node -e "
  const s = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  process.stdout.write(JSON.stringify(${1}));"; }
sockets_ended() { [ "$(sockets_field s.ended.length)" -ge "$1" ]; }
sockets_open() { [ "$(sockets_field s.open)" = "$1" ]; }
page_loads_at_least() { log_count_at_least '[window] orchestrator page loaded' "$1"; }

write_paired_config "$config" "$(virtual_printer)"

"$program" >"$work/program.out" 2>&1 &
station=$!
pids+=($station)

report() {
  echo "--- relay log"; cat "$log"
  echo "--- program"; cat "$work/program.out"
  echo "--- server"; cat "$work/server.out"
  echo "--- relay sockets"; ctl GET /_test/relay/sockets; echo
}
give_up() {
  fail "$*"
  report
  exit 1
}

wait_for 600 relay_modes_at_least 1 || give_up "the station did not reach relay mode"
wait_for 100 one_web_process "$station" || give_up "the station does not run one web process: $(web_processes "$station" | tr '\n' ' ')"
main_process=$(web_processes "$station")

# ---- 1: the hidden page's web process killed ----

kill -KILL "$main_process"
wait_for 100 log_has '[process] the page of the window main stopped: its process crashed; loading it again' ||
  give_up "the relay log does not tell of the page's end"
wait_for 100 sockets_ended 1 || fail "the old relay socket was not closed"
# 1006: the station hung up itself; a socket it had kept would end replaced by the new one (4000).
[ "$(sockets_field 's.ended[0].code')" = 1006 ] || fail "the old relay socket ended with $(sockets_field 's.ended[0]')"
sleep 3
job=$(queue_sample kot "$target")
wait_for 300 job_is "$job" printed || fail "a job queued 3 s after the kill was not printed within 30 s"
page_loads_at_least 2 || fail "the page did not load again"
relay_modes_at_least 2 || fail "the station did not come back to relay mode"
wait_for 50 sockets_open 1 || fail "the server holds $(sockets_field s.open) relay sockets, not 1"

# ---- 2: killed again soon after each load ----

# A page that ends soon after its load is loaded again after 1 s, 2 s, then 4 s: no new web
# process meanwhile. Each is killed once its page has loaded (WebKit cannot bear a process that
# dies while it starts). During the 4 s wait the tray is read: nothing the dead page reported
# stays on it.
loads=2
for step in "2 times in a row); loading it again in 1 s|0.3" "3 times in a row); loading it again in 2 s|1" \
  "4 times in a row); loading it again in 4 s|tray"; do
  pause=${step#*|} step=${step%|*}
  wait_for 300 page_loads_at_least "$loads" || give_up "the page did not load before '$step'"
  wait_for 100 one_web_process "$station" || give_up "no one web process for the page to kill: $(web_processes "$station" | tr '\n' ' ')"
  current=$(web_processes "$station")
  kill -KILL "$current"
  wait_for 100 log_has "[process] the page of the window main stopped: its process crashed ($step" ||
    give_up "the relay log does not say '$step'"
  if [ "$pause" = tray ]; then
    menu_shot tray-page-down
    menu_says tray-page-down 'Job queue: starting...'
    menu_says tray-page-down 'Instant job alerts: starting...'
    menu_has tray-page-down 'Instant job alerts: connected' && fail "the tray reads the relay connected while the page is down"
  else
    sleep "$pause"
  fi
  new_web_process "$station" "$current" && fail "the page was loaded again at once after '$step'"
  wait_for 300 new_web_process "$station" "$current" || give_up "the page was not loaded again after '$step'"
  loads=$((loads + 1))
done
wait_for 300 page_loads_at_least "$loads" || give_up "the page did not load after its fourth end"
job=$(queue_sample bill "$target")
wait_for 300 job_is "$job" printed || fail "a job queued after the fourth reload was not printed"
[ "$(sockets_field s.open)" = 1 ] || fail "the server holds $(sockets_field s.open) relay sockets, not 1"
tray_reads_relay() { menu_shot tray-page-back && menu_has tray-page-back 'Instant job alerts: connected (relay)'; }
wait_for 10 tray_reads_relay || menu_says tray-page-back 'Instant job alerts: connected (relay)'

# ---- 3: the settings window's web process ----

main_process=$(web_processes "$station")
choose 1 # Settings...
wait_for 300 xdotool search --onlyvisible --name '^Pellomar settings$' || give_up "no settings window"
win=$(xdotool search --onlyvisible --name '^Pellomar settings$' | head -1)
wait_for 100 new_web_process "$station" "$main_process" || give_up "the settings window has no web process of its own"
settings_process=$(web_processes "$station" | grep -vx "$main_process")
# The page as drawn, read from the window: its tabs' words, the station's connection.
settings_reads() {  # TEXT
  import -window "$win" "$work/settings.png" &&
    convert "$work/settings.png" -colorspace Gray -resize 200% "$work/settings-read.png" &&
    tesseract "$work/settings-read.png" - --psm 6 2>/dev/null >"$work/settings.txt" && grep -qF -- "$1" "$work/settings.txt"
}
page_drawn() { settings_reads 'Pairing'; }
wait_for 300 page_drawn || give_up "the settings page was not drawn"
kill -KILL "$settings_process"
wait_for 100 log_has '[process] the page of the window settings stopped: its process crashed; loading it again' ||
  give_up "the relay log does not tell of the settings page's end"
wait_for 300 new_web_process "$station" "$main_process" "$settings_process" || fail "the settings page was not loaded again"
wait_for 300 page_drawn || fail "the settings page was not drawn again"
kill -0 "$main_process" 2>/dev/null || fail "the hidden page's web process went with the settings window's"
job=$(queue_sample kot "$target")
wait_for 300 job_is "$job" printed || fail "a job queued after the settings page's end was not printed"

# ---- 4: the hidden page's web process, with the settings window open ----

# Its fifth end soon after a load: the page waits 8 s, and meanwhile the settings window, told by
# the shell, reads the station as starting, not online.
wait_for 100 settings_reads 'Online' ||
  fail "the settings window does not read the station online: $(tr '\n' '|' <"$work/settings.txt")"
kill -KILL "$main_process"
wait_for 100 log_has '[process] the page of the window main stopped: its process crashed (5 times in a row); loading it again in 8 s' ||
  give_up "the relay log does not tell of the page's fifth end in a row"
wait_for 30 settings_reads 'Connecting' ||
  fail "the settings window does not read 'Connecting...' while the page is down: $(tr '\n' '|' <"$work/settings.txt")"
settings_reads 'Online' && fail "the settings window reads the station online while the page is down"
wait_for 300 settings_reads 'Online' || fail "the settings window does not read the station online once the page is back"

kill -0 "$station" 2>/dev/null || fail "the program ended by itself"
if [ "$failures" -gt 0 ]; then
  report
  exit 1
fi
echo "web process road tests: all checks passed"
