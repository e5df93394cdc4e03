#!/usr/bin/env bash
# Runs the simulation of shared books on N more seeds than CI runs (first
# seed FIRST, 1000 by default) and prints each failing seed's history as a
# reproduction:
#
#     scripts/simulate.sh 200          # seeds 1000 to 1199
#     scripts/simulate.sh 50 7000      # seeds 7000 to 7049
#     ORVIK_SIMULATION_SEEDS=1042 scripts/simulate.sh   # one seed again
#
# It ends with one line per failing seed naming the checks that failed
# ("seed 1042: copy lost"), to sort failures by the promise they break.
# ORVIK_SIMULATION_OFF=untold,settle leaves those checks out, and
# ORVIK_SIMULATION_WITHOUT=clocks,concurrency leaves those parts out of every
# history (tests/collab/simulation_test.cpp lists both), so a failure that
# goes away without one part is that part's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
build="${ORVIK_BUILD_DIR:-$root/build}"
if [ -z "${ORVIK_SIMULATION_SEEDS:-}" ]; then
  count="${1:?usage: scripts/simulate.sh N [FIRST]}"
  first="${2:-1000}"
  if ! [[ "$count" =~ ^[1-9][0-9]*$ && "$first" =~ ^[0-9]+$ ]]; then
    echo "N must be a whole number of seeds and FIRST a seed, not \"$count\" \"$first\"" >&2
    exit 64
  fi
  export ORVIK_SIMULATION_SEEDS="$first-$((first + count - 1))"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON
fi
cmake --build "$build" ${jobs:+-j "$jobs"} --target test_collab
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
echo "Simulating seeds $ORVIK_SIMULATION_SEEDS"
status=0
"$build/tests/test_collab" --gtest_filter='Seeds/Simulation.*' --gtest_brief=1 >"$log" 2>&1 || status=$?
# The failures' reports (each ends with its history), then the count.
sed -n '/broke a promise:/,/^\[  FAILED  \]/p' "$log" | grep -v '^\[  FAILED  \]' || true
failed="$(grep -c '^\[  FAILED  \] Seeds/Simulation.*GetParam' "$log" || true)"
# Which checks each failing seed broke.
awk '/^seed [0-9]+(\/earlier)? broke a promise:/ { seed = $2 }
     /^  - \[[a-z]+\]/ { match($0, /\[[a-z]+\]/); c = substr($0, RSTART + 1, RLENGTH - 2)
                          if (index(" " checks[seed] " ", " " c " ") == 0) checks[seed] = checks[seed] " " c }
     END { for (s in checks) print "seed " s ":" checks[s] }' "$log" | sort -t' ' -k2 -n
ran="$(grep -oE '[0-9]+ tests? from [0-9]+ test suites? ran' "$log" | grep -oE '^[0-9]+' || echo 0)"
echo "$((ran - failed)) passed, $failed failed"
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  tail -n 40 "$log"
fi
exit "$status"
