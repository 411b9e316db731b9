#!/usr/bin/env bash
# Road tests of the whole station: the real program under a virtual display with a tray, a
# paired configuration, the test management server on localhost:3000 and a virtual network
# printer, all on loopback.
#   1. a hinted job reaches the printer byte for byte and is reported once, "printed";
#   5. the tray's "Check for a job now" and both test prints reach the page; the rows follow;
#   3. a printer that refuses: the failure is reported with the transport's sentence, and the
#      next job still prints;
#   2. the relay refused: a fallback poll claims a queued job; the relay comes back and drains;
#   4. the token revoked: the station un-pairs itself and the file's pairing becomes null.
#   station_e2e.sh PROGRAM RENDER INVOKE SCREENSHOT-FOLDER
set -uo pipefail
program=$1
render=$2
invoke=$3
shots=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$shots"
source "$(dirname "$0")/lib.sh"
e2e_begin

# ---- a private world: folders, display, tray, the server and the printer ----

# The station's development scope holds localhost:3000; another test may be using it.
start_station_world "$root"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# A port that nothing listens on: a printer that refuses the connection.
dead_port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{process.stdout.write(String(s.address().port));s.close()})")
dead_target=127.0.0.1:$dead_port

sample_payload() {
  node --input-type=module -e "
    const { SAMPLES } = await import(process.argv[1]);
    process.stdout.write(JSON.stringify(SAMPLES[process.argv[2]].payload));" "$root/tests/server/samples.js" "$1"
}
received_more_than() { [ "$(received)" -gt "$1" ]; }
job_reported() { [ -n "$(job_field "$1" 'j.results[0]')" ]; }
claims_more_than() { [ "$(requests_of GET /api/print-agents/jobs/next)" -gt "$1" ]; }
requests_of() {  # METHOD PATH: how many such requests the server recorded
  ctl GET /_test/requests | node -e "
    const requests = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    process.stdout.write(String(requests.filter((r) => r.method === process.argv[1] && r.path === process.argv[2]).length));" "$1" "$2"
}

# ---- the paired configuration ----

write_paired_config "$config" \
  '{"id": "p-virtual", "name": "Virtual printer", "target": "'"$target"'", "language": "escpos", "orientation": "normal"},
    {"id": "p-refusing", "name": "Refusing printer", "target": "'"$dead_target"'", "language": "escpos", "orientation": "normal"}'

"$program" >"$work/program.out" 2>&1 &
station=$!
pids+=($station)

icon=""

# ---- 1: a hinted job, byte for byte, reported once ----

