#!/usr/bin/env bash
# Installs what is missing, builds, and runs a dedicated server on this terminal
# from the installation folder the build lays out (build/game): the settings
# of main/dedicated.cfg, then the map rotation. Arguments are passed on to the
# program as its command line after the settings file, so they override it,
# e.g. scripts/run.sh +set net_port 28961   or   scripts/run.sh +quit
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${VELMORA_RUN_NO_BUILD:-}" ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" >/dev/null
fi
cd "${BUILD_DIR:-$root/build}/game"
# Assets come from the zones in zone/english ("useFastFile" 1, the default);
# "+set useFastFile 0" reads the same data from the packs in main instead.
exec ./velmora +set dedicated 1 +exec dedicated.cfg "$@" +map_rotate
