#!/usr/bin/env bash
# Builds every target with sanitizers in a folder of its own and runs every
# test there, with the suppression files of scripts/sanitizers/.
#   bash scripts/sanitize.sh address,undefined [ctest arguments...]
#   bash scripts/sanitize.sh thread [ctest arguments...]
# ORVIK_BUILD_TARGETS="test_collab test_exchange" builds only those targets
# (name their tests with ctest's -R then: the others are not built).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
if [ $# -lt 1 ]; then
  echo "usage: bash scripts/sanitize.sh address,undefined|thread [ctest arguments...]" >&2
  exit 64
fi
sanitizers="$1"
shift
build="${ORVIK_BUILD_DIR:-$root/build-${sanitizers//,/-}}"
supp="$root/scripts/sanitizers"
# Set for the build too: the build lists each test program's tests by running it.
# A sanitizer's report ends a program with a status of its own (86, as
# ORVIK_SANITIZER_EXIT_STATUS in cmake/sanitizers.cmake), never an ordinary
# failure's; the test programs fail a test whose child ends with it.
report_status="exitcode=86"
export ASAN_OPTIONS="detect_leaks=1:$report_status"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:$report_status"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp:$report_status"
# ThreadSanitizer has no suppressions and no option that leaves accesses
# out, but in the programs that run system libraries' threads, which add
# ignore_noninstrumented_modules=1 themselves
# (scripts/sanitizers/system_library_threads.cpp says what it leaves out).
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:$report_status"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_TESTS=ON \
  -DORVIK_BUILD_BENCH=OFF -DORVIK_SANITIZE="$sanitizers"
targets=()
for target in ${ORVIK_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" ${jobs:+-j "$jobs"} "${targets[@]}"
ctest --test-dir "$build" --output-on-failure -j "${jobs:-$(nproc 2>/dev/null || echo 2)}" "$@"
