#!/usr/bin/env bash
# The Linux installer end to end: cmake --install lays out a valid launcher and the icons; the
# per-user installer from scripts/package installs into a fresh HOME (with a space in it), leaves
# the data folder alone, points launch at login at the new program and starts it; installed again
# over the running copy, it asks that copy to quit and starts the new one at once; a copy that does
# not quit is waited for until the limit, and the new one is left for the next start, as is a
# process of another name that holds the program's socket and never accepts. --uninstall removes
# what the installer put, and the data folder only with --purge; a reinstall after it switches
# launch at login on at its first start. --help shows the installer's own options.
#   installer_e2e.sh BUILD-FOLDER
set -uo pipefail
build=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

source "$(dirname "$0")/lib.sh"
e2e_begin
# The installed copies that the installers started, each by its id.
e2e_cleanup_more() {
  for pid in $(running_copy 2>/dev/null); do kill "$pid" 2>/dev/null; done
  [ -n "${stand_in:-}" ] && kill -KILL "$stand_in" 2>/dev/null
  [ -n "${holder:-}" ] && kill -KILL "$holder" 2>/dev/null
}
program=""
# The installed program's processes (the one started and the station's, its child).
running_copy() { [ -n "$program" ] && pgrep -f "^$program\$"; }
# A process that still runs: an ended copy started with setsid belongs to init, which may take its
# time to reap it, so a zombie counts as ended.
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}
ended() { ! alive "$1"; }

# cmake --install under a prefix.
prefix="$work/prefix with space"
cmake --install "$build" --prefix "$prefix" >"$work/cmake-install.out" 2>&1 || fail "cmake --install failed"
launcher="$prefix/share/applications/com.quillmere.pellomar.desktop"
[ -x "$prefix/bin/pellomar" ] || fail "cmake --install put no program in bin"
for size in 32 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/com.quillmere.pellomar.png"
  file "$icon" 2>/dev/null | grep -q "PNG image data, $size x $size" || fail "no $size px icon"
done
desktop-file-validate "$launcher" || fail "the installed launcher does not validate"
grep -qx "Exec=\"$prefix/bin/pellomar\"" "$launcher" || fail "the launcher's Exec: $(grep ^Exec= "$launcher")"
grep -qx 'Icon=com.quillmere.pellomar' "$launcher" || fail "the launcher names no icon"
grep -qx 'Categories=Office;' "$launcher" || fail "the launcher has no category"

# The installer.
PELLOMAR_BUILD_DIR=$build "$source_dir/scripts/package" "$(station_version)" >"$work/package.out" 2>&1 ||
  { cat "$work/package.out"; echo "FAIL: scripts/package failed"; exit 1; }
installer=$(tail -n 1 "$work/package.out")
[ -x "$installer" ] || { echo "FAIL: scripts/package named no installer: $installer"; exit 1; }

# --help: the installer's own options, each with what it does, on standard output.
"$installer" --help >"$work/help.out" 2>"$work/help.err" || fail "--help ended with $?"
[ -s "$work/help.err" ] && fail "--help wrote to standard error: $(cat "$work/help.err")"
for option in '--passive    Ask nothing' '--uninstall  Quit the running copy and remove the program' \
  '--purge      With --uninstall: remove the data folder too' '--help       Show this help'; do
  grep -qF -- "  $option" "$work/help.out" || fail "--help does not show '$option': $(cat "$work/help.out")"
done
grep -qi makeself "$work/help.out" && fail "--help shows the archive tool's own help"
"$installer" --no-such-option >"$work/unknown.out" 2>&1 && fail "an unknown option was accepted"
grep -qF -- '--uninstall' "$work/unknown.out" || fail "an unknown option does not show the installer's options"

start_xvfb
start_tray --no-wait

private_folders "$work" "$work/home dir"
program="$HOME/.local/bin/pellomar"
data=$XDG_DATA_HOME/com.quillmere.pellomar
log=$data/relay-log.txt

# What a user had before: data of the station (whose launch-at-login default was applied long ago,
# so the station itself has no reason to write the file), and launch at login naming a program now
# gone.
mkdir -p "$data" "$XDG_CONFIG_HOME/autostart"
# The settings in the program's own form; an uninstall removes the default's record from them.
settings=$'{\n  "kept": true,\n  "autoLaunchDefaultApplied": true\n}'
settings_after_uninstall=$'{\n  "kept": true\n}'
printf '%s\n' "$settings" >"$data/pellomar-config.json"
autostart="$XDG_CONFIG_HOME/autostart/Quillmere Pellomar.desktop"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Quillmere Pellomar' 'Exec=/opt/gone/pellomar' \
  'X-GNOME-Autostart-enabled=true' >"$autostart"

