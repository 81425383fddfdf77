"""The fleet figure of scripts/bench: ravlon-fleet loads 500 simulated
terminals of one PostgreSQL installation with --jobs 32.

Every terminal has its own ravlon-terminal on its own loopback address
(127.89.x.y); the installation has one database, one settings file and one
run log, as in the field. The figure is the fleet's wall time against the
ideal of 500 / 32 times one load alone (the median of single loads of one of
the same terminals). Every run is checked: the fleet exits 0, the report
says every terminal loaded, every row is closed with no status and the
loading user, and the shared run log holds no failed row write (a lock or
deadlock would show there as "Fehler Schreiben Kvs1140Trm").
"""

import json
import os
import statistics
import subprocess
import time

TERMINALS = 500
JOBS = 32
SETTINGS_KEY = "FLEETBK"
TERMINAL_PASSWORD = "fl33t-b3nch-9q"
USER = "fleet-bench"
RUN_TIMEOUT = 600


class FleetBenchError(Exception):
    pass


def psql(dbname, sql):
    r = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-F", "|", "-d",
                        dbname], input=sql.encode("latin-1"), capture_output=True, timeout=300)
    if r.returncode != 0:
        raise FleetBenchError("psql failed: " + r.stderr.decode(errors="replace"))
    return r.stdout.decode("latin-1")


def address(i):
    return f"127.89.{i // 250}.{i % 250 + 1}"


def make_installation(root, bin_dir, source_dir, dbname, terminals, sites):
    """Lays out one PostgreSQL installation under `root`: its tree, the
    database `dbname` (made anew) with `sites` site numbers and a row for
    each of `terminals`, and its settings file. Returns the working folder,
    the run log's path and the environment of its loads."""
    work = os.path.join(root, "inst", "work")
    log = os.path.join(root, "Morvane_php", "log", "RavlonLog.txt")
    for d in (work, os.path.dirname(log), os.path.join(root, "Files")):
        os.makedirs(d, exist_ok=True)
    psql("postgres", f"drop database if exists {dbname}")
    psql("postgres", f"create database {dbname}")
    with open(os.path.join(source_dir, "db", "schema", "postgres.sql")) as f:
        schema = f.read()
    rows = ",".join(f"('{t}', 0)" for t in terminals)
    psql(dbname, schema +
         f"\ninsert into kvsystem.kvs113sto (stonum, stosta) "
         f"select n, 1 from generate_series(1, {sites}) n where {sites} > 0;\n"
         f"insert into kvsystem.kvs1140trm (trmnam, trmdac) values {rows};\nanalyze;\n")
    env = dict(os.environ, RAVLON_SETTINGS_KEY=SETTINGS_KEY,
               RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD)
    net8 = f"{os.environ['PGHOST']}:{os.environ.get('PGPORT', '5432')}/{dbname}"
    for key, value in (("LOGIN", os.environ.get("PGUSER", "ravlon")),
                       ("PASS", os.environ.get("PGPASSWORD", "secret")),
                       ("DB_SYSTEM", "POSTGRES"), ("NET8", net8)):
        r = subprocess.run([os.path.join(bin_dir, "settings", "ravlon-settings"), "set",
                            os.path.join(root, "Files", "Morvane.Ini"), key],
                           input=value.encode("latin-1"), capture_output=True, env=env,
                           timeout=30)
        if r.returncode != 0:
            raise FleetBenchError(f"ravlon-settings set {key} failed: {r.stdout!r}")
    return work, log, env


class FleetInstallation:
    def __init__(self, base, bin_dir, source_dir, sites):
        self.bin_dir = bin_dir
        self.root = os.path.join(base, "fleet")
        self.dbname = "ravlon_fleet_bench"
        self.terminals = [address(i) for i in range(TERMINALS)]
        self.work, self.log, self.env = make_installation(
            self.root, bin_dir, source_dir, self.dbname, self.terminals, sites)

    def reset(self):
        """Every row back to never loaded, and an empty log."""
        psql(self.dbname, "update kvsystem.kvs1140trm set trmdst = null, trmdac = 0, "
                          "trmdbe = null, trmdtd = null")
        if os.path.exists(self.log):
            os.unlink(self.log)

    def check_rows(self):
        out = psql(self.dbname, "select count(*) from kvsystem.kvs1140trm where trmdst is null "
                                f"and trmdac = 0 and trmdbe = '{USER}' and trmdtd is not null")
        if int(out.strip()) != TERMINALS:
            raise FleetBenchError(f"only {out.strip()} of {TERMINALS} rows are right")
        with open(self.log, "rb") as f:
            log = f.read()
        failed = log.count(b"Fehler Schreiben Kvs1140Trm")
        if failed:
            raise FleetBenchError(f"{failed} row writes failed (see the run log)")

    def drop(self):
        try:
            psql("postgres", f"drop database if exists {self.dbname}")
        except FleetBenchError:
            pass


def start_simulators(bin_dir, addresses):
    return start_simulators_with(bin_dir, addresses, [])


def start_simulators_with(bin_dir, addresses, options):
    """Starts one ravlon-terminal with `options` on each address."""
    env = dict(os.environ, RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD)
    sims = [subprocess.Popen([os.path.join(bin_dir, "terminal", "ravlon-terminal"), "--address", a,
                              "--port", "5010"] + options, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env) for a in addresses]
    for a, sim in zip(addresses, sims):
        line = sim.stdout.readline().decode(errors="replace")
        if "listening" not in line:
            raise FleetBenchError(f"ravlon-terminal on {a} did not start: {line!r}")
        # One descriptor less per simulator, so that 500 of them fit the
        # usual limit of 1,024 (the simulator ignores SIGPIPE).
        sim.stdout.close()
    return sims


