#!/usr/bin/env bash
# The per-user installer's own step, run by the self-extracting archive from its unpacked
# payload: the program into ~/.local/bin, icons and launcher into the user's data folders, the
# launch-at-login entry pointed at the new program, then the running copy asked to quit and the
# new program started. An install never touches the station's data folder. The options are those
# of usage() below; scripts/package gives the archive's --help the same text.
set -euo pipefail

product="@PELLOMAR_PRODUCT_NAME@"
identifier="@PELLOMAR_IDENTIFIER@"
version="@PROJECT_VERSION@"
# How long a running copy may take to quit; the variable is for the tests of a copy that never does.
wait_seconds=${PELLOMAR_INSTALLER_WAIT_SECONDS:-30}
[[ $wait_seconds =~ ^[0-9]+$ ]] || wait_seconds=30

usage() {
  cat <<'USAGE'
Usage: installer.run [--passive]
       installer.run --uninstall [--purge] [--passive]
Installs @PELLOMAR_PRODUCT_NAME@ @PROJECT_VERSION@ for this user into ~/.local and starts it; a
running copy is asked to quit first. Launch at login, when on, is pointed at the new program.
  --passive    Ask nothing; progress on standard output only, the last line naming the
               program ("Installed: PATH" or "Uninstalled: PATH").
  --uninstall  Quit the running copy and remove the program, its icons, its launcher, its
               launch-at-login entry and its caches. The data folder (the settings, the
               pairing, the relay log and the web engine's data) is kept; a later install then
               switches launch at login on at its first start, as a new install does.
  --purge      With --uninstall: remove the data folder too, leaving nothing of the station.
  --help       Show this help.
USAGE
}

passive=false
uninstall=false
purge=false
for argument in "$@"; do
  case $argument in
    --passive) passive=true ;;
    --uninstall) uninstall=true ;;
    --purge) purge=true ;;
    --help | -h) usage; exit 0 ;;
    *) echo "installer: unknown option $argument (only --passive, --uninstall and --purge)" >&2; exit 2 ;;
  esac
done
if $purge && ! $uninstall; then
  echo "installer: --purge goes with --uninstall" >&2
  exit 2
fi

