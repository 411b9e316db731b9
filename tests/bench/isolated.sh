#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with loopback up. The station talks to its
# development server on localhost:3000 only, the port every end-to-end test of this machine uses;
# inside, the benchmark's server has that port to itself and no other test's server can answer
# the measured copy.
#   isolated.sh COMMAND [ARGS...]
# Where no namespace can be made (BENCH_SHARED_NETWORK=1 asks for none), the command runs as it is.
set -uo pipefail
if [ "${BENCH_SHARED_NETWORK:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then isolate=(unshare --net); else isolate=(unshare --map-root-user --net); fi
  if "${isolate[@]}" ip link set lo up 2>/dev/null; then
    exec "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' isolated "$@"
  fi
  echo "isolated.sh: no network namespace of its own here; a station already running for this user would be met" >&2
fi
exec "$@"
