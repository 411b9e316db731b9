#!/usr/bin/env bash
# The real program under a virtual display with an XEmbed tray: start line, single copy, hidden
# main window, the orchestrator page's first log line, a tray click reaching the page, launch at
# login, the About box, Quit. Run as root with SQUATTER, another user holds the station's socket
# names first (the old abstract ones, and files put where that user could not), and the station
# must neither stop for it nor hand its start over to it.
#   shell_e2e.sh PROGRAM SCREENSHOT-FOLDER [SQUATTER]
set -uo pipefail
program=$1
shots=$2
squatter=${3:-}
mkdir -p "$shots"
source "$(dirname "$0")/lib.sh"
e2e_begin

start_xvfb
start_tray

private_folders "$work"
log=$XDG_DATA_HOME/com.quillmere.pellomar/relay-log.txt

squatting=false
if [ -n "$squatter" ] && [ "$(id -u)" -eq 0 ]; then
  other=65534
  chmod 711 "$work"  # the other user reaches its own folder below, nothing else
  mkdir -m 755 "$work/squat" && chown "$other:$other" "$work/squat"
  names=()
  for name in com.quillmere.pellomar-sim com.quillmere.pellomar.legacy-sim; do
    names+=("abstract:$name.$(id -u)" "file:$work/squat/$name")
  done
  "$squatter" "$other" "${names[@]}" >"$work/squatter.out" 2>&1 &
  pids+=($!)
  if wait_for 100 grep -qx ready "$work/squatter.out"; then
    mv "$work/squat/"* "$XDG_RUNTIME_DIR/" && squatting=true
  fi
  $squatting || fail "the other user could not take the socket names: $(cat "$work/squatter.out")"
fi

"$program" >"$work/first.out" 2>&1 &
station=$!
pids+=($station)

start_line='^\[process\] started, version 0\.3\.2, unix time [0-9]+$'
wait_for 600 grep -Eq "$start_line" "$log" || fail "no start line in the relay log"
wait_for 600 grep -q '^[0-9-]* [0-9:.]*  \[window\] orchestrator page loaded$' "$log" ||
  fail "the orchestrator page's first line did not arrive"
main_hidden() { ! xdotool search --onlyvisible --name '^Quillmere Pellomar$' >/dev/null 2>&1; }
main_hidden || fail "the main window is visible"

# A second start hands over to the running copy and ends with 0, writing nothing.
lines_before=$(wc -l <"$log")
timeout 20 "$program" >"$work/second.out" 2>&1
second=$?
[ "$second" -eq 0 ] || fail "the second start ended with $second"
[ "$(wc -l <"$log")" -eq "$lines_before" ] || fail "the second start wrote to the relay log"
wait_for 300 xdotool search --onlyvisible --name '^Pellomar settings$' || fail "no settings window after a second start"
settings=$(xdotool search --onlyvisible --name '^Pellomar settings$' | head -1)
[ -n "$settings" ] && xdotool getwindowgeometry "$settings" | grep -q 'Geometry: 460x600' ||
  fail "the settings window is not 460 x 600"

# The running copy says that it took a start; a copy that is stopped takes none, which the tool
# and a later start tell, the start still ending with 0. Once it goes on, it answers again.
hand_over=$(dirname "$program")/pellomar-hand-over
timeout 20 "$hand_over" 2>"$work/tool.err" || fail "the hand-over tool ended with $? against the running copy: $(cat "$work/tool.err")"
station_alone=$(station_process "$station")
kill -STOP "$station_alone"
timeout 20 "$hand_over" 2>"$work/tool.err"
tool=$?
timeout 20 "$program" >"$work/third.out" 2>&1
third=$?
kill -CONT "$station_alone"
[ "$tool" -eq 4 ] || fail "the hand-over tool ended with $tool against a stopped copy: $(cat "$work/tool.err")"
[ "$third" -eq 0 ] || fail "a start beside a stopped copy ended with $third"
grep -q '^hosta: a copy of this program runs but did not take this start' "$work/third.out" ||
  fail "a start beside a stopped copy did not say so: $(cat "$work/third.out")"
timeout 20 "$hand_over" 2>"$work/tool.err" || fail "the copy did not answer once it went on: $(cat "$work/tool.err")"

sleep 1
import -window root "$shots/settings-window.png"
main_hidden || fail "the main window is visible after the settings window opened"

