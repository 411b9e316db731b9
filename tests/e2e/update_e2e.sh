#!/usr/bin/env bash
# Road test of the self-update: a test build of the program (update_build.sh), installed by its
# own installer (scripts/package) into an empty private HOME, checks a release manifest on a
# loopback HTTPS server whose certificate a test authority signed, downloads a stand-in installer
# signed with minisign, verifies it, waits while a job is still printing, and only then starts the
# installer, which ends the program. Then --uninstall --purge leaves HOME as it was before the
# install, but for what the graphics driver and fontconfig keep of their own.
#   update_e2e.sh BUILD-FOLDER SCREENSHOT-FOLDER
set -uo pipefail
build=$(cd "$1" && pwd)
shots=$2
keys=$build/update-test
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$shots"
source "$(dirname "$0")/lib.sh"
e2e_begin

# HOME holds every folder of the station, as on an account without XDG variables; the runtime
# folder (the sockets) lies outside it, as /run/user does.
private_folders "$work"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
find "$HOME" | sort >"$work/home-before.txt"
program=$HOME/.local/bin/pellomar
folder=$HOME/.local/share/com.quillmere.pellomar
log=$folder/relay-log.txt

# The test build's own installer.
PELLOMAR_BUILD_DIR=$build "$root/scripts/package" "$(station_version)" >"$work/package.out" 2>&1 ||
  { cat "$work/package.out"; echo "FAIL: scripts/package failed"; exit 1; }
installer=$(tail -n 1 "$work/package.out")
[ -x "$installer" ] || { echo "FAIL: scripts/package named no installer: $installer"; exit 1; }

# ---- the test authority, the release and its signature ----

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Pellomar-test-authority \
  -keyout "$work/ca.key" -out "$keys/ca.pem" >/dev/null 2>&1 || { echo "FAIL: no test authority"; exit 1; }
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$work/server.key" -out "$work/server.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$keys/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" >/dev/null 2>&1 || { echo "FAIL: no server certificate"; exit 1; }

installed=$work/installer-ran.txt
tab=$'\t'
release=$work/release
mkdir -p "$release"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' "$installed" >"$release/installer.run"
minisign -S -s "$keys/key.sec" -m "$release/installer.run" \
  -t "timestamp:$(date +%s)${tab}file:installer.run${tab}version:9.9.9" >/dev/null </dev/null ||
  { echo "FAIL: could not sign the installer"; exit 1; }
signature=$(base64 -w0 "$release/installer.run.minisig")
cat >"$release/latest.json" <<EOF
{"version":"9.9.9","notes":"Road test.","pub_date":"2026-12-01T09:00:00Z",
 "platforms":{"linux-x86_64":{"url":"https://localhost:38443/pellomar/installer.run","signature":"$signature"}}}
EOF

# The release server: HTTPS on loopback, recording what it serves.
node --input-type=module -e "
  import https from 'node:https';
  import fs from 'node:fs';
  const [key, cert, folder] = process.argv.slice(1);
  const handler = (request, response) => {
    const name = request.url.replace(/^\/pellomar\//, '');
    console.log(new Date().toISOString(), request.method, request.url, request.headers['user-agent']);
    if (!/^[a-z.]+$/.test(name) || !fs.existsSync(folder + '/' + name)) { response.writeHead(404); response.end(); return; }
    response.writeHead(200);
    response.end(fs.readFileSync(folder + '/' + name));
  };
  for (const host of ['127.0.0.1', '::1']) {
    https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, handler)
      .on('error', (error) => { if (host === '127.0.0.1') throw error; })
      .listen(38443, host);
  }" "$work/server.key" "$work/server.pem" "$release" >"$work/release.out" 2>&1 &
pids+=($!)

# ---- display, tray, management server, printer ----

start_xvfb
start_tray
# The installed copies, each by its id.
e2e_cleanup_more() {
  for pid in $(pgrep -f "^$program\$"); do kill "$pid" 2>/dev/null; done
}

start_test_server "$root"
target=$(node -p "JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')).printerTarget" "$work/ready.json")

# The pairing and the printer, as the settings window saves them; launch at login is left to the
# first start's default.
mkdir -p -m 700 "$folder"
cat >"$folder/pellomar-config.json" <<EOF
{
  "pairing": {"agentId": "agent-1", "outletId": "outlet-1", "outletName": "Test Kitchen", "token": "$token"},
  "printers": [{"id": "p1", "name": "Virtual printer", "target": "$target", "language": "escpos", "orientation": "normal"}],
  "apiBaseUrl": "http://localhost:3000"
}
EOF
chmod 600 "$folder/pellomar-config.json"

