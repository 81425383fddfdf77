#!/usr/bin/env python3
"""Tests of wine_start.py as CTest's emulator runs it, with a stand-in for
wine on PATH that plays each start of a scripted run: silent failures
first (wine failing to start), then what the program itself does."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# The stand-in: its start number N is counted in $STARTS_FILE; the first
# $SILENT_STARTS starts fail with nothing on either stream, the others run
# `sh -c "$1"` (the "program").
STAND_IN = """#!/bin/sh
n=$(($(cat "$STARTS_FILE" 2>/dev/null || echo 0) + 1))
echo "$n" >"$STARTS_FILE"
[ "$n" -le "$SILENT_STARTS" ] && exit 1
exec sh -c "$1"
"""


class WineStartTest(unittest.TestCase):
    def run_program(self, silent_starts, program):
        """Returns (exit code, standard output, standard error, starts) of
        wine_start.py running `program` under the stand-in."""
        with tempfile.TemporaryDirectory() as bin_dir:
            wine = os.path.join(bin_dir, "wine")
            with open(wine, "w") as f:
                f.write(STAND_IN)
            os.chmod(wine, 0o755)
            starts = os.path.join(bin_dir, "starts")
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                       STARTS_FILE=starts, SILENT_STARTS=str(silent_starts))
            r = subprocess.run([sys.executable, os.path.join(HERE, "wine_start.py"), program],
                               env=env, capture_output=True, timeout=60)
            with open(starts) as f:
                return r.returncode, r.stdout, r.stderr, int(f.read())

    def test_starts(self):
        note = b"wine_start: wine started nothing (exit 1); starting it again\n"
        cases = [
            # (what, silent starts, program, exit code, stdout, stderr, starts)
            ("started at once", 0, "echo out; echo err >&2; exit 3", 3, b"out\n", b"err\n", 1),
            ("started the second time", 1, "echo ok", 0, b"ok\n", note, 2),
            ("started the third time", 2, "echo ok", 0, b"ok\n", note * 2, 3),
            ("never started: the last failure passed on", 5, "echo ok", 1, b"", note * 2, 3),
            # A run that printed anything ran: its failure is its own.
            ("a failure said on standard error only", 0, "echo no >&2; exit 1", 1, b"", b"no\n",
             1),
            ("a failure said on standard output only", 0, "echo no; exit 1", 1, b"no\n", b"", 1),
            ("a silent success", 0, "exit 0", 0, b"", b"", 1),
            # Bytes pass as they are: Latin-1, CR LF.
            ("bytes unchanged", 0, r"printf 'a\344\r\n'", 0, b"a\xe4\r\n", b"", 1),
        ]
        for what, silent, program, code, out, err, starts in cases:
            with self.subTest(what):
                self.assertEqual(self.run_program(silent, program), (code, out, err, starts))

    def test_no_wine_says_so(self):
        with tempfile.TemporaryDirectory() as empty:
            r = subprocess.run([sys.executable, os.path.join(HERE, "wine_start.py"), "x.exe"],
                               env=dict(os.environ, PATH=empty), capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no wine on PATH", r.stderr)


if __name__ == "__main__":
    unittest.main()
