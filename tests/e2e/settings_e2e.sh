#!/usr/bin/env bash
# The settings window end to end: the real program, unpaired, under a virtual display with a
# tray, against the test management server on localhost:3000 and a virtual network printer.
# Driven with the keyboard and mouse only (xdotool), as an owner would:
#   the server address typed and saved; pairing with the server's code; a network printer
#   added; a test print whose bytes reach the printer; the Job queue tab's history of a
#   server job; a reprint that prints that job again.
# Screenshots of every step go to SCREENSHOT-FOLDER/settings-*.png.
#   settings_e2e.sh PROGRAM SCREENSHOT-FOLDER
set -uo pipefail
program=$1
shots=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$shots"

source "$(dirname "$0")/lib.sh"
e2e_begin

report() {
  echo "--- relay log"; cat "$log" 2>/dev/null
  echo "--- program"; cat "$work/program.out"
  echo "--- server"; cat "$work/server.out"
  echo "--- config"; cat "$config" 2>/dev/null; echo
}
give_up() {
  fail "$*"
  report
  exit 1
}

# ---- a private world: folders, display, tray ----

private_folders "$work"
folder=$XDG_DATA_HOME/com.quillmere.pellomar
log=$folder/relay-log.txt
config=$folder/pellomar-config.json
start_xvfb
start_tray

# ---- the server and the printer ----

start_test_server "$root"
target=$(field "$work/ready.json" printerTarget)
code=$(field "$work/ready.json" code)

config_says() {  # EXPRESSION over the configuration `c`: true when it holds
  node -e "
    const c = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
    process.exit((${1}) ? 0 : 1);" "$config"
}
received_more_than() { [ "$(received)" -gt "$1" ]; }
jobs_more_than() { [ "$(ctl GET /_test/jobs | node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync(0,'utf8')).length))")" -gt "$1" ]; }
requests_of() {  # METHOD PATH: how many such requests the server recorded
  ctl GET /_test/requests | node -e "
    const requests = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    process.stdout.write(String(requests.filter((r) => r.method === process.argv[1] && r.path === process.argv[2]).length));" "$1" "$2"
}
history_asked() { [ "$(requests_of GET /api/print-agents/jobs/history)" -gt 0 ]; }

# ---- the program, unpaired: its first start opens Settings ----

"$program" >"$work/program.out" 2>&1 &
station=$!
pids+=($station)

wait_for 600 log_has 'first run: no pairing yet' || give_up "an unpaired start did not open Settings"
wait_for 600 xdotool search --onlyvisible --name '^Pellomar settings$' || give_up "no settings window"
win=$(xdotool search --onlyvisible --name '^Pellomar settings$' | head -1)

# The window's page is drawn a moment after it maps; its Server box then holds the default.
wx=0 wy=0
where() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$win")"
  wx=$X wy=$Y
}
shot() { import -window root "$shots/settings-$1.png"; }
# Keyboard focus into the page: a click on the top bar, which holds nothing to press.
focus_page() {
  where
  xdotool windowfocus --sync "$win" 2>/dev/null
  xdotool mousemove $((wx + 200)) $((wy + 14)) click 1
  sleep 0.3
}
keys() { xdotool key --delay 80 "$@"; }
typed() { xdotool type --delay 40 -- "$1"; }
# From the page with nothing focused: Tab reaches the selected tab of the rail first.
to_tab() {  # N: arrow steps down the rail from the selected tab
  focus_page
  keys Tab
  [ "$1" -gt 0 ] && keys $(printf 'Down %.0s' $(seq "$1"))
  sleep 0.5
}
# Drawn: the window holds the page's text, not one blank colour.
page_drawn() {
  where
  shot 1-opened
  [ "$(convert "$shots/settings-1-opened.png" -crop "460x600+$wx+$wy" -format %k info:)" -gt 50 ]
}
wait_for 300 page_drawn || fail "the settings page was not drawn"
sleep 1
shot 1-opened

# ---- the server address ----

to_tab 0         # Server
keys Tab ctrl+a  # the address box
typed "http://localhost:3000"
keys Return
wait_for 150 config_says 'c.apiBaseUrl === "http://localhost:3000"' ||
  fail "the typed server address was not saved"
