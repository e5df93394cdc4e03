#!/usr/bin/env bash
# Checks the layout of the C++ lines that a change touches, and nothing else:
# the lines that differ between BASE and the working tree (committed or not;
# files git does not track yet are not seen) must be as clang-format lays
# them out by .clang-format, and none may pass 120 columns.
#
#   bash scripts/format-check.sh [--fix] [BASE]
#
# BASE defaults to the merge base of HEAD with the branch `main`, or HEAD~
# where there is no `main`. --fix lays the touched lines out in place
# (git clang-format) and still reports a line too long that clang-format
# cannot break (a long string or comment). Status 0 when every touched line
# is right, 1 when any is not, 2 on a usage error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

fix=0
base=""
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "format-check: unknown option $arg" >&2; exit 2 ;;
    *) [ -z "$base" ] || { echo "format-check: one base only" >&2; exit 2; }; base="$arg" ;;
  esac
done
if [ -z "$base" ]; then
  if git rev-parse --verify --quiet main >/dev/null; then
    # A shallow clone may hold no common commit: then the newest commit alone is checked.
    base="$(git merge-base HEAD main 2>/dev/null || echo HEAD~)"
  else
    base="HEAD~"
  fi
  if [ "$base" = "HEAD~" ] && ! git rev-parse --verify --quiet "HEAD~^{commit}" >/dev/null; then
    echo "format-check: HEAD has no parent to compare with; nothing to check"
    exit 0
  fi
fi
git rev-parse --verify --quiet "$base^{commit}" >/dev/null || { echo "format-check: no commit $base" >&2; exit 2; }

for tool in clang-format git-clang-format; do
  command -v "$tool" >/dev/null || {
    echo "format-check: $tool is missing (Debian package clang-format; bash scripts/install-deps.sh)" >&2
    exit 2
  }
done

extensions="c,cc,cpp,cxx,h,hh,hpp"
status=0

if [ "$fix" -eq 1 ]; then
  git clang-format --force --quiet --extensions "$extensions" "$base" -- >/dev/null || true
else
  # git clang-format prints the changes it would make as a diff (its status
  # says nothing of them in every version).
  layout="$(git clang-format --diff --extensions "$extensions" "$base" -- 2>&1 || true)"
  if grep -q '^diff --git' <<<"$layout"; then
    echo "$layout"
    echo "format-check: the lines above are not laid out as .clang-format says;" \
      "bash scripts/format-check.sh --fix $base lays them out" >&2
    status=1
  elif ! grep -qE 'no modified files to format|did not modify any files' <<<"$layout"; then
    echo "$layout" >&2
    exit 2
  fi
fi

# Lines added or changed since BASE that pass 120 columns (counted in
# characters, as the editor shows them).
long="$(git diff -U0 --no-color --diff-filter=AMR "$base" -- \
    '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' |
  LC_ALL=C.UTF-8 awk '
    /^\+\+\+ / { file = substr($0, 7); next }
    /^@@/ { split($3, at, ","); line = substr(at[1], 2) + 0; next }
    /^\+/ { text = substr($0, 2); if (length(text) > 120) printf "%s:%d: %d columns\n", file, line, length(text); line++ }
  ')"
if [ -n "$long" ]; then
  echo "$long"
  echo "format-check: the lines above pass 120 columns" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "format-check: every line changed since $(git rev-parse --short "$base") is laid out as .clang-format says"
fi
exit "$status"
