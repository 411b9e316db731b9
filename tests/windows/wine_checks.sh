#!/usr/bin/env bash
# The cross-built Windows core under Wine: its test program, then pellomar-invoke.exe,
# pellomar-render.exe and the probe against Wine's registry, named objects, hostname.exe,
# a loopback printer and a PowerShell stand-in.
#   tests/windows/wine_checks.sh WINDOWS-BIN LINUX-BIN
# Headless, in a Wine prefix of its own that is made once for the run and removed afterwards.
set -uo pipefail
windows_bin=$(realpath "$1")
linux_bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

run_root=$(mktemp -d /tmp/pellomar-wine.XXXXXX)
export HOME=$run_root/home XDG_CONFIG_HOME=$run_root/config XDG_CACHE_HOME=$run_root/cache
export XDG_DATA_HOME=$run_root/data WINEPREFIX=$run_root/prefix
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
export WINEDEBUG=-all WINEARCH=win64
# No .NET or HTML engine is wanted, so Wine asks for no download; no display either.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
printer_pid=""
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "$printer_pid" ] && kill "$printer_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  rm -rf "$run_root"
}
trap cleanup EXIT

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
expect() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1"; echo "     expected: $2"; echo "     actual:   $3"; fi
}
expect_match() {  # NAME REGEX ACTUAL
  if [[ "$3" =~ $2 ]]; then pass "$1"; else fail "$1"; echo "     expected to match: $2"; echo "     actual: $3"; fi
}
win_path() { local p=${1//\//\\}; echo "Z:$p"; }
# A Windows program's console output, without the CRs of its line ends.
wrun() { wine "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
invoke() { wrun "$windows_bin/pellomar-invoke.exe" "$@"; }
# The probe always answers a word or a sentence; nothing at all is Wine failing to run it, which
# it seldom does, so that one start is made again.
probe() {
  local said
  said=$(wrun "$windows_bin/win-probe.exe" "$@")
  [ -n "$said" ] || { echo "     (win-probe $1 printed nothing; run again)" >&2; said=$(wrun "$windows_bin/win-probe.exe" "$@"); }
  echo "$said"
}

echo "-- making the Wine prefix"
wineboot -i >/dev/null 2>&1 || { echo "FAIL wineboot"; exit 1; }
wineserver -p  # kept running for the run: every later start is quick

echo "-- unit tests (pellomar-tests.exe)"
# The page table is the web-view shell's, and that shell is not part of this build.
if wrun "$windows_bin/pellomar-tests.exe" --gtest_brief=1 \
    --gtest_filter=-build_config.every_file_of_the_front_end_is_in_the_page_table; then
  pass "pellomar-tests.exe"
else
  fail "pellomar-tests.exe"
fi

echo "-- commands (pellomar-invoke.exe)"
expect "is_dev" "false" "$(invoke is_dev)"
host=$(wrun hostname.exe)
[ -n "$host" ] || fail "hostname.exe printed nothing"
expect "get_hostname answers hostname.exe's output, trimmed" "\"$host\"" "$(invoke get_hostname)"

expect "append_relay_log" "null" "$(invoke append_relay_log '{"text":"[window] hello from Wine\n"}')"
log=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/com.quillmere.pellomar/relay-log.txt' | head -1)
if [ -n "$log" ] && grep -qx '\[window\] hello from Wine' "$log"; then
  pass "the relay log is in the local application-data folder"
else
  fail "the relay log is in the local application-data folder (found: ${log:-nothing})"
fi
data_folder=$(dirname "${log:-/nonexistent/x}")
expect "read_config_file without a file" "null" "$(invoke read_config_file)"
expect "write_config_file" "null" "$(invoke write_config_file '{"text":"{\"apiBaseUrl\":\"https://a.quillmere.example\"}"}')"
expect "read_config_file reads it back" '"{\"apiBaseUrl\":\"https://a.quillmere.example\"}"' "$(invoke read_config_file)"
config=$(find "$data_folder" -maxdepth 1 -name '*.json' ! -name '*.tmp' | head -1)
if [ -n "$config" ]; then
  rm -f "$config" && mkdir "$config"
  # "{path}: {system message} (os error 5)": the folder in place of the file cannot be read.
  expect_match "a file error names the path and the system's text" \
    '^"C:\\\\users\\\\[^"]+\\\\AppData\\\\Local\\\\com\.quillmere\.pellomar\\\\[^"]+\.json: [^"]+ \(os error 5\)"$' \
    "$(invoke read_config_file)"
  expect_match "a failed replace names the file and the system's text" \
    '^"C:\\\\users\\\\[^"]+\\\\com\.quillmere\.pellomar\\\\[^"]+\.json: [^"]+ \(os error 5\)"$' \
    "$(invoke write_config_file '{"text":"{}"}')"
  rmdir "$config"
else
  fail "the configuration file is in the data folder"
fi

echo "-- startup entry (Wine's registry)"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
value='Quillmere Pellomar'
probe_exe=$(win_path "$windows_bin/win-probe.exe")
stored() { wrun reg query "$run_key" /v "$value" 2>/dev/null | grep -F "$value" | sed -E 's/^ +//'; }
expect "no value: NoEntry" "NoEntry" "$(probe startup-entry "$value")"
wine reg add "$run_key" /v "$value" /t REG_EXPAND_SZ /d '"C:\Gone\pellomar.exe" --minimized' /f >/dev/null 2>&1
expect "a gone program is repaired" "Repaired" "$(probe startup-entry "$value")"
expect "rewritten as REG_SZ naming this program, quoted, with its arguments" \
  "$value    REG_SZ    \"$probe_exe\" --minimized" "$(stored)"
expect "the repaired value is left alone" "Unchanged" "$(probe startup-entry "$value")"
wine reg add "$run_key" /v "$value" /t REG_SZ /d "$probe_exe" /f >/dev/null 2>&1
expect "this program unquoted is left alone" "Unchanged" "$(probe startup-entry "$value")"
wine reg add "$run_key" /v "$value" /t REG_MULTI_SZ /d 'C:\Gone\old.exe\0second' /f >/dev/null 2>&1
expect "REG_MULTI_SZ is read as text and repaired" "Repaired" "$(probe startup-entry "$value")"
expect "the repair of REG_MULTI_SZ is REG_SZ" "$value    REG_SZ    \"$probe_exe\" second" "$(stored)"
wine reg add "$run_key" /v "$value" /t REG_DWORD /d 1 /f >/dev/null 2>&1
expect "REG_DWORD cannot be read" "could not read the startup entry: uncategorized error" \
  "$(probe startup-entry "$value")"
wine reg delete "$run_key" /v "$value" /f >/dev/null 2>&1
expect "a deleted value is NoEntry again" "NoEntry" "$(probe startup-entry "$value")"

echo "-- the earlier build's mutex, held by a second process"
mutex='com.quillmere.pellomar.legacy-sim'
expect "nobody holds it: Absent" "Absent" "$(probe mutex-state "$mutex")"
mkfifo "$run_root/holder-in" "$run_root/holder-out"
wine "$windows_bin/win-probe.exe" hold-mutex "$mutex" <"$run_root/holder-in" >"$run_root/holder-out" &
holder_pid=$!
exec 7>"$run_root/holder-in"  # the holder keeps the mutex until this closes
read -r -t 60 held <"$run_root/holder-out"
expect "the second process holds the mutex" "held" "${held%$'\r'}"
expect "another process holds it: Present" "Present" "$(probe mutex-state "$mutex")"
exec 7>&-
wait "$holder_pid"
holder_pid=""
expect "released: Absent" "Absent" "$(probe mutex-state "$mutex")"

echo "-- rendering: the same bytes as the Linux build"
while IFS=' ' read -r type language flip width payload; do
  [ -z "$type" ] || [ "${type:0:1}" = "#" ] && continue
  "$linux_bin/pellomar-render" "$type" "$language" "$payload" "$flip" "$width" >"$run_root/linux.bin" 2>"$run_root/linux.err"
  linux_status=$?
  wine "$windows_bin/pellomar-render.exe" "$type" "$language" "$payload" "$flip" "$width" >"$run_root/windows.bin" 2>"$run_root/windows.err"
  windows_status=$?
  if [ "$linux_status" = "$windows_status" ] && cmp -s "$run_root/linux.bin" "$run_root/windows.bin" &&
     [ "$(cat "$run_root/linux.err")" = "$(tr -d '\r' <"$run_root/windows.err")" ]; then
    pass "render $type $language $flip $width ($(stat -c %s "$run_root/linux.bin") bytes, exit $linux_status)"
  else
    fail "render $type $language $flip $width differs (exit $linux_status / $windows_status)"
  fi
done <"$here/render_cases.txt"

echo "-- a network print to a loopback printer"
node "$here/virtual_printer.js" "$run_root/job.bin" >"$run_root/printer-port" &
printer_pid=$!
for _ in $(seq 50); do [ -s "$run_root/printer-port" ] && break; sleep 0.1; done
port=$(head -1 "$run_root/printer-port")
kot='{"kotNumber":9,"destination":"Terrace","items":[{"text":"2 x Crème brûlée"}]}'
answer=$(invoke print_job "{\"target\":\"127.0.0.1:$port\",\"language\":\"escpos\",\"documentType\":\"kot\",\"payload\":$kot,\"flip\":false}")
expect_match "print_job answers the resolved target" "\"target\":\"127\.0\.0\.1:$port\"" "$answer"
for _ in $(seq 50); do [ -s "$run_root/job.bin" ] && break; sleep 0.1; done
"$linux_bin/pellomar-render" kot escpos "$kot" >"$run_root/expected-job.bin"
if cmp -s "$run_root/job.bin" "$run_root/expected-job.bin"; then
  pass "the printer received the rendered job, byte for byte"
else
  fail "the printer received the rendered job, byte for byte"
fi
# A tab, trimmed from the port, would still reach this printer: refused all the same.
rm -f "$run_root/job.bin"
expect "a network target with a control character is refused" \
  "\"The printer target \\\"127.0.0.1:$port\\\\x09\\\" holds a control character. Check the share name or host:port in Settings -> Printer.\"" \
  "$(invoke print_job "{\"target\":\"127.0.0.1:$port\\t\",\"language\":\"escpos\",\"documentType\":\"kot\",\"payload\":$kot,\"flip\":false}")"
# A NEL (U+0085), which the trim drops too.
expect "a network target with a C1 control character is refused" \
  "\"The printer target \\\"127.0.0.1:$port\\\\x85\\\" holds a control character. Check the share name or host:port in Settings -> Printer.\"" \
  "$(invoke send_bytes "{\"target\":\"127.0.0.1:$port\\u0085\",\"payload\":[27,64]}")"
if [ -e "$run_root/job.bin" ]; then fail "nothing reached the printer"; else pass "nothing reached the printer"; fi
kill "$printer_pid" 2>/dev/null
printer_pid=""
expect "a closed port is refused" \
  "\"The printer at 127.0.0.1:$port refused the connection. Check the port number (most receipt printers use 9100).\"" \
  "$(invoke send_bytes "{\"target\":\"127.0.0.1:$port\",\"payload\":[27,64]}")"

echo "-- shared printers and PowerShell"
# Windows words the printers of this PC as shares, where Linux names CUPS queues.
expect "an empty target asks for a share name" \
  '"No printer target set. Open Settings -> Printer and add a share name or host:port first."' \
  "$(invoke send_bytes '{"target":"","payload":[27,64]}')"
# Wine has no SMB server: \\localhost\<share> does not exist, which is the not-found answer.
expect "a share that does not exist" \
  '"This PC has no shared printer named \"Kitchen\". Check the share name in Settings -> Printer (run Get-SmbShare in PowerShell to see the exact names)."' \
  "$(invoke send_bytes '{"target":"Kitchen","payload":[27,64]}')"
# A NUL would end the share's name for the system, which would print to the share "Kitchen".
expect "a share target with a control character is refused" \
  '"The printer target \"Kitchen\\x00Bar\" holds a control character. Check the share name or host:port in Settings -> Printer."' \
  "$(invoke send_bytes '{"target":"Kitchen\u0000Bar","payload":[27,64]}')"
# Wine's powershell.exe runs no scripts; a stand-in beside the program is found first.
standin=$run_root/standin
mkdir -p "$standin"
cp "$windows_bin/pellomar-invoke.exe" "$standin/"
cp "$windows_bin/win-probe.exe" "$standin/powershell.exe"
export PELLOMAR_STANDIN_OUTPUT='{"Name":"Kitchen Printer","ShareName":"KITCHEN","Default":true}'
expect "list_printers reads PowerShell's single object" \
  '[{"name":"Kitchen Printer","displayName":"Kitchen Printer","isDefault":true,"shareName":"KITCHEN"}]' \
  "$(wrun "$standin/pellomar-invoke.exe" list_printers)"
export PELLOMAR_STANDIN_OUTPUT='["KITCHEN","Bar"]'
expect "check_printer_connectivity finds a share by name, in any letter case" \
  '{"k1":{"kind":"share","ok":true,"detail":"Found among this PC'"'"'s shared printers (kitchen)."}}' \
  "$(wrun "$standin/pellomar-invoke.exe" check_printer_connectivity '{"printers":[{"id":"k1","target":"kitchen"}]}')"
expect "check_printer_connectivity tells a share it does not find, in the share words" \
  '{"o1":{"kind":"share","ok":false,"detail":"Not found among this PC'"'"'s shared printers (Office). Run Get-SmbShare in PowerShell on this PC to see the exact share name -- it can differ from the printer'"'"'s installed/display name."}}' \
  "$(wrun "$standin/pellomar-invoke.exe" check_printer_connectivity '{"printers":[{"id":"o1","target":"Office"}]}')"
expect "check_printer_connectivity refuses a target with a control character alone" \
  '{"k1":{"kind":"share","ok":true,"detail":"Found among this PC'"'"'s shared printers (kitchen)."},"k2":{"kind":"share","ok":false,"detail":"The printer target \"kitchen\\x0a\" holds a control character. Check the share name or host:port in Settings -> Printer."}}' \
  "$(wrun "$standin/pellomar-invoke.exe" check_printer_connectivity '{"printers":[{"id":"k1","target":"kitchen"},{"id":"k2","target":"kitchen\n"}]}')"
export PELLOMAR_STANDIN_EXIT=1
expect "a failed PowerShell run gives no printers" "[]" "$(wrun "$standin/pellomar-invoke.exe" list_printers)"
unset PELLOMAR_STANDIN_OUTPUT PELLOMAR_STANDIN_EXIT

echo "-- $failures failure(s)"
[ "$failures" -eq 0 ]