version=$(station_version)
start_line="^\\[process\\] started, version ${version//./\\.}, unix time [0-9]+\$"

"$installer" --passive </dev/null >"$work/first.out" 2>"$work/first.err"
code=$?
[ "$code" -eq 0 ] || fail "the installer ended with $code: $(cat "$work/first.err")"
[ -s "$work/first.err" ] && fail "the passive installer wrote to standard error: $(cat "$work/first.err")"
[ "$(tail -n 1 "$work/first.out")" = "Installed: $program" ] || fail "the installer's last line: $(tail -n 1 "$work/first.out")"
[ -x "$program" ] || fail "no program in ~/.local/bin"
user_launcher=$XDG_DATA_HOME/applications/com.quillmere.pellomar.desktop
desktop-file-validate "$user_launcher" || fail "the user's launcher does not validate"
grep -qx "Exec=\"$program\"" "$user_launcher" || fail "the user's launcher: $(grep ^Exec= "$user_launcher")"
[ -f "$XDG_DATA_HOME/icons/hicolor/256x256/apps/com.quillmere.pellomar.png" ] || fail "no icon for the user"
expected_autostart=$(printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Quillmere Pellomar' \
  "Exec=\"$program\"" 'X-GNOME-Autostart-enabled=true')
[ "$(cat "$autostart")" = "$expected_autostart" ] || fail "the autostart entry: $(cat "$autostart")"
[ "$(cat "$data/pellomar-config.json")" = "$settings" ] || fail "the data folder's settings changed"

wait_for 600 grep -Eq "$start_line" "$log" || fail "the installed program wrote no start line"
old=$(running_copy | tr '\n' ' ')
[ -n "$old" ] || fail "the installed program is not running"

# An update: the installer runs while the old copy does, asks it to quit, and starts the new one.
"$installer" --passive </dev/null >"$work/second.out" 2>"$work/second.err"
code=$?
[ "$code" -eq 0 ] || fail "the second installer ended with $code: $(cat "$work/second.err")"
grep -qx 'Asking the running copy of Quillmere Pellomar to quit' "$work/second.out" ||
  fail "the second installer did not ask the running copy to quit"
grep -qx 'Starting Quillmere Pellomar' "$work/second.out" || fail "the second installer did not start the new copy"
for pid in $old; do wait_for 50 ended "$pid" || fail "the old copy is still running ($pid)"; done
wait_for 600 bash -c "[ \$(grep -cE '$start_line' '$log') -eq 2 ]" || fail "the new copy wrote no start line"
new=$(running_copy | tr '\n' ' ')
[ -n "$new" ] && [ "$new" != "$old" ] || fail "the new copy is not running"
[ "$(cat "$data/pellomar-config.json")" = "$settings" ] || fail "the data folder's settings changed"

# --uninstall quits the running copy, removes what the installer put and keeps the data folder.
"$installer" --uninstall --passive </dev/null >"$work/uninstall.out" 2>"$work/uninstall.err"
code=$?
[ "$code" -eq 0 ] || fail "--uninstall ended with $code: $(cat "$work/uninstall.err")"
[ -s "$work/uninstall.err" ] && fail "--uninstall wrote to standard error: $(cat "$work/uninstall.err")"
[ "$(tail -n 1 "$work/uninstall.out")" = "Uninstalled: $program" ] || fail "--uninstall's last line: $(tail -n 1 "$work/uninstall.out")"
for pid in $new; do wait_for 50 ended "$pid" || fail "--uninstall left the copy running ($pid)"; done
installed=("$program" "$user_launcher" "$autostart" "$XDG_CACHE_HOME/com.quillmere.pellomar")
for size in 32 128 256; do installed+=("$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/com.quillmere.pellomar.png"); done
for path in "${installed[@]}"; do [ -e "$path" ] && fail "--uninstall left $path"; done
[ "$(cat "$data/pellomar-config.json")" = "$settings_after_uninstall" ] ||
  fail "--uninstall did not remove the launch-at-login default's record alone: $(cat "$data/pellomar-config.json")"
[ -s "$log" ] || fail "--uninstall removed the relay log"
grep -qx 'A new install switches launch at login on again at its first start' "$work/uninstall.out" ||
  fail "--uninstall does not say that a new install switches launch at login on"

# The record wherever the program puts it, and files it did not write as they are: the settings
# before an uninstall, after it ("=": unchanged), and what the uninstall says of them (removed: a
# new install switches launch at login on again; left: the file is not in the station's form;
# nothing: no record that the station reads as set).
removed_line='A new install switches launch at login on again at its first start'
left_line='The settings were left as they were (not in the form the station writes); a new install leaves launch at login off'
while IFS='|' read -r before after said; do
  printf '%b' "$before" >"$data/pellomar-config.json"
  [ "$after" = "=" ] && after=$before
  "$installer" --uninstall --passive </dev/null >"$work/record.out" 2>&1 || fail "--uninstall failed: $(cat "$work/record.out")"
  [ "$(cat "$data/pellomar-config.json")" = "$(printf '%b' "$after")" ] ||
    fail "--uninstall made of '$before': $(cat "$data/pellomar-config.json")"
  case $said in
    removed) expected=$removed_line ;;
    left) expected=$left_line ;;
    nothing) expected= ;;
  esac
  [ "$(grep -E '^(A new install|The settings)' "$work/record.out")" = "$expected" ] ||
    fail "--uninstall of '$before' said: $(cat "$work/record.out")"
