"""The fleet table of scripts/bench: ravlon-fleet at a real terminal's pace.

Every terminal is a ravlon-terminal on a loopback address of its own
(127.90.x.y) that answers each line after 5 ms, and holds 50 entries (50
site numbers); one PostgreSQL installation, one settings file, one run log.
For 100, 500 and 2,000 terminals at --jobs 8, 32 and 64, three runs each,
the table gives the fleet's wall time against the ideal (terminals / jobs x
one load's time, measured alone in the same run) with its spread, the
fleet's own CPU and peak memory per terminal, and the peak number of the
server's client sessions. The targets:

- wall <= 1.30 x ideal at 2,000 terminals with --jobs 64;
- the fleet's own CPU <= 1 ms a terminal, its memory <= 20 MiB + 1 KiB a
  terminal;
- wall per terminal at --jobs 8 flat within 15 % from 100 to 2,000.

The simulators are pinned to the last quarter of the CPUs, where they
help: their answers then do not take the CPUs of the loads and the fleet,
which run on the rest (a pinned fleet would pin its loads with it). Every
run is checked: exit 0, every terminal loaded in the report, every
row closed.
"""

import json
import os
import statistics
import subprocess
import threading
import time

import fleet_bench
from fleet_bench import FleetBenchError, psql

SIZES = (100, 500, 2000)
JOBS = (8, 32, 64)
ENTRIES = 50
DELAY_MS = 5
MIB = 1 << 20


def address(i):
    return f"127.90.{i // 250}.{i % 250 + 1}"


class Installation:
    """One PostgreSQL installation whose terminal table holds `terminals`."""

    def __init__(self, base, bin_dir, source_dir, terminals):
        self.root = os.path.join(base, "fleet-scale")
        self.dbname = "ravlon_fleet_scale"
        self.terminals = [address(i) for i in range(terminals)]
        self.work, self.log, self.env = fleet_bench.make_installation(
            self.root, bin_dir, source_dir, self.dbname, self.terminals, ENTRIES)

    def use(self, terminals):
        """Keeps the first `terminals` rows, every one back to never loaded."""
        psql(self.dbname, f"delete from kvsystem.kvs1140trm where trmnam not in "
                          f"({','.join(repr(t) for t in self.terminals[:terminals])});"
                          "update kvsystem.kvs1140trm set trmdst = null, trmdac = 0, "
                          "trmdbe = null, trmdtd = null")
        if os.path.exists(self.log):
            os.unlink(self.log)

    def refill(self):
        rows = ",".join(f"('{t}', 0)" for t in self.terminals)
        psql(self.dbname, f"delete from kvsystem.kvs1140trm; insert into kvsystem.kvs1140trm "
                          f"(trmnam, trmdac) values {rows}")

    def check_rows(self, terminals):
        out = psql(self.dbname, "select count(*) from kvsystem.kvs1140trm where trmdst is null "
                                f"and trmdac = 0 and trmdbe = '{fleet_bench.USER}'")
        if int(out.strip()) != terminals:
            raise FleetBenchError(f"only {out.strip()} of {terminals} rows are right")

    def drop(self):
        try:
            psql("postgres", f"drop database if exists {self.dbname}")
        except FleetBenchError:
            pass


class Watch(threading.Thread):
    """Samples the fleet's peak memory (VmHWM) and the server's client
    sessions while a fleet runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_rss, self.peak_sessions = pid, 0, 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak_rss = max(self.peak_rss, int(line.split()[1]) * 1024)
            except OSError:
                pass
            try:
                out = psql("postgres", "select count(*) from pg_stat_activity "
                                       "where backend_type = 'client backend'")
                # Less the sampling session itself.
                self.peak_sessions = max(self.peak_sessions, int(out.strip()) - 1)
            except (FleetBenchError, ValueError):
                pass
            self.done.wait(0.05)


class Run:
    def __init__(self, wall, own_cpu, peak_rss, peak_sessions):
        self.wall, self.own_cpu = wall, own_cpu
        self.peak_rss, self.peak_sessions = peak_rss, peak_sessions


def run_fleet(inst, bin_dir, base, terminals, jobs, cpus):
    ticks = os.sysconf("SC_CLK_TCK")
    report = os.path.join(base, "scale-report.json")
    cmd = [os.path.join(bin_dir, "fleet", "ravlon-fleet"),
           "--load", os.path.join(bin_dir, "run", "ravlon-load"), "--all", "--jobs", str(jobs),
           "--sessions", "0", "--user", fleet_bench.USER, "--report", report, "*STO"]
    out_path = os.path.join(base, "scale.out")
    with open(out_path, "wb") as out:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=inst.work, env=inst.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        watch = Watch(proc.pid)
        watch.start()
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - started
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        watch.done.set()
        watch.join()
        proc.wait()
    if proc.returncode != 0:
        with open(out_path, "rb") as f:
            raise FleetBenchError(f"ravlon-fleet exit {proc.returncode}: "
                                  f"{f.read()[-600:].decode(errors='replace')}")
    with open(report, encoding="utf-8") as f:
        loaded = sum(json.loads(line)["outcome"] == "loaded" for line in f)
    if loaded != terminals:
        raise FleetBenchError(f"{loaded} of {terminals} loaded")
    inst.check_rows(terminals)
    own = (int(fields[11]) + int(fields[12])) / ticks
    return Run(wall, own, watch.peak_rss, watch.peak_sessions)


def one_load(inst, bin_dir, cpus):
    started = time.monotonic()
    r = subprocess.run([os.path.join(bin_dir, "run", "ravlon-load"), fleet_bench.USER,
                        inst.terminals[0], "*STO"], cwd=inst.work, env=inst.env,
                       capture_output=True, timeout=120,
                       preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    wall = time.monotonic() - started
    if r.returncode != 0 or not r.stdout.startswith(b"200"):
        raise FleetBenchError(f"a single load failed: {r.returncode} {r.stdout[:200]!r}")
    return wall


def pin_simulators(sims):
    """Pins the simulators to the last quarter of this process's CPUs and
    returns the rest, for the fleet and its loads."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return cpus
    share = len(cpus) // 4
    for sim in sims:
        os.sched_setaffinity(sim.pid, cpus[-share:])
    return cpus[:-share]


