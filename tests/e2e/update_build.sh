#!/usr/bin/env bash
# Builds the program for the update road test: its update address is a loopback HTTPS server,
# its update key one made here, and it trusts a test authority whose certificate the road test
# writes at run time. The secret key stays in the build folder and is never committed.
#   update_build.sh BUILD-FOLDER    (then: update_e2e.sh BUILD-FOLDER SCREENSHOT-FOLDER)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
keys=$build/update-test
mkdir -p -m 700 "$keys"
if [ ! -s "$keys/key.sec" ]; then
  rm -f "$keys/key.pub" "$keys/key.sec"
  minisign -G -W -p "$keys/key.pub" -s "$keys/key.sec" >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELLOMAR_BUILD_TESTS=OFF -DPELLOMAR_BUILD_BENCHMARKS=OFF \
  -DPELLOMAR_UPDATE_ENDPOINT=https://localhost:38443/pellomar/latest.json \
  -DPELLOMAR_UPDATE_PUBKEY="$(base64 -w0 "$keys/key.pub")" \
  -DPELLOMAR_EXTRA_CA_FILE="$keys/ca.pem" >/dev/null
cmake --build "$build" -j3 --target pellomar