# The installer starts the program with no output; that copy is ended and the installed program
# started again here, where its output is kept.
"$installer" --passive </dev/null >"$work/install.out" 2>&1 || fail "the installer failed: $(cat "$work/install.out")"
[ "$(tail -n 1 "$work/install.out")" = "Installed: $program" ] || fail "the installer's last line: $(tail -n 1 "$work/install.out")"
wait_for 600 grep -q '^\[process\] started' "$log" || fail "the installed program did not start"
for pid in $(pgrep -f "^$program\$"); do kill "$pid"; done
wait_for 300 bash -c "! pgrep -f '^$program\$'" || fail "the installed program did not end on SIGTERM"
"$program" >"$work/program.out" 2>&1 &
station=$!
pids+=($station)
wait_for 600 log_has 'relay mode: no 20 s polling' || fail "the station did not reach relay mode"

icon=""
wait_for 300 xdotool search --onlyvisible --name '^Pellomar$' || fail "no tray icon"

# ---- a job still printing when the update is ready ----

# The job's result report is held 25 s by the server: the station's work is not done before.
ctl POST /_test/faults '{"endpoint":"result","fault":{"delayMs":25000,"times":1}}' >/dev/null
ctl POST /_test/jobs "{\"target\":\"$target\",\"documentType\":\"kot\",\"language\":\"escpos\",\"payload\":{\"kotNumber\":1,\"destination\":\"T1\",\"items\":[{\"text\":\"1 x Tea\"}]}}" >/dev/null
result_sent() { ctl GET /_test/requests | grep -q '/result"'; }
wait_for 300 result_sent || fail "the job's result was not sent"

open_menu && xdotool key --delay 60 Down Down Down Down Down Return # ..., Check for a job now, Check for updates...
wait_for 600 log_has '[update] version 9.9.9 downloaded and verified; waiting for a moment with nothing printing' ||
  fail "the update was not downloaded and verified"
grep -q "GET /pellomar/latest.json Quillmere Pellomar/$(station_version)" "$work/release.out" || fail "the manifest was not asked for with the station's User-Agent"
grep -q 'GET /pellomar/installer.run' "$work/release.out" || fail "the installer was not downloaded"
open_menu && import -window root "$shots/tray-update-waiting.png" && xdotool key Escape
convert "$shots/tray-update-waiting.png" -crop 640x420+640+0 -colorspace Gray -resize 300% -threshold 85% "$work/menu.png"
tesseract "$work/menu.png" - --psm 6 2>/dev/null | grep -q '^Update: restarts when idle' ||
  fail "the tray's update item does not say 'Update: restarts when idle'"
[ -e "$installed" ] && fail "the installer started while a job was printing"
log_has '[update] nothing printing; installing' && fail "the update installed while a job was printing"

wait_for 600 test -s "$installed" || fail "the stand-in installer did not start once the job had finished"
grep -qx -- '--passive' "$installed" || fail "the installer was not started in its passive mode: $(cat "$installed" 2>/dev/null)"
# The station is held for the install only once nothing prints: after the job's report. The
# install line is written before the installer starts, though the program ends inside the install.
printed_line=$(grep -n 'hint job-1: printed in' "$log" | head -1 | cut -d: -f1)
hold_line=$(grep -n 'station on hold: no new work starts' "$log" | head -1 | cut -d: -f1)
[ -n "$printed_line" ] && [ -n "$hold_line" ] && [ "$printed_line" -lt "$hold_line" ] ||
  fail "the install did not wait for the job (lines ${printed_line:-none} and ${hold_line:-none})"
log_has '[update] nothing printing; installing version' || fail "the install line did not reach the relay log"
wait_for 300 bash -c "! kill -0 $station" || fail "the program did not end for the installer"

# Everything of the program goes with --uninstall --purge: HOME is as it was before the install but
# for what the graphics driver and fontconfig keep of their own (and .cache, when that holds it).
"$installer" --uninstall --purge --passive </dev/null >"$work/purge.out" 2>&1 || fail "--uninstall --purge failed"
find "$HOME" | sort >"$work/home-after.txt"
leftovers=$(comm -13 "$work/home-before.txt" "$work/home-after.txt" | awk -v home="$HOME" '
  { path = substr($0, length(home) + 1) }
  path ~ /^\/\.cache\/(mesa_shader_cache[^\/]*|fontconfig)(\/|$)/ { foreign = 1; next }
  path == "/.cache" { cache = 1; next }
  { print }
  END { if (cache && !foreign) print home "/.cache" }')
[ -z "$leftovers" ] || fail "--uninstall --purge left in HOME:"$'\n'"$leftovers"

if [ "$failures" -gt 0 ]; then
  echo "--- relay log"; cat "$log"
  echo "--- program"; cat "$work/program.out"
  echo "--- release server"; cat "$work/release.out"
  echo "--- installer"; cat "$installed" 2>/dev/null
  echo "--- the real installer"; cat "$work/install.out" "$work/purge.out" 2>/dev/null
  exit 1
fi
echo "update road test: all checks passed"
