#!/usr/bin/env python3
"""Runs one end-to-end case of the Windows build's ravlon-load under wine.

The tool runs through `cmd /v:on /c "ravlon-load.exe ... & echo !ERRORLEVEL!"`,
so the exit code is read as a Windows caller sees it: the whole 32-bit
status (without delayed expansion cmd would print the previous value). The
installation tree and its settings file (written by the host's
ravlon-settings: the format is the same) are laid out by the tree helpers
shared with the Linux runner (scripts/lib/ravlon_tree.py), the secret files
by this script.
Wine must be running on its own prefix (scripts/lib/wine.sh).

  run_wine_case.py CASE --windows-bin DIR --host-bin DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "lib"))
import ravlon_tree  # noqa: E402
import wine_start  # noqa: E402

SETTINGS_KEY = "QWERTZU"
TIMEOUT = 120


class Failure(Exception):
    pass


def check(what, expected, actual):
    if expected != actual:
        raise Failure(f"{what} differs\n  expected: {expected!r}\n  actual:   {actual!r}")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_captured(command, cwd, env=None):
    """Returns (exit code, standard output, standard error) of `command`.
    The streams go to files, not pipes: a service process that wine starts
    for the run keeps the run's standard streams, and a pipe would not end
    before that process does."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(command, cwd=cwd, env=env, stdout=out, stderr=err,
                              timeout=TIMEOUT).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


class Tree:
    """A temporary installation: the tool runs two levels below its root."""

    def __init__(self, args):
        self.args = args
        self.top = tempfile.mkdtemp(prefix="ravlon-wine-")
        self.root = os.path.join(self.top, "root")
        self.work, logs = ravlon_tree.make_tree(self.root)
        self.log = os.path.join(logs, "RavlonLog.txt")

    def settings(self, values):
        ravlon_tree.write_settings(os.path.join(self.args.host_bin, "settings/ravlon-settings"),
                                   os.path.join(self.root, "Files", "Morvane.Ini"), values,
                                   dict(os.environ, RAVLON_SETTINGS_KEY=SETTINGS_KEY),
                                   error=Failure)

    def secret_file(self, name, text, mode):
        path = os.path.join(self.top, name)
        with open(path, "w") as f:
            f.write(text + "\n")
        os.chmod(path, mode)
        return windows_path(path)

    def load(self, arguments, env=None):
        """Returns (console bytes, exit code) of one run."""
        exe = windows_path(os.path.join(self.args.windows_bin, "run", "ravlon-load.exe"))
        line = " ".join([exe] + arguments) + " & echo !ERRORLEVEL!"
        command = [wine_start.wine_program(), "cmd", "/v:on", "/c", line]
        code, out, err = wine_start.run_started(
            lambda: run_captured(command, self.work, dict(os.environ, **(env or {}))))
        m = re.search(rb"(-?\d+)\r\n$", out)
        if not m:
            raise Failure(f"no exit code after the console text: {out!r}")
        return out[: m.start()], int(m.group(1))

    def log_bytes(self):
        with open(self.log, "rb") as f:
            return f.read()

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


BANNER = rb"\r\n\r\n={40}>\r\nStart : \d{14}\r\n"


def case_no_arguments(tree):
    """Without arguments: the text with CR LF on the console, exit 91, the
    banner, start line and reason in the log with CR LF."""
    console, code = tree.load([])
    check("console", b"fehlender Parameter\r\n", console)
    check("exit code", 91, code)
    if not re.fullmatch(BANNER + rb"falsche Parameteranzahl --> Abbruch\r\n", tree.log_bytes()):
        raise Failure(f"log: {tree.log_bytes()!r}")


def case_concurrent_appends(tree):
    """Twenty runs at once append to one log: every line arrives whole (the
    lines of different runs may interleave)."""
    exe = windows_path(os.path.join(tree.args.windows_bin, "run", "ravlon-load.exe"))
    wine = wine_start.wine_program()

    # The streams go to files (see run_captured), one pair a run.
    def start():
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        return subprocess.Popen([wine, exe], cwd=tree.work, stdout=out, stderr=err), out, err

    def ended(run):
        proc, out, err = run
        code = proc.wait(timeout=TIMEOUT)
        out.seek(0)
        err.seek(0)
        result = code, out.read(), err.read()
        out.close()
        err.close()
        return result

    # The twenty are started together; one that wine failed to start is
    # started again on its own (its lines are counted below all the same).
    def ended_or_again(first):
        runs = [first]
        return wine_start.run_started(lambda: ended(runs.pop() if runs else start()))

    for run in [start() for _ in range(20)]:
        code, out, err = ended_or_again(run)
        if code != 91:
            raise Failure(f"exit code {code}, expected 91\n  console: {out!r}\n"
                          f"  standard error: {err!r}")
    data = tree.log_bytes()
    check("log ends with a line end", True, data.endswith(b"\r\n"))
    lines = data[:-2].split(b"\r\n")
    kinds = {"empty": 0, "banner": 0, "start": 0, "reason": 0}
    for line in lines:
        if line == b"":
            kinds["empty"] += 1
        elif line == b"=" * 40 + b">":
            kinds["banner"] += 1
        elif re.fullmatch(rb"Start : \d{14}", line):
            kinds["start"] += 1
        elif line == b"falsche Parameteranzahl --> Abbruch":
            kinds["reason"] += 1
        else:
            raise Failure(f"a torn line in the log: {line!r}")
    check("lines of the log", {"empty": 40, "banner": 20, "start": 20, "reason": 20}, kinds)


def case_secret_file_open_to_others(tree):
    """A secret file that others may read (mode 0644 shows under wine as a
    grant to Everyone) is refused; an owner-only one (0600) is taken, and the
    run goes on to the database."""
    open_file = tree.secret_file("key-open", SETTINGS_KEY, 0o644)
    console, code = tree.load(["schmidt", "127.0.0.1", "*STO"],
                              {"RAVLON_SETTINGS_KEY_FILE": open_file})
    check("console", b"Einstellung RAVLON_SETTINGS_KEY_FILE: Datei ist f\xfcr Gruppe oder "
          b"andere zug\xe4nglich\r\n", console)
    check("exit code", 91, code)
    tree.settings([("DB_SYSTEM", "SQLITE")])
    closed = tree.secret_file("key-closed", SETTINGS_KEY, 0o600)
    password = tree.secret_file("password", "geheim-pw-1", 0o600)
    console, code = tree.load(["schmidt", "127.0.0.1", "*STO"],
                              {"RAVLON_SETTINGS_KEY_FILE": closed,
                               "RAVLON_TERMINAL_PASSWORD_FILE": password})
    check("console", b"Datenbanksystem SQLITE ist nicht Teil der Windows-Version\r\n"
          b"Datenbankverbindung fehlgeschlagen, Fehler: -12538\r\n", console)
    # The whole status, not its low byte.
    check("exit code", -12538, code)
    if not tree.log_bytes().endswith(b"DbConnect-Fehler -12538   --> Abbruch\r\n"):
        raise Failure(f"log: {tree.log_bytes()!r}")


CASES = {
    "no_arguments": case_no_arguments,
    "concurrent_appends": case_concurrent_appends,
    "secret_file_open_to_others": case_secret_file_open_to_others,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--host-bin", required=True)
    args = parser.parse_args()
    tree = Tree(args)
    try:
        CASES[args.case](tree)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    except subprocess.TimeoutExpired as e:
        print(f"FAILED: timed out: {e.cmd!r}")
        return 1
    finally:
        tree.remove()
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
