#!/usr/bin/env bash
# Soak of the installed dedicated server (not part of scripts/test.sh, which
# runs one minute of it): wire-level clients on 127.0.0.1 moving and firing
# for a given time while hostile datagrams arrive. It prints the server's
# memory over time, then the clients lost, the counter restarts and the
# memory growth; the exit code is 0 when none was lost, nothing restarted and
# memory stayed flat.
#
#   scripts/soak.sh [--minutes M | --seconds S] [--clients N] [--report S]
#                   [--hostile N] [--hostile-kind K]
# Defaults: 30 minutes, 64 clients, a report every minute, 8 hostile
# datagrams every 50 ms of every kind.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds=1800
clients=64
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds=$(( $2 * 60 )); shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --report|--hostile|--hostile-kind) extra+=("$1" "$2"); shift 2 ;;
    *) echo "usage: $0 [--minutes M | --seconds S] [--clients N] [--report S] [--hostile N] [--hostile-kind K]" >&2; exit 2 ;;
  esac
done
if [ -z "${VELMORA_SOAK_NO_BUILD:-}" ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" >/dev/null
fi
exec "$build/tools/velmora_soak" --clients "$clients" --seconds "$seconds" ${extra[@]+"${extra[@]}"}
