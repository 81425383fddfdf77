#!/usr/bin/env python3
"""Runs ravlon-fleet while the PostgreSQL server under it restarts.

The test owns its server: a cluster made with initdb in a temporary folder,
reached through a Unix socket there only. While a fleet loads simulated
terminals (ravlon-terminal on 127.49.0.x) from it, the server is restarted
twice, with `pg_ctl restart -m fast` and `-m immediate`: every session ends,
the fleet's own among them. The fleet must open its session again and judge
every load by the load itself: every terminal loaded, exit 0, no row left
unread or active, and the reopening said on standard error.

  restart_e2e.py --bin-dir BUILD --source-dir SRC
"""

import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
from e2e_setup import (Failure, Fleet, arguments, check, check_loaded_rows, parse,  # noqa: E402
                       read_report, wait_until)

PORT = "5499"  # of the socket's name only: the server listens on no TCP port
PASSWORD = "Restart-Pw-49"  # trust login: any password will do, none is refused


class Server:
    """A PostgreSQL cluster of the test's own, run as the user `postgres`
    when the test runs as root (initdb refuses root)."""

    def __init__(self, folder):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
        if not found:
            raise e2e_setup.Skipped("no PostgreSQL server programs (pg_ctl)")
        self.bin = os.path.dirname(found[-1])
        self.folder = folder
        self.data = os.path.join(folder, "data")
        # The socket's folder is the test's own, whose short name keeps NET8
        # within its 41 characters.
        self.socket = folder
        self.log = os.path.join(folder, "server.log")
        self.prefix = []
        if os.geteuid() == 0:
            try:
                owner = pwd.getpwnam("postgres")
            except KeyError:
                raise e2e_setup.Skipped("no user postgres to run the server as root")
            os.chown(folder, owner.pw_uid, owner.pw_gid)
            self.prefix = ["runuser", "-u", "postgres", "--"]
        self.run("initdb", "-D", self.data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                 "--no-sync")
        self.pg_ctl("start")

    def run(self, program, *args):
        r = subprocess.run(self.prefix + [os.path.join(self.bin, program)] + list(args),
                           capture_output=True, timeout=120, cwd=self.folder)
        if r.returncode != 0:
            raise Failure(f"{program} {' '.join(args)} failed: {r.stdout!r} {r.stderr!r}")
        return r

    def pg_ctl(self, action, *more):
        options = f"-k {self.socket} -c listen_addresses= -p {PORT} -c fsync=off"
        return self.run("pg_ctl", action, "-D", self.data, "-w", "-t", "60", "-l", self.log,
                        "-o", options, *more)

    def environment(self):
        return {"PGHOST": self.socket, "PGPORT": PORT, "PGUSER": "postgres",
                "PGPASSWORD": PASSWORD}

    def stop(self):
        try:
            self.run("pg_ctl", "stop", "-D", self.data, "-m", "immediate", "-w")
        except Failure:
            pass


class Installation(e2e_setup.Installation):
    def address(self, i):
        """The loopback address of terminal i: 127.49.0.<i + 1>."""
        return f"127.49.0.{i + 1}"


def main():
    args = parse(arguments(__doc__, db=False), db="postgres")
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="rv", dir="/tmp")
    server = inst = None
    try:
        server = Server(folder)
        os.environ.update(server.environment())
        inst = Installation(args, "rs", 0)
        scenario_restart(inst, server)
        scenario_stopped(inst, server)
    except e2e_setup.Skipped as e:
        print(f"SKIPPED: {e}")
        return e2e_setup.SKIP_RETURN_CODE
    except Failure as e:
        print(f"FAILED: {e}")
        if server is not None and os.path.exists(server.log):
            with open(server.log, errors="replace") as f:
                print("server log, its end:\n" + f.read()[-2000:])
        return 1
    finally:
        if inst is not None:
            inst.close()
        if server is not None:
            server.stop()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"fleet restart on postgres: passed in {time.monotonic() - started:.1f} s")
    return 0


def reached(inst, names):
    """Returns how many of the terminals `names` a load has reached."""
    return sum(1 for n in names if inst.terminals[n].logins() > 0)


