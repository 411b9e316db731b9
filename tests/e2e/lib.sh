# shellcheck shell=bash
# The setup the end-to-end scripts share. Sourcing this file only defines functions; a script
# calls e2e_begin first, which makes its temp folder and the cleanup at exit.

# $work: a fresh 0700 temp folder; $pids: what the script starts, ended at exit with the folder.
# A script may define e2e_cleanup_more to end more before the wait. The program's output is kept
# under $work in files named *.out, *.err, out or err; at the end a GTK, GDK or GLib critical
# warning (or a GObject warning) in any of them fails the script, whatever it found itself.
e2e_begin() {
  work=$(mktemp -d)
  chmod 700 "$work"
  pids=()
  failures=0
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  local status=$? warnings
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  if declare -F e2e_cleanup_more >/dev/null; then e2e_cleanup_more; fi
  wait 2>/dev/null
  warnings=$(toolkit_warnings)
  rm -rf "$work"
  if [ -n "$warnings" ]; then
    echo "FAIL: the program wrote toolkit warnings:"
    echo "$warnings"
    exit 1
  fi
  exit "$status"
}
# GDK's one known fault, not the program's: where no status-notifier host runs (as with the test
# tray, trayer), the tray icon falls back to GTK's own XEmbed icon, which the tray maps rather than
# GDK, and GDK then reports this thaw. It comes with the tray alone, with or without a window.
toolkit_fault_of_xembed_tray="gdk_window_thaw_toplevel_updates: assertion 'window->update_and_descendants_freeze_count > 0' failed"
toolkit_warnings() {
  grep -rasE --include='*.out' --include='*.err' --include=out --include=err \
    '[A-Za-z]-CRITICAL \*\*|GLib-GObject-WARNING \*\*' "$work" | grep -vF "$toolkit_fault_of_xembed_tray"
}

# The process that runs the station, for the program started as PID: the started process itself,
# or, where it watches over the station from a process of its own, its child running the same
# program. Empty when neither runs.
station_process() {  # PID
  local exe child
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
  for child in $(ps -o pid= --ppid "$1"); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$exe" ] && { echo "$child"; return 0; }
  done
  echo "$1"
}
# The live web processes of the program started as PID, in order (a killed one stays a zombie
# until the program reaps it).
web_processes() {  # PID
  local station
  station=$(station_process "$1")
  [ -n "$station" ] || return 0
  ps -o pid=,stat=,args= --ppid "$station" | awk '$2 !~ /^Z/ && $3 ~ /\/WebKitWebProcess$/ { print $1 }' | sort -n
}
# True when the program started as PID runs one live web process.
one_web_process() { [ "$(web_processes "$1" | wc -l)" = 1 ]; }  # PID
# True once the program started as PID runs a web process not among OLD-PIDS.
new_web_process() {  # PID OLD-PIDS...
  local pid started=$1
  shift
  for pid in $(web_processes "$started"); do
    [[ " $* " == *" $pid "* ]] || return 0
  done
  return 1
}

