#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the default
# library root (Documents/Orvik Author).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
bash "$root/scripts/install-deps.sh"
build="${ORVIK_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF
cmake --build "$build" ${jobs:+-j "$jobs"}
if [ -x "$build/orvik-author" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$build/orvik-author" "$@"
  fi
  exec "$build/orvik-author" "$@"
fi
echo "The desktop window is not built yet; starting the headless command tool instead."
echo "Usage: $build/tools/orvik-invoke COMMAND [ARGS_JSON]"
exec "$build/tools/orvik-invoke" "$@"
