#!/usr/bin/env python3
"""Prints the failing tests of a CTest JUnit file with the end of each one's
output: scripts/test's report of a failed test stage."""
import sys
import xml.etree.ElementTree as ET

LINES = 40  # of each failing test's output

for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
        continue
    output = case.findtext("system-out") or ""
    lines = output.rstrip("\n").split("\n")
    print(f"FAILED {case.get('name')} ({float(case.get('time') or 0):.1f} s)")
    if len(lines) > LINES:
        print(f"  ... {len(lines) - LINES} lines before")
    for line in lines[-LINES:]:
        print("  " + line)