wait_for 600 log_has '[window] orchestrator page loaded' || fail "the orchestrator page did not load"
wait_for 600 log_has 'relay mode: no 20 s polling' || fail "the station did not reach relay mode"
if log_has 'first run: no pairing yet'; then fail "a paired start opened Settings"; fi
heartbeat_ua=$(ctl GET /_test/requests | node -e "
  const r = JSON.parse(require('fs').readFileSync(0, 'utf8')).find((q) => q.path === '/api/print-agents/heartbeat');
  process.stdout.write(r ? r.headers['user-agent'] : '')")
[ "$heartbeat_ua" = "Quillmere Pellomar/$(station_version)" ] || fail "the heartbeat's User-Agent is '$heartbeat_ua'"

bill=$(queue_sample bill "$target")
wait_for 300 received_more_than 0 || fail "the hinted bill did not reach the printer"
"$render" bill escpos "$(sample_payload bill)" noflip none >"$work/expected-bill.bin"
cmp -s "$work/expected-bill.bin" "$work/jobs/print-1.bin" || fail "the printed bill differs from pellomar-render's bytes"
wait_for 100 job_reported "$bill"
[ "$(job_field "$bill" j.results)" = '[{"status":"printed"}]' ] ||
  fail "the bill's results are $(job_field "$bill" j.results), not one 'printed'"
log_has "hint $bill: printed in" || fail "the bill was not printed on its hint"

# ---- 5: the tray ----

wait_for 300 xdotool search --onlyvisible --name '^Pellomar$' || fail "no tray icon"
sleep 0.5
menu_shot tray-paired-working
menu_says tray-paired-working 'Paired: Test Kitchen'
menu_says tray-paired-working 'Job queue: checked at'
menu_says tray-paired-working 'Instant job alerts: connected (relay)'
menu_says tray-paired-working 'Printers: Virtual printer, Refusing printer'
menu_says tray-paired-working 'Last print: ESCPOS ok at'
heartbeats=$(requests_of PATCH /api/print-agents/heartbeat)
claims=$(requests_of GET /api/print-agents/jobs/next)
choose 4 # Settings..., Test print (TSPL), Test print (ESC/POS), Check for a job now
wait_for 100 claims_more_than "$claims" ||
  fail "'Check for a job now' claimed nothing"
[ "$(requests_of PATCH /api/print-agents/heartbeat)" -gt "$heartbeats" ] || fail "'Check for a job now' sent no heartbeat"
before=$(received)
choose 3 # Test print (ESC/POS): on the first printer
wait_for 100 received_more_than "$before" || fail "the ESC/POS test print did not reach the printer"
choose 2 # Test print (TSPL)
wait_for 100 received_more_than $((before + 1)) || fail "the TSPL test print did not reach the printer"
grep -q '^SIZE ' "$work/jobs/print-$((before + 2)).bin" 2>/dev/null || fail "the TSPL test print is not TSPL"
sleep 0.5
menu_shot tray-after-test-prints
menu_says tray-after-test-prints 'Last print: TSPL ok at'

# ---- 3: a printer that refuses, then the next job ----

refused=$(queue_sample kot "$dead_target")
expected_error=$("$invoke" send_bytes "{\"target\":\"$dead_target\",\"payload\":[65]}" 2>/dev/null)
wait_for 300 job_reported "$refused" || fail "the refused job got no result"
[ "$(job_field "$refused" j.results)" = "[{\"status\":\"failed\",\"error\":$expected_error}]" ] ||
  fail "the refused job's results are $(job_field "$refused" j.results), expected the sentence $expected_error"
sleep 0.5
menu_shot tray-after-refusal
menu_says tray-after-refusal 'Last print: ESCPOS FAILED at'
next=$(queue_sample kot "$target")
wait_for 300 job_is "$next" printed || fail "the job after the refusal did not print"

# ---- 2: no relay, fallback polling, the relay back ----

# The relay refuses upgrades until the first 20 s poll has claimed a job. A poll claims one job,
# so of two jobs queued meanwhile the second is left for the relay's connect catch-up.
ctl POST /_test/faults '{"endpoint":"relay","fault":{"status":503}}' >/dev/null
ctl POST /_test/relay/drop >/dev/null
wait_for 150 log_has 'fallback mode: heartbeat + jobs/next every 20 s' || fail "the station did not fall back to polling"
polled=$(queue_sample kot "$target")
drained=$(queue_sample kot "$target")
wait_for 300 job_is "$polled" printed || fail "no poll claimed the job within 30 s"
ctl POST /_test/faults '{"endpoint":"relay","fault":null}' >/dev/null
log_has 'connect failed: HTTP error: 503' || fail "the refused relay was not logged"
log_has "hint $polled" && fail "the polled job came by a hint"
wait_for 900 relay_modes_at_least 2 || fail "the station did not return to relay mode"
wait_for 300 job_is "$drained" printed || fail "the second job was not printed after the relay came back"
log_has 'connect catch-up: 1 job(s) printed' || fail "the relay's connect catch-up did not drain the second job"

# ---- 4: the token revoked ----

ctl POST /_test/revoke "{\"token\":\"$token\"}" >/dev/null
wait_for 300 log_has 'HTTP 401, the server no longer knows this pairing -- un-pairing' || fail "the station did not un-pair"
pairing=$(node -e "process.stdout.write(JSON.stringify(JSON.parse(require('fs').readFileSync(process.argv[1],'utf8')).pairing))" "$config")
[ "$pairing" = null ] || fail "the file's pairing is $pairing, not null"
printers=$(node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync(process.argv[1],'utf8')).printers.length))" "$config")
[ "$printers" = 2 ] || fail "the un-pair lost the printers"
sleep 1
menu_shot tray-unpaired
menu_says tray-unpaired 'Not paired'
menu_says tray-unpaired 'Job queue: not paired'
menu_says tray-unpaired 'Instant job alerts: not paired'
log_has 'station stopped' || fail "the station did not stop"

if ! kill -0 "$station" 2>/dev/null; then fail "the program ended by itself"; fi
if [ "$failures" -gt 0 ]; then
  echo "--- relay log"; cat "$log"
  echo "--- program"; cat "$work/program.out"
  echo "--- server"; cat "$work/server.out"
  echo "--- requests"
  ctl GET /_test/requests | node -e "
    for (const r of JSON.parse(require('fs').readFileSync(0, 'utf8')))
      console.log(new Date(r.at).toISOString().slice(11, 23), r.method, r.path, r.upgrade ? '(upgrade)' : '');"
  echo "--- jobs"; ctl GET /_test/jobs | node -e "
    for (const j of JSON.parse(require('fs').readFileSync(0, 'utf8')))
      console.log(j.jobId, j.createdAt.slice(11, 23), j.target, j.status, JSON.stringify(j.results));"
  exit 1
fi
echo "station road tests: all checks passed"