def run(base, bin_dir, source_dir, runs, sizes=SIZES, jobs_list=JOBS):
    """Returns {(terminals, jobs): ([Run], [one load's wall])}."""
    most = max(sizes)
    inst = Installation(base, bin_dir, source_dir, most)
    sims = []
    results = {}
    try:
        sims = fleet_bench.start_simulators_with(bin_dir, inst.terminals,
                                                 ["--delay-ms", str(DELAY_MS)])
        rest = pin_simulators(sims)
        for terminals in sizes:
            for jobs in jobs_list:
                fleets, alone = [], []
                for _ in range(runs):
                    inst.use(1)
                    alone.append(one_load(inst, bin_dir, rest))
                    inst.refill()
                    inst.use(terminals)
                    fleets.append(run_fleet(inst, bin_dir, base, terminals, jobs, rest))
                    inst.refill()
                results[(terminals, jobs)] = (fleets, alone)
        return results
    finally:
        fleet_bench.stop_simulators(sims)
        inst.drop()


def verdict(ok):
    return "PASS" if ok else "MISS"


def report(results, runs):
    """Prints the table and the targets; returns True when every target is met."""
    print(f"\n== PostgreSQL: ravlon-fleet at a terminal's pace ({ENTRIES} entries a terminal, "
          f"each answered after {DELAY_MS} ms; {runs} runs each, the simulators pinned to "
          f"a quarter of the {len(os.sched_getaffinity(0))} CPUs)")
    print(f"   {'terminals':>9} {'jobs':>4} {'one load s':>10} {'ideal s':>8} {'wall s':>8} "
          f"{'spread s':>13} {'x ideal':>7} {'wall/term ms':>12} {'CPU/term ms':>11} "
          f"{'RSS MiB':>8} {'sessions':>8}")
    table = {}
    for (terminals, jobs), (fleets, alone) in sorted(results.items()):
        one = statistics.median(alone)
        ideal = terminals / jobs * one
        wall = statistics.median(r.wall for r in fleets)
        cpu = statistics.median(r.own_cpu for r in fleets) / terminals
        rss = max(r.peak_rss for r in fleets)
        sessions = max(r.peak_sessions for r in fleets)
        table[(terminals, jobs)] = (wall, ideal, cpu, rss)
        spread = f"{min(r.wall for r in fleets):.2f}-{max(r.wall for r in fleets):.2f}"
        print(f"   {terminals:>9} {jobs:>4} {one:>10.3f} {ideal:>8.2f} {wall:>8.2f} {spread:>13} "
              f"{wall / ideal:>7.2f} {wall / terminals * 1000:>12.2f} {cpu * 1000:>11.3f} "
              f"{rss / MIB:>8.1f} {sessions:>8}")
    passed = []
    print("   targets:")
    biggest = max(t for t, _ in table)
    most_jobs = max(j for _, j in table)
    wall, ideal, _, _ = table[(biggest, most_jobs)]
    ok = wall <= 1.30 * ideal
    print(f"     {f'wall <= 1.30 x ideal at {biggest} terminals, --jobs {most_jobs}':<58} "
          f"{wall / ideal:>8.2f} x  {verdict(ok)}")
    passed.append(ok)
    worst_cpu = max(cpu for _, _, cpu, _ in table.values())
    ok = worst_cpu <= 0.001
    print(f"     {'fleet CPU <= 1 ms a terminal':<58} {worst_cpu * 1000:>8.3f} ms {verdict(ok)}")
    passed.append(ok)
    over = max(rss / (20 * MIB + 1024 * t) for (t, _), (_, _, _, rss) in table.items())
    ok = over <= 1.0
    print(f"     {'fleet memory <= 20 MiB + 1 KiB a terminal':<58} {over:>8.2f} of it "
          f"{verdict(ok)}")
    passed.append(ok)
    fewest_jobs = min(j for _, j in table)
    per_terminal = [table[(t, fewest_jobs)][0] / t for t in sorted({t for t, _ in table})]
    flat = max(per_terminal) / min(per_terminal) - 1
    ok = flat <= 0.15
    print(f"     {f'wall a terminal at --jobs {fewest_jobs} flat within 15 %':<58} "
          f"{flat * 100:>8.1f} %  {verdict(ok)}")
    passed.append(ok)
    return all(passed)
