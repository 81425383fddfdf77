"""The peers table of scripts/bench: ravlon-fleet against what a user would
pick instead to run the same ravlon-load command once per terminal,
`xargs -P` and GNU parallel (Debian's parallel, with --will-cite).

One PostgreSQL installation; every terminal is a ravlon-terminal address of
its own (127.200.x.y, 250 terminals a simulator process, --address-count)
holding 50 site numbers, each reply after 1 ms. The simulators are pinned to
the last quarter of the CPUs, the tools and their loads to the rest.

- 2,000 terminals at 8, 32, 64 and 128 at once: each tool's wall as a ratio
  to the fleet's and to the ideal (terminals / at once x one load alone),
  and its own CPU a terminal. Targets: the fleet at most 1.02 x xargs at
  every width; its own CPU at most 0.35 ms a terminal.
- Mixed pace: 640 terminals at 64 at once, every tenth of the list (the
  last one among them) answering each line after 16 ms, so that its load
  takes about ten times a quick one's (127.201.0.y). An earlier
  night's report, from a fleet run in list order, gives the fleet its order
  (--longest-first). Targets: the fleet at most 0.90 x xargs on the same
  list, and at most 1.10 x the bound of the longest-first order (the
  longest-first list schedule of the durations its loads took in that run).
- Growth: the fleet alone at 20,000 terminals, 64 at once, with --report
  and --metrics: wall, CPU and peak memory a terminal. Target: peak at most
  20 MiB + 1 KiB a terminal.
- Preview: `ravlon-fleet --preview` of the same 20,000 terminals in mode
  *GEN (a one-statement definition file, two entries a terminal), once on
  one session (--jobs 1) and once at the fleet's default: wall and own CPU
  a terminal; both outputs must be the same, two lines a terminal in list
  order. Target: the default at most 0.35 ms a terminal.

Every run is checked: exit 0, every row of the list closed with no status
by the loading user and no other row touched, no failed row write in the
run log; for the fleet every terminal loaded in its report.
"""

import heapq
import json
import os
import statistics
import subprocess
import threading
import time

import fleet_bench
from fleet_bench import FleetBenchError, psql

TERMINALS = 2000
JOBS = (8, 32, 64, 128)
ENTRIES = 50
DELAY_MS = 1
MIXED_TERMINALS = 640
MIXED_JOBS = 64
SLOW_EVERY = 10
# A slow terminal answers each line after 16 ms: with 53 replies its load
# takes about ten times a quick one's alone (85 to 95 ms here).
SLOW_DELAY_MS = 16
GROWTH_TERMINALS = 20000
GROWTH_JOBS = 64
# The preview's definition file: each terminal's own name and active flag.
PREVIEW_DEFINITION = ("[REGVAL]\r\nSQL001=select TrmNam, TrmDac from KVSYSTEM.KVS1140TRM where "
                      "TrmNam = $parm01\r\n[TYPE]\r\nTYP001=STRING,NUMBER\r\n[NAME]\r\n"
                      "NAM001=Alpha,Beta\r\n")
PER_SIMULATOR = 250
MIB = 1 << 20
TOOLS = ("fleet", "xargs -P", "parallel")


def address(block, i):
    """The i-th terminal of a 127.`block` range, 250 to a third octet."""
    return f"127.{block}.{i // PER_SIMULATOR}.{i % PER_SIMULATOR + 1}"


def ensure_parallel(source_dir):
    """Installs Debian's parallel through the project's package script."""
    script = os.path.join(source_dir, "scripts", "lib", "packages.sh")
    r = subprocess.run(["bash", "-c", 'source "$0" && ensure_packages parallel', script],
                       capture_output=True, timeout=900)
    if r.returncode != 0:
        raise FleetBenchError("cannot install parallel: " +
                              (r.stdout + r.stderr).decode(errors="replace")[-600:])


