#!/usr/bin/env bash
# scripts/format-check.sh in a scratch repository: a line laid out badly
# before the base is left alone, a touched one is reported, and so is a
# touched line of more than 120 columns that clang-format cannot break.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q -b main .
git config user.email test@example.org
git config user.name test
mkdir scripts
cp "$source_dir/scripts/format-check.sh" scripts/
cp "$source_dir/.clang-format" .
printf 'int  old_layout = 1;\n' > a.cpp
git add -A && git commit -qm base
git checkout -qb change

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { bash scripts/format-check.sh "$@" > out.txt 2>&1; }

printf 'int  old_layout = 1;\nint new_line = 2;\n' > a.cpp
check || fail "a well laid out new line beside an old badly laid out one: $(cat out.txt)"

printf 'int  old_layout = 1;\nint new_line  = 2;\n' > a.cpp
if check; then fail "a badly laid out new line passed"; fi
grep -q '^+int new_line = 2;' out.txt || fail "the report does not show the touched line: $(cat out.txt)"
grep -q '^[-+]int  *old_layout' out.txt && fail "the report shows a line the change did not touch: $(cat out.txt)"

printf 'int  old_layout = 1;\nint new_line = 2;  // %s\n' "$(printf 'x%.0s' $(seq 1 110))" > a.cpp
if check; then fail "a line of more than 120 columns passed"; fi
grep -qE '^a\.cpp:2: 13[0-9] columns' out.txt || fail "the long line is not named: $(cat out.txt)"

git commit -qam "long line"
if check; then fail "a committed long line passed"; fi
check HEAD || fail "with HEAD as base nothing is touched: $(cat out.txt)"

printf 'int  old_layout = 1;\nint new_line  = 2;\n' > a.cpp
bash scripts/format-check.sh --fix main > /dev/null 2>&1 || true
grep -qx 'int new_line = 2;' a.cpp || fail "--fix did not lay out the touched line: $(cat a.cpp)"
grep -qx 'int  old_layout = 1;' a.cpp || fail "--fix changed an untouched line: $(cat a.cpp)"
echo "format-check: every case as expected"
