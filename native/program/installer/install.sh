#!/usr/bin/env bash
# The per-user installer's own step, run by the self-extracting archive from its unpacked
# payload: the program into ~/.local/bin, icons and launcher into the user's data folders, the
# launch-at-login entry pointed at the new program, then the new program started once the running
# copy has ended. The station's data folder is never touched.
#   installer.run [--passive]
# --passive: no questions; progress on standard output only. The last line names the installed
# program: "Installed: PATH".
set -euo pipefail

product="@PELLOMAR_PRODUCT_NAME@"
identifier="@PELLOMAR_IDENTIFIER@"
version="@PROJECT_VERSION@"
wait_seconds=30

passive=false
for argument in "$@"; do
  case $argument in
    --passive) passive=true ;;
    *) echo "installer: unknown option $argument (only --passive)" >&2; exit 2 ;;
  esac
done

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
bin_folder=$HOME/.local/bin
program=$bin_folder/pellomar

if ! $passive && [ -t 0 ]; then
  printf 'Install %s %s into %s? [Y/n] ' "$product" "$version" "$HOME/.local"
  read -r answer || answer=n
  case $answer in
    "" | [Yy]*) ;;
    *) echo "Nothing was installed."; exit 1 ;;
  esac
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
for size in 32 128 256; do
  put "share/icons/hicolor/${size}x${size}/apps/$identifier.png" \
      "$data_home/icons/hicolor/${size}x${size}/apps/$identifier.png" 644
done
launcher=$data_home/applications/$identifier.desktop
put "share/applications/$identifier.desktop" "$launcher" 644
point_at_program "$launcher"
echo "Launcher: $launcher"

autostart=$config_home/autostart/$product.desktop
if [ -f "$autostart" ]; then
  point_at_program "$autostart"
  echo "Launch at login now starts $program"
fi

# A copy still running would take the new one's start as a second start and keep running old
# code: wait until it has ended. It answers on its user-only socket (as the program finds it).
copy_running() {
  perl -MSocket -e '
    my ($name) = @ARGV;
    my $uid = $>;
    sub private_folder {
      my ($folder) = @_;
      my @info = lstat($folder) or return 0;
      return -d _ && !-l $folder && $info[4] == $uid && ($info[2] & 077) == 0;
    }
    my $folder = $ENV{XDG_RUNTIME_DIR} // "";
    unless ($folder =~ m{^/} && private_folder($folder)) {
      my $cache = $ENV{XDG_CACHE_HOME} // "";
      $cache = "$ENV{HOME}/.cache" unless $cache =~ m{^/};
      $folder = "$cache/pellomar-sockets";
      exit 1 unless private_folder($folder);
    }
    socket(my $socket, PF_UNIX, SOCK_STREAM, 0) or exit 1;
    connect($socket, pack_sockaddr_un("$folder/$name")) or exit 1;
    my $peer = getsockopt($socket, SOL_SOCKET, SO_PEERCRED) or exit 1;
    my (undef, $peer_uid) = unpack("iII", $peer);
    exit($peer_uid == $uid ? 0 : 1);
  ' "$identifier-sim"
}
if copy_running; then
  echo "Waiting for the running copy of $product to end"
  for ((i = 0; i < wait_seconds * 5; i++)); do
    copy_running || break
    sleep 0.2
  done
fi
if copy_running; then
  echo "$product is still running after $wait_seconds s; the new version starts at its next start."
else
  echo "Starting $product"
  (cd "$HOME" && setsid -f "$program" </dev/null >/dev/null 2>&1)
fi
echo "Installed: $program"