def scenario_restart(inst, server):
    """40 terminals, four loads at once, each load about half a second: the
    server restarts with -m fast once loads have reached 4 terminals and
    with -m immediate once they have reached 12, each time while loads and
    the fleet's reads run."""
    names = inst.add_terminals([(["--delay-ms", "100"], "good")] * 40)
    report = os.path.join(inst.tree, "report.json")
    fleet = Fleet(inst, ["--jobs", "4", "--retry", "3", "--retry-pause", "1", "--report", report,
                         "*STO"] + names)
    for count, mode in ((4, "fast"), (12, "immediate")):
        wait_until(f"loads at {count} terminals",
                   lambda: reached(inst, names) >= count or fleet.proc.poll() is not None, 120)
        if fleet.proc.poll() is not None:
            code, out, err = fleet.finish()
            raise Failure(f"the fleet ended (exit {code}) before the restart with -m {mode}: "
                          f"{out[-1500:]!r} {err[-600:]!r}")
        server.pg_ctl("restart", "-m", mode)
    code, out, err = fleet.finish()
    text = err.decode(errors="replace")
    check("exit code through two restarts", 0, code)
    if "the fleet's database session is lost" not in text or "open again after" not in text:
        raise Failure(f"the fleet did not say it lost and reopened its session: {text!r}")
    records = read_report(inst, report)
    check("terminals in the report", sorted(names), sorted(records))
    for name, r in records.items():
        check(f"outcome of {name}", "loaded", r["outcome"])
        if "row not read" in r["reason"] or "row_confirmed" in r:
            raise Failure(f"{name}: the fleet's own read in the report: {r!r}")
    check_loaded_rows(inst, names)


def loaded_in(report):
    """Returns how many terminals the report written so far shows loaded."""
    try:
        with open(report, "rb") as f:
            return f.read().count(b'"outcome":"loaded"')
    except OSError:
        return 0


def scenario_stopped(inst, server):
    """The server stops and stays down: the fleet tries to open its session
    for its bound of 60 s, then reports the terminals not yet started as
    such, with the cause in words, and exits 75 (every failure may pass)."""
    names = inst.add_terminals([(["--delay-ms", "100"], "good")] * 20)
    report = os.path.join(inst.tree, "report-stopped.json")
    fleet = Fleet(inst, ["--jobs", "2", "--report", report, "*STO"] + names)
    # Once two loads are in the report, loaded (on a loaded machine a fixed
    # pause may end before the first load does).
    wait_until("two loaded terminals in the report", lambda: loaded_in(report) >= 2, 120)
    server.pg_ctl("stop", "-m", "fast")
    stopped = time.monotonic()
    try:
        code, out, err = fleet.finish(timeout=150)
        # A fleet started while the server is down is turned away before its
        # first load: that may pass, so 75, not the 2 of a usage error.
        first = Fleet(inst, ["*STO"] + names[:1]).finish(timeout=60)
        check("a fleet started while the server is down",
              (75, b"ravlon-fleet: cannot open the installation's database (settings file "
                   b"../../Files/Morvane.Ini): status -12541 (no database server listening); "
                   b"this may pass, try again later\n"), (first[0], first[2]))
    finally:
        server.pg_ctl("start")
    waited = time.monotonic() - stopped
    text = out.decode(errors="replace")
    check("exit code of a session lost for good", 75, code)
    if not 55 <= waited <= 100:
        raise Failure(f"the fleet ended {waited:.1f} s after the server stopped, not after its "
                      "bound of 60 s")
    cause = "status -12541 (no database server listening)"
    if f"could not be opened again ({cause})" not in err.decode(errors="replace"):
        raise Failure(f"the fleet did not say it gave up its session: {err!r}")
    records = read_report(inst, report)
    check("terminals in the report", sorted(names), sorted(records))
    outcomes = [r["outcome"] for r in records.values()]
    if outcomes.count("loaded") < 2 or outcomes.count("not started") < 10:
        raise Failure(f"outcomes: {outcomes!r}")
    for name, r in records.items():
        if r["outcome"] == "not started":
            check(f"reason of {name}",
                  f"not started: the fleet's database session is lost, {cause}", r["reason"])
        if "row_confirmed" in r:
            # A load that ended while the server was down: its own failure
            # is the cause, its row is said unread.
            check(f"outcome of {name} whose row was not read", "failed", r["outcome"])
    if f"the fleet's database session is lost, {cause}: " not in text:
        raise Failure(f"the summary does not say why terminals were not started: {text[-800:]!r}")


if __name__ == "__main__":
    sys.exit(main())
