#!/usr/bin/env python3
"""Runs one end-to-end scenario of ravlon-fleet as an installation would.

Each scenario lays out an installation tree (settings file written with
ravlon-settings, the database with the terminal and site tables, the log
folder), starts one ravlon-terminal per terminal on a loopback address of its
own (some of them misbehaving, some terminals without any), runs the built
ravlon-fleet with the built ravlon-load, and checks what the fleet promises:
its exit code, the per-terminal lines and the summary on standard output,
the report, the rows in the database and what each terminal received.

  fleet_e2e.py SCENARIO --db sqlite|postgres --bin-dir BUILD --source-dir SRC

Scenarios: summary, retry, shards, interrupt, signals, usage, metrics, resume,
preview, active, canary, budget, rootfiles (as root), metricsfile (with strace),
alerts. PostgreSQL scenarios need a server (PGHOST and friends, as
pg_virtualenv sets them); the metrics scenarios need promtool and
node_exporter (RAVLON_PROMTOOL, RAVLON_NODE_EXPORTER, or on the PATH).
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_setup import (FLEET_TIMEOUT, USER, Failure, Fleet, Installation, Skipped,  # noqa: E402
                       arguments, check, check_loaded_rows, entry_line, metric_samples,
                       most_at_once, parse, preview, read_report, run_scenario, wait_until)

SCENARIOS = ["summary", "retry", "shards", "interrupt", "signals", "usage", "engines", "passing",
             "jobstop", "metrics", "resume", "preview", "active", "canary", "budget", "rootfiles",
             "metricsfile", "alerts", "longest"]
# Scenarios whose terminals live in a loopback net of their own,
# 127.<net>.<block>.x, the block 0 on SQLite and 1 on PostgreSQL; the others
# share 127.40.
OWN_NETS = {"alerts": 52, "longest": 54}


# The misbehaving terminals of a fleet: (simulator options, label, row status).
MISBEHAVING = [
    (None, "refused", 10061), (None, "refused", 10061), (None, "refused", 10061),
    (["--reply", "pass=code:530"], "wrong password", 530),
    (["--reply", "pass=code:530"], "wrong password", 530),
    (["--reply", "2=code:551"], "bad CRC reply", 551),
    (["--reply", "1=code:552"], "bad length reply", 552),
    (["--close-after-entries", "1"], "closes mid-load", None),
    (["--reply", "greeting=garbage"], "garbage greeting", None),
    ([], "no row", None),
]


def open_fifo_for_writing(path, reader, seconds=60):
    """Returns a descriptor of the FIFO at `path` open for writing, once the
    process `reader` has opened it for reading; fails when that process ends
    first or the time runs out, where a plain open would wait for ever. The
    open waits (a writer opened without waiting would let the reader see the
    list's end before it began)."""
    opened = []
    opener = threading.Thread(target=lambda: opened.append(os.open(path, os.O_WRONLY)),
                              daemon=True)
    opener.start()
    deadline = time.monotonic() + seconds
    while opener.is_alive():
        opener.join(0.05)
        if opener.is_alive() and (reader.poll() is not None or time.monotonic() > deadline):
            # Ends the waiting open, then drops what it opened.
            os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
            opener.join()
            os.close(opened[0])
            raise Failure(f"the fleet did not open {path}: "
                          + (f"it ended ({reader.returncode})" if reader.poll() is not None
                             else f"not within {seconds} s"))
    return opened[0]


def scenario_summary(inst):
    """40 terminals, 10 of them failing, --jobs 8, listed in a file with
    comments, blank lines and a name given twice."""
    kinds = [(["--delay-ms", "40"], "good")] * 30 + [(o, l) for o, l, _ in MISBEHAVING]
    names = inst.add_terminals(kinds)
    listing = os.path.join(inst.tree, "terminals.txt")
    with open(listing, "w") as f:
        f.write("# every terminal of the hall\r\n\r\n")
        f.write("".join(f"  {n}\t\r\n" for n in names) + f"{names[0]}\n# end\n")
    report = os.path.join(inst.tree, "report.json")
    fleet = Fleet(inst, ["--jobs", "8", "--from", listing, "--report", report, "*STO"])
    code, out, err = fleet.finish()
    check("exit code", 1, code)
    check("standard error", b"", err)
    lines = out.decode("utf-8").split("\n")
    check("last line", "", lines[-1])
    per_terminal = lines[:40]
    summary = lines[40:-1]
    good = [n for n in names if inst.terminals[n].label == "good"]
    bad = [n for n in names if inst.terminals[n].label != "good"]
    check("terminals with a line", sorted(names),
          sorted(re.match(r"(?:loaded|failed) (\S+) ", l).group(1) for l in per_terminal))
    for line in per_terminal:
        name = line.split()[1]
        want = "loaded" if name in good else "failed"
        if not line.startswith(want + " "):
            raise Failure(f"line of a terminal that {want}: {line!r}")
    check("summary head", "failed terminals:", summary[0])
    check("failed terminals in the summary", bad,
          [re.match(r"  (\S+): ", l).group(1) for l in summary[1:-1]])
    if not re.fullmatch(r"40 terminals: 30 loaded, 10 failed, 0 not started, (\d+ ms|\d+\.\d s|\d+ min \d+ s)",
                        summary[-1]):
        raise Failure(f"totals line: {summary[-1]!r}")

    records = read_report(inst, report)
    check("terminals in the report", sorted(names), sorted(records))
    expected_status = {}
    for (options, label, status), name in zip(MISBEHAVING, bad):
        expected_status[name] = status
    for name, r in records.items():
        check(f"tries of {name}", 1, r["tries"])
        check(f"exit of {name}", 0, r["exit"])
        if name in good:
            check(f"report of {name}", ("loaded", "200 gespeichert", None, False, ""),
                  (r["outcome"], r["result"], r["row_status"], r["row_active"], r["reason"]))
            continue
        check(f"outcome of {name}", "failed", r["outcome"])
        label = inst.terminals[name].label
        if label == "no row":
            check(f"row of {name}", (None, None), (r["row_status"], r["row_active"]))
            if "no row in the terminal table" not in r["reason"]:
                raise Failure(f"reason of {name}: {r['reason']!r}")
        elif expected_status[name] is not None:
            check(f"row status of {name}", expected_status[name], r["row_status"])
            if f"row status {expected_status[name]}" not in r["reason"]:
                raise Failure(f"reason of {name}: {r['reason']!r}")
        else:
            if r["row_status"] is None:
                raise Failure(f"{name} ({label}) failed without a row status: {r!r}")
        if label == "wrong password":
            check(f"result of {name}", "Anmeldung an Term. fehlgeschlagen, Fehler 530530",
                  r["result"])
    at_once = most_at_once(records)
    if not 2 <= at_once <= 8:
        raise Failure(f"{at_once} loads ran at once with --jobs 8")
    check_loaded_rows(inst, good)
    rows = inst.db.rows()
    for name in bad:
        if inst.terminals[name].label != "no row":
            check(f"activity of {name}", "0", rows[name][2])
    for name in names:
        # Each terminal was tried once (a garbled greeting gets no login).
        if inst.terminals[name].running and inst.terminals[name].label != "garbage greeting":
            check(f"logins at {name}", 1, inst.terminals[name].logins())


def scenario_retry(inst):
    """Failed terminals are tried again after the others: two that come up
    after their first try load on the second, two that never come up are
    tried three times, and loads that never got to a row are not retried."""
    long_name = "x" * 256
    kinds = ([(["--delay-ms", "250"], "good")] * 6 + [(None, "late")] * 2 +
             [(None, "refused")] * 2 + [([], "no row")])
    names = inst.add_terminals(kinds)
    listing = os.path.join(inst.tree, "terminals.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names + [long_name]) + "\n")
    report = os.path.join(inst.tree, "report.json")
    fleet = Fleet(inst, ["--jobs", "8", "--retry", "2", "--retry-pause", "0", "--report", report,
                         "--from", listing, "*STO"])
    late = [n for n in names if inst.terminals[n].label == "late"]
    # A late terminal comes up once its first try has failed; the good ones
    # hold the first round open for a second or more.
    started = set()
    while started != set(late):
        line = fleet.read_line(FLEET_TIMEOUT)
        if line is None:
            raise Failure("ravlon-fleet ended before the late terminals' first tries")
        m = re.match(rb"failed (\S+) .*, tried again later$", line)
        if m and m.group(1).decode() in late and m.group(1).decode() not in started:
            t = inst.terminals[m.group(1).decode()]
            t.start()
            t.wait_listening()
            started.add(t.address)
    code, out, err = fleet.finish()
    check("exit code", 1, code)
    check("standard error", b"", err)
    lines = [l.decode() for l in fleet.lines_read] + out.decode().split("\n")
    tries_lines = [l for l in lines if re.match(r"(loaded|failed) ", l)]
    first_round = len(names) + 1
    seen = set()
    for i, line in enumerate(tries_lines):
        name = line.split()[1]
        if name in seen and i < first_round:
            raise Failure(f"{name} was tried again before the others had their first try")
        seen.add(name)
    records = read_report(inst, report)
    want = {}
    for n in names:
        label = inst.terminals[n].label
        want[n] = {"good": ("loaded", 1), "late": ("loaded", 2), "refused": ("failed", 3),
                   "no row": ("failed", 1)}[label]
    want[long_name] = ("failed", 1)
    check("outcomes and tries", want,
          {n: (r["outcome"], r["tries"]) for n, r in records.items()})
    check("exit of the long name", 91, records[long_name]["exit"])
    if "command line" not in records[long_name]["reason"]:
        raise Failure(f"reason of the long name: {records[long_name]['reason']!r}")
    for n in late:
        check(f"logins at {n}", 1, inst.terminals[n].logins())
    check_loaded_rows(inst, [n for n in names if inst.terminals[n].label in ("good", "late")])
    rows = inst.db.rows()
    for n in names:
        if inst.terminals[n].label == "refused":
            check(f"row of {n}", (USER, "10061", "0"), rows[n])
    if not re.search(r"^12 terminals: 8 loaded, 4 failed, 0 not started", out.decode(), re.M):
        raise Failure(f"totals: {out.decode()[-200:]!r}")


def scenario_shards(inst):
    """Three machines load one installation's terminals at once, each its
    share of --all: the shares cover the table exactly once."""
    names = inst.add_terminals([([], "good")] * 40)
    fleets = []
    for i in (1, 2, 3):
        report = os.path.join(inst.tree, f"report-{i}.json")
        fleet = Fleet(inst, ["--jobs", "8", "--all", "--shard", f"{i}/3", "--report", report,
                             "*STO"], stderr_tty=(i == 3))
        fleets.append((fleet, report))
    seen = []
    for i, (fleet, report) in enumerate(fleets, 1):
        code, out, err = fleet.finish()
        check(f"exit code of share {i}", 0, code)
        records = read_report(inst, report)
        if not records:
            raise Failure(f"share {i} of 40 terminals is empty")
        for name, r in records.items():
            check(f"outcome of {name}", "loaded", r["outcome"])
        seen += list(records)
        text = out.decode()
        if i == 3:
            # On a terminal: the progress line on standard error, updated in
            # place, and only the summary on standard output.
            n = len(records)
            if not re.fullmatch(rf"{n} terminals: {n} loaded, 0 failed, 0 not started, "
                                r"(\d+ ms|\d+\.\d s|\d+ min \d+ s)\n", text):
                raise Failure(f"standard output beside a progress line: {text!r}")
            progress = err.decode()
            if "\r\x1b[Kloaded 0, failed 0, running " not in progress or not re.search(
                    rf"\r\x1b\[Kloaded {len(records)}, failed 0, running 0 of {len(records)}, "
                    r"\d+:\d\d elapsed\r?\n$", progress):
                raise Failure(f"progress line: {progress[-300:]!r}")
        else:
            check(f"standard error of share {i}", b"", err)
            check(f"lines of share {i}", len(records) + 1, text.count("\n"))
    check("terminals over all shares", sorted(names), sorted(seen))
    for name in names:
        check(f"logins at {name}", 1, inst.terminals[name].logins())
    check_loaded_rows(inst, names)


def scenario_interrupt(inst):
    """A Ctrl-C to the fleet's process group while 8 slow loads run: no
    further load starts, each running load is asked to stop, the summary and
    the report are written, and the fleet exits 128 + SIGINT."""
    names = inst.add_terminals([(["--delay-ms", "1500"], "slow")] * 40)
    report = os.path.join(inst.tree, "report.json")
    fleet = Fleet(inst, ["--jobs", "8", "--all", "--report", report, "*STO"])
    wait_until("8 loads running", lambda: len(fleet.children()) == 8, 60)
    # Today a load on SQLite holds the file's write lock through its dialogue,
    # so only one reaches its terminal at a time.
    # All 8 loads at their terminals side by side: each records its
    # interruption (10004) and leaves no row active.
    reach = 8
    wait_until(f"{reach} terminals reached",
               lambda: sum(bool(inst.terminals[n].received()) for n in names) >= reach, 60)
    time.sleep(0.3)
    os.killpg(fleet.proc.pid, signal.SIGINT)
    stopped = time.monotonic()
    code, out, err = fleet.finish(timeout=90)
    check("exit code", 128 + signal.SIGINT, code)
    check("standard error", b"", err)
    if time.monotonic() - stopped > 60:
        raise Failure("the stopped fleet took longer than its loads' bound")
    text = out.decode()
    if "stopped by SIGINT: no further load started" not in text or not re.search(
            r"^40 terminals: 0 loaded, 8 failed, 32 not started, ", text, re.M):
        raise Failure(f"summary: {text[-400:]!r}")
    records = read_report(inst, report)
    check("terminals in the report", sorted(names), sorted(records))
    started = sorted(n for n, r in records.items() if r["tries"] > 0)
    check("loads started", 8, len(started))
    for n, r in records.items():
        if r["tries"] == 0:
            check(f"report of {n}", ("not started", None, None), (r["outcome"], r["start"], r["exit"]))
        elif not r["reason"].startswith("interrupted"):
            raise Failure(f"reason of {n}: {r['reason']!r}")
    time.sleep(1)
    reached = sorted(n for n in names if inst.terminals[n].received())
    if not set(reached) <= set(started):
        raise Failure(f"terminals reached by loads never started: {set(reached) - set(started)}")
    rows = inst.db.rows()
    for n in names:
        check(f"activity of {n}", "0", rows[n][2])
    for n in started:
        check(f"row of the interrupted load of {n}", (USER, "10004", "0"), rows[n])
        check(f"exit of the interrupted load of {n}", 128 + signal.SIGTERM, records[n]["exit"])


STUB = r"""#!/usr/bin/env python3
# A load that only records what reaches it: its start, its process group and
# every SIGINT and SIGTERM; after a SIGTERM it takes a second to end.
import os, signal, sys, time
log = os.environ["FLEET_STUB_LOG"]
def note(text):
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.write(fd, (text + "\n").encode())
    os.close(fd)
stopping = []
def on_signal(number, frame):
    note(f"{signal.Signals(number).name} {os.getpid()}")
    if number == signal.SIGTERM:
        stopping.append(time.monotonic())
signal.signal(signal.SIGINT, on_signal)
signal.signal(signal.SIGTERM, on_signal)
note(f"start {os.getpid()} {os.getpgid(0)} {sys.argv[2]}")
deadline = time.monotonic() + 60
while time.monotonic() < deadline and (not stopping or time.monotonic() < stopping[0] + 1.0):
    time.sleep(0.02)
note(f"exit {os.getpid()}")
sys.exit(143 if stopping else 0)
"""


def stub_events(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.split() for l in f.read().splitlines()]


def scenario_signals(inst):
    """The loads run in process groups of their own: a Ctrl-C to the fleet's
    group reaches only the fleet, which sends each running load exactly one
    SIGTERM. A second signal ends the fleet at once; its loads go on to
    their own ends."""
    names = inst.add_terminals([([], "idle")] * 12)
    stub = os.path.join(inst.tree, "stub-load")
    with open(stub, "w") as f:
        f.write(STUB)
    os.chmod(stub, 0o755)
    for second in (False, True):
        log = os.path.join(inst.tree, f"stub-{second}.log")
        env = dict(inst.env, FLEET_STUB_LOG=log)
        report = os.path.join(inst.tree, f"report-{second}.json")
        fleet = Fleet(inst, ["--jobs", "4", "--report", report, "*STO"] + names, load=stub,
                      env=env)
        wait_until("4 loads started",
                   lambda: sum(e[0] == "start" for e in stub_events(log)) == 4, 60)
        os.killpg(fleet.proc.pid, signal.SIGINT)
        if second:
            time.sleep(0.3)
            os.kill(fleet.proc.pid, signal.SIGTERM)
            asked = time.monotonic()
            # Its end, not that of its output: the loads still hold the
            # standard error they inherited.
            wait_until("the fleet's end", lambda: fleet.proc.poll() is not None, 10)
            ended = time.monotonic() - asked
        code, out, err = fleet.finish(timeout=60)
        events = stub_events(log)
        starts = [e for e in events if e[0] == "start"]
        check("loads started", 4, len(starts))
        fleet_group = fleet.proc.pid
        for _, pid, group, _name in starts:
            check(f"process group of load {pid}", pid, group)
            if int(group) == fleet_group:
                raise Failure("a load runs in the fleet's process group")
        if second:
            check("exit code after a second signal", 128 + signal.SIGTERM, code)
            if ended > 0.5:
                raise Failure(f"the fleet took {ended:.2f} s to end on the second signal")
            # Before it ended it said what had ended and what runs on.
            text = out.decode()
            if not re.search(r"^left running, each to end on its own:\n(  \S+: left running "
                             r"\(process \d+\)\n){4}", text, re.M) or not re.search(
                                 r"^12 terminals: 0 loaded, 0 failed, 8 not started, "
                                 r"4 left running, ", text, re.M):
                raise Failure(f"summary after a second signal: {text[-500:]!r}")
            outcomes = sorted(r["outcome"] for r in read_report(inst, report).values())
            check("report after a second signal", ["left running"] * 4 + ["not started"] * 8,
                  outcomes)
            # The loads, still within their second of ending, finish alone.
            wait_until("the loads' own ends",
                       lambda: sum(e[0] == "exit" for e in stub_events(log)) == 4, 30)
            events = stub_events(log)
        else:
            check("exit code", 128 + signal.SIGINT, code)
            check("standard error", b"", err)
            if not re.search(r"^12 terminals: 0 loaded, 4 failed, 8 not started", out.decode(),
                             re.M):
                raise Failure(f"summary: {out.decode()[-300:]!r}")
            records = read_report(inst, report)
            check("report", sorted(names), sorted(records))
            for r in records.values():
                if r["tries"]:
                    check("exit of a stopped load", 143, r["exit"])
        for _, pid, _, _ in starts:
            check(f"signals that reached load {pid}", [["SIGTERM", pid]],
                  [e for e in events if e[0] in ("SIGTERM", "SIGINT") and e[1] == pid])
        check("exits", 4, sum(e[0] == "exit" for e in events))
    # As process 1 of its namespace (a container's) the fleet waits out its
    # loads on a second signal: its end would end them.
    if os.geteuid() == 0 and shutil.which("unshare"):
        log = os.path.join(inst.tree, "stub-pid1.log")
        report = os.path.join(inst.tree, "report-pid1.json")
        fleet = Fleet(inst, ["--jobs", "4", "--report", report, "*STO"] + names, load=stub,
                      env=dict(inst.env, FLEET_STUB_LOG=log),
                      prefix=["unshare", "--pid", "--fork", "--kill-child"])
        wait_until("4 loads started as process 1's",
                   lambda: sum(e[0] == "start" for e in stub_events(log)) == 4, 60)
        process_one = fleet.children()[0]
        os.kill(process_one, signal.SIGTERM)
        time.sleep(0.3)
        os.kill(process_one, signal.SIGHUP)
        code, out, _ = fleet.finish(timeout=60)
        check("exit code of process 1 after a second signal", 128 + signal.SIGTERM, code)
        check("loads ended before process 1", 4,
              sum(e[0] == "exit" for e in stub_events(log)))
        outcomes = sorted(r["outcome"] for r in read_report(inst, report).values())
        check("report of process 1", ["failed"] * 4 + ["not started"] * 8, outcomes)


STUBBORN = r"""#!/usr/bin/env python3
# A load that ignores SIGTERM: only SIGKILL ends it.
import os, signal, sys, time
log = os.environ["FLEET_STUB_LOG"]
def note(text):
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.write(fd, (text + "\n").encode())
    os.close(fd)
signal.signal(signal.SIGTERM, lambda n, f: note(f"SIGTERM {os.getpid()}"))
note(f"start {os.getpid()} {os.getpgid(0)} {sys.argv[2]}")
time.sleep(120)
"""


def write_stub(inst, name, text):
    path = os.path.join(inst.tree, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def scenario_engines(inst):
    """What a batch engine does to the fleet: a load that ignores SIGTERM is
    killed at the fleet's bound and reported so; SIGHUP, SIGQUIT, SIGUSR1
    and a real-time signal stop the fleet as SIGTERM does, report and
    summary written; a run whose every failure may pass exits 75, one with
    a lasting failure 1."""
    names = inst.add_terminals([([], "idle")] * 3)
    stubborn = write_stub(inst, "stubborn-load", STUBBORN)
    log = os.path.join(inst.tree, "stubborn.log")
    report = os.path.join(inst.tree, "killed.json")
    fleet = Fleet(inst, ["--jobs", "2", "--kill-after", "1", "--report", report, "*STO"] + names,
                  load=stubborn, env=dict(inst.env, FLEET_STUB_LOG=log))
    wait_until("2 loads started", lambda: sum(e[0] == "start" for e in stub_events(log)) == 2, 60)
    os.kill(fleet.proc.pid, signal.SIGTERM)
    asked = time.monotonic()
    code, out, err = fleet.finish(timeout=30)
    took = time.monotonic() - asked
    check("exit code of a fleet whose loads ignore SIGTERM", 128 + signal.SIGTERM, code)
    if not 0.9 <= took <= 5:
        raise Failure(f"the stubborn loads were killed after {took:.2f} s, not after the bound")
    starts = [e for e in stub_events(log) if e[0] == "start"]
    for _, pid, _, _ in starts:
        if alive(int(pid)):
            raise Failure(f"load {pid} outlived its SIGKILL")
    records = read_report(inst, report)
    for _, _, _, name in starts:
        if not records[name]["reason"].startswith("interrupted, killed, "):
            raise Failure(f"reason of the killed load of {name}: {records[name]['reason']!r}")
        check(f"signal of the killed load of {name}", (None, 9),
              (records[name]["exit"], records[name]["signal"]))

    stub = write_stub(inst, "stub-load", STUB)
    for number in (signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGRTMIN + 2):
        log = os.path.join(inst.tree, f"stub-{number}.log")
        report = os.path.join(inst.tree, f"report-{number}.json")
        fleet = Fleet(inst, ["--jobs", "2", "--report", report, "*STO"] + names, load=stub,
                      env=dict(inst.env, FLEET_STUB_LOG=log))
        wait_until("2 loads started",
                   lambda: sum(e[0] == "start" for e in stub_events(log)) == 2, 60)
        os.kill(fleet.proc.pid, number)
        code, out, err = fleet.finish(timeout=60)
        name = signal.Signals(number).name if number != signal.SIGRTMIN + 2 else "SIGRTMIN+2"
        check(f"exit code on {name}", 128 + number, code)
        text = out.decode()
        if f"stopped by {name}: no further load started" not in text or not re.search(
                r"^3 terminals: 0 loaded, 2 failed, 1 not started, ", text, re.M):
            raise Failure(f"summary on {name}: {text[-300:]!r}")
        check(f"terminals in the report on {name}", sorted(names),
              sorted(read_report(inst, report)))
        events = stub_events(log)
        check(f"SIGTERMs sent on {name}", 2, sum(e[0] == "SIGTERM" for e in events))

    # Real loads: a terminal that is down may come up (75); a terminal
    # without a row never will (1).
    down, good = inst.add_terminals([(None, "down"), ([], "good")])
    no_row = inst.add_terminals([([], "no row")], with_rows=False)[0]
    code, out, _ = Fleet(inst, ["--retry", "0", "*STO", good, down]).finish()
    check("exit code when every failure may pass", 75, code)
    code, out, _ = Fleet(inst, ["--retry", "0", "*STO", good, down, no_row]).finish()
    check("exit code with a lasting failure", 1, code)


def scenario_passing(inst):
    """PostgreSQL turns loads away (a role's connection limit, -12516): the
    fleet tries them again after a growing pause and runs fewer at once
    while the refusals come, so every terminal loads; without --sessions 0
    it asks the database first and runs no more loads than it has sessions
    for."""
    if inst.db.kind != "postgres":
        raise Skipped("a role's connection limit is PostgreSQL's")
    names = inst.add_terminals([(["--delay-ms", "30"], "good")] * 12)
    role = f"fleet_limited_{os.getpid()}"
    inst.db.psql("postgres", f"drop role if exists {role}")
    inst.db.psql("postgres", f"create role {role} login password 'Lim-Pw-31' connection limit 3")
    inst.db.psql(inst.db.dbname, f"grant usage on schema kvsystem to {role}; "
                 f"grant select, update on all tables in schema kvsystem to {role}")
    try:
        inst.set_login(role, "Lim-Pw-31")
        code, out, err = Fleet(inst, ["--jobs", "8", "--sessions", "0", "--retry", "8",
                                      "--retry-pause", "1", "*STO"] + names).finish()
        text = out.decode()
        check("exit code through the refusals", (0, b""), (code, err))
        if "database status -12516" not in text or "tried again later" not in text:
            raise Failure(f"no refusal was tried again: {text[-600:]!r}")
        check_loaded_rows(inst, names)
        code, out, err = Fleet(inst, ["--jobs", "8", "*STO"] + names, budget=True).finish()
        check("exit code within the session budget", 0, code)
        check("the budget said", "ravlon-fleet: the database has 2 sessions left for the loads: "
              "running 2 at once instead of 8\n", err.decode())
    finally:
        inst.set_login(inst.db.login, inst.db.password)
        inst.db.psql(inst.db.dbname, f"drop owned by {role}")
        inst.db.psql("postgres", f"drop role if exists {role}")


def scenario_jobstop(inst):
    """An engine signals every process of the job at once (scancel, a time
    limit, systemd's control-group kill): SIGTERM to the fleet and every
    load in the same instant, three times: no row is left active, and the
    loads interrupted between their start mark and their end show 10004."""
    for run in range(3):
        # Each reply takes 2 s, so that no load can end its dialogue between
        # the last terminal's first contact and the signals, on a slow machine too.
        names = inst.add_terminals([(["--delay-ms", "2000"], "slow")] * 8)
        fleet = Fleet(inst, ["--jobs", "8", "*STO"] + names)
        try:
            wait_until(f"8 terminals reached in run {run}",
                       lambda: sum(bool(inst.terminals[n].received()) for n in names) == 8, 60)
        except Failure:
            os.killpg(fleet.proc.pid, signal.SIGKILL)
            _, out, err = fleet.finish()
            raise Failure(f"8 terminals not reached in run {run}: {out[-800:]!r} {err[-400:]!r}")
        for pid in [fleet.proc.pid] + fleet.children():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        code, out, err = fleet.finish(timeout=90)
        check(f"exit code of run {run}", 128 + signal.SIGTERM, code)
        rows = inst.db.rows()
        for n in names:
            # Every load was at its terminal, past its start mark.
            check(f"row of {n} in run {run}", (USER, "10004", "0"), rows[n])

def scenario_usage(inst):
    """Usage errors and a terminal list that cannot be had end with 2; an
    empty list loads nothing and succeeds."""
    good = inst.add_terminals([([], "good")])[0]

    def run(args, env=None, load=None, stdin=None, pass_fds=(), cwd=None):
        cmd = [inst.fleet_binary, "--load", load or inst.load_binary] + args
        r = subprocess.run(cmd, cwd=cwd or inst.work, env=env or inst.env, capture_output=True,
                           input=stdin, timeout=60, pass_fds=pass_fds)
        inst.check_no_secret(r.stdout + r.stderr)
        return (r.returncode, r.stdout.decode(errors="surrogateescape"),
                r.stderr.decode(errors="surrogateescape"))

    def refused(what, args, text, **kw):
        code, out, err = run(args, **kw)
        check(f"exit code of {what}", 2, code)
        check(f"standard output of {what}", "", out)
        if text not in err:
            raise Failure(f"{what}: {text!r} not in {err!r}")

    refused("--jobs 1025", ["--jobs", "1025", "*STO", "t"], "at most 1024 at once")
    refused("--shard auto outside an engine", ["--shard", "auto", "*STO", "t"],
            "--shard auto needs a Slurm job array (SLURM_ARRAY_TASK_ID is not set)",
            env={k: v for k, v in inst.env.items()
                 if not k.startswith("SLURM_") and k != "JOB_COMPLETION_INDEX"})
    engine_free = {k: v for k, v in inst.env.items()
                   if not k.startswith("SLURM_") and k != "JOB_COMPLETION_INDEX"}
    refused("an index past a share's", ["--shard", "auto/4", "*STO", "t"],
            "JOB_COMPLETION_INDEX is out of range: 4294967295 (0 to 4294967294)",
            env=dict(engine_free, JOB_COMPLETION_INDEX="4294967295"))
    # The engine's bytes reach the operator's terminal escaped (0x9B as a
    # byte of its own).
    code, out, err = run(["--shard", "auto/4", "*STO", "t"],
                         env=dict(engine_free, SLURM_ARRAY_TASK_ID="1\x1b]0;owned\x07\udc9b"))
    check("exit code of a forged engine variable", 2, code)
    raw = err.encode(errors="surrogateescape")
    if b"SLURM_ARRAY_TASK_ID is no number from 0: 1\\x1B]0;owned\\x07\\x9B\n" not in raw or \
            re.search(rb"[\x00-\x09\x0b-\x1f\x7f-\x9f]", raw):
        raise Failure(f"a forged engine variable shown: {raw!r}")
    refused("no mode", [], "the mode is missing")
    refused("an unreadable list", ["--from", "/nonexistent/list", "*STO"],
            "cannot read the terminal list /nonexistent/list: /nonexistent: No such file or "
            "directory")
    refused("a list with control characters", ["--from", "-", "*STO"],
            "line 2 holds a control character", stdin=b"t1\nt\x1b2\n")
    refused("a user name too long for the loads", ["--user", "u" * 51, "*STO", "t"],
            f"the user name {'u' * 51} would be refused by every load: it is longer than 50 "
            "characters")
    refused("a user name with a control character", ["--user", "meier\x1b", "*STO", "t"],
            "the user name meier\\x1B would be refused by every load: it holds a control "
            "character")
    refused("a missing load", ["*STO", "t"], "cannot run /nonexistent/ravlon-load",
            load="/nonexistent/ravlon-load")
    wrong_key = dict(inst.env, RAVLON_SETTINGS_KEY="WRONGKY")
    refused("a wrong settings key", ["--all", "*STO"],
            "the settings key does not decipher the settings file ../../Files/Morvane.Ini", env=wrong_key)
    refused("a wrong working directory", ["--all", "*STO"],
            "the settings file ../../Files/Morvane.Ini does not exist (working directory "
            f"{inst.tree})", cwd=inst.tree)
    key_file = os.path.join(inst.tree, "settings-key")
    with open(key_file, "w") as f:
        f.write(inst.env["RAVLON_SETTINGS_KEY"] + "\n")
    os.chmod(key_file, 0o644)
    open_key = dict(inst.env, RAVLON_SETTINGS_KEY_FILE=key_file)
    del open_key["RAVLON_SETTINGS_KEY"]
    refused("a key file open to others", ["--all", "*STO"],
            "ravlon-fleet: RAVLON_SETTINGS_KEY_FILE refused: the file is open to group or others\n",
            env=open_key)
    no_password = dict(inst.env)
    del no_password["RAVLON_TERMINAL_PASSWORD"]
    refused("no terminal password", ["*STO", "t"], "RAVLON_TERMINAL_PASSWORD is not set",
            env=no_password)
    fifo = os.path.join(inst.tree, "report.fifo")
    os.mkfifo(fifo)
    refused("a FIFO as the report", ["--report", fifo, "*STO", good],
            f"cannot write the report {fifo}: not a regular file")
    # A list handed over as a pipe, as a shell's <(command) does.
    read_end, write_end = os.pipe()
    os.write(write_end, f"# from a pipe\n{good}\n".encode())
    os.close(write_end)
    try:
        code, out, err = run(["--user", USER, "--from", f"/dev/fd/{read_end}", "*STO"],
                             pass_fds=(read_end,))
    finally:
        os.close(read_end)
    check("exit code of a list from a pipe", (0, ""), (code, err))
    check_loaded_rows(inst, [good])
    if not re.search(r"^1 terminal: 1 loaded, 0 failed, 0 not started, ", out, re.M):
        raise Failure(f"summary of a list from a pipe: {out!r}")
    inst.db.execute("drop table KVS1140TRM;")
    refused("no terminal table", ["--all", "*STO"], "cannot read the terminal table: status -942")
    code, out, err = run(["--from", "-", "*STO"], stdin=b"# nothing today\n\n")
    check("exit code of an empty list", 0, code)
    if not re.fullmatch(r"0 terminals: 0 loaded, 0 failed, 0 not started, (\d+ ms|\d+\.\d s|\d+ min \d+ s)\n", out):
        raise Failure(f"summary of an empty list: {out!r}")
    code, out, _ = run(["--version"])
    check("--version", (0, True), (code, out.startswith("ravlon-fleet ")))
    code, out, _ = run(["--help"])
    check("--help", (0, True), (code, out.startswith("usage: ravlon-fleet")))


# A load that touches no terminal: it prints the result line of a load and
# exits 0, or, for the names in FLEET_STUB_FAIL (one a line), the line of a
# refused connection; the rows stay as they were.
LOADED_STUB = r"""#!/usr/bin/env python3
import os, sys
name = os.fsencode(sys.argv[2])
failing = os.environb.get(b"FLEET_STUB_FAIL", b"").split(b"\n")
if name in failing:
    sys.stdout.write("Socket-Error: 10061\n")
else:
    sys.stdout.write("200 gespeichert\n")
"""


def tool(variable, name):
    """Returns the program that `variable` names, or `name` on the PATH."""
    path = os.environ.get(variable) or shutil.which(name)
    if path and os.access(path, os.X_OK):
        return path
    if os.environ.get(variable):
        raise Failure(f"{variable}={os.environ[variable]} is no program")
    raise Skipped(f"no {name}: set {variable} (scripts/test unpacks it)")


def check_promtool(promtool, path):
    with open(path, "rb") as f:
        r = subprocess.run([promtool, "check", "metrics"], stdin=f, capture_output=True,
                           timeout=60)
    check(f"promtool check metrics on {os.path.basename(path)}", (0, b"", b""),
          (r.returncode, r.stdout, r.stderr))


def scenario_metrics(inst):
    """--metrics: the file passes promtool and a real node_exporter's
    textfile collector, with terminal names holding a Latin-1 letter and a
    quote; a later run keeps the last success of a terminal it did not load."""
    promtool = tool("RAVLON_PROMTOOL", "promtool")
    exporter = tool("RAVLON_NODE_EXPORTER", "prometheus-node-exporter")
    good = inst.add_terminals([([], "good")] * 2)
    refused = inst.add_terminals([(None, "refused")])
    odd = ['pforte-s\xe4"d', 'hall\\2\xe4']
    inst.db.execute("".join(f"insert into KVS1140TRM (TrmNam, TrmDac) values ('{n}', 0);\n"
                            for n in odd))
    folder = os.path.join(inst.tree, "textfile")
    os.makedirs(folder)
    metrics = os.path.join(folder, "fleet.prom")
    report = os.path.join(inst.tree, "report-1.json")
    code, out, err = Fleet(inst, ["--jobs", "4", "--metrics", metrics, "--report", report,
                                  "*STO"] + good + refused).finish()
    # A refused connection may pass: the fleet asks to be run again later.
    check("exit code of the first run", 75, code)
    check("files in the textfile folder", ["fleet.prom"], os.listdir(folder))
    check_promtool(promtool, metrics)
    with open(metrics, encoding="utf-8") as f:
        first = metric_samples(f.read())
    success = "ravlon_fleet_terminal_last_success_timestamp_seconds"
    for n in good:
        if float(first[(success, f'{{terminal="{n}"}}')]) < time.time() - 600:
            raise Failure(f"last success of {n}: {first[(success, f'{{terminal={n!r}}}')]}")
    check("row status of the refused terminal", "10061",
          first[("ravlon_fleet_terminal_last_row_status", f'{{terminal="{refused[0]}"}}')])
    check("outcome of the refused terminal", "1",
          first[("ravlon_fleet_terminal_last_outcome",
                 f'{{terminal="{refused[0]}",outcome="failed"}}')])
    check("terminals by outcome", ("2", "1", "0"),
          tuple(first[("ravlon_fleet_terminals", f'{{outcome="{o}"}}')]
                for o in ("loaded", "failed", "not started")))

    # The second run loads what the first did not, with a stub that touches
    # no terminal, so that the odd names need no host look-up: the good
    # terminals are left out by --resume and keep their last success.
    stub = write_stub(inst, "loaded-stub", LOADED_STUB)
    names = good + [n.encode("latin-1") for n in odd] + refused
    code, out, err = Fleet(inst, ["--jobs", "4", "--metrics", metrics, "--resume", report,
                                  "--shard", "1/1", "*STO"] + names, load=stub).finish()
    # The stub exits 0 with "200" and leaves the refused terminal's row as the
    # first run left it (status 10061), which a load that ran to its end
    # would have written: a refused connection may pass.
    check("exit code of the second run", 75, code)
    check_promtool(promtool, metrics)
    with open(metrics, encoding="utf-8") as f:
        text = f.read()
    second = metric_samples(text)
    for n in good:
        check(f"last success of {n} kept", first[(success, f'{{terminal="{n}"}}')],
              second[(success, f'{{terminal="{n}"}}')])
    check("files in the textfile folder", ["fleet.prom"], os.listdir(folder))
    # The metrics speak for the whole night: a terminal that the report
    # resumed shows loaded, as that report's line has it.
    if second.get(("ravlon_fleet_terminal_last_outcome",
                   f'{{terminal="{good[0]}",outcome="loaded"}}')) != "1":
        raise Failure("a terminal left out by --resume is not loaded in the metrics")
    labels = ['pforte-s\xe4\\"d', 'hall\\\\2\xe4']
    for label in labels:
        if (success, f'{{terminal="{label}"}}') not in second:
            raise Failure(f"no last success of {label!r}: {text}")
    check("the shard's fleet series", str(2 + len(good)),
          second[("ravlon_fleet_terminals", '{outcome="loaded",shard="1/1"}')])

    # node_exporter's textfile collector reads it whole.
    address = inst.address(200)
    node = subprocess.Popen([exporter, f"--web.listen-address={address}:9100",
                             "--collector.disable-defaults", "--collector.textfile",
                             f"--collector.textfile.directory={folder}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        import urllib.request
        scraped = None
        deadline = time.monotonic() + 30
        while scraped is None:
            try:
                with urllib.request.urlopen(f"http://{address}:9100/metrics", timeout=5) as r:
                    scraped = r.read().decode("utf-8")
            except OSError:
                if time.monotonic() > deadline or node.poll() is not None:
                    raise Failure("node_exporter did not answer: " +
                                  (node.stderr.read().decode(errors="replace")
                                   if node.poll() is not None else "time-out"))
                time.sleep(0.1)
    finally:
        node.terminate()
        node.wait(timeout=10)
    if not re.search(r"^node_textfile_scrape_error 0$", scraped, re.M):
        raise Failure("node_exporter's textfile collector failed: " +
                      "\n".join(l for l in scraped.splitlines() if "textfile" in l))
    for label in labels + good:
        if f'{success}{{terminal="{label}"}}' not in scraped:
            raise Failure(f"series of {label!r} not in node_exporter's output")

    # A fleet that a signal stopped writes its metrics too.
    slow = inst.add_terminals([(["--delay-ms", "1500"], "slow")] * 3)
    stopped = os.path.join(folder, "stopped.prom")
    fleet = Fleet(inst, ["--jobs", "1", "--metrics", stopped, "*STO"] + slow)
    wait_until("the first load at its terminal",
               lambda: bool(inst.terminals[slow[0]].received()), 60)
    os.killpg(fleet.proc.pid, signal.SIGTERM)
    code, _, _ = fleet.finish(timeout=90)
    check("exit code of the stopped fleet", 128 + signal.SIGTERM, code)
    check_promtool(promtool, stopped)
    with open(stopped, encoding="utf-8") as f:
        samples = metric_samples(f.read())
    check("the stopped fleet's terminals", ("0", "1", "2"),
          tuple(samples[("ravlon_fleet_terminals", f'{{outcome="{o}"}}')]
                for o in ("loaded", "failed", "not started")))


def terminal_lines(text):
    """Returns the lines of a metrics text that belong to the terminals'
    series, their help and type included."""
    return [line for line in text.splitlines()
            if re.match(r"(# (HELP|TYPE) )?ravlon_fleet_terminal_", line)]


def check_run_series(what, samples, exit_code, outcome, check_label):
    """Checks the fleet's own series of a metrics file: its exit code, its
    one outcome and the check that stopped it (None: none did)."""
    check(f"exit code in the metrics of {what}", str(exit_code),
          samples[("ravlon_fleet_exit_code", "")])
    outcomes = {labels: v for (name, labels), v in samples.items()
                if name == "ravlon_fleet_outcome"}
    check(f"outcomes in the metrics of {what}", {f'{{outcome="{outcome}"}}': "1"},
          {k: v for k, v in outcomes.items() if v != "0"})
    check(f"outcomes written for {what}", 5, len(outcomes))
    stops = {labels: v for (name, labels), v in samples.items()
             if name == "ravlon_fleet_stopped_before_loading"}
    check(f"stop in the metrics of {what}",
          {"": "0"} if check_label is None else {f'{{check="{check_label}"}}': "1"}, stops)
    start = float(samples[("ravlon_fleet_start_timestamp_seconds", "")])
    end = float(samples[("ravlon_fleet_end_timestamp_seconds", "")])
    if not time.time() - 600 < start <= end <= time.time():
        raise Failure(f"start and end of {what}: {start} {end}")


# promtool's rule tests: each file's series from test time 0 for this many
# minutes, the run's end moved to one hour.
RULE_TEST_MINUTES = 1800
RULE_TEST_RUN_END = 3600
SCRAPE_LABELS = 'instance="backoffice:9100",job="node"'


def rule_annotations(rules_text):
    """Returns {alert: (labels, {annotation: template})} of the rule file,
    read line by line as it is laid out."""
    alerts, current, section = {}, None, None
    for line in rules_text.splitlines():
        m = re.match(r"\s*- alert: (\S+)$", line)
        if m:
            current = alerts.setdefault(m.group(1), ({}, {}))
            continue
        m = re.match(r"\s*(labels|annotations):$", line)
        if m and current is not None:
            section = current[0] if m.group(1) == "labels" else current[1]
            continue
        m = re.match(r'\s+(\w+): "?(.*?)"?$', line)
        if m and section is not None and line.startswith(" " * 10):
            section[m.group(1)] = m.group(2)
        elif not line.startswith(" " * 10):
            section = None
    return alerts


def expected_alert(rules, alert, labels):
    """The alert `alert` of the rules as promtool's test expects it for a
    series with `labels` (the scrape's labels added)."""
    own, templates = rules[alert]
    labels = dict(labels, instance="backoffice:9100", job="node")

    def fill(template):
        return re.sub(r"\{\{ \$labels\.(\w+) \}\}", lambda m: labels.get(m.group(1), ""),
                      template)
    return {"exp_labels": dict(labels, **own),
            "exp_annotations": {k: fill(v) for k, v in templates.items()}}


def rule_test(metrics_text, cases):
    """A test of promtool's: the series of a metrics file the fleet wrote,
    every time stamp moved so that the run ended at RULE_TEST_RUN_END, and
    `cases` [(eval_time, alert, [labels of each alert that must fire])]."""
    samples = metric_samples(metrics_text)
    shift = RULE_TEST_RUN_END - float(samples[("ravlon_fleet_end_timestamp_seconds", "")])
    series = []
    for (name, labels), value in samples.items():
        v = float(value)
        if name.endswith("_timestamp_seconds"):
            v += shift
        inner = labels[1:-1] + "," + SCRAPE_LABELS if labels else SCRAPE_LABELS
        series.append({"series": f"{name}{{{inner}}}", "values": f"{v!r}+0x{RULE_TEST_MINUTES}"})
    return {"interval": "1m", "input_series": series,
            "alert_rule_test": [{"eval_time": at, "alertname": alert, "exp_alerts": fired}
                                 for at, alert, fired in cases]}


def scenario_alerts(inst):
    """--metrics on every way out: a run that loads, one with failures, exit
    2 at a check (the terminals' series carried over when the run never knew
    them), a stop signal before the first load; the exits that cannot write
    it leave it as it was. The rule file passes promtool's check, and its
    alerts fire, or stay silent, on the files these runs wrote."""
    promtool = tool("RAVLON_PROMTOOL", "promtool")
    rules_path = os.path.join(inst.args.bin_dir, "doc", "ravlon-fleet-rules.yml")
    r = subprocess.run([promtool, "check", "rules", rules_path], capture_output=True, timeout=60)
    check("promtool check rules", (0, b""), (r.returncode, r.stderr))
    with open(rules_path) as f:
        rules = rule_annotations(f.read())
    check("alerts of the rule file", ["RavlonFleetLastingFailure", "RavlonFleetNoFinishedRun",
                                      "RavlonFleetStoppedBeforeLoading",
                                      "RavlonTerminalLastingFailure", "RavlonTerminalNotLoaded"],
          sorted(rules))

    good = inst.add_terminals([([], "good")] * 2)
    folder = os.path.join(inst.tree, "textfile")
    os.makedirs(folder)
    metrics = os.path.join(folder, "fleet.prom")
    success = "ravlon_fleet_terminal_last_success_timestamp_seconds"
    finished = ("ravlon_fleet_last_finished_timestamp_seconds", "")

    def run(what, args, want, env=None):
        code, out, err = Fleet(inst, ["--metrics", metrics] + args, env=env).finish()
        if code != want:
            raise Failure(f"exit code of {what}: {code} instead of {want}\n"
                          f"{err.decode(errors='replace')}")
        check_promtool(promtool, metrics)
        with open(metrics, encoding="utf-8") as f:
            return f.read()

    # A night that loaded every terminal.
    loaded = run("a run that loads all", ["*STO"] + good, 0)
    samples = metric_samples(loaded)
    check_run_series("a run that loads all", samples, 0, "loaded", None)
    check("last finished run of a run that loads all",
          samples[("ravlon_fleet_end_timestamp_seconds", "")], samples[finished])

    # A night with a refused terminal (it may pass) and one without a row
    # (failed for good), neither ever loaded.
    refused = inst.add_terminals([(None, "refused")])[0]
    no_row = inst.add_terminals([([], "no row")], with_rows=False)[0]
    failed = run("a run with failures", ["*STO"] + good + [refused, no_row], 1)
    samples = metric_samples(failed)
    check_run_series("a run with failures", samples, 1, "failed", None)
    for name in (refused, no_row):
        check(f"last success of {name}, never loaded", "0",
              samples[(success, f'{{terminal="{name}"}}')])
    check("lasting failures", ("0", "1", "0"),
          tuple(samples[("ravlon_fleet_terminal_last_failure_lasting", f'{{terminal="{n}"}}')]
                for n in (refused, no_row, good[0])))
    finished_before = samples[finished]

    # Exit 2 at the settings check: the run never knew its terminals.
    wrong_key = dict(inst.env, RAVLON_SETTINGS_KEY="WRONGKY")
    settings = run("a wrong settings key", ["--all", "*STO"], 2, env=wrong_key)
    samples = metric_samples(settings)
    check_run_series("a wrong settings key", samples, 2, "stopped before loading", "settings")
    check("terminals' series after a wrong settings key", terminal_lines(failed),
          terminal_lines(settings))
    check("last finished run after a wrong settings key", finished_before, samples[finished])

    # Exit 2 at the report file, once the selection is known: the series of
    # its terminals as they were, a terminal new to the file at 0.
    fifo = os.path.join(inst.tree, "report.fifo")
    os.mkfifo(fifo)
    everyone = good + [refused, no_row]
    newcomer = inst.add_terminals([(None, "new")])[0]
    report = run("a report that cannot be had",
                 ["--report", fifo, "*STO"] + everyone + [newcomer], 2)
    samples = metric_samples(report)
    check_run_series("a report that cannot be had", samples, 2, "stopped before loading",
                     "report file")
    want = terminal_lines(failed)
    last = max(i for i, line in enumerate(want) if line.startswith(success))
    want.insert(last + 1, f'{success}{{terminal="{newcomer}"}} 0')
    check("terminals' series after a report that cannot be had", want, terminal_lines(report))

    # Exit 2 under --strict at a definition file line the loads never read.
    with open(os.path.join(inst.work, f"RAVLONISTRY.{inst.db.db_system}.INI"), "wb") as f:
        f.write(b"[REGVAL]\r\nSQL001=select 1\r\nSQL003=from x\r\n"
                b"[TYPE]\r\nTYP001=STRING\r\n[NAME]\r\nNAM001=A\r\n")
    strict = run("an unread definition line", ["--strict", "*GEN"] + everyone, 2)
    check_run_series("an unread definition line", metric_samples(strict), 2,
                     "stopped before loading", "definition file")

    # A stop signal while the fleet reads its terminal list: no load starts.
    listing = os.path.join(inst.tree, "list.fifo")
    os.mkfifo(listing)
    fleet = Fleet(inst, ["--metrics", metrics, "--from", listing, "*STO"])
    with open(open_fifo_for_writing(listing, fleet.proc), "w") as f:
        os.kill(fleet.proc.pid, signal.SIGTERM)
        wait_until("the signal taken", lambda: signal_caught(fleet.proc.pid, signal.SIGTERM), 30)
        f.write("\n".join(everyone) + "\n")
    code, _, _ = fleet.finish()
    check("exit code of a signal before the first load", 128 + signal.SIGTERM, code)
    check_promtool(promtool, metrics)
    with open(metrics, encoding="utf-8") as f:
        stopped = f.read()
    samples = metric_samples(stopped)
    check_run_series("a signal before the first load", samples, 128 + signal.SIGTERM,
                     "stopped before loading", "signal")
    check("terminals not started", "4",
          samples[("ravlon_fleet_terminals", '{outcome="not started"}')])

    # The exits that cannot write it leave it as it was.
    with open(metrics, "rb") as f:
        kept = f.read()
    for what, args in (
            ("a name not ending in .prom", ["--metrics", os.path.join(folder, "fleet.txt")]),
            ("--preview", ["--preview", "--metrics", metrics]),
            ("the report's name", ["--report", metrics, "--metrics", metrics])):
        code, out, err = Fleet(inst, args + ["*STO"] + good).finish()
        check(f"exit code of {what}", 2, code)
        with open(metrics, "rb") as f:
            check(f"metrics file after {what}", kept, f.read())
    check("files in the textfile folder", ["fleet.prom"], os.listdir(folder))

    # Exit 2 when the database refuses --all: the terminals' series as they were.
    inst.db.execute("drop table KVS1140TRM;")
    table = run("a refused terminal table", ["--all", "*STO"], 2)
    samples = metric_samples(table)
    check_run_series("a refused terminal table", samples, 2, "stopped before loading",
                     "terminal table")
    check("terminals' series after a refused terminal table", terminal_lines(stopped),
          terminal_lines(table))

    # The rules on these files: what must fire, and what must stay silent.
    day = 24 * 60
    early, late = "2h", f"{day + 180}m"  # one hour after the run, a day after that
    alert = lambda name, **labels: expected_alert(rules, name, labels)  # noqa: E731
    every = sorted(rules)

    def silent(at, *but):
        return [(at, a, []) for a in every if a not in but]

    not_loaded = [alert("RavlonTerminalNotLoaded", terminal=n) for n in (refused, no_row)]
    tests = [
        rule_test(loaded, silent(early) + [
            (late, "RavlonFleetNoFinishedRun", [alert("RavlonFleetNoFinishedRun")]),
            (late, "RavlonTerminalNotLoaded",
             [alert("RavlonTerminalNotLoaded", terminal=n) for n in good]),
            (late, "RavlonFleetStoppedBeforeLoading", [])]),
        rule_test(failed, silent(early, "RavlonTerminalNotLoaded", "RavlonTerminalLastingFailure",
                                 "RavlonFleetLastingFailure") + [
            (early, "RavlonTerminalNotLoaded", not_loaded),
            (early, "RavlonTerminalLastingFailure",
             [alert("RavlonTerminalLastingFailure", terminal=no_row)]),
            (early, "RavlonFleetLastingFailure", [alert("RavlonFleetLastingFailure")])]),
        rule_test(settings, silent(early, "RavlonTerminalNotLoaded", "RavlonTerminalLastingFailure",
                                   "RavlonFleetStoppedBeforeLoading") + [
            (early, "RavlonFleetStoppedBeforeLoading",
             [alert("RavlonFleetStoppedBeforeLoading", check="settings")]),
            (early, "RavlonTerminalNotLoaded", not_loaded),
            (early, "RavlonTerminalLastingFailure",
             [alert("RavlonTerminalLastingFailure", terminal=no_row)]),
            (late, "RavlonFleetNoFinishedRun", [alert("RavlonFleetNoFinishedRun")])]),
        rule_test(stopped, [
            (early, "RavlonFleetStoppedBeforeLoading",
             [alert("RavlonFleetStoppedBeforeLoading", check="signal")]),
            (early, "RavlonFleetNoFinishedRun", []),
            (early, "RavlonFleetLastingFailure", []),
            (early, "RavlonTerminalNotLoaded", not_loaded)]),
        rule_test(table, [
            (early, "RavlonFleetStoppedBeforeLoading",
             [alert("RavlonFleetStoppedBeforeLoading", check="terminal table")]),
            (early, "RavlonFleetLastingFailure", [])]),
    ]
    # Kept beside the build for a look at what was tested.
    test_file = os.path.join(inst.tree, "ravlon-fleet-rules.test.yml")
    with open(test_file, "w") as f:
        json.dump({"rule_files": [rules_path], "evaluation_interval": "1m", "tests": tests}, f,
                  indent=1)
    shutil.copy(test_file, os.path.join(inst.args.bin_dir, "fleet", "e2e",
                                        f"ravlon-fleet-rules.test.{inst.args.db}.yml"))
    r = subprocess.run([promtool, "test", "rules", test_file], capture_output=True, timeout=120)
    if r.returncode != 0:
        raise Failure("promtool test rules failed:\n" + r.stdout.decode(errors="replace") +
                      r.stderr.decode(errors="replace"))


def signal_caught(pid, number):
    """Returns true once `number` is no longer pending at process `pid`."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("SigPnd:", "ShdPnd:")) and int(line.split()[1], 16) & (
                    1 << (number - 1)):
                return False
    return True


def report_line(terminal, outcome):
    return json.dumps({"terminal": terminal, "outcome": outcome}).encode() + b"\r\n"


def scenario_resume(inst):
    """--resume: a fleet killed mid-run is resumed from its report: the
    terminals it loaded are left out, those it never reached (no line) and
    those that failed are loaded; a line cut short is passed over with a
    note; a later report's line wins; a malformed report loads nothing."""
    names = inst.add_terminals([(["--delay-ms", "300"], "good")] * 6 + [(None, "late")])
    listing = os.path.join(inst.tree, "terminals.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    first = os.path.join(inst.tree, "report-1.json")
    fleet = Fleet(inst, ["--jobs", "1", "--from", listing, "--report", first, "*STO"])
    wait_until("two report lines", lambda: os.path.exists(first) and
               open(first, "rb").read().count(b"\r\n") >= 2, 60)
    # A SIGKILL, as a power loss or an engine's last word would end it: the
    # load running then goes on to its own end.
    os.killpg(fleet.proc.pid, signal.SIGKILL)
    fleet.finish()
    wait_until("the running load's end", lambda: all(
        r[2] == "0" for r in inst.db.rows().values()), 30)
    with open(first, "rb") as f:
        data = f.read()
    done = [json.loads(l)["terminal"] for l in data.split(b"\r\n")[:-1]]
    # The kill came while a line was written: its last line has no end.
    with open(first, "ab") as f:
        f.write(report_line(names[-2], "loaded")[:-2])
    # The load that ran at the kill has no line: it is loaded once more.
    logins = {n: inst.terminals[n].logins() for n in names}
    late = inst.terminals[names[-1]]
    late.start()
    late.wait_listening()

    second = os.path.join(inst.tree, "report-2.json")
    code, out, err = Fleet(inst, ["--jobs", "8", "--from", listing, "--resume", first,
                                  "--report", second, "*STO"]).finish()
    check("exit code of the resumed fleet", 0, code)
    text = err.decode()
    if f"report {first}, line {len(done) + 1} is cut short (no line end): passed over" not in text:
        raise Failure(f"no note of the line cut short: {text!r}")
    records = read_report(inst, second)
    check("terminals loaded on resuming", sorted(set(names) - set(done)), sorted(records))
    for n in names:
        check(f"logins at {n}", logins[n] + (n not in done), inst.terminals[n].logins())
    check_loaded_rows(inst, names)

    # The later report wins: names[0] failed there, so it is loaded again.
    third = os.path.join(inst.tree, "report-3.json")
    with open(third, "wb") as f:
        f.write(report_line(names[0], "failed") + report_line(names[1], "loaded"))
    code, out, err = Fleet(inst, ["--resume", first, "--resume", second, "--resume", third,
                                  "*STO"] + names[:2]).finish()
    check("exit code with a later report", 0, code)
    check("logins after the later report", [2, 1],
          [inst.terminals[n].logins() for n in names[:2]])
    logins = {n: inst.terminals[n].logins() for n in names}

    # Refused: a malformed line, a missing report, the metrics on a report.
    bad = os.path.join(inst.tree, "bad.json")
    with open(bad, "wb") as f:
        f.write(report_line(names[2], "failed") + b'{"terminal":"x"}\r\n')
    for args, want in (
            (["--resume", bad], f"report {bad}, line 2: no text \"outcome\": nothing is loaded"),
            (["--resume", os.path.join(inst.tree, "none.json")], "No such file or directory"),
            (["--report", os.path.join(inst.tree, "r.prom"), "--metrics",
              os.path.join(inst.tree, "r.prom")], "--metrics names the report")):
        code, out, err = Fleet(inst, args + ["*STO"] + names).finish()
        check(f"exit code of {args}", 2, code)
        if want not in err.decode():
            raise Failure(f"{args}: {want!r} not in {err.decode()!r}")
    check("logins after the refusals", logins, {n: inst.terminals[n].logins() for n in names})
    check("the report read is kept", True, os.path.getsize(second) > 0)


def scenario_longest(inst):
    """--longest-first: the terminals whose loads took longest in an earlier
    report start first, those it gives no time for before them, and a
    terminal that report shows never started counts as one with no time;
    --resume keeps its meaning beside it; a report that cannot be taken
    loads nothing."""
    names = inst.add_terminals([([], "good")] * 6)
    earlier = os.path.join(inst.tree, "earlier.json")
    with open(earlier, "wb") as f:
        for name, seconds in ((names[0], 0.2), (names[1], 3.0), (names[3], 1.0),
                              (names[4], 7.5), (names[5], None)):
            f.write(json.dumps({"terminal": name, "outcome": "loaded", "duration": seconds})
                    .encode() + b"\r\n")
    done = os.path.join(inst.tree, "done.json")
    with open(done, "wb") as f:
        f.write(report_line(names[4], "loaded"))
    report = os.path.join(inst.tree, "report.json")
    code, out, err = Fleet(inst, ["--jobs", "1", "--longest-first", earlier, "--resume", done,
                                  "--report", report, "*STO"] + names).finish()
    check("exit code", 0, code)
    records = read_report(inst, report)
    check("order of starts", [names[2], names[5], names[1], names[3], names[0]],
          sorted(records, key=lambda n: records[n]["start"]))
    check_loaded_rows(inst, [n for n in names if n != names[4]])
    logins = {n: inst.terminals[n].logins() for n in names}

    bad = os.path.join(inst.tree, "bad.json")
    with open(bad, "wb") as f:
        f.write(b'{"terminal":"x","duration":"slow"}\r\n')
    for args, want in (
            (["--longest-first", bad],
             f"report {bad}, line 1: \"duration\" is no number of seconds: nothing is loaded"),
            (["--longest-first", report, "--report", report],
             f"--longest-first and --report name the same file {report}"),
            (["--longest-first", os.path.join(inst.tree, "none.json")],
             "No such file or directory")):
        code, out, err = Fleet(inst, args + ["*STO"] + names).finish()
        check(f"exit code of {args}", 2, code)
        if want not in err.decode():
            raise Failure(f"{args}: {want!r} not in {err.decode()!r}")
    check("logins after the refusals", logins, {n: inst.terminals[n].logins() for n in names})


def definition(columns):
    return ("[REGVAL]\r\nSQL001=select " + columns +
            " from PREVIEW_VALUES where TrmNam = $parm01\r\n"
            "[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n")


def database_state(inst):
    """What the database holds: the SQLite file's bytes, or PostgreSQL's rows."""
    if inst.db.kind == "sqlite":
        with open(inst.db.path, "rb") as f:
            return f.read()
    return inst.db.psql(inst.db.dbname, "select * from kvsystem.kvs1140trm order by 1;"
                        "select * from kvsystem.preview_values order by 1;"
                        "select last_value, is_called from kvsystem.load_no")


def scenario_preview(inst):
    """--preview: each terminal's entries as its load would send them, with
    nothing sent, no row and no log touched; a comparison of two previews
    shows a changed column; a column that does not exist is named."""
    names = inst.add_terminals([([], "good")] * 3)
    inst.db.execute("create table PREVIEW_VALUES (TrmNam varchar(255), V1 varchar(200), "
                    "V2 varchar(200), V3 varchar(200));\n" +
                    "".join(f"insert into PREVIEW_VALUES values ('{n}', 'nr{i}', 'ok', "
                            f"'{'x' * 90 if i == 2 else 'alt'}');\n"
                            for i, n in enumerate(names)) +
                    ("create sequence load_no;\n" if inst.db.kind == "postgres" else ""))
    before = database_state(inst)
    code, old, err = preview(inst, definition("V1, V2"), names)
    check("exit code of a clean preview", (0, ""), (code, err if code else ""))
    check("a clean preview", "".join(entry_line(n, "Alpha", f"nr{i}") + entry_line(n, "Beta", "ok")
                                     for i, n in enumerate(names)), old)
    check("preview note", "ravlon-fleet: 3 terminals previewed, 3 of them with entries that "
          "would all be sent\n", err)
    # A wrong but valid column: the comparison shows the values that change.
    code, new, _ = preview(inst, definition("V1, V3"), names)
    check("exit code with an entry too long", 1, code)
    import difflib
    changed = [l for l in difflib.unified_diff(old.splitlines(), new.splitlines(), lineterm="", n=0)
               if l[:1] in "+-" and l[:3] not in ("+++", "---")]
    check("the comparison",
          ["-" + entry_line(n, "Beta", "ok")[:-1] for n in names] +
          ["+" + entry_line(n, "Beta", "alt")[:-1] for n in names[:2]] +
          ["+" + entry_line(names[2], "Beta", "x" * 90)[:-1]],
          sorted(changed, key=lambda l: l[0] == "+"))
    # A column that does not exist: each terminal says so, as a load would.
    code, out, _ = preview(inst, definition("V1, NoSuchColumn"), names)
    check("exit code with a missing column", 1, code)
    check("the missing column", "".join(
        f"{n}\tfailed: unknown column or function: DbTabelle kann nicht geoeffnet werden, "
        "Fehler : -904 (status -904)\n" for n in names), out)
    code, out, _ = preview(inst, "", names[:1], mode="*STO")
    check("a preview of the site numbers",
          (0, entry_line(names[0], "StoNr1", "12") + entry_line(names[0], "StoNr2", "4711")),
          (code, out))
    if inst.db.kind == "postgres":
        code, out, _ = preview(inst, definition("nextval('load_no'), V2"), names[:1])
        check("a query that writes", (1, f"{names[0]}\tnot previewable: the query writes\n"),
              (code, out))
        check_preview_sessions(inst)
    check("the database after the previews", before, database_state(inst))
    for n in names:
        check(f"what {n} received", b"", inst.terminals[n].received())
    check("the run log", [], os.listdir(inst.log_dir))


def check_preview_sessions(inst):
    """A preview runs on several sessions, never more than its budget: each
    terminal's value query reports the client sessions open on the database
    as it runs."""
    more = [f"session-{i}" for i in range(24)]
    inst.db.execute("".join(f"insert into PREVIEW_VALUES values ('{n}', 'x', 'x', 'x');\n"
                            for n in more))
    counted = ("[REGVAL]\r\nSQL001=select V1, (select cast(count(*) as varchar(9)) from "
               "pg_stat_activity\r\nSQL002=where datname = current_database() and backend_type = "
               "'client backend') from PREVIEW_VALUES\r\nSQL003=where TrmNam = $parm01 and "
               "(select true from pg_sleep(0.05))\r\n"
               "[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n")

    def most_sessions(what, options):
        code, out, err = preview(inst, counted, more, options=options)
        lines = out.splitlines()
        check(f"{what}: the lines in list order", [n for n in more for _ in range(2)],
              [line.split("\t")[0] for line in lines])
        check(f"{what}: exit code", (0, ""), (code, err if code else ""))
        return max(int(line.split("\t")[3]) for line in lines if "\tBeta\t" in line), err

    seen, _ = most_sessions("--sessions 3", ["--jobs", "8", "--sessions", "3"])
    check("the most sessions with --sessions 3", 3, seen)
    role = f"fleet_preview_{os.getpid()}"
    inst.db.psql("postgres", f"drop role if exists {role}")
    inst.db.psql("postgres", f"create role {role} login password 'Prv-Pw-58' connection limit 4")
    inst.db.psql(inst.db.dbname, f"grant usage on schema kvsystem to {role}; "
                 f"grant select on all tables in schema kvsystem to {role}")
    try:
        inst.set_login(role, "Prv-Pw-58")
        # The role's limit of 4, less the fleet's own session: 3 left.
        seen, err = most_sessions("a role's limit", ["--jobs", "8"])
        check("the most sessions within a role's limit of 4", 3, seen)
        check("the budget said", "ravlon-fleet: the database has 3 sessions left for the loads: "
              "running 3 at once instead of 8\n", err.splitlines(True)[0])
    finally:
        inst.set_login(inst.db.login, inst.db.password)
        inst.db.psql(inst.db.dbname, f"drop owned by {role}")
        inst.db.psql("postgres", f"drop role if exists {role}")
    inst.db.execute("delete from PREVIEW_VALUES where TrmNam like 'session-%';\n")


def scenario_active(inst):
    """Rows still marked active when the fleet comes to load them are named
    on the report line, in the summary and in the metrics, and loaded as
    usual."""
    names = inst.add_terminals([([], "good")] * 4)
    inst.db.execute("".join(f"update KVS1140TRM set TrmDac = 1, TrmDtd = '2026121810212{i}' "
                            f"where TrmNam = '{n}';\n" for i, n in enumerate(names[:2])))
    report = os.path.join(inst.tree, "report.json")
    metrics = os.path.join(inst.tree, "fleet.prom")
    code, out, err = Fleet(inst, ["--report", report, "--metrics", metrics, "*STO"] +
                           names).finish()
    check("exit code", 0, code)
    text = out.decode()
    want = "".join(f"  {n}: found active since 2026-12-18 10:21:2{i}: an earlier load did not "
                   "end, or one is running now\n" for i, n in enumerate(names[:2]))
    if "rows found active:\n" + want not in text:
        raise Failure(f"summary: {text!r}")
    records = read_report(inst, report)
    check("found active on the report", [f"2026-12-18 10:21:2{i}" for i in range(2)] + [None] * 2,
          [records[n]["found_active"] for n in names])
    check_loaded_rows(inst, names)
    with open(metrics) as f:
        check("rows found active in the metrics", "2",
              metric_samples(f.read())[("ravlon_fleet_rows_found_active", "")])


def check_stop_summary(what, out, stop_line, totals):
    """Checks that the summary says what stopped the fleet, just before its
    totals."""
    lines = out.decode().split("\n")
    if len(lines) < 3 or lines[-3] != stop_line or not lines[-2].startswith(totals + ", "):
        raise Failure(f"summary of {what}: {lines[-4:]!r}")


def scenario_canary(inst):
    """--canary: a definition file naming a column that does not exist stops
    after the canary, and the preview names the failure; a canary that
    loads lets the rest go on; --canary-from names the canary; a canary
    larger than the selection or outside it is refused."""
    names = inst.add_terminals([([], "good")] * 6)
    inst.db.execute("create table PREVIEW_VALUES (TrmNam varchar(255), V1 varchar(200), "
                    "V2 varchar(200));\n" +
                    "".join(f"insert into PREVIEW_VALUES values ('{n}', 'nr{i}', 'ok');\n"
                            for i, n in enumerate(names)))
    definition_path = os.path.join(inst.work, f"RAVLONISTRY.{inst.db.db_system}.INI")
    with open(definition_path, "wb") as f:
        f.write(definition("V1, NoSuchColumn").encode("latin-1"))
    report = os.path.join(inst.tree, "report.json")
    code, out, err = Fleet(inst, ["--canary", "2", "--jobs", "4", "--report", report, "*GEN"] +
                           names).finish()
    check("exit code of a failing canary", 1, code)
    check_stop_summary("a failing canary", out, "the canary failed: 2 of 2 canary terminals did "
                       "not load, the other 4 terminals were not started",
                       "6 terminals: 0 loaded, 2 failed, 4 not started")
    records = read_report(inst, report)
    check("outcomes after a failing canary",
          ["failed"] * 2 + ["not started"] * 4, [records[n]["outcome"] for n in names])
    for n in names:
        check(f"what {n} received", b"", inst.terminals[n].received())
    code, shown, _ = preview(inst, definition("V1, NoSuchColumn"), names[:1])
    check("the preview of the failing definition", (1, f"{names[0]}\tfailed: unknown column or "
          "function: DbTabelle kann nicht geoeffnet werden, Fehler : -904 (status -904)\n"),
          (code, shown))

    # The definition mended: the canary loads and the rest follow it.
    with open(definition_path, "wb") as f:
        f.write(definition("V1, V2").encode("latin-1"))
    code, out, err = Fleet(inst, ["--canary", "2", "--jobs", "4", "--report", report, "*GEN"] +
                           names).finish()
    check("exit code of a canary that loads", (0, b""), (code, err))
    lines = [l.split()[1] for l in out.decode().splitlines() if l.startswith("loaded ")]
    check("the canary first", sorted(names[:2]), sorted(lines[:2]))
    check("all loaded", sorted(names), sorted(lines))

    listing = os.path.join(inst.tree, "canary.txt")
    with open(listing, "w") as f:
        f.write(f"# the hall's gate\n{names[4]}\n")
    code, out, err = Fleet(inst, ["--canary-from", listing, "*GEN"] + names).finish()
    check("exit code with --canary-from", 0, code)
    check("the named canary first", names[4], out.decode().split("\n")[0].split()[1])
    for args, want in ((["--canary", "7"], "--canary 7 is larger than the 6 terminals selected"),
                       (["--canary-from", listing], f"the canary terminal {names[4]} is not "
                        "among the terminals selected")):
        selection = names if args[0] == "--canary" else names[:3]
        code, out, err = Fleet(inst, args + ["*GEN"] + selection).finish()
        check(f"exit code of {args}", 2, code)
        if want not in err.decode():
            raise Failure(f"{args}: {want!r} not in {err.decode()!r}")


def scenario_budget(inst):
    """--max-failed: once more terminals failed for good than allowed, no
    further load starts and the rest are not started; a failure still to be
    retried does not count until its retries are spent."""
    kinds = [([], "good"), (None, "refused")] * 4
    names = inst.add_terminals(kinds)
    refused = [n for n in names if inst.terminals[n].label == "refused"]
    good = [n for n in names if inst.terminals[n].label == "good"]
    report = os.path.join(inst.tree, "report.json")
    metrics = os.path.join(inst.tree, "fleet.prom")
    code, out, err = Fleet(inst, ["--jobs", "1", "--max-failed", "1", "--report", report,
                                  "--metrics", metrics, "*STO"] + names).finish()
    check("exit code of a spent budget", 1, code)
    check_stop_summary("a spent budget", out, "the failure budget is spent: 2 terminals failed, "
                       "more than the 1 allowed; no further load started",
                       "8 terminals: 2 loaded, 2 failed, 4 not started")
    records = read_report(inst, report)
    check("outcomes with a spent budget",
          ["loaded", "failed", "loaded", "failed"] + ["not started"] * 4,
          [records[n]["outcome"] for n in names])
    with open(metrics) as f:
        check("not started in the metrics", "4",
              metric_samples(f.read())[("ravlon_fleet_terminals", '{outcome="not started"}')])

    # With retries, 25% of 8 allows 2: the first round's failures are still
    # to be retried and count for nothing, so every terminal gets its first
    # try; the retries stop once the third has failed for good.
    code, out, err = Fleet(inst, ["--jobs", "1", "--retry", "1", "--retry-pause", "0",
                                  "--max-failed", "25%", "--report", report, "*STO"] +
                           names).finish()
    check("exit code of a budget spent in the retries", 1, code)
    records = read_report(inst, report)
    check("tries with a budget spent in the retries",
          {n: (("loaded", 1) if n in good else ("failed", 2)) for n in names} |
          {refused[-1]: ("failed", 1)},
          {n: (r["outcome"], r["tries"]) for n, r in records.items()})
    if "the failure budget is spent: 4 terminals failed, more than the 2 allowed" not in \
            out.decode():
        raise Failure(f"summary: {out.decode()!r}")


NOBODY = 65534


def as_nobody(cmd):
    """Runs `cmd` as user and group nobody, without supplementary groups."""
    r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
                       + cmd, capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure(f"{cmd} as nobody failed: {r.stderr!r}")


def scenario_rootfiles(inst):
    """The fleet run as root writes and reads no file through a link that
    another user put in a folder of the path, unless it leads to that
    user's own: --report, --metrics, --resume, --from and --canary-from
    alike; the files of root stay as they were. A list from standard input
    or a pipe is read as before."""
    if os.geteuid() != 0:
        raise Skipped("needs root to act on another user's links")
    stub = write_stub(inst, "loaded-stub", LOADED_STUB)
    names = ["rf-1", "rf-2"]
    inst.db.fill(names)
    os.chmod(inst.tree, 0o755)
    etc = os.path.join(inst.tree, "etc")
    os.makedirs(etc)
    kept = {"rep.json": b"root's own\n", "fleet.prom": b"# root's own\n",
            "report.json": report_line("rf-1", "loaded"), "list.txt": b"rf-1\n",
            "canary.txt": b"rf-1\n"}
    for name, content in kept.items():
        with open(os.path.join(etc, name), "wb") as f:
            f.write(content)
    reports = os.path.join(inst.tree, "reports")
    mine = os.path.join(reports, "mine")
    os.makedirs(mine)
    for d in (reports, mine):
        os.chown(d, NOBODY, NOBODY)
    as_nobody(["ln", "-s", etc, os.path.join(reports, "sub")])
    as_nobody(["ln", "-s", "mine", os.path.join(reports, "own")])
    sub = os.path.join(reports, "sub")
    refusal = f"the symbolic link {reports}/sub belongs to user {NOBODY}"
    cases = [
        ("--report", ["--report", f"{sub}/rep.json"], "cannot write the report"),
        ("--metrics", ["--metrics", f"{sub}/fleet.prom"], "cannot write the metrics file"),
        ("--resume", ["--resume", f"{sub}/report.json"], "cannot read the report"),
        ("--from", ["--from", f"{sub}/list.txt"], "cannot read the terminal list"),
        ("--canary-from", ["--canary-from", f"{sub}/canary.txt"], "cannot read the canary list"),
    ]
    for what, args, text in cases:
        code, out, err = Fleet(inst, args + ["*STO"] + names, load=stub).finish()
        check(f"exit code with {what} through nobody's link", 2, code)
        if f"{text} {sub}/".encode() not in err or refusal.encode() not in err:
            raise Failure(f"{what} through nobody's link: {err!r}")
    for name, content in kept.items():
        with open(os.path.join(etc, name), "rb") as f:
            check(f"root's {name}", content, f.read())
    check("files in root's folder", sorted(kept), sorted(os.listdir(etc)))

    # Nobody's link to nobody's own folder is followed; standard input and
    # a pipe are read as lists.
    own = os.path.join(reports, "own")
    with open(os.path.join(mine, "list.txt"), "w") as f:
        f.write("rf-1\n")
    read_end, write_end = os.pipe()
    os.write(write_end, b"rf-2\n")
    os.close(write_end)
    cmd = [inst.fleet_binary, "--load", stub, "--user", USER, "--sessions", "0",
           "--report", f"{own}/rep.json", "--metrics", f"{own}/fleet.prom",
           "--from", f"{own}/list.txt", "--from", f"/dev/fd/{read_end}", "--from", "-", "*STO"]
    try:
        r = subprocess.run(cmd, cwd=inst.work, env=inst.env, input=b"rf-1\n", capture_output=True,
                           timeout=FLEET_TIMEOUT, pass_fds=(read_end,))
    finally:
        os.close(read_end)
    check("exit code through nobody's own link", (0, b""), (r.returncode, r.stderr))
    if not re.search(rb"^2 terminals: 2 loaded, ", r.stdout, re.M):
        raise Failure(f"summary through nobody's own link: {r.stdout!r}")
    check("files in nobody's folder", ["fleet.prom", "list.txt", "rep.json"],
          sorted(os.listdir(mine)))


def traced_fleet(inst, args, load):
    """Starts the fleet under strace, each of its renames held 20 s at its
    start (long enough for another fleet to run meanwhile, on a loaded
    machine too); returns the Fleet (of strace) and the fleet's own pid."""
    strace = shutil.which("strace")
    if strace is None:
        raise Skipped("no strace")
    # LeakSanitizer cannot run in a traced process: a sanitizer build's
    # fleet would end with its failure instead of its own code.
    options = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0") if o)
    fleet = Fleet(inst, args, load=load, env=dict(inst.env, ASAN_OPTIONS=options),
                  prefix=[strace, "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                          "-e", "inject=rename,renameat,renameat2:delay_enter=20000000"])

    def fleet_pid():
        # strace's children may include one of its own besides the fleet.
        for pid in fleet.children():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "ravlon-fleet":
                        return pid
            except OSError:
                pass
        return None

    found = []
    wait_until("the fleet under strace", lambda: bool(found.append(fleet_pid()) or found[-1]), 30)
    return fleet, found[-1]


def in_rename(fleet, pid, temporary_of):
    """Returns true once the fleet `pid` is held at a rename with its
    temporary file written."""
    if fleet.proc.poll() is not None:
        code, out, err = fleet.finish()
        raise Failure(f"the fleet under strace ended before its rename was seen (exit {code}, "
                      f"after {fleet.elapsed:.1f} s): {out!r} {err!r}")
    try:
        with open(f"/proc/{pid}/status") as f:
            stopped = "(tracing stop)" in f.read()
    except OSError:
        return False
    folder, name = os.path.split(temporary_of)
    return stopped and any(n.startswith(name + ".tmp-") for n in os.listdir(folder))


def scenario_metricsfile(inst):
    """The metrics file's own faults: one over the read limit is named as
    such; a SIGTERM while it is renamed gives 128 + 15; the temporary file of
    a fleet killed while renaming is removed by the next run, that of a
    fleet still writing is not."""
    stub = write_stub(inst, "loaded-stub", LOADED_STUB)
    names = ["mf-1", "mf-2"]
    inst.db.fill(names)
    folder = os.path.join(inst.tree, "textfile")
    os.makedirs(folder)
    metrics = os.path.join(folder, "fleet.prom")

    with open(metrics, "wb") as f:
        f.truncate((64 << 20) + 1)
    code, out, err = Fleet(inst, ["--metrics", metrics, "*STO"] + names, load=stub).finish()
    check("exit code with a metrics file too big", 2, code)
    check("the refusal of a metrics file too big",
          f"ravlon-fleet: cannot write the metrics file {metrics}: larger than 64 MiB\n".encode(),
          err)
    check("size of the metrics file too big", (64 << 20) + 1, os.path.getsize(metrics))
    os.unlink(metrics)

    # A second fleet given the same file runs while the first one's rename
    # is held: the first one's temporary file, locked, stays. Then SIGTERM
    # to the first: its file is written, its code is the signal's.
    fleet, pid = traced_fleet(inst, ["--metrics", metrics, "*STO"] + names, stub)
    wait_until("the rename of the metrics file", lambda: in_rename(fleet, pid, metrics), 60)
    code, out, err = Fleet(inst, ["--metrics", metrics, "*STO"] + names, load=stub).finish()
    check("exit code of the second fleet", (0, b""), (code, err))
    os.kill(pid, signal.SIGTERM)
    code, out, err = fleet.finish()
    check("exit code of a fleet stopped while renaming", 128 + signal.SIGTERM, code)
    check("standard error of a fleet stopped while renaming",
          b"ravlon-fleet: stopped by SIGTERM after the last load had ended\n", err)
    with open(metrics) as f:
        if "ravlon_fleet_terminals{outcome=\"loaded\"} 2" not in f.read():
            raise Failure("the metrics of the fleet stopped while renaming are not whole")
    check("files in the textfile folder", ["fleet.prom"], os.listdir(folder))

    # SIGKILL while the rename is held leaves the temporary file.
    fleet, pid = traced_fleet(inst, ["--metrics", metrics, "*STO"] + names, stub)
    wait_until("the rename of the metrics file", lambda: in_rename(fleet, pid, metrics), 60)
    os.kill(pid, signal.SIGKILL)
    fleet.finish()
    left = [n for n in os.listdir(folder) if n.startswith("fleet.prom.tmp-")]
    check("temporary files a SIGKILL left", 1, len(left))
    # Another fleet's temporary file, locked while that fleet writes it.
    import fcntl
    live = os.path.join(folder, "fleet.prom.tmp-Live01")
    with open(live, "w") as writer:
        fcntl.flock(writer, fcntl.LOCK_EX)
        code, out, err = Fleet(inst, ["--metrics", metrics, "*STO"] + names, load=stub).finish()
        check("exit code of the run after the SIGKILL", (0, b""), (code, err))
        check("files in the textfile folder", ["fleet.prom", "fleet.prom.tmp-Live01"],
              sorted(os.listdir(folder)))


def main():
    parser = arguments(__doc__)
    parser.add_argument("scenario", choices=SCENARIOS)
    args = parse(parser)
    block = SCENARIOS.index(args.scenario) * 2 + (args.db == "postgres")
    net = OWN_NETS.get(args.scenario, 40)
    if net != 40:
        block = int(args.db == "postgres")

    def body():
        with Installation(args, args.scenario, block, net) as inst:
            globals()[f"scenario_{args.scenario}"](inst)

    return run_scenario(f"fleet {args.scenario} on {args.db}", body)


if __name__ == "__main__":
    sys.exit(main())