def start_simulators(bin_dir, block, count, delay_ms):
    """Starts the simulators of `count` terminals from 127.`block`.0.1."""
    env = dict(os.environ, RAVLON_TERMINAL_PASSWORD=fleet_bench.TERMINAL_PASSWORD)
    sims = []
    for first in range(0, count, PER_SIMULATOR):
        n = min(PER_SIMULATOR, count - first)
        sim = subprocess.Popen([os.path.join(bin_dir, "terminal", "ravlon-terminal"),
                                "--address", address(block, first), "--address-count", str(n),
                                "--port", "5010", "--delay-ms", str(delay_ms)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        sims.append(sim)
        for _ in range(n):
            line = sim.stdout.readline().decode(errors="replace")
            if "listening" not in line:
                fleet_bench.stop_simulators(sims)
                raise FleetBenchError(f"ravlon-terminal from {address(block, first)} did not "
                                      f"start: {line!r}")
        sim.stdout.close()
    return sims


def pin(sims, cpus):
    for sim in sims:
        os.sched_setaffinity(sim.pid, cpus)


class Installation:
    """The installation and its terminal table: rows for every terminal of
    every list."""

    def __init__(self, base, bin_dir, source_dir, terminals):
        self.root = os.path.join(base, "fleet-peers")
        self.dbname = "ravlon_fleet_peers"
        self.base = base
        self.work, self.log, self.env = fleet_bench.make_installation(
            self.root, bin_dir, source_dir, self.dbname, terminals, ENTRIES)

    def reset(self):
        psql(self.dbname, "update kvsystem.kvs1140trm set trmdst = null, trmdac = 0, "
                          "trmdbe = null, trmdtd = null")
        if os.path.exists(self.log):
            os.unlink(self.log)

    def check(self, names):
        """Every row of `names` closed by the loading user, no other row
        touched, no row write failed."""
        listed = os.path.join(self.base, "check.txt")
        with open(listed, "w") as f:
            f.write("\n".join(names) + "\n")
        out = psql(self.dbname,
                   "create temporary table listed (name text);\n"
                   f"\\copy listed from '{listed}'\n"
                   "select count(*) filter (where l.name is not null and t.trmdst is null "
                   f"and t.trmdac = 0 and t.trmdbe = '{fleet_bench.USER}' and t.trmdtd is not "
                   "null), count(*) filter (where l.name is null and t.trmdtd is not null) "
                   "from kvsystem.kvs1140trm t left join listed l on l.name = t.trmnam")
        right, others = (int(x) for x in out.strip().split("|"))
        if right != len(names) or others != 0:
            raise FleetBenchError(f"{right} of {len(names)} rows are right, {others} rows "
                                  "outside the list were touched")
        with open(self.log, "rb") as f:
            failed = f.read().count(b"Fehler Schreiben Kvs1140Trm")
        if failed:
            raise FleetBenchError(f"{failed} row writes failed (see the run log)")

    def drop(self):
        try:
            psql("postgres", f"drop database if exists {self.dbname}")
        except FleetBenchError:
            pass


class PeakWatch(threading.Thread):
    """Samples a process's peak memory (VmHWM) while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak = pid, 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.peak = max(self.peak, int(line.split()[1]) * 1024)
            except OSError:
                pass
            self.done.wait(0.02)


class Run:
    def __init__(self, wall, own_cpu, peak_rss, report=None):
        self.wall, self.own_cpu, self.peak_rss, self.report = wall, own_cpu, peak_rss, report


def run_tool(inst, bin_dir, tool, names, jobs, cpus, extra=()):
    """Runs `tool` over `names`, checks every terminal, returns the Run."""
    base = inst.base
    listed = os.path.join(base, "list.txt")
    with open(listed, "w") as f:
        f.write("\n".join(names) + "\n")
    load = os.path.join(bin_dir, "run", "ravlon-load")
    report = os.path.join(base, "peers-report.json")
    if tool == "fleet":
        cmd = [os.path.join(bin_dir, "fleet", "ravlon-fleet"), "--load", load, "--from", listed,
               "--jobs", str(jobs), "--sessions", "0", "--user", fleet_bench.USER, "--report",
               report] + list(extra) + ["*STO"]
    elif tool == "xargs -P":
        cmd = ["xargs", "-a", listed, "-P", str(jobs), "-I", "{}", load, fleet_bench.USER, "{}",
               "*STO"]
    else:
        cmd = ["parallel", "--will-cite", "-j", str(jobs), load, fleet_bench.USER, "{}", "*STO",
               "::::", listed]
    inst.reset()
    ticks = os.sysconf("SC_CLK_TCK")
    out_path = os.path.join(base, "peers.out")
    with open(out_path, "wb") as out:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=inst.work, env=inst.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        watch = PeakWatch(proc.pid)
        watch.start()
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - started
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        watch.done.set()
        watch.join()
        proc.wait()
    with open(out_path, "rb") as f:
        output = f.read()
    if proc.returncode != 0:
        raise FleetBenchError(f"{tool} exit {proc.returncode}: "
                              f"{output[-600:].decode(errors='replace')}")
    # Each load's result line is the terminal's last reply to it.
    if tool != "fleet" and output.count(b"200 ") != len(names):
        raise FleetBenchError(f"{tool}: {output.count(b'200 ')} of {len(names)} loads "
                              "printed a full load's result line")
    durations = None
    if tool == "fleet":
        with open(report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        loaded = sum(x["outcome"] == "loaded" for x in lines)
        if loaded != len(names):
            raise FleetBenchError(f"fleet: {loaded} of {len(names)} loaded")
        durations = {x["terminal"]: x["duration"] for x in lines}
        os.replace(report, os.path.join(base, f"peers-report-{len(names)}-{jobs}.json"))
    inst.check(names)
    own = (int(fields[11]) + int(fields[12])) / ticks
    return Run(wall, own, watch.peak, durations)


def run_preview(inst, bin_dir, names, cpus, jobs=None):
    """Runs `ravlon-fleet --preview` over `names` in mode *GEN; returns the
    Run and its standard output, checked: exit 0, two lines a terminal in
    list order."""
    base = inst.base
    listed = os.path.join(base, "preview-list.txt")
    with open(listed, "w") as f:
        f.write("\n".join(names) + "\n")
    with open(os.path.join(inst.work, "RAVLONISTRY.POSTGRES.INI"), "wb") as f:
        f.write(PREVIEW_DEFINITION.encode("latin-1"))
    cmd = [os.path.join(bin_dir, "fleet", "ravlon-fleet"), "--preview", "--from", listed]
    cmd += ["--jobs", str(jobs)] if jobs else []
    cmd += ["*GEN"]
    ticks = os.sysconf("SC_CLK_TCK")
    out_path = os.path.join(base, "preview.out")
    err_path = os.path.join(base, "preview.err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=inst.work, env=inst.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err,
                                preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        watch = PeakWatch(proc.pid)
        watch.start()
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - started
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        watch.done.set()
        watch.join()
        proc.wait()
    with open(out_path, "rb") as f:
        output = f.read()
    with open(err_path, "rb") as f:
        errors = f.read()
    if proc.returncode != 0:
        raise FleetBenchError(f"preview exit {proc.returncode}: "
                              f"{(output[-300:] + errors[-300:]).decode(errors='replace')}")
    want = "".join(f"{n}\tSTRING\tAlpha\t{n}\t" for n in names[:1])
    lines = output.decode("utf-8").split("\n")
    heads = [line.split("\t", 1)[0] for line in lines[:-1]]
    if heads != [n for n in names for _ in range(2)] or not output.startswith(want.encode()):
        raise FleetBenchError(f"the preview's lines are not two a terminal in list order: "
                              f"{output[:300]!r}")
    own = (int(fields[11]) + int(fields[12])) / ticks
    return Run(wall, own, watch.peak), output


def bench_preview(inst, bin_dir, names, cpus):
    """The preview on one session and at the fleet's default, alternating;
    returns {"serial": [Run], "default": [Run], "load": load average}."""
    out = {"load": os.getloadavg()[0], "serial": [], "default": []}
    serial, parallel = None, None
    for _ in range(2):
        run, serial = run_preview(inst, bin_dir, names, cpus, jobs=1)
        out["serial"].append(run)
        run, parallel = run_preview(inst, bin_dir, names, cpus)
        out["default"].append(run)
        if parallel != serial:
            raise FleetBenchError("the preview at the default differs from the one on one "
                                  "session")
    return out


def one_load(inst, bin_dir, name, cpus):
    inst.reset()
    started = time.monotonic()
    r = subprocess.run([os.path.join(bin_dir, "run", "ravlon-load"), fleet_bench.USER, name,
                        "*STO"], cwd=inst.work, env=inst.env, capture_output=True, timeout=120,
                       preexec_fn=lambda: os.sched_setaffinity(0, cpus))
    wall = time.monotonic() - started
    if r.returncode != 0 or not r.stdout.startswith(b"200"):
        raise FleetBenchError(f"a single load failed: {r.returncode} {r.stdout[:200]!r}")
    return wall


def longest_first_bound(durations, jobs):
    """The end of the longest-first list schedule of `durations` on `jobs`."""
    slots = [0.0] * jobs
    for d in sorted(durations, reverse=True):
        heapq.heappush(slots, heapq.heappop(slots) + d)
    return max(slots)


def mixed_list(fast, slow):
    """Every SLOW_EVERY-th name slow, the list's last among them."""
    names, f, s = [], iter(fast), iter(slow)
    for i in range(MIXED_TERMINALS):
        names.append(next(s) if i % SLOW_EVERY == SLOW_EVERY - 1 else next(f))
    return names


def run(base, bin_dir, source_dir, runs, jobs_list=JOBS, growth=True):
    """Returns the measurements as a dict (see report)."""
    ensure_parallel(source_dir)
    fast = [address(200, i) for i in range(GROWTH_TERMINALS if growth else TERMINALS)]
    slow = [address(201, i) for i in range(MIXED_TERMINALS // SLOW_EVERY)]
    inst = Installation(base, bin_dir, source_dir, fast + slow)
    cpus = sorted(os.sched_getaffinity(0))
    share = max(1, len(cpus) // 4) if len(cpus) >= 4 else 0
    sim_cpus, rest = (cpus[-share:], cpus[:-share]) if share else (cpus, cpus)
    sims = []
    out = {"runs": runs, "cpus": len(cpus), "sim_cpus": len(sim_cpus), "load": [], "alone": [],
           "peers": {}, "mixed": {}, "growth": None}
    try:
        sims = start_simulators(bin_dir, 200, TERMINALS, DELAY_MS)
        sims += start_simulators(bin_dir, 201, len(slow), SLOW_DELAY_MS)
        pin(sims, sim_cpus)
        names = fast[:TERMINALS]
        for _ in range(runs):
            out["load"].append(os.getloadavg()[0])
            out["alone"].append(statistics.median(one_load(inst, bin_dir, names[0], rest)
                                                  for _ in range(3)))
            for jobs in jobs_list:
                for tool in TOOLS:
                    out["peers"].setdefault((jobs, tool), []).append(
                        run_tool(inst, bin_dir, tool, names, jobs, rest))
            mixed = mixed_list(fast, slow)
            earlier = run_tool(inst, bin_dir, "fleet", mixed, MIXED_JOBS, rest)
            night = os.path.join(base, "earlier-night.json")
            os.replace(os.path.join(base, f"peers-report-{MIXED_TERMINALS}-{MIXED_JOBS}.json"),
                       night)
            out["mixed"].setdefault("fleet in list order", []).append(earlier)
            ordered = run_tool(inst, bin_dir, "fleet", mixed, MIXED_JOBS, rest,
                               ("--longest-first", night))
            out["mixed"].setdefault("fleet", []).append(ordered)
            # The bound of the order, from the durations of the loads as
            # they ran in that same run: the machine's state of the run
            # judged, not of the earlier one.
            out["mixed"].setdefault("bound", []).append(
                longest_first_bound(ordered.report.values(), MIXED_JOBS))
            for tool in TOOLS[1:]:
                out["mixed"].setdefault(tool, []).append(
                    run_tool(inst, bin_dir, tool, mixed, MIXED_JOBS, rest))
        if growth:
            sims += start_simulators_from(bin_dir, TERMINALS, GROWTH_TERMINALS, sim_cpus)
            out["growth_load"] = os.getloadavg()[0]
            out["growth"] = run_tool(inst, bin_dir, "fleet", fast, GROWTH_JOBS, rest,
                                     ("--metrics", os.path.join(base, "growth.prom")))
            small = out["peers"].get((GROWTH_JOBS, "fleet"))
            out["growth_small"] = small
            out["preview"] = bench_preview(inst, bin_dir, fast, rest)
        return out
    finally:
        fleet_bench.stop_simulators(sims)
        inst.drop()


def run_preview_only(base, bin_dir, source_dir):
    """The preview figure alone, on an installation of its own."""
    names = [address(200, i) for i in range(GROWTH_TERMINALS)]
    inst = Installation(base, bin_dir, source_dir, names)
    cpus = sorted(os.sched_getaffinity(0))
    share = max(1, len(cpus) // 4) if len(cpus) >= 4 else 0
    rest = cpus[:-share] if share else cpus
    try:
        return {"preview": bench_preview(inst, bin_dir, names, rest)}
    finally:
        inst.drop()


def report_preview(preview):
    """Prints the preview figure; returns True when its target is met."""
    n = GROWTH_TERMINALS
    print(f"\n== Preview: ravlon-fleet --preview '*GEN' of {n} terminals, two entries a "
          f"terminal (medians of {len(preview['default'])} alternating runs; load average "
          f"{preview['load']:.1f} at their start; both outputs the same)")
    for kind, label in (("serial", "one session (--jobs 1)"), ("default", "the default --jobs")):
        rs = preview[kind]
        print(f"   {label:<24} wall {median(rs) / n * 1000:.3f} ms a terminal "
              f"({min(r.wall for r in rs):.1f}-{max(r.wall for r in rs):.1f} s), own CPU "
              f"{median(rs, 'own_cpu') / n * 1000:.3f} ms a terminal, peak memory "
              f"{max(r.peak_rss for r in rs) / MIB:.1f} MiB")
    wall = median(preview["default"]) / n
    ok = wall <= 0.00035
    print("   targets:")
    print(f"     {'preview <= 0.35 ms a terminal':<52} {wall * 1000:>8.3f} ms {verdict(ok)}")
    return ok


def start_simulators_from(bin_dir, first, count, cpus):
    """The simulators of terminals `first` to `count` of 127.200 (whole
    blocks of 250), pinned to `cpus`."""
    env = dict(os.environ, RAVLON_TERMINAL_PASSWORD=fleet_bench.TERMINAL_PASSWORD)
    sims = []
    for start in range(first, count, PER_SIMULATOR):
        n = min(PER_SIMULATOR, count - start)
        sims.append(subprocess.Popen([os.path.join(bin_dir, "terminal", "ravlon-terminal"),
                                      "--address", address(200, start), "--address-count",
                                      str(n), "--port", "5010", "--delay-ms", str(DELAY_MS)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env))
    for sim in sims:
        lines = [sim.stdout.readline() for _ in range(PER_SIMULATOR)]
        if not all(b"listening" in line for line in lines):
            fleet_bench.stop_simulators(sims)
            raise FleetBenchError("a ravlon-terminal of the growth point did not start")
        sim.stdout.close()
    pin(sims, cpus)
    return sims


def verdict(ok):
    return "PASS" if ok else "MISS"


def median(runs, field="wall"):
    return statistics.median(getattr(r, field) for r in runs)


def report(out):
    """Prints the tables and targets; returns True when every target is met."""
    runs = out["runs"]
    alone = statistics.median(out["alone"])
    loads = ", ".join(f"{x:.1f}" for x in out["load"])
    print(f"\n== PostgreSQL: ravlon-fleet against its peers on the same {TERMINALS} terminals "
          f"and command ({ENTRIES} entries a terminal, each reply after {DELAY_MS} ms; "
          f"medians of {runs} interleaved runs; the simulators on {out['sim_cpus']} of the "
          f"{out['cpus']} CPUs; load average {loads} at the rounds' starts)")
    print(f"   one load alone: {alone * 1000:.1f} ms; ideal = terminals / at once x that")
    print(f"   {'at once':>7} {'tool':<9} {'wall s':>8} {'spread s':>11} {'x fleet':>8} "
          f"{'x ideal':>8} {'own CPU/term ms':>15}")
    passed = []
    jobs_list = sorted({j for j, _ in out["peers"]})
    worst_cpu = 0.0
    against = {}
    for jobs in jobs_list:
        fleet = median(out["peers"][(jobs, "fleet")])
        ideal = TERMINALS / jobs * alone
        for tool in TOOLS:
            rs = out["peers"][(jobs, tool)]
            wall = median(rs)
            cpu = median(rs, "own_cpu") / TERMINALS
            if tool == "fleet":
                worst_cpu = max(worst_cpu, cpu)
            if tool == "xargs -P":
                against[jobs] = fleet / wall
            spread = f"{min(r.wall for r in rs):.2f}-{max(r.wall for r in rs):.2f}"
            print(f"   {jobs:>7} {tool:<9} {wall:>8.2f} {spread:>11} {wall / fleet:>8.2f} "
                  f"{wall / ideal:>8.2f} {cpu * 1000:>15.3f}")
    print("   targets:")
    for jobs, ratio in against.items():
        ok = ratio <= 1.02
        print(f"     {f'fleet <= 1.02 x xargs -P at {jobs} at once':<52} {ratio:>8.3f} x  "
              f"{verdict(ok)}")
        passed.append(ok)
    ok = worst_cpu <= 0.00035
    print(f"     {'fleet own CPU <= 0.35 ms a terminal':<52} {worst_cpu * 1000:>8.3f} ms "
          f"{verdict(ok)}")
    passed.append(ok)

    mixed = out["mixed"]
    bound = statistics.median(mixed["bound"])
    fleet = median(mixed["fleet"])
    print(f"\n== Mixed pace: {MIXED_TERMINALS} terminals at {MIXED_JOBS} at once, every "
          f"{SLOW_EVERY}th of the list answering after {SLOW_DELAY_MS} ms, its load about ten "
          f"times as long (the last one among them); the "
          f"fleet ordered by an earlier night's report (--longest-first)")
    print(f"   bound of the longest-first order (the list schedule of the durations its loads "
          f"took): {bound:.2f} s")
    print(f"   {'tool':<20} {'wall s':>8} {'spread s':>11} {'x fleet':>8} {'x bound':>8}")
    for tool in ("fleet", "fleet in list order") + TOOLS[1:]:
        rs = mixed[tool]
        wall = median(rs)
        spread = f"{min(r.wall for r in rs):.2f}-{max(r.wall for r in rs):.2f}"
        print(f"   {tool:<20} {wall:>8.2f} {spread:>11} {wall / fleet:>8.2f} "
              f"{wall / bound:>8.2f}")
    print("   targets:")
    ratio = fleet / median(mixed["xargs -P"])
    ok = ratio <= 0.90
    print(f"     {'fleet <= 0.90 x xargs -P':<52} {ratio:>8.3f} x  {verdict(ok)}")
    passed.append(ok)
    ratio = fleet / bound
    ok = ratio <= 1.10
    print(f"     {'fleet <= 1.10 x the longest-first bound':<52} {ratio:>8.3f} x  {verdict(ok)}")
    passed.append(ok)

    growth = out.get("growth")
    if growth:
        n = GROWTH_TERMINALS
        print(f"\n== Growth: the fleet alone at {n} terminals, {GROWTH_JOBS} at once, with "
              f"--report and --metrics (load average {out['growth_load']:.1f} at its start)")
        small = out.get("growth_small")
        line = (f"   wall {growth.wall:.1f} s ({growth.wall / n * 1000:.2f} ms a terminal"
                f"{'' if not small else f'; at {TERMINALS}: {median(small) / TERMINALS * 1000:.2f}'}"
                f"), own CPU {growth.own_cpu / n * 1000:.3f} ms a terminal, peak memory "
                f"{growth.peak_rss / MIB:.1f} MiB ({growth.peak_rss / n:.0f} bytes a terminal)")
        print(line)
        limit = 20 * MIB + 1024 * n
        ok = growth.peak_rss <= limit
        print("   targets:")
        print(f"     {f'peak <= 20 MiB + 1 KiB a terminal ({limit / MIB:.1f} MiB)':<52} "
              f"{growth.peak_rss / limit:>8.2f} of it {verdict(ok)}")
        passed.append(ok)
    if out.get("preview"):
        passed.append(report_preview(out["preview"]))
    return all(passed)
