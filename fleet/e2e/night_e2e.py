#!/usr/bin/env python3
"""The night's one report: ravlon-fleet run again over the report it writes
(--resume and --report naming one file), as a requeued, restarted or
resubmitted batch task runs it. Each attempt loads only what is not loaded,
appends its lines after the last whole one, numbers its attempt, counts
every terminal's tries in all attempts, gives a passing failure up after
--give-up-after tries, and sums up the whole night; a second fleet on the
report is refused.

  night_e2e.py --db sqlite|postgres --bin-dir BUILD --source-dir SRC
"""
import fcntl
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_setup import (Failure, Fleet, Installation, arguments, check,  # noqa: E402
                       check_loaded_rows, parse, run_scenario)


def night_lines(inst, path):
    """Returns the report's lines as records, each checked whole."""
    with open(path, "rb") as f:
        data = f.read()
    inst.check_no_secret(data)
    if data and not data.endswith(b"\r\n"):
        raise Failure(f"the report does not end with CR LF: {data[-40:]!r}")
    records = []
    for number, line in enumerate(data.split(b"\r\n")[:-1], 1):
        try:
            records.append(json.loads(line))
        except ValueError as e:
            raise Failure(f"line {number} of {path} is no whole JSON object ({e}): {line!r}")
    return records


def logins(inst):
    return {n: t.logins() for n, t in inst.terminals.items()}


def scenario(inst):
    names = inst.add_terminals([(["--delay-ms", "20"], "good")] * 3 + [(None, "down")])
    down = names[-1]
    night = os.path.join(inst.tree, "night-2026-12-18.json")
    metrics = os.path.join(inst.tree, "night.prom")
    base = ["--jobs", "4", "--retry-pause", "2", "--give-up-after", "3", "--resume", night,
            "--report", night, "--metrics", metrics, "*STO"] + names

    # Attempt 1 on a night that has no report yet: one retry of the
    # terminal that is down, every failure passing. (The retry pause keeps
    # the retry out of the second of the first try: a row whose time stamp
    # did not move reads as a load that never reached it.)
    code, out, err = Fleet(inst, ["--retry", "1"] + base).finish()
    check("exit code of attempt 1", 75, code)
    lines = night_lines(inst, night)
    check("lines of attempt 1", sorted(names), sorted(r["terminal"] for r in lines))
    check("attempts of attempt 1", {1}, {r["attempt"] for r in lines})
    check("tries of the terminal down", 2, [r for r in lines if r["terminal"] == down][0]["tries"])
    if "attempt" in out.decode():
        raise Failure(f"a first attempt speaks of attempts: {out.decode()!r}")

    # The fleet of attempt 1 killed while writing a line, as a requeue's
    # SIGKILL would leave it.
    with open(night, "ab") as f:
        f.write(b'{"terminal":"' + down.encode() + b'","outcome":"load')
    before = logins(inst)
    time.sleep(1.1)  # the row's time stamp moves on, as in a requeue

    # Attempt 2 (Slurm's first requeue): only the terminal down is tried;
    # its third try in all gives it up, so the night ends with exit 1.
    env = dict(inst.env, SLURM_RESTART_COUNT="1")
    code, out, err = Fleet(inst, base, env=env).finish()
    check("exit code of attempt 2", 1, code)
    text, said = out.decode(), err.decode()
    for want in (f"report {night}, line 5 is cut short (no line end): cut off",
                 "3 of 4 terminals left out, loaded by the reports"):
        if want not in said:
            raise Failure(f"attempt 2: {want!r} not in {said!r}")
    for want in ("given up after 3 tries in all attempts (3 tries)",
                 "attempt 2 of the night: 3 terminals loaded by earlier attempts, 1 tried in this "
                 "one\n4 terminals: 3 loaded, 1 failed, 0 not started"):
        if want not in text:
            raise Failure(f"attempt 2: {want!r} not in {text!r}")
    lines = night_lines(inst, night)
    check("lines after attempt 2", 5, len(lines))
    check("the line of attempt 2", (down, "failed", 3, 2),
          tuple(lines[-1][k] for k in ("terminal", "outcome", "tries", "attempt")))
    check("logins in attempt 2", before, logins(inst))
    with open(metrics) as f:
        samples = f.read()
    for want in ("ravlon_fleet_attempt 2", 'ravlon_fleet_terminals{outcome="loaded"} 3',
                 'ravlon_fleet_terminals{outcome="failed"} 1'):
        if want + "\n" not in samples:
            raise Failure(f"metrics of attempt 2: {want!r} not in {samples!r}")

    # A second fleet on the night's report, while one holds it, is refused
    # and changes nothing.
    with open(night, "rb") as f:
        kept = f.read()
    with open(night, "ab") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        code, out, err = Fleet(inst, base).finish()
        fcntl.flock(held, fcntl.LOCK_UN)
    check("exit code beside another fleet", 2, code)
    want = (f"ravlon-fleet: cannot write the report {night}: another ravlon-fleet is writing it "
            "(two fleets would mix their lines in one report)")
    if want not in err.decode():
        raise Failure(f"{want!r} not in {err.decode()!r}")
    with open(night, "rb") as f:
        check("the report beside another fleet", kept, f.read())

    # Attempt 3 by hand, the terminal up again: it loads, and the night is
    # whole (exit 0).
    terminal = inst.terminals[down]
    terminal.running = True
    terminal.start()
    terminal.wait_listening()
    code, out, err = Fleet(inst, base).finish()
    check("exit code of attempt 3", 0, code)
    if "4 terminals: 4 loaded, 0 failed, 0 not started" not in out.decode():
        raise Failure(f"attempt 3's summary: {out.decode()!r}")
    lines = night_lines(inst, night)
    check("the line of attempt 3", (down, "loaded", 4, 3),
          tuple(lines[-1][k] for k in ("terminal", "outcome", "tries", "attempt")))
    check_loaded_rows(inst, names)

    # The next night starts a report of its own, from attempt 1.
    other = os.path.join(inst.tree, "night-2026-12-19.json")
    code, out, err = Fleet(inst, ["--resume", other, "--report", other, "*STO"] + names).finish()
    check("exit code of the next night", 0, code)
    check("attempts of the next night", [1] * 4, [r["attempt"] for r in night_lines(inst, other)])


def main():
    args = parse(arguments(__doc__))

    def body():
        with Installation(args, "night", 0) as inst:
            block = 1 + (args.db == "postgres")
            inst.address = lambda i: f"127.50.{block}.{i + 1}"
            scenario(inst)

    return run_scenario(f"fleet night on {args.db}", body)


if __name__ == "__main__":
    sys.exit(main())