case ${HOME:-} in
  /*) ;;
  *) echo "installer: HOME is not set to a full path; nowhere to install" >&2; exit 1 ;;
esac
xdg_folder() {  # an XDG base folder: the variable when it holds a full path, else below HOME
  case ${1:-} in
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$HOME/$2" ;;
  esac
}
data_home=$(xdg_folder "${XDG_DATA_HOME:-}" .local/share)
config_home=$(xdg_folder "${XDG_CONFIG_HOME:-}" .config)
cache_home=$(xdg_folder "${XDG_CACHE_HOME:-}" .cache)
bin_folder=$HOME/.local/bin
program=$bin_folder/pellomar
icon_sizes=(32 128 256)
launcher=$data_home/applications/$identifier.desktop
autostart=$config_home/autostart/$product.desktop
data_folder=$data_home/$identifier

if $uninstall; then
  question="Remove $product from $HOME/.local$($purge && echo ", with its settings and log," || echo " (keeping its settings and log)")?"
  refusal="Nothing was removed."
else
  question="Install $product $version into $HOME/.local?"
  refusal="Nothing was installed."
fi
if ! $passive && [ -t 0 ]; then
  printf '%s [Y/n] ' "$question"
  read -r answer || answer=n
  case $answer in
    "" | [Yy]*) ;;
    *) echo "$refusal"; exit 1 ;;
  esac
fi

# The process id of this user's running copy, as it answers on its user-only socket (as the
# program finds it); exit 1 when none does. A listener that holds the socket but lets its queue
# fill gives no process id: nothing is printed and it counts as running. The connect never waits
# (a full queue would hold a blocking one for good), so every wait of the installer keeps its limit.
running_copy() {
  perl -MSocket -MFcntl -MErrno -e '
    my ($name, $identifier) = @ARGV;
    my $uid = $>;
    sub private_folder {
      my ($folder) = @_;
      my @info = lstat($folder) or return 0;
      return -d _ && !-l $folder && $info[4] == $uid && ($info[2] & 077) == 0;
    }
    my @folders = ($ENV{XDG_RUNTIME_DIR} // "");
    unless ($folders[0] =~ m{^/} && private_folder($folders[0])) {
      my $cache = $ENV{XDG_CACHE_HOME} // "";
      $cache = "$ENV{HOME}/.cache" unless $cache =~ m{^/};
      # The station cache folder of this build, then the folder of builds before it had one.
      @folders = grep { private_folder($_) } ("$cache/$identifier/sockets", "$cache/pellomar-sockets");
    }
    for my $folder (@folders) {
      socket(my $socket, PF_UNIX, SOCK_STREAM, 0) or exit 1;
      my $flags = fcntl($socket, F_GETFL, 0) or exit 1;
      fcntl($socket, F_SETFL, $flags | O_NONBLOCK) or exit 1;
      unless (connect($socket, pack_sockaddr_un("$folder/$name"))) {
        exit 0 if $!{EAGAIN};
        next;
      }
      my $peer = getsockopt($socket, SOL_SOCKET, SO_PEERCRED) or next;
      my ($peer_pid, $peer_uid) = unpack("iII", $peer);
      next unless $peer_uid == $uid;
      print "$peer_pid\n";
      exit 0;
    }
    exit 1;
  ' "$identifier-sim" "$identifier"
}

# A process that is gone or has ended and waits only to be reaped.
ended() {
  [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# Asks this user's running copy to quit (it ends on SIGTERM as on Quit) and waits until it has,
# $wait_seconds at most; exit 1 when it is still running then.
stop_running_copy() {
  local pid deadline=$((SECONDS + wait_seconds))
  pid=$(running_copy) || return 0
  # Only a process of the program's own name is signalled; any other answer is waited for.
  if [[ $pid =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pellomar ]; then
    echo "Asking the running copy of $product to quit"
    kill -TERM "$pid" 2>/dev/null || true
  else
    echo "Waiting for the running copy of $product to end"
    pid=""
  fi
  gone() { if [ -n "$pid" ]; then ended "$pid"; else ! running_copy >/dev/null; fi; }
  until gone; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The station switches launch at login on at its first start and records that in its settings.
# The uninstall removes the entry, so the record goes too: a later install meets that first start
# again, as a new install does. Only the program's own form of the file is changed (the top-level
# member on its own line, two spaces in), and only a file of settings' size.
forget_launch_default() {
  local config=$data_folder/pellomar-config.json part
  [ -f "$config" ] && [ ! -L "$config" ] && [ "$(stat -c %s -- "$config")" -le 1048576 ] || return 0
  grep -sqE '^  "autoLaunchDefaultApplied": true,?$' "$config" || return 0
  local unchanged="The settings could not be changed; a new install leaves launch at login off"
  part=$(mktemp "$data_folder/.pellomar-config.json.XXXXXX" 2>/dev/null) || { echo "$unchanged"; return 0; }
  # The member alone, the last one (the comma before it goes) or one before others.
  if ! perl -0777 -pe '
    s/\{\n  "autoLaunchDefaultApplied": true\n\}/{}/ or
    s/,\n  "autoLaunchDefaultApplied": true(\n\})/$1/ or
    s/\n  "autoLaunchDefaultApplied": true,\n/\n/;
  ' "$config" >"$part" || cmp -s "$part" "$config"; then
    rm -f -- "$part"
    return 0
  fi
  chmod --reference="$config" "$part" 2>/dev/null || chmod 600 "$part"
  mv -f "$part" "$config" 2>/dev/null || { rm -f -- "$part"; echo "$unchanged"; return 0; }
  echo "A new install switches launch at login on again at its first start"
}

if $uninstall; then
  echo "Removing $product from $HOME/.local"
  running=false
  stop_running_copy || running=true
  remove() {
    [ -e "$1" ] || [ -L "$1" ] || return 0
    rm -rf -- "$1"
    echo "Removed $1"
  }
  # Removes the empty folders from $1 upwards: those below the base folder $2 and, when $2 lies in
  # HOME (where an install or the station made it), $2 and its parents below HOME.
  remove_empty_folders() {
    local folder=$1
    while [[ $folder == "$2"/* || ($folder == "$HOME"/* && $2 == "$HOME"/*) ]] && rmdir -- "$folder" 2>/dev/null; do
      folder=$(dirname "$folder")
    done
  }
  remove "$program"
  for size in "${icon_sizes[@]}"; do
    remove "$data_home/icons/hicolor/${size}x${size}/apps/$identifier.png"
  done
  remove "$launcher"
  remove "$autostart"
  # A copy still running keeps its sockets, so that it is still found; the rest of the cache goes.
  if $running && [ -d "$cache_home/$identifier/sockets" ]; then
    while IFS= read -r -d '' entry; do
      remove "$entry"
    done < <(find "$cache_home/$identifier" -mindepth 1 -maxdepth 1 ! -name sockets -print0)
  else
    remove "$cache_home/$identifier"
  fi
  # What builds before the station's own folders kept in folders of the program's names.
  remove "$cache_home/pellomar"
  remove "$cache_home/hosta-updates"
  $running || remove "$cache_home/pellomar-sockets"
  if $purge; then
    remove "$data_folder"
    remove "$data_home/pellomar"
  elif [ -d "$data_folder" ]; then
    echo "Kept the settings and the relay log in $data_folder (--uninstall --purge removes them)"
    forget_launch_default
  fi
  remove_empty_folders "$bin_folder" "$HOME"
  for size in "${icon_sizes[@]}"; do
    remove_empty_folders "$data_home/icons/hicolor/${size}x${size}/apps" "$data_home"
  done
  remove_empty_folders "$(dirname "$launcher")" "$data_home"
  remove_empty_folders "$(dirname "$autostart")" "$config_home"
  remove_empty_folders "$cache_home" "$cache_home"
  remove_empty_folders "$data_home" "$data_home"
  if $running; then
    echo "$product is still running after $wait_seconds s; choose Quit in its tray menu to end it."
  fi
  echo "Uninstalled: $program"
  exit 0
fi

echo "Installing $product $version into $HOME/.local"

# Each file is written beside its place and renamed over it, so a running copy keeps its own
# program file and nobody ever sees half a file.
put() {  # put SOURCE DESTINATION MODE
  mkdir -p "$(dirname "$2")"
  local part
  part=$(mktemp "$(dirname "$2")/.$(basename "$2").XXXXXX")
  cat "$1" >"$part"
  chmod "$3" "$part"
  mv -f "$part" "$2"
}

# The Exec value that starts $1 with no arguments, by the Desktop Entry rules: quoted when it
# holds a reserved character (", `, $ and \ escaped inside the quotes), % doubled, then \ and
# newline escaped as in every string value.
desktop_exec() {
  local exec=$1
  case $exec in
    *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`]*)
      exec=${exec//\\/\\\\}
      exec=${exec//\"/\\\"}
      exec=${exec//\`/\\\`}
      exec=${exec//\$/\\\$}
      exec="\"$exec\""
      ;;
  esac
  exec=${exec//%/%%}
  exec=${exec//\\/\\\\}
  exec=${exec//$'\n'/\\n}
  printf '%s' "$exec"
}
exec_line="Exec=$(desktop_exec "$program")"

# Writes $1 with every Exec= line of its [Desktop Entry] group replaced by $exec_line; everything
# else stays as it is.
point_at_program() {
  local file=$1 part
  part=$(mktemp "$(dirname "$file")/.$(basename "$file").XXXXXX")
  awk -v line="$exec_line" '
    /^\[/ { group = $0 }
    group == "[Desktop Entry]" && /^Exec[ \t]*=/ { print line; next }
    { print }
  ' "$file" >"$part"
  chmod --reference="$file" "$part" 2>/dev/null || chmod 644 "$part"
  mv -f "$part" "$file"
}

put bin/pellomar "$program" 755
for size in "${icon_sizes[@]}"; do
  put "share/icons/hicolor/${size}x${size}/apps/$identifier.png" \
      "$data_home/icons/hicolor/${size}x${size}/apps/$identifier.png" 644
done
put "share/applications/$identifier.desktop" "$launcher" 644
point_at_program "$launcher"
echo "Launcher: $launcher"

if [ -f "$autostart" ]; then
  point_at_program "$autostart"
  echo "Launch at login now starts $program"
fi

# A copy still running would take the new one's start as a second start and keep running old
# code: it is asked to quit first.
if stop_running_copy; then
  echo "Starting $product"
  (cd "$HOME" && setsid -f "$program" </dev/null >/dev/null 2>&1)
else
  echo "$product is still running after $wait_seconds s; the new version starts at its next start."
fi
echo "Installed: $program"
