#!/usr/bin/env python3
"""Line and branch coverage per source folder, from gcovr's JSON.

    coverage_folders.py SUMMARY.json
        one row per folder (the files directly in it), the total, and the
        three folders of lowest branch coverage
    coverage_folders.py --untested FOLDER DETAILS.json
        the lines of that folder's files with a branch no test took
"""
import collections
import json
import os
import sys


def percent(covered, total):
    return "-" if total == 0 else f"{100.0 * covered / total:.1f}%"


def folders(summary_path):
    with open(summary_path) as f:
        files = json.load(f)["files"]
    table = collections.defaultdict(lambda: [0, 0, 0, 0])
    for entry in files:
        row = table[os.path.dirname(entry["filename"])]
        row[0] += entry["line_covered"]
        row[1] += entry["line_total"]
        row[2] += entry["branch_covered"]
        row[3] += entry["branch_total"]
    width = max(len(name) for name in table) if table else 6
    print(f"{'folder':<{width}}  {'lines':>18}  {'branches':>18}")
    totals = [0, 0, 0, 0]
    for name in sorted(table):
        lc, lt, bc, bt = table[name]
        totals = [a + b for a, b in zip(totals, table[name])]
        print(f"{name:<{width}}  {lc:>6}/{lt:<6}{percent(lc, lt):>6}  {bc:>6}/{bt:<6}{percent(bc, bt):>6}")
    lc, lt, bc, bt = totals
    print(f"{'all':<{width}}  {lc:>6}/{lt:<6}{percent(lc, lt):>6}  {bc:>6}/{bt:<6}{percent(bc, bt):>6}")
    lowest = sorted((row[2] / row[3], name) for name, row in table.items() if row[3] > 0)[:3]
    print("lowest branch coverage: " + ", ".join(f"{name} ({100 * share:.1f}%)" for share, name in lowest))


def untested(folder, details_path):
    with open(details_path) as f:
        files = json.load(f)["files"]
    for entry in sorted(files, key=lambda e: e["file"]):
        if os.path.dirname(entry["file"]) != folder.rstrip("/"):
            continue
        for line in entry["lines"]:
            branches = line.get("branches", [])
            missed = sum(1 for b in branches if b["count"] == 0)
            if missed:
                state = "never run" if line["count"] == 0 else f"run {line['count']} times"
                print(f"{entry['file']}:{line['line_number']}: {missed} of {len(branches)} branches not taken ({state})")


def main(argv):
    if len(argv) == 2:
        folders(argv[1])
    elif len(argv) == 4 and argv[1] == "--untested":
        untested(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 64
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