done <<'CASES'
{\n  "autoLaunchDefaultApplied": true\n}|{}|removed
{\n  "autoLaunchDefaultApplied": true,\n  "kept": true\n}|{\n  "kept": true\n}|removed
{\n  "pairing": null,\n  "printers": [],\n  "apiBaseUrl": "",\n  "autoLaunchDefaultApplied": true\n}|{\n  "pairing": null,\n  "printers": [],\n  "apiBaseUrl": ""\n}|removed
{\n  "printers": [\n    {\n      "autoLaunchDefaultApplied": true\n    }\n  ],\n  "autoLaunchDefaultApplied": true,\n  "kept": {}\n}\n|{\n  "printers": [\n    {\n      "autoLaunchDefaultApplied": true\n    }\n  ],\n  "kept": {}\n}\n|removed
{\n  "note": "\\"autoLaunchDefaultApplied\\": true,",\n  "autoLaunchDefaultApplied": true\n}|{\n  "note": "\\"autoLaunchDefaultApplied\\": true,"\n}|removed
{\n  "autoLaunch\\u0044efaultApplied": true\n}|{}|removed
{\n  "p": {\n    "autoLaunchDefaultApplied": true\n  }\n}|=|nothing
{\n  "p": {\n  "autoLaunchDefaultApplied": true\n}\n}|=|nothing
{\n  "note": "\\n  \\"autoLaunchDefaultApplied\\": true,\\n",\n  "kept": true\n}|=|nothing
{\n  "autoLaunchDefaultApplied": false\n}|=|nothing
{\n  "autoLaunchDefaultApplied": true,\n  "autoLaunch\\u0044efaultApplied": 0\n}|=|nothing
{\n  "autoLaunchDefaultApplied": true,\n  "kept": [\n|=|nothing
{\n  "note": "\xff",\n  "autoLaunchDefaultApplied": true\n}|=|nothing
{\n  "autoLaunchDefaultApplied": true,\n  "p": {\n  "autoLaunchDefaultApplied": true\n}\n}|=|left
{\n  "autoLaunchDefaultApplied": true,\n  "autoLaunchDefaultApplied": true\n}|=|left
{"autoLaunchDefaultApplied":true}|=|left
{\r\n  "autoLaunchDefaultApplied": true\r\n}|=|left
{\n  "autoLaunchDefaultApplied": 1\n}|=|left
{\n  "kept": ["a"],\n  "autoLaunchDefaultApplied": true\n}|=|left
CASES
printf '%s\n' "$settings_after_uninstall" >"$data/pellomar-config.json"

# A copy that does not quit: a stand-in of the program's name that ignores SIGTERM and answers on
# the program's socket. The installer waits for it up to the limit, then leaves the new version
# for the next start.
mkdir -p "$work/stand-in"
printf '%s\n' '#!/usr/bin/perl' 'use Socket;' '$SIG{TERM} = "IGNORE";' 'my ($path, $ready) = @ARGV;' 'unlink $path;' \
  'my $s;' \
  'socket($s, PF_UNIX, SOCK_STREAM, 0) && bind($s, pack_sockaddr_un($path)) && listen($s, 5) or die "$!";' \
  'open(my $f, ">", $ready) && close($f);' 'while (accept(my $c, $s)) { close($c) }' >"$work/stand-in/pellomar"
chmod +x "$work/stand-in/pellomar"
"$work/stand-in/pellomar" "$XDG_RUNTIME_DIR/com.quillmere.pellomar-sim" "$work/stand-in/ready" &
stand_in=$!
wait_for 300 test -e "$work/stand-in/ready" || fail "the stand-in did not start"
PELLOMAR_INSTALLER_WAIT_SECONDS=1 "$installer" --passive </dev/null >"$work/third.out" 2>"$work/third.err"
code=$?
[ "$code" -eq 0 ] || fail "the installer over a copy that does not quit ended with $code: $(cat "$work/third.err")"
grep -qx 'Asking the running copy of Quillmere Pellomar to quit' "$work/third.out" || fail "the third installer did not ask the stand-in to quit"
grep -qx 'Quillmere Pellomar is still running after 1 s; the new version starts at its next start.' "$work/third.out" ||
  fail "the third installer did not give up on the stand-in: $(cat "$work/third.out")"
kill -0 "$stand_in" 2>/dev/null || fail "the stand-in was ended by other means than SIGTERM"
[ -x "$program" ] || fail "the third installer did not install the program"
[ "$(grep -cE "$start_line" "$log")" -eq 2 ] || fail "a new copy started beside the one still running"
{ kill -KILL "$stand_in"; wait "$stand_in"; } 2>/dev/null
stand_in=""

# A process of another name holds the program's socket and never accepts: once its queue is full a
# connect to it would wait for good. Install and uninstall each give up on it at the limit.
printf '%s\n' '#!/usr/bin/perl' 'use Socket;' 'my ($path, $ready) = @ARGV;' 'unlink $path;' 'my $s;' \
  'socket($s, PF_UNIX, SOCK_STREAM, 0) && bind($s, pack_sockaddr_un($path)) && listen($s, 0) or die "$!";' \
  'open(my $f, ">", $ready) && close($f);' 'sleep 1 while 1;' >"$work/stand-in/holder"
chmod +x "$work/stand-in/holder"
"$work/stand-in/holder" "$XDG_RUNTIME_DIR/com.quillmere.pellomar-sim" "$work/stand-in/holding" &
holder=$!
wait_for 300 test -e "$work/stand-in/holding" || fail "the holder did not start"
for run in install uninstall; do
  options=(--passive)
  gives_up='the new version starts at its next start.'
  if [ "$run" = uninstall ]; then
    options=(--uninstall --passive)
    gives_up='choose Quit in its tray menu to end it.'
  fi
  PELLOMAR_INSTALLER_WAIT_SECONDS=2 timeout 60 "$installer" "${options[@]}" </dev/null >"$work/holder-$run.out" 2>"$work/holder-$run.err"
  code=$?
  [ "$code" -eq 124 ] && fail "the $run still waited for the holder long after its limit"
  [ "$code" -eq 0 ] || fail "the $run beside the holder ended with $code: $(cat "$work/holder-$run.err")"
  grep -qx 'Waiting for the running copy of Quillmere Pellomar to end' "$work/holder-$run.out" ||
    fail "the $run did not wait for the holder: $(cat "$work/holder-$run.out")"
  grep -qxF "Quillmere Pellomar is still running after 2 s; $gives_up" "$work/holder-$run.out" ||
    fail "the $run did not give up on the holder: $(cat "$work/holder-$run.out")"
done
alive "$holder" || fail "the holder was ended"
[ -e "$program" ] && fail "the uninstall beside the holder left the program"
{ kill -KILL "$holder"; wait "$holder"; } 2>/dev/null
holder=""

# Without a runtime folder the copy listens in the station's cache folder, or, a copy of a build
# from before the station had one, in pellomar-sockets: the uninstall finds it in either.
printf '%s\n' '#!/usr/bin/perl' 'use Socket;' 'my ($path) = @ARGV;' 'my $s;' \
  'socket($s, PF_UNIX, SOCK_STREAM, 0) && bind($s, pack_sockaddr_un($path)) && listen($s, 5) or die "$!";' \
  'while (accept(my $c, $s)) { close($c) }' >"$work/stand-in/pellomar"
for sockets in "$XDG_CACHE_HOME/com.quillmere.pellomar/sockets" "$XDG_CACHE_HOME/pellomar-sockets"; do
  mkdir -p -m 700 "$sockets"
  "$work/stand-in/pellomar" "$sockets/com.quillmere.pellomar-sim" &
  stand_in=$!
  wait_for 300 test -S "$sockets/com.quillmere.pellomar-sim" || fail "the stand-in in $sockets did not start"
  env -u XDG_RUNTIME_DIR "$installer" --uninstall --passive </dev/null >"$work/sockets.out" 2>&1 ||
    fail "the uninstall beside the stand-in in $sockets failed: $(cat "$work/sockets.out")"
  grep -qx 'Asking the running copy of Quillmere Pellomar to quit' "$work/sockets.out" ||
    fail "the uninstall did not find the copy in $sockets: $(cat "$work/sockets.out")"
  wait_for 100 ended "$stand_in" || fail "the stand-in in $sockets did not end"
  [ -e "$sockets" ] && fail "the uninstall left $sockets"
  { kill -KILL "$stand_in"; wait "$stand_in"; } 2>/dev/null
  stand_in=""
done

# A copy that does not end keeps its sockets through an uninstall, so that it is still found; the
# rest of the cache goes.
cache=$XDG_CACHE_HOME/com.quillmere.pellomar
mkdir -p -m 700 "$cache/sockets" "$cache/tray"
"$work/stand-in/holder" "$cache/sockets/com.quillmere.pellomar-sim" "$work/stand-in/holding-in-cache" &
holder=$!
wait_for 300 test -e "$work/stand-in/holding-in-cache" || fail "the holder in the cache folder did not start"
PELLOMAR_INSTALLER_WAIT_SECONDS=1 env -u XDG_RUNTIME_DIR "$installer" --uninstall --passive </dev/null \
  >"$work/kept-sockets.out" 2>&1 || fail "the uninstall beside the holder in the cache folder failed"
[ -S "$cache/sockets/com.quillmere.pellomar-sim" ] || fail "the uninstall removed the sockets of a copy still running"
[ -e "$cache/tray" ] && fail "the uninstall beside a copy still running left its cache"
{ kill -KILL "$holder"; wait "$holder"; } 2>/dev/null
holder=""
rm -rf "$cache"

# A reinstall after an uninstall meets the first start's default as a new install does: its first
# start switches launch at login on.
[ -e "$autostart" ] && fail "launch at login was on before the reinstall"
"$installer" --passive </dev/null >"$work/reinstall.out" 2>"$work/reinstall.err" ||
  fail "the reinstall failed: $(cat "$work/reinstall.err")"
wait_for 600 test -f "$autostart" || fail "the reinstall's first start did not switch launch at login on"
grep -qx "Exec=\"$program\"" "$autostart" 2>/dev/null || fail "launch at login does not start $program"
wait_for 300 grep -qx '  "autoLaunchDefaultApplied": true,\?' "$data/pellomar-config.json" ||
  fail "the first start did not record its default: $(cat "$data/pellomar-config.json")"

# --purge goes with --uninstall only; with it the data folder goes too.
"$installer" --purge </dev/null >"$work/purge-alone.out" 2>&1 && fail "--purge alone was accepted"
[ -d "$data" ] || fail "--purge alone removed the data folder"
"$installer" --uninstall --purge --passive </dev/null >"$work/purge.out" 2>"$work/purge.err" || fail "--uninstall --purge failed: $(cat "$work/purge.err")"
[ -e "$data" ] && fail "--uninstall --purge left the data folder"
[ -e "$program" ] && fail "--uninstall --purge left the program"
# The folders the install made go when empty; base folders outside HOME, which it did not make, stay.
[ -z "$(ls -A "$HOME")" ] || fail "--uninstall --purge left in HOME: $(find "$HOME" -mindepth 1)"
for path in "$XDG_DATA_HOME/icons" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME/autostart"; do
  [ -e "$path" ] && fail "--uninstall --purge left $path"
done
[ -d "$XDG_DATA_HOME" ] && [ -d "$XDG_CONFIG_HOME" ] || fail "--uninstall --purge removed a base folder outside HOME"

if [ "$failures" -gt 0 ]; then
  for f in first.out second.out uninstall.out third.out holder-install.out holder-uninstall.out reinstall.out purge.out \
    cmake-install.out; do echo "--- $f"; cat "$work/$f"; done
  echo "--- relay log"; cat "$log" 2>/dev/null
  exit 1
fi
echo "installer end-to-end: all checks passed"
