#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a folder of their own, runs each
# target once on every input of its regressions (fuzz/regressions/<target>/:
# inputs of faults found and mended), then fuzzes it from its seeds
# (fuzz/corpus/<target>/) for a fixed number of inputs or a fixed time,
# whichever ends first. Fails when any target reports a crash, a sanitizer
# error, a leak, a timeout or running out of memory. Run it whenever a change
# touches a reader of outside data.
#   bash scripts/fuzz.sh [target...]
#   bash scripts/fuzz.sh --pending [target...]
# ORVIK_FUZZ_RUNS=N inputs per target (default 10000); ORVIK_FUZZ_SECONDS=S
# seconds per target at most (default 60); ORVIK_BUILD_DIR the build folder
# (default build-fuzz); ORVIK_JOBS as for scripts/test.sh.
# --pending runs only the inputs of faults found and not mended yet
# (fuzz/pending/<target>/), each once, and fails while any of them still
# gives a finding.
# Every input is held to the same limits: a finding is an input that takes
# more than ORVIK_FUZZ_INPUT_SECONDS (default 10; 60 for fuzz_tokenizer_file,
# whose seeds encode texts of up to 32768 repetitions on purpose and take up
# to 25 s each under the sanitizers on a busy machine), or makes the process
# hold more than 2048 MiB or ask for more than 1024 MiB in one allocation (the
# readers' caps keep inputs of the sizes fuzzed far below both: the largest,
# 512 MiB of decoded picture).
# What a target finds is written to <build folder>/fuzz-findings/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/jobs.sh"
pending=0
if [ "${1:-}" = "--pending" ]; then
  pending=1
  shift
fi
whole_number() {
  local name="$1" value="$2"
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "$name must be a whole number, not \"$value\"" >&2
    exit 64
  fi
}
runs="${ORVIK_FUZZ_RUNS:-10000}"
seconds="${ORVIK_FUZZ_SECONDS:-60}"
input_seconds="${ORVIK_FUZZ_INPUT_SECONDS:-10}"
whole_number ORVIK_FUZZ_RUNS "$runs"
whole_number ORVIK_FUZZ_SECONDS "$seconds"
whole_number ORVIK_FUZZ_INPUT_SECONDS "$input_seconds"
all_targets=(fuzz_json_reader fuzz_argument_routes fuzz_zip_reader fuzz_tokenizer_file fuzz_picture
  fuzz_weights_file fuzz_speech_config fuzz_audio_bodies fuzz_pronouncing_dictionary fuzz_batch_lines
  fuzz_bridge_messages fuzz_merges fuzz_state_files fuzz_service_answers
  fuzz_share_files fuzz_backup_archives fuzz_shared_versions)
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
if [ -n "${ORVIK_FUZZ_INPUT_SECONDS:-}" ]; then
  declare -A input_limit=()
else
  declare -A input_limit=([fuzz_tokenizer_file]=60)
fi
failed=()

# Runs the target on its arguments with the limits; on a finding, shows the
# report and notes the target as failed.
run_target() {
  local target="$1" what="$2" log="$3"
  shift 3
  local limits=(-timeout="${input_limit[$target]:-$input_seconds}" -rss_limit_mb=2048 -malloc_limit_mb=1024)
  if "$build/fuzz/$target" "${limits[@]}" -artifact_prefix="$findings/$target-" "$@" >"$log" 2>&1; then
    return 0
  fi
  failed+=("$target")
  # The report: from the sanitizer's or libFuzzer's first line of it.
  grep -n -m1 -E '^(==[0-9]+==ERROR|.*runtime error:|==[0-9]+== ERROR: libFuzzer)' "$log" || true
  tail -n 40 "$log"
  echo "-- $target FAILED on $what; its log: $log; the input that failed: $findings/$target-*"
  return 1
}

# The files of a folder, for libFuzzer to run each once.
files_in() {
  [ -d "$1" ] && find "$1" -maxdepth 1 -type f | sort
}

for target in "${targets[@]}"; do
  if [ "$pending" = 1 ]; then
    mapfile -t inputs < <(files_in "$root/fuzz/pending/$target")
    [ "${#inputs[@]}" -gt 0 ] || continue
    echo "== $target: ${#inputs[@]} pending inputs of fuzz/pending/$target"
    for input in "${inputs[@]}"; do
      name="$(basename "$input")"
      run_target "$target" "$name" "$findings/$target-pending-$name.log" "$input" && echo "$name: no finding"
    done
    continue
  fi
  mapfile -t inputs < <(files_in "$root/fuzz/regressions/$target")
  if [ "${#inputs[@]}" -gt 0 ]; then
    echo "== $target: ${#inputs[@]} regression inputs of fuzz/regressions/$target"
    run_target "$target" "a regression input" "$findings/$target-regressions.log" "${inputs[@]}" || continue
  fi
  echo "== $target: $runs inputs or $seconds s on fuzz/corpus/$target"
  mkdir -p "$scratch/$target"
  log="$findings/$target.log"
  if run_target "$target" "fuzzing" "$log" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
      "$scratch/$target" "$root/fuzz/corpus/$target"; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$log" | tail -2 || true
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
if [ "$pending" = 1 ]; then
  echo "no pending input gives a finding any more: move them to fuzz/regressions (fuzz/make_seeds.py)"
else
  echo "all fuzz targets ran without a finding"
fi
