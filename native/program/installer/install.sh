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

# The settings from standard input without the top-level record of the launch-at-login default,
# on standard output. A real walk of the JSON text (strings, escapes, nesting), so that a member
# inside a string or a nested object is never taken for the record. Exit code 1: no record that
# the station would read as set (none, false, or no JSON object in UTF-8: the station then reads
# its defaults); 2: the record is set but the file is not in the form the station writes
# (two-space JSON, the record once, on its own line, as `true`), so it is left to the user.
without_launch_record() {
  perl -e '
    use strict;
    use warnings;
    my $t = do { local $/; <STDIN> };
    defined $t or exit 1;
    # A string at the current place: its text with the quotes, or not JSON.
    sub string_here {
      my $start = pos($t);
      $t =~ /\G"/gc or exit 1;
      while (1) {
        next if $t =~ /\G[\x20\x21\x23-\x5b\x5d-\x7f]+/gc;
        # Bytes beyond ASCII only as UTF-8: the station cannot read other text and keeps its defaults.
        next if $t =~ /\G(?:[\xc2-\xdf]|\xe0[\xa0-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]|\xed[\x80-\x9f]|\xf0[\x90-\xbf][\x80-\xbf]|[\xf1-\xf3][\x80-\xbf]{2}|\xf4[\x80-\x8f][\x80-\xbf])[\x80-\xbf]/gc;
        next if $t =~ /\G\\(?:["\\\/bfnrt]|u[0-9a-fA-F]{4})/gc;
        last if $t =~ /\G"/gc;
        exit 1;
      }
      return substr($t, $start, pos($t) - $start);
    }
    my %escaped = ("\"" => "\"", "\\" => "\\", "/" => "/", b => "\b", f => "\f", n => "\n", r => "\r", t => "\t");
    sub decoded {
      my $text = substr($_[0], 1, -1);
      $text =~ s/\\(?:u([0-9a-fA-F]{4})|(.))/defined $1 ? chr(hex $1) : $escaped{$2}/ges;
      return $text;
    }
    my @open;  # the brackets of the containers open now, outermost first
    # A value at the current place: 1 when it opens a container, 0 for a whole scalar.
    sub value_here {
      if ($t =~ /\G([\{\[])/gc) { push @open, $1; return 1 }
      # Looked at, not matched: right after the empty match of no space, Perl refuses another there.
      if (substr($t, pos($t), 1) eq "\"") { string_here(); return 0 }
      return 0 if $t =~ /\G(?:-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?|true|false|null)/gc;
      exit 1;
    }
    $t =~ /\G[ \t\n\r]*/gc;
    my $top = pos($t);
    $t =~ /\G\{/gc or exit 1;
    push @open, "{";
    my $form = 1;  # every space between the tokens is where JSON.stringify(value, null, 2) puts it
    my @members;   # the top-level ones: key, where the key starts, where the value starts and ends
    my $state = "open";
    while (@open) {
      my $depth = scalar(@open);
      my $close = $open[-1] eq "{" ? "}" : "]";
      $t =~ /\G([ \t\n\r]*)/gc;
      my $space = $1;
      if ($state ne "comma" && $t =~ /\G\Q$close\E/gc) {
        $form &&= $space eq ($state eq "open" ? "" : "\n" . ("  " x ($depth - 1)));
        pop @open;
        $state = "value";
        next;
      }
      if ($state eq "value") {
        $t =~ /\G,/gc or exit 1;
        $form &&= $space eq "";
        $state = "comma";
        next;
      }
      $form &&= $space eq "\n" . ("  " x $depth);
      my ($key, $key_start);
      if ($close eq "}") {
        $key_start = pos($t);
        $key = string_here();
        $t =~ /\G([ \t\n\r]*):([ \t\n\r]*)/gc or exit 1;
        $form &&= $1 eq "" && $2 eq " ";
      }
      my $value_start = pos($t);
      my $opened = value_here();
      push @members, [decoded($key), $key_start, $value_start, $opened ? undef : pos($t)] if $depth == 1;
      $state = $opened ? "open" : "value";
    }
    my $top_end = pos($t);
    $t =~ /\G[ \t\n\r]*\z/gc or exit 1;

    # The station reads the last of the members of one name, and a value as JavaScript tests it.
    my @records = grep { $_->[0] eq "autoLaunchDefaultApplied" } @members;
    exit 1 unless @records;
    my $record = $records[-1];
    my $value = defined $record->[3] ? substr($t, $record->[2], $record->[3] - $record->[2]) : "{";
    exit 1 if $value eq "false" || $value eq "null" || $value eq "\"\"" || ($value =~ /^-?[0-9]/ && $value == 0);
    exit 2 unless $form && @records == 1 && $value eq "true";
    my ($key_start, $value_end) = ($record->[1], $record->[3]);
    if (@members == 1) {
      print substr($t, 0, $top), "{}", substr($t, $top_end);
    } elsif ($record == $members[-1]) {  # the comma before it goes with it
      print substr($t, 0, $key_start - 4), substr($t, $value_end);
    } else {  # its line and its comma go
      print substr($t, 0, $key_start - 3), substr($t, $value_end + 1);
    }
  '
}

# The station switches launch at login on at its first start and records that in its settings.
# The uninstall removes the entry, so the record goes too: a later install meets that first start
# again, as a new install does. Only a file of settings' size in the station's own form is changed;
# one that holds the record in another form stays whole, and the uninstall says so.
forget_launch_default() {
  local config=$data_folder/pellomar-config.json part found=0
  [ -f "$config" ] && [ ! -L "$config" ] && [ "$(stat -c %s -- "$config")" -le 1048576 ] || return 0
  without_launch_record <"$config" >/dev/null || found=$?
  if [ "$found" -eq 2 ]; then
    echo "The settings were left as they were (not in the form the station writes); a new install leaves launch at login off"
  fi
  [ "$found" -eq 0 ] || return 0
  local unchanged="The settings could not be changed; a new install leaves launch at login off"
  part=$(mktemp "$data_folder/.pellomar-config.json.XXXXXX" 2>/dev/null) || { echo "$unchanged"; return 0; }
  if ! without_launch_record <"$config" >"$part"; then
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
