#!/usr/bin/env bash
# The real program keeps everything of its own in the station's data and cache folders: after a
# start in a fresh HOME (no XDG variables, so every folder falls to its place below HOME, and no
# runtime folder, so the sockets too), the settings window opened by a second start, and a quit,
# nothing of the program lies in HOME outside them but its launch-at-login entry, which the first
# start switches on. What Mesa and fontconfig keep of their own there is not the program's.
#   home_files_e2e.sh PROGRAM
set -uo pipefail
program=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

start_xvfb
start_tray
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
export HOME=$work/home DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -m 700 "$HOME"
umask 022  # the usual one, under which a folder made with the default mode is open to others
data=$HOME/.local/share/com.quillmere.pellomar
cache=$HOME/.cache/com.quillmere.pellomar

"$program" >"$work/first.out" 2>&1 &
station=$!
pids+=($station)
wait_for 600 grep -q '  \[window\] orchestrator page loaded$' "$data/relay-log.txt" ||
  fail "the orchestrator page's first line did not arrive"
# Before the second start, which would close it again: private from the first start on.
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is $(stat -c %a "$data") after the first start, not 0700"
timeout 20 "$program" >"$work/second.out" 2>&1 || fail "the second start did not hand over"
wait_for 300 xdotool search --onlyvisible --name '^Pellomar settings$' || fail "no settings window after a second start"
sleep 3  # the settings page loads and stores what it keeps
kill -TERM "$station"
wait_for 300 bash -c "! kill -0 $station" || fail "the program did not end on SIGTERM"

[ -d "$data/EBWebView" ] || fail "the web engine's data is not in the data folder"
[ -d "$cache/EBWebView" ] || fail "the web engine's cache is not in the cache folder"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not 0700"
entry="$HOME/.config/autostart/Quillmere Pellomar.desktop"
[ -f "$entry" ] || fail "the first start did not switch launch at login on"
# The station's two folders, the launch-at-login entry and the folders above them; Mesa's shader
# cache and fontconfig's cache.
left=$(find "$HOME" -mindepth 1 \
  \( -path "$data" -o -path "$cache" -o -path "$HOME/.cache/mesa_shader_cache*" -o -path "$HOME/.cache/fontconfig" \) \
  -prune -o \( -path "$HOME/.local" -o -path "$HOME/.local/share" -o -path "$HOME/.cache" -o -path "$HOME/.config" \
  -o -path "$HOME/.config/autostart" -o -path "$entry" \) -o -print)
[ -z "$left" ] || fail "the program left files in HOME outside its folders:"$'\n'"$left"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "files in HOME end-to-end: all checks passed"
