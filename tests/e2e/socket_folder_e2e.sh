#!/usr/bin/env bash
# The real program refuses a folder for its sockets that is not the user's own (a link, a folder
# open to others, and as root another user's): it ends with exit code 101 and one sentence on
# standard error before anything starts, and writes nothing.
#   socket_folder_e2e.sh PROGRAM
set -uo pipefail
program=$1
source "$(dirname "$0")/lib.sh"
e2e_begin

cases=(link open)
[ "$(id -u)" -eq 0 ] && cases+=(foreign)
for kind in "${cases[@]}"; do
  home=$work/$kind
  sockets=$home/cache/com.quillmere.pellomar/sockets
  mkdir -p -m 700 "$home/cache/com.quillmere.pellomar" "$home/elsewhere"
  case $kind in
    link) ln -s "$home/elsewhere" "$sockets" && fault="$sockets is not a folder" ;;
    open) mkdir -m 755 "$sockets" && fault="$sockets is open to other users" ;;
    foreign) mkdir -m 700 "$sockets" && chown 65534:65534 "$sockets" && fault="$sockets belongs to another user" ;;
  esac
  # Without a runtime folder the sockets go to the cache folder.
  (private_folders "$home" "$home" && unset XDG_RUNTIME_DIR && exec timeout 60 "$program") >"$home/out" 2>&1
  code=$?
  [ "$code" -eq 101 ] || fail "$kind: the program ended with $code"
  [ "$(cat "$home/out")" = "Pellomar cannot start: $fault." ] || fail "$kind: the program said: $(cat "$home/out")"
  [ ! -e "$home/data" ] || fail "$kind: the program wrote to its data folder"
done

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "socket folder end-to-end: all checks passed"
