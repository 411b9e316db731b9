#!/usr/bin/env bash
# The Linux installer end to end: cmake --install lays out a valid launcher and the icons; the
# per-user installer from scripts/package installs into a fresh HOME (with a space in it), leaves
# the data folder alone, points launch at login at the new program and starts it; installed again
# over the running copy, it asks that copy to quit and starts the new one at once; a copy that does
# not quit is waited for until the limit, and the new one is left for the next start. --uninstall
# removes what the installer put, and the data folder only with --purge.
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
}
program=""
running_copy() { [ -n "$program" ] && pgrep -f "^$program\$"; }
# A process that still runs: an ended copy started with setsid belongs to init, which may take its
# time to reap it, so a zombie counts as ended.
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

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
echo '{"kept":true,"autoLaunchDefaultApplied":true}' >"$data/pellomar-config.json"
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
[ "$(cat "$data/pellomar-config.json")" = '{"kept":true,"autoLaunchDefaultApplied":true}' ] || fail "the data folder's settings changed"

wait_for 600 grep -Eq "$start_line" "$log" || fail "the installed program wrote no start line"
old=$(running_copy | head -1)
[ -n "$old" ] || fail "the installed program is not running"

# An update: the installer runs while the old copy does, asks it to quit, and starts the new one.
"$installer" --passive </dev/null >"$work/second.out" 2>"$work/second.err"
code=$?
[ "$code" -eq 0 ] || fail "the second installer ended with $code: $(cat "$work/second.err")"
grep -qx 'Asking the running copy of Quillmere Pellomar to quit' "$work/second.out" ||
  fail "the second installer did not ask the running copy to quit"
grep -qx 'Starting Quillmere Pellomar' "$work/second.out" || fail "the second installer did not start the new copy"
[ -n "$old" ] && alive "$old" && fail "the old copy is still running"
wait_for 600 bash -c "[ \$(grep -cE '$start_line' '$log') -eq 2 ]" || fail "the new copy wrote no start line"
new=$(running_copy | head -1)
[ -n "$new" ] && [ "$new" != "$old" ] || fail "the new copy is not running"
[ "$(cat "$data/pellomar-config.json")" = '{"kept":true,"autoLaunchDefaultApplied":true}' ] || fail "the data folder's settings changed"

# --uninstall quits the running copy, removes what the installer put and keeps the data folder.
"$installer" --uninstall --passive </dev/null >"$work/uninstall.out" 2>"$work/uninstall.err"
code=$?
[ "$code" -eq 0 ] || fail "--uninstall ended with $code: $(cat "$work/uninstall.err")"
[ -s "$work/uninstall.err" ] && fail "--uninstall wrote to standard error: $(cat "$work/uninstall.err")"
[ "$(tail -n 1 "$work/uninstall.out")" = "Uninstalled: $program" ] || fail "--uninstall's last line: $(tail -n 1 "$work/uninstall.out")"
[ -n "$new" ] && alive "$new" && fail "--uninstall left the copy running"
installed=("$program" "$user_launcher" "$autostart" "$XDG_CACHE_HOME/com.quillmere.pellomar")
for size in 32 128 256; do installed+=("$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/com.quillmere.pellomar.png"); done
for path in "${installed[@]}"; do [ -e "$path" ] && fail "--uninstall left $path"; done
[ "$(cat "$data/pellomar-config.json")" = '{"kept":true,"autoLaunchDefaultApplied":true}' ] || fail "--uninstall changed the data folder"
[ -s "$log" ] || fail "--uninstall removed the relay log"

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
kill -KILL "$stand_in"
wait "$stand_in" 2>/dev/null
stand_in=""

# --purge goes with --uninstall only; with it the data folder goes too.
"$installer" --purge </dev/null >"$work/purge-alone.out" 2>&1 && fail "--purge alone was accepted"
[ -d "$data" ] || fail "--purge alone removed the data folder"
"$installer" --uninstall --purge --passive </dev/null >"$work/purge.out" 2>"$work/purge.err" || fail "--uninstall --purge failed: $(cat "$work/purge.err")"
[ -e "$data" ] && fail "--uninstall --purge left the data folder"
[ -e "$program" ] && fail "--uninstall --purge left the program"

if [ "$failures" -gt 0 ]; then
  for f in first.out second.out uninstall.out third.out purge.out cmake-install.out; do echo "--- $f"; cat "$work/$f"; done
  echo "--- relay log"; cat "$log" 2>/dev/null
  exit 1
fi
echo "installer end-to-end: all checks passed"