def stop_simulators(sims):
    for sim in sims:
        if sim.poll() is None:
            sim.terminate()
    for sim in sims:
        try:
            sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()


def build(source_dir):
    subprocess.run(["cmake", "--build", "--preset", "release", "-j", str(os.cpu_count() or 2),
                    "--target", "ravlon-fleet"], cwd=source_dir, check=True,
                   stdout=subprocess.DEVNULL)


def simulators_cpu(sims):
    """Returns the CPU seconds the running simulators used so far."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for sim in sims:
        with open(f"/proc/{sim.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / ticks


class Sample:
    """One timed run: wall seconds, CPU seconds of the process itself and of
    its loads (for a single load: the load's CPU, none of its own), and of
    the simulators."""

    def __init__(self, wall, own_cpu, loads_cpu, sim_cpu):
        self.wall, self.own_cpu, self.loads_cpu = wall, own_cpu, loads_cpu
        self.sim_cpu = sim_cpu


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def timed(sims, cmd, cwd, env, base):
    """Runs `cmd` to its end. Its own CPU and its children's are read from
    /proc while it is a zombie, before it is reaped."""
    ticks = os.sysconf("SC_CLK_TCK")
    sim_cpu = simulators_cpu(sims)
    out_path, err_path = os.path.join(base, "run.out"), os.path.join(base, "run.err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - started
        with open(f"/proc/{proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        proc.wait()
    own = (int(fields[11]) + int(fields[12])) / ticks
    children = (int(fields[13]) + int(fields[14])) / ticks
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    sample = Sample(wall, own, children, simulators_cpu(sims) - sim_cpu)
    return Result(proc.returncode, stdout, stderr), sample


def run(base, bin_dir, source_dir, sites, repetitions):
    """Returns (samples of a single load, samples of the fleet)."""
    inst = FleetInstallation(base, bin_dir, source_dir, sites)
    sims = []
    try:
        sims = start_simulators(bin_dir, inst.terminals)
        load = os.path.join(bin_dir, "run", "ravlon-load")
        fleet = os.path.join(bin_dir, "fleet", "ravlon-fleet")
        alone, together = [], []
        for rep in range(repetitions + 1):  # one warm-up round, unmeasured
            inst.reset()
            r, sample = timed(sims, [load, USER, inst.terminals[0], "*STO"], inst.work, inst.env,
                              base)
            if r.returncode != 0 or not r.stdout.startswith(b"200"):
                raise FleetBenchError(f"a single load failed: {r.returncode} {r.stdout[:200]!r}")
            if rep > 0:
                alone.append(sample)
            inst.reset()
            report = os.path.join(base, "fleet-report.json")
            r, sample = timed(sims, [fleet, "--load", load, "--all", "--jobs", str(JOBS), "--user",
                                     USER, "--report", report, "*STO"], inst.work, inst.env,
                              base)
            if r.returncode != 0:
                raise FleetBenchError(f"ravlon-fleet exit {r.returncode}: "
                                      f"{(r.stdout[-600:] + r.stderr).decode(errors='replace')}")
            with open(report, encoding="utf-8") as f:
                outcomes = [json.loads(line)["outcome"] for line in f]
            if outcomes.count("loaded") != TERMINALS:
                raise FleetBenchError(f"{outcomes.count('loaded')} of {TERMINALS} loaded")
            inst.check_rows()
            if rep > 0:
                together.append(sample)
        return alone, together
    finally:
        stop_simulators(sims)
        inst.drop()


def report(alone, together, sites):
    """Prints the figure."""
    def median(samples, field):
        return statistics.median(getattr(x, field) for x in samples)

    a, b = median(alone, "wall"), median(together, "wall")
    ideal = TERMINALS / JOBS * a
    cpus = len(os.sched_getaffinity(0))
    load_cpu = median(alone, "own_cpu")
    one_cpu = load_cpu + median(alone, "sim_cpu")
    loads_cpu = median(together, "loads_cpu")
    busy = (median(together, "own_cpu") + loads_cpu + median(together, "sim_cpu")) / b
    print(f"\n== PostgreSQL: ravlon-fleet, {TERMINALS} terminals with --jobs {JOBS}, "
          f"{sites} site numbers each (medians of {len(together)} runs, {cpus} CPUs)")
    print(f"   one load alone: {a * 1000:.1f} ms wall, {one_cpu * 1000:.1f} ms CPU with its "
          f"terminal; ideal {TERMINALS} / {JOBS} x one load: {ideal:.2f} s")
    print(f"   the fleet: {b:.2f} s ({min(x.wall for x in together):.2f} to "
          f"{max(x.wall for x in together):.2f} s), {b / ideal:.2f} x the ideal, "
          f"{TERMINALS / b:.0f} terminals a second")
    print(f"   CPU bound: {TERMINALS} x {one_cpu * 1000:.1f} ms over {min(cpus, JOBS)} CPUs = "
          f"{TERMINALS * one_cpu / min(cpus, JOBS):.2f} s; {busy:.1f} CPUs busy on average "
          f"(fleet, loads and terminals; the server not counted)")
    print(f"   CPU of a load in the fleet: {loads_cpu / TERMINALS * 1000:.1f} ms "
          f"(alone: {load_cpu * 1000:.1f} ms); the fleet itself: "
          f"{median(together, 'own_cpu'):.2f} s "
          f"({median(together, 'own_cpu') / TERMINALS * 1000:.2f} ms a terminal)")
    print(f"   every run: all {TERMINALS} loaded, every row closed without a status, "
          f"no row write failed")
