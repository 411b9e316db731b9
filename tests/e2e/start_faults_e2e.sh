#!/usr/bin/env bash
# The real program ends a start it cannot go on with exit code 101 and its one line on standard
# error, never with a signal (no core dump, no crash reporter): without a display, with a display
# that is not there, and when the setup hook cannot build the tray.
#   start_faults_e2e.sh PROGRAM
set -uo pipefail
program=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

# Starts the program in a fresh HOME, $work/NAME, with the environment changes that follow; it must
# end with 101 and write LINE alone to standard error, and nothing to standard output.
ends_with_101() {  # NAME LINE [env ARGUMENTS...]
  local name=$1 line=$2 code
  home=$work/$name
  shift 2
  mkdir -p "$home"
  (private_folders "$home" "$home" && exec env "$@" timeout 120 "$program") >"$home/stdout" 2>"$home/err"
  code=$?
  [ "$code" -eq 101 ] || fail "$name: the program ended with $code$([ "$code" -gt 128 ] && echo " (signal $((code - 128)))")"
  [ "$(cat "$home/err")" = "$line" ] || fail "$name: the program said: $(cat "$home/err")"
  [ ! -s "$home/stdout" ] || fail "$name: the program wrote to standard output: $(cat "$home/stdout")"
}

no_display="error while running Quillmere Pellomar: hosta could not open the display"
ends_with_101 no-display "$no_display" -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND
# A display number with no server behind it.
absent=64
while [ -e "/tmp/.X11-unix/X$absent" ]; do absent=$((absent + 1)); done
ends_with_101 absent-display "$no_display" -u WAYLAND_DISPLAY -u GDK_BACKEND DISPLAY=":$absent"

# A file where the tray keeps its icon: the setup hook's error ends the start, after its start line.
start_xvfb
tray_folder=$work/tray-blocked/cache/com.quillmere.pellomar/tray
mkdir -p "$(dirname "$tray_folder")"
: >"$tray_folder"
ends_with_101 tray-blocked "hosta could not make the tray icon's folder $tray_folder: Not a directory"
grep -q '^\[process\] started, version ' "$work/tray-blocked/data/com.quillmere.pellomar/relay-log.txt" ||
  fail "tray-blocked: the setup hook did not run before the tray"

# A thread that cannot be started, at each point of the start where the next one is: the program
# runs as a user allowed N tasks (RLIMIT_NPROC binds only users other than root). The process that
# is started holds two, its main thread and the web engine's allocator (started when its library
# loads, before the program runs), and starts the station's process, which holds two more the same
# way; then come the program's own threads (the context's, the network clients' I/O, the
# runtime's pools) and the toolkit's (GLib's main-context worker, the font loader). With 2 tasks
# the station's process cannot be started and the first process runs the station itself. With 3
# its allocator cannot start: the engine ends it by a trap before the program's code runs, a crash
# that the first process meets by starting it again, so that count is no start fault and is left
# out. A user id of its own counts this program's tasks alone, whatever else runs.
if [ "$(id -u)" -ne 0 ]; then
  echo "start faults end-to-end: the thread limits need root to run as a user of their own; skipped"
else
  uid=$((200000 + $$ % 100000))
  limited=$(mktemp -d)
  chmod 711 "$limited"  # the user passes through to its own folder
  e2e_cleanup_more() { rm -rf "$limited"; }
  own_thread_faults=0
  for tasks in 2 $(seq 4 17); do
    home=$limited/$tasks
    mkdir -p "$home"
    (private_folders "$home" && chown -R "$uid:$uid" "$home" &&
      exec timeout 120 setpriv --reuid="$uid" --regid="$uid" --clear-groups prlimit --nproc="$tasks" "$program") \
      >"$home/out" 2>"$home/err"
    code=$?
    said=$(cat "$home/err")
    [ "$code" -eq 101 ] ||
      fail "$tasks tasks: the program ended with $code$([ "$code" -gt 128 ] && echo " (signal $((code - 128)))"): $said"
    case $said in
      "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)") ;;
      "failed to spawn thread: Resource temporarily unavailable") own_thread_faults=$((own_thread_faults + 1)) ;;
      "creating thread '"*"': Error creating thread: Resource temporarily unavailable") ;;
      *) fail "$tasks tasks: the program said: $said" ;;
    esac
    [ ! -s "$home/out" ] || fail "$tasks tasks: the program wrote to standard output: $(cat "$home/out")"
  done
  [ "$own_thread_faults" -gt 0 ] || fail "no limit met a thread of the runtime or the network clients"
fi

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "start faults end-to-end: all checks passed"