# The station's version, from its one source (the first "version" key of package.json).
station_version() {
  sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../package.json" | head -n 1
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to $1 tenths of a second for the command after it to succeed; the command runs afresh
# each time (a function, not a value computed once). It gives up only once it has tried $1 times
# and the time is up, so slow commands do not shorten the wait.
wait_for() {
  local tries=$1 deadline=$((SECONDS + $1 / 10 + 1)) i
  shift
  for ((i = 0; i < tries || SECONDS < deadline; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A virtual display of its own; exports DISPLAY.
start_xvfb() {  # [SCREEN]
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800x24}" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 300 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
}

# An XEmbed tray on that display; --no-wait starts it without waiting for its window.
# A tray that ended before its window showed is started once more; one that still fails says why.
start_tray() {  # [--no-wait]
  local try tray
  for try in 1 2; do
    trayer --edge top --align right --widthtype pixel --width 200 --height 32 --transparent false \
      >>"$work/trayer.log" 2>&1 &
    tray=$!
    pids+=($tray)
    [ "${1:-}" = --no-wait ] && return 0
    wait_for 300 xdotool search --class trayer && return 0
    kill -0 "$tray" 2>/dev/null && break
  done
  echo "FAIL: the tray did not start ($(kill -0 "$tray" 2>/dev/null && echo "it runs without a window" ||
    echo "it ended")); it said: $(head -c 2000 "$work/trayer.log")"
  exit 1
}

# Private folders under ROOT, exported: the XDG ones, a 0700 XDG_RUNTIME_DIR, HOME (ROOT/home
# unless given), and no session bus. Only XDG_RUNTIME_DIR and HOME are made: the program's first
# start makes the others, as on a fresh account.
private_folders() {  # ROOT [HOME]
  export XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache
  export XDG_RUNTIME_DIR=$1/runtime HOME=${2:-$1/home}
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
}

# The test management server on localhost:3000, once another test has let the port go; sets
# $token and writes $work/ready.json, $work/server.out and the printed jobs to $work/jobs.
start_test_server() {  # ROOT-OF-THE-SOURCES
  port_free() { ! (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; }
  wait_for 1800 port_free || { echo "FAIL: localhost:3000 stayed busy"; exit 1; }
  token=e2e-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  node "$1/tests/server/run.js" --port 3000 --token "$token" --jobs "$work/jobs" --ready "$work/ready.json" \
    >"$work/server.out" 2>&1 &
  pids+=($!)
  wait_for 300 test -s "$work/ready.json" || { echo "FAIL: the test server did not start"; cat "$work/server.out"; exit 1; }
}

# The world of a paired-station test: private folders, the station's data folder, a display with a
# tray, and the test server; sets $folder, $log, $config and the virtual printer's $target.
start_station_world() {  # ROOT-OF-THE-SOURCES
  private_folders "$work"
  folder=$XDG_DATA_HOME/com.quillmere.pellomar
  mkdir -p -m 700 "$folder"
  log=$folder/relay-log.txt
  config=$folder/pellomar-config.json
  start_xvfb
  start_tray
  start_test_server "$1"
  target=$(field "$work/ready.json" printerTarget)
}

# One field of a JSON file, as text.
field() { node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'))[process.argv[2]]))" "$@"; }
# The test server's control interface, and what it knows of a job and of what was printed.
ctl() {  # METHOD PATH [JSON]
  curl -sf -X "$1" "http://127.0.0.1:3000$2" ${3:+--data "$3"}
}
job_field() {  # JOB-ID EXPRESSION over the job `j`
  ctl GET /_test/jobs | node -e "
    const jobs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    const j = jobs.find((job) => job.jobId === process.argv[1]);
    process.stdout.write(j === undefined ? '' : JSON.stringify(${2}) ?? '');" "$1"
}
received() { ls "$work/jobs"/print-*.bin 2>/dev/null | wc -l; }
job_is() { [ "$(job_field "$1" j.status)" = "\"$2\"" ]; }  # JOB-ID STATUS
# The relay log ($log): whether it has TEXT, how many of its lines do, and whether at least COUNT.
log_has() { grep -qF -- "$1" "$log"; }
log_count() { grep -cF -- "$1" "$log"; }
log_count_at_least() { [ "$(log_count "$1")" -ge "$2" ]; }  # TEXT COUNT
relay_modes_at_least() { log_count_at_least 'relay mode: no 20 s polling' "$1"; }
# Queues the sample job of that name (tests/server/samples.js) for TARGET; prints its id.
queue_sample() {  # SAMPLE TARGET
  node --input-type=module -e "
    const { SAMPLES } = await import(process.argv[1]);
    const body = JSON.stringify({ ...SAMPLES[process.argv[2]], target: process.argv[3] });
    const job = await (await fetch('http://127.0.0.1:3000/_test/jobs', { method: 'POST', body })).json();
    process.stdout.write(job.jobId);" "$(cd "$(dirname "${BASH_SOURCE[0]}")/../server" && pwd)/samples.js" "$1" "$2"
}
# The configuration's entry of the test server's virtual printer ($target), an ESC/POS one.
virtual_printer() {
  printf '{"id": "p-virtual", "name": "Virtual printer", "target": "%s", "language": "escpos", "orientation": "normal"}' \
    "$target"
}
# Writes a configuration file paired with the test server (its $token) at localhost:3000, with
# these printers: PRINTERS is the JSON text of the entries inside the list.
write_paired_config() {  # FILE PRINTERS
  cat >"$1" <<EOF
{
  "pairing": {"agentId": "agent-1", "outletId": "outlet-1", "outletName": "Test Kitchen", "token": "$token"},
  "printers": [
    $2
  ],
  "apiBaseUrl": "http://localhost:3000",
  "autoLaunchDefaultApplied": true
}
EOF
  chmod 600 "$1"
}

# Opens the tray icon's menu with a click; $icon is found once it shows.
open_menu() {
  [ -n "${icon:-}" ] || icon=$(xdotool search --onlyvisible --name '^Pellomar$' | head -1)
  [ -n "$icon" ] || return 1
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  sleep 1
}
choose() {  # the n-th enabled entry
  open_menu || return 1
  xdotool key --delay 60 $(printf 'Down %.0s' $(seq "$1")) Return
}
# Screenshots the open menu (into $shots when set, else $work) and reads its rows (the greyed
# status rows need the threshold).
menu_shot() {  # NAME
  : >"$work/$1.txt"
  open_menu || return 1
  import -window root "${shots:-$work}/$1.png"
  xdotool key Escape
  sleep 0.3
  convert "${shots:-$work}/$1.png" -crop 640x420+640+0 -colorspace Gray -resize 300% -threshold 85% "$work/menu.png"
  tesseract "$work/menu.png" - --psm 6 2>/dev/null >"$work/$1.txt"
}
menu_has() {  # NAME TEXT: the menu of that screenshot has a row beginning with TEXT
  awk -v row="$2" 'index($0, row) == 1 { found = 1 } END { exit !found }' "$work/$1.txt"
}
menu_says() {  # NAME TEXT: as menu_has, or a failure that shows what the menu reads
  menu_has "$1" "$2" || fail "the tray menu ($1) has no row '$2'; it reads: $(tr '\n' '|' <"$work/$1.txt")"
}
