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

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "start faults end-to-end: all checks passed"