# The mean grey level (0 black to 1 white) of the strip left of "Launch at login" in the open
# menu, written to $work/NAME-mark.txt; the row is found with tesseract.
autolaunch_mark() {  # NAME
  local found left top height
  : >"$work/$1-mark.txt"
  open_menu || return 1
  import -window root "$work/$1-menu.png"
  xdotool key Escape
  sleep 0.3
  convert "$work/$1-menu.png" -crop 640x420+640+0 +repage -colorspace Gray -resize 300% -threshold 85% "$work/$1-read.png"
  found=$(tesseract "$work/$1-read.png" - --psm 6 tsv 2>/dev/null |
    awk -F '\t' '$12 == "Launch" { print int($7 / 3), int($8 / 3), int($10 / 3); exit }')
  # An empty check box can run into the word for the reader; the menu opens at the same place each
  # time, so the row found in an earlier read serves.
  if [ -n "$found" ]; then
    echo "$found" >"$work/launch-row.txt"
  elif [ -s "$work/launch-row.txt" ]; then
    found=$(cat "$work/launch-row.txt")
  else
    return 1
  fi
  read -r left top height <<<"$found"
  convert "$work/$1-menu.png" -crop "36x$((height + 8))+$((640 + left - 36))+$((top - 4))" +repage \
    -colorspace Gray -format '%[fx:mean]' info: >"$work/$1-mark.txt"
}

# The tray icon's menu: keyboard moves skip the disabled status rows and actions.
icon=$(xdotool search --onlyvisible --name '^Pellomar$' | head -1)
if [ -z "$icon" ]; then
  fail "no tray icon"
else
  open_menu
  import -window root "$shots/tray-menu.png"
  xdotool key Escape
  sleep 0.3
  choose 2  # Settings..., Check for updates...
  # The page answers "check-update" with an update check, which logs its outcome.
  wait_for 300 grep -Eq '  (tray command: check-update|\[update\] )' "$log" || fail "the tray click did not reach the page"
  # The first start of a copy switches launch at login on, once; the check item then switches it
  # off and on again.
  entry="$XDG_CONFIG_HOME/autostart/Quillmere Pellomar.desktop"
  wait_for 150 test -f "$entry" || fail "the first start did not switch launch at login on"
  wait_for 150 grep -q '"autoLaunchDefaultApplied": true' "$XDG_DATA_HOME/com.quillmere.pellomar/pellomar-config.json" ||
    fail "the launch-at-login default was not recorded"
  # The check mark follows the default at once: the first click then switches it off.
  autolaunch_mark first-start && cp "$work/first-start-menu.png" "$shots/tray-first-start.png"
  choose 3  # ..., Launch at login
  wait_for 150 test ! -e "$entry" || fail "launch at login was not switched off"
  autolaunch_mark off
  choose 3
  wait_for 150 test -f "$entry" || fail "launch at login wrote no autostart entry"
  autolaunch_mark on
  if [ -s "$work/first-start-mark.txt" ] && [ -s "$work/off-mark.txt" ] && [ -s "$work/on-mark.txt" ]; then
    # The mark is ink on the menu's light background: the darker strip is the checked one.
    awk -v first="$(cat "$work/first-start-mark.txt")" -v off="$(cat "$work/off-mark.txt")" \
      -v on="$(cat "$work/on-mark.txt")" 'BEGIN { exit !(on < off - 0.01) }' ||
      fail "the check mark does not show launch at login switched on (on $(cat "$work/on-mark.txt"), off $(cat "$work/off-mark.txt"))"
    awk -v first="$(cat "$work/first-start-mark.txt")" -v on="$(cat "$work/on-mark.txt")" \
      'BEGIN { d = first - on; exit !(d < 0.005 && d > -0.005) }' ||
      fail "after the first start the check mark is off while launch at login is on"
  else
    fail "the tray menu's launch-at-login row could not be read"
  fi
  grep -qx "Exec=$(readlink -f "$program")" "$entry" || fail "the autostart entry does not start this program"
  choose 4  # ..., About Quillmere Pellomar
  if wait_for 150 xdotool search --onlyvisible --name '^About Quillmere Pellomar$'; then
    about=$(xdotool search --onlyvisible --name '^About Quillmere Pellomar$' | head -1)
    import -window root "$shots/about-box.png"
    xdotool windowfocus --sync "$about" key Return
    wait_for 150 bash -c "! xdotool search --onlyvisible --name '^About Quillmere Pellomar\$'" ||
      fail "the About box did not close"
  else
    fail "no About box"
  fi
  choose 5  # ..., Quit
  if wait_for 300 bash -c "! kill -0 $station"; then
    wait "$station"
    code=$?
    [ "$code" -eq 0 ] || fail "Quit ended the program with $code"
  else
    fail "Quit did not end the program"
  fi
fi

[ "$(grep -cE "$start_line" "$log")" -eq 1 ] || fail "the start line is not there exactly once"
if $squatting && grep -q '^received' "$work/squatter.out"; then
  fail "a start was handed over to another user: $(grep '^received' "$work/squatter.out")"
fi
if [ "$failures" -gt 0 ]; then
  echo "--- relay log"; cat "$log"
  echo "--- first copy"; cat "$work/first.out"
  exit 1
fi
echo "shell end-to-end: all checks passed"
