# Sourced by run.sh, test.sh, sanitize.sh and fuzz.sh: ORVIK_JOBS, when set, is the number of
# parallel jobs of the build (and of the tests); `jobs` holds it, or nothing
# for the tools' own choice.
jobs="${ORVIK_JOBS:-}"
if [ -n "$jobs" ] && ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "ORVIK_JOBS must be a whole number of jobs, not \"$jobs\"" >&2
  exit 64
fi
