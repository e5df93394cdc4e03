#!/usr/bin/env bash
# Builds everything with coverage counters (-DORVIK_COVERAGE=ON) in a folder
# of its own, runs every test there and prints the line and branch coverage
# of each source folder (gcovr over gcov's counts).
#
#   bash scripts/coverage.sh [CTEST ARGUMENTS …]
#
# Arguments go to ctest (-R 'Storage|Backup', say); ORVIK_JOBS limits the
# build's jobs and the tests run at once, ORVIK_BUILD_DIR names the folder
# (default build-coverage). Branches are counted without the compiler's
# exception paths (every call that may throw has one; gcovr
# --exclude-throw-branches), so that a branch is a condition of the source.
# Besides the table it writes, in the build folder, coverage/summary.json
# (the totals of every file) and coverage/details.json (every line and
# branch with its count), the input of coverage_folders.py.
# Status: ctest's when a test failed (the table is printed all the same).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
bash "$root/scripts/install-deps.sh"
build="${ORVIK_BUILD_DIR:-$root/build-coverage}"
jobs_or_cores="${jobs:-$(nproc 2>/dev/null || echo 2)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_COVERAGE=ON \
  -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=OFF
cmake --build "$build" ${jobs:+-j "$jobs"}

# Counts of an earlier run would add to this one's.
find "$build" -name '*.gcda' -delete
tests_status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs_or_cores" "$@" || tests_status=$?

out="$build/coverage"
mkdir -p "$out"
# The sources of the program and its libraries, not the tests, the
# benchmarks or what the build generates.
filters=(--filter "$root/src/" --filter "$root/speech-model/" --filter "$root/libs/" --filter "$root/config/"
  --filter "$root/tools/")
gcovr --root "$root" --object-directory "$build" "${filters[@]}" --exclude-throw-branches \
  -j "$jobs_or_cores" --json-summary "$out/summary.json" --json "$out/details.json"
python3 "$root/scripts/coverage_folders.py" "$out/summary.json"
echo "per file: $out/summary.json; every line and branch: $out/details.json"
exit "$tests_status"
