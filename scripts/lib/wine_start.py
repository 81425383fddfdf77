#!/usr/bin/env python3
"""Runs programs of the Windows build under wine, started again when wine
failed to start them.

On a loaded machine wine now and then fails to start a program: it exits at
once with a failure before the program has printed a byte. Every run that
the tests start under wine prints when it runs (a test program its first
line or its list of tests, `cmd /c "... & echo !ERRORLEVEL!"` the exit code,
ravlon-load its console text), so a run that failed with nothing on either
stream never began: it is started again, at most twice, with a note on
standard error. A run that printed anything, on either stream, ran: it is
never run again, so that a failure it reported is never hidden and nothing
it did is done twice.

Every runner of the Windows build starts wine through this module: the
Python runners call run_started, CTest's emulator of the Windows build
(cmake/mingw-w64-x86_64.cmake) and scripts/lib/wine.sh call this file:

  wine_start.py PROGRAM [ARGUMENT...]

which runs `wine PROGRAM ARGUMENT...` and passes on its standard output,
its standard error (each to its own, once it has ended) and its exit code.
Wine is looked up on PATH when a run starts: configuring and building need
none.
"""

import shutil
import subprocess
import sys
import tempfile

# The starts of one run: the first and at most two more.
STARTS = 3


def wine_program():
    """Returns the path of wine on PATH; ends the caller with a note when
    there is none."""
    for name in ("wine", "wine64"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("wine_start: no wine on PATH: the Windows build's programs run under wine "
             "(Debian's packages wine and wine64)")


def never_started(code, out, err):
    """Returns true for a run that wine failed to start: a failure with
    nothing on either stream."""
    return code != 0 and not out and not err


def run_started(run_once):
    """Calls `run_once` (which starts one run and returns its exit code,
    standard output and standard error) until wine started the run, at most
    STARTS times; returns the last run's (code, out, err)."""
    for start in range(1, STARTS + 1):
        code, out, err = run_once()
        if not never_started(code, out, err) or start == STARTS:
            return code, out, err
        print(f"wine_start: wine started nothing (exit {code}); starting it again",
              file=sys.stderr, flush=True)


def main(argv):
    if not argv:
        sys.exit("usage: wine_start.py PROGRAM [ARGUMENT...]")
    command = [wine_program()] + argv

    # The streams go to files, not pipes: a service process that wine starts
    # for the run keeps the run's standard streams, and a pipe would not end
    # before that process does.
    def run_once():
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(command, stdout=out, stderr=err).returncode
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    code, out, err = run_started(run_once)
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    # A run ended by a signal ends as a shell shows it.
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
