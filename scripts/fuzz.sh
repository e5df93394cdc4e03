#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own and runs
# each for a fixed number of inputs on its seeds (fuzz/corpus/<target>/).
# Fails when any target reports a crash, a sanitizer error, a leak, a
# timeout or running out of memory. Run it whenever a change touches a
# reader of outside data.
#   bash scripts/fuzz.sh [target...]
# ORVIK_FUZZ_RUNS=N inputs per target (default 10000); ORVIK_BUILD_DIR the
# build folder (default build-fuzz); ORVIK_JOBS as for scripts/test.sh.
# What a target finds is written to <build folder>/fuzz-findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
runs="${ORVIK_FUZZ_RUNS:-10000}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "ORVIK_FUZZ_RUNS must be a whole number of inputs, not \"$runs\"" >&2
  exit 64
fi
all_targets=(fuzz_json_reader fuzz_argument_routes fuzz_zip_reader fuzz_tokenizer_file)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
for target in "${targets[@]}"; do
  if [ ! -d "$root/fuzz/corpus/$target" ]; then
    echo "no seeds for $target in fuzz/corpus/ (targets: ${all_targets[*]})" >&2
    exit 64
  fi
done
build="${ORVIK_BUILD_DIR:-$root/build-fuzz}"
bash "$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIK_BUILD_FUZZ=ON -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF
cmake --build "$build" ${jobs:+-j "$jobs"} --target "${targets[@]}"

findings="$build/fuzz-findings"
mkdir -p "$findings"
# Inputs the fuzzer makes go to a scratch folder (listed first), never into
# the seeds of the repository.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
  echo "== $target: $runs inputs on fuzz/corpus/$target"
  mkdir -p "$scratch/$target"
  log="$findings/$target.log"
  # -timeout: one input that takes longer is a finding (a stall); the
  # memory limit is libFuzzer's default.
  if "$build/fuzz/$target" -runs="$runs" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$scratch/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$log" | tail -2 || true
  else
    failed+=("$target")
    # The report: from the sanitizer's or libFuzzer's first line of it.
    grep -n -m1 -E '^(==[0-9]+==ERROR|.*runtime error:|==[0-9]+== ERROR: libFuzzer)' "$log" || true
    tail -n 40 "$log"
    echo "-- $target FAILED; its log: $log; the input that failed: $findings/$target-*"
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran $runs inputs without a finding"