sleep 0.5
shot 2-server-saved

# ---- pairing with the server's code ----

to_tab 1         # Pairing
keys Tab         # the code box
typed "$code"
keys Return
wait_for 300 config_says 'c.pairing && c.pairing.token && c.pairing.outletName' ||
  fail "pairing with the server's code $code saved no pairing"
wait_for 300 log_has 'relay mode: no 20 s polling' || fail "the paired station did not reach relay mode"
sleep 1
shot 3-paired

# ---- a network printer: the virtual printer ----

to_tab 1         # Printer
keys Tab         # "+ Add a printer" (the list holds no buttons yet)
keys Return      # the form opens with the name box focused
sleep 0.5
typed "Virtual printer"
keys Tab Tab Tab # the installed choice, Search, the target box
typed "$target"
shot 4-printer-form
keys Return
wait_for 150 config_says "c.printers.length === 1 && c.printers[0].name === 'Virtual printer' && c.printers[0].target === '$target'" ||
  fail "the printer was not added as typed"
sleep 1
shot 5-printer-added

# ---- a test print reaches the printer ----

before=$(received)
to_tab 1         # Test print
keys Tab         # the printer choice; Enter on it sends the TSPL test
keys Return
wait_for 300 received_more_than "$before" || fail "the test print did not reach the virtual printer"
grep -q '^SIZE ' "$work/jobs/print-$((before + 1)).bin" 2>/dev/null || fail "the test print is not TSPL"
sleep 1
shot 6-test-printed

# ---- a server job, the history, a reprint ----

before=$(received)
job=$(node --input-type=module -e "
  const { SAMPLES } = await import(process.argv[1]);
  const body = JSON.stringify({ ...SAMPLES.kot, target: process.argv[2], printerName: 'Virtual printer' });
  const job = await (await fetch('http://127.0.0.1:3000/_test/jobs', { method: 'POST', body })).json();
  process.stdout.write(job.jobId);" "$root/tests/server/samples.js" "$target")
wait_for 300 job_is "$job" printed || fail "the server's job was not printed"
received_more_than "$before" || fail "the server's job did not reach the printer"
first_copy=$work/jobs/print-$(received).bin

to_tab 1         # Job queue: opening it loads the history
wait_for 150 history_asked || fail "opening the Job queue tab did not ask the server for the history"
# Reads the window's text from a screenshot (dark theme: inverted for the reader).
read_window() {  # NAME: the screenshot settings-NAME.png, its text in $work/NAME.txt
  shot "$1"
  convert "$shots/settings-$1.png" -crop "460x600+$wx+$wy" -colorspace Gray -resize 300% \
    -negate -threshold 50% "$work/$1-read.png"
  tesseract "$work/$1-read.png" - --psm 6 2>/dev/null >"$work/$1.txt"
}
history_rows_at_least() {  # NAME N: the history shows N rows of the KOT on the virtual printer
  read_window "$1"
  [ "$(grep -c 'KOT Virtual printer' "$work/$1.txt")" -ge "$2" ]
}
wait_for 150 history_rows_at_least 7-history 1 ||
  fail "the Job queue tab shows no history row; it reads: $(tr '\n' '|' <"$work/7-history.txt")"

jobs_before=$(ctl GET /_test/jobs | node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync(0,'utf8')).length))")
before=$(received)
keys Tab Tab Tab  # "Check for a job now", Refresh, the row's View
keys Tab          # the row's Reprint
shot 8-reprint-focused
keys Return
wait_for 150 jobs_more_than "$jobs_before" || fail "Reprint queued no copy on the server"
wait_for 300 received_more_than "$before" || fail "the reprint did not reach the printer"
cmp -s "$first_copy" "$work/jobs/print-$(received).bin" || fail "the reprint's bytes differ from the first print's"
# The page reloads the history after a reprint: the copy is a second row.
wait_for 150 history_rows_at_least 9-reprinted 2 ||
  fail "the history does not show the reprinted copy; it reads: $(tr '\n' '|' <"$work/9-reprinted.txt")"

if ! kill -0 "$station" 2>/dev/null; then fail "the program ended by itself"; fi
if [ "$failures" -gt 0 ]; then
  report
  exit 1
fi
echo "settings end-to-end: all checks passed"
