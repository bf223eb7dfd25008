#!/usr/bin/env bash
# Installs what is missing, builds, and runs a dedicated server on this terminal
# from the installation folder the build lays out (build/game). Arguments are
# passed on to the program as its command line, e.g. scripts/run.sh +quit
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" >/dev/null
cd "${BUILD_DIR:-$root/build}/game"
exec ./velmora +set dedicated 1 "$@"
