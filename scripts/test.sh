#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
bash "$root/scripts/install-deps.sh"
build="${ORVIK_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON
cmake --build "$build" ${jobs:+-j "$jobs"}
ctest --test-dir "$build" --output-on-failure -j "${jobs:-$(nproc 2>/dev/null || echo 2)}"
