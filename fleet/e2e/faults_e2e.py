#!/usr/bin/env python3
"""The fleet's night as it fails in life: the shipped Slurm array recipe, run
as shipped on a real single-node Slurm over several hundred simulated
terminals on PostgreSQL, while PostgreSQL is restarted (-m fast, then
-m immediate), simulators are killed and started again, one terminal
refuses the login until the end, and one task is requeued while its loads
run (Slurm signals it, then runs it again).

The recipe takes a fixed list of substitutions (the tree, the log and
secret folders, the installed program's path); any other absolute path left
in it fails the stage. At the end every terminal is loaded or reported with
the true cause of its own failure, never the fleet's own read; no row is
active; every report line is whole, the requeued task's lines appended to
its first attempt's, with `tries` and `attempt` adding up; the refusing
terminal's task ends with exit 1 and is not requeued; no terminal is
loaded twice. It prints the terminals, the loads run, the false failures,
each attempt's exit code and the fleet's stop time after Slurm's signal.

  faults_e2e.py --bin-dir BUILD --source-dir SRC [--terminals N]

As root, with Slurm installed; it makes its own network, mount and host
name namespaces and its own PostgreSQL cluster (pg_virtualenv, on PGPORT).
"""
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
import slurm_e2e  # noqa: E402
from e2e_setup import Failure, arguments, parse, wait_until, write_secret_files  # noqa: E402

TASKS = 4
# The share (task) whose fleet Slurm requeues mid-load, and the one that
# holds the terminal refusing the login.
REQUEUED_TASK = 1
REFUSING_TASK = 3
KILLED_TERMINALS = 12
# Every reply of a terminal waits this long: a load takes about a second,
# so that the faults meet loads in flight.
REPLY_DELAY_MS = "200"
DEADLINE = 300  # seconds for the whole night, every attempt

# What the recipe names that a test installation holds elsewhere; nothing
# else absolute may be left in it.
TREE, LOGS, SECRETS = "/srv/ravlon", "/var/log/ravlon", "/etc/ravlon"


def fnv1a32(text):
    value = 2166136261
    for byte in text.encode("utf-8"):
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def task_of(name):
    """The task (from 0) whose share --shard auto/4 gives `name`."""
    return fnv1a32(name) % TASKS


def recipe(bin_dir, tree, logs, secrets, programs):
    """Returns the shipped recipe with the fixed substitutions."""
    with open(os.path.join(bin_dir, "doc", "ravlon-fleet-array.sbatch")) as f:
        text = f.read()
    found = re.search(r"^exec (/\S*)/ravlon-fleet ", text, re.M)
    if not found:
        raise Failure("the recipe runs no installed ravlon-fleet")
    program = found.group(1) + "/ravlon-fleet"
    substitutions = [(program, os.path.join(programs, "ravlon-fleet")), (TREE, tree),
                     (LOGS, logs), (SECRETS, secrets)]
    # The lines the shell or sbatch reads: every line but the comments
    # (the #SBATCH lines are read, the #! line names the shell).
    for number, line in enumerate(text.split("\n"), 1):
        if number == 1 or (line.startswith("#") and not line.startswith("#SBATCH")):
            continue
        for path in re.findall(r"(?<![\w.$}%-])/[\w./%{}$-]*", line):
            if not any(path.startswith(source) for source, _ in substitutions):
                raise Failure(f"recipe line {number} names {path}, which the stage does not "
                              f"substitute: {line!r}")
    for source, target in substitutions:
        if source not in text:
            raise Failure(f"the recipe no longer names {source}")
        text = text.replace(source, target)
    return text


def fleet_processes(task):
    """Returns the pids of ravlon-fleet processes of Slurm array task `task`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if not argv or not argv[0].endswith(b"/ravlon-fleet"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if f"SLURM_ARRAY_TASK_ID={task}".encode() in env:
            found.append(int(entry))
    return found


def children(pid):
    """The child processes of each thread of `pid` (a fleet starts its loads
    from a few threads of their own)."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    pids = []
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                pids += f.read().split()
        except OSError:
            pass
    return pids


class Night:
    """The night's array job and what the test saw of its tasks."""

    def __init__(self, cluster, job):
        self.cluster, self.job = cluster, job
        self.seen = {t: [] for t in range(TASKS)}  # (restarts, state, exit code) as they came

    def poll(self):
        """Notes every task's state; brings a requeued task forward (Slurm
        holds it about two minutes). Returns true once every task ended."""
        ended = True
        for t in range(TASKS):
            fields = self.cluster.job(f"{self.job}_{t}")
            state = (int(fields.get("Restarts", "0")), fields.get("JobState"),
                     fields.get("ExitCode"))
            if not self.seen[t] or self.seen[t][-1] != state:
                self.seen[t].append(state)
            if state[1] not in ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL"):
                ended = False
            if state[1] == "PENDING" and state[0] > 0:
                # It may have started in the meantime.
                subprocess.run(["scontrol", "update", f"JobId={self.job}_{t}", "StartTime=now"],
                               env=self.cluster.env, capture_output=True, timeout=30)
        return ended


def run_faults(cluster, inst, folder, args):
    names = [inst.address(i) for i in range(args.terminals)]
    refusing = next(n for n in names if task_of(n) == REFUSING_TASK)
    killed = [n for n in names if task_of(n) != REFUSING_TASK and n != refusing]
    killed = killed[::max(1, len(killed) // KILLED_TERMINALS)][:KILLED_TERMINALS]
    kinds = []
    for n in names:
        options = ["--delay-ms", REPLY_DELAY_MS]
        if n == refusing:
            options += ["--reply", "pass=code:530"]
        kinds.append((options, "refusing" if n == refusing else "good"))
    started = time.monotonic()
    inst.add_terminals(kinds)
    print(f"faults: {len(names)} terminals up in {time.monotonic() - started:.1f} s")

    # The installation as the recipe finds it: the tree with Programs/work,
    # the secret files, the log folder, the programs side by side.
    tree = os.path.join(inst.tree, "root")
    os.symlink("inst", os.path.join(tree, "Programs"))
    logs = os.path.join(folder, "log")
    secrets = write_secret_files(os.path.join(folder, "secrets"))
    programs = os.path.join(folder, "bin")
    for d in (logs, programs):
        os.makedirs(d)
    for program in (inst.fleet_binary, inst.load_binary):
        shutil.copy2(program, programs)
    script = os.path.join(folder, "ravlon-fleet-array.sbatch")
    with open(script, "w") as f:
        f.write(recipe(args.bin_dir, tree, logs, secrets, programs))

    night_name = datetime.date.today().isoformat()
    out = cluster.run("sbatch", "--parsable", f"--job-name=ravlon-fleet-{night_name}", script)
    night = Night(cluster, out.strip().split(";")[0])
    wait_until("loads at their terminals",
               lambda: sum(bool(inst.terminals[n].received()) for n in names) >= 24, 60)
    stop_text = "not measured"

    def restart_database(mode):
        # Stopped and started apart: pg_ctlcluster's restart may find the
        # server of an immediate stop not yet gone.
        began = time.monotonic()
        cluster_of = ["pg_ctlcluster", os.environ["PGVERSION"], "regress"]
        r = subprocess.run(cluster_of + ["stop", "-m", mode], capture_output=True, text=True,
                           timeout=60)
        if r.returncode != 0:
            raise Failure(f"pg_ctlcluster stop -m {mode}: {r.returncode} {r.stdout}{r.stderr}")
        deadline = time.monotonic() + 30
        while True:
            r = subprocess.run(cluster_of + ["start"], capture_output=True, text=True, timeout=60)
            if r.returncode == 0:
                break
            if time.monotonic() > deadline:
                raise Failure(f"pg_ctlcluster start: {r.returncode} {r.stdout}{r.stderr}")
            time.sleep(0.1)
        print(f"faults: PostgreSQL restarted with -m {mode} ({time.monotonic() - began:.1f} s)")

    restart_database("fast")
    for n in killed:
        inst.terminals[n].proc.kill()
    for n in killed:
        inst.terminals[n].proc.wait()
    print(f"faults: {len(killed)} simulators killed")
    time.sleep(1)
    for n in killed:
        inst.terminals[n].start()
    for n in killed:
        inst.terminals[n].wait_listening()
    print(f"faults: {len(killed)} simulators started again")
    restart_database("immediate")

    # The requeue: Slurm signals the task's fleet and every load at once,
    # then runs the task again (its first requeue).
    fleets = fleet_processes(REQUEUED_TASK)
    if len(fleets) == 1:
        loads = len(children(fleets[0]))
        began = time.monotonic()
        cluster.run("scontrol", "requeue", f"{night.job}_{REQUEUED_TASK}")
        wait_until("the requeued fleet's end", lambda: not os.path.exists(f"/proc/{fleets[0]}"),
                   60)
        stop_text = f"{time.monotonic() - began:.1f} s with {loads} loads running"
        print(f"faults: the fleet's stop time after Slurm's signal: {stop_text}")
    else:
        raise Failure(f"task {REQUEUED_TASK} had ended before its requeue: {fleets}")

    deadline = time.monotonic() + DEADLINE
    while not night.poll():
        if time.monotonic() > deadline:
            raise Failure(f"the night did not end within {DEADLINE} s: {night.seen}")
        time.sleep(0.5)
    print(f"faults: the night ended {time.monotonic() - started:.1f} s after the terminals came up")
    return check_night(inst, night, names, refusing, killed, logs, night_name, stop_text)


# The causes a failed try may give, each a fault of the stage: the database
# restarted under the load (its own session lost, refused or not yet
# there), its terminal killed or refusing, the task stopped by Slurm.
TRUE_CAUSES = {
    "database": re.compile(r"status -(3113|3114|3135|12537|12541|12547|12516|1033|1089)\b|"
                           r"\(-(3113|3114|3135|12537|12541|12547|12516|1033|1089)\)"),
    # 10035: a terminal killed before its greeting; the load names the
    # connect's "in progress" as its last socket code.
    "terminal": re.compile(r"row status (10061|10054|10053|10060|10035|99)\b"),
    "refusal": re.compile(r"row status 530\b"),
    "stop": re.compile(r"interrupted|row status 10004\b|ended by SIGTERM"),
}


def try_lines(path):
    """Returns (terminal, loaded, reason) of each try the task's output tells."""
    tries = []
    if not os.path.exists(path):
        return tries
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"(loaded|failed) (\S+) \([^)]*\)(: (.*))?$", line.rstrip("\n"))
            if m:
                tries.append((m.group(2), m.group(1) == "loaded", m.group(4) or ""))
    return tries


def attempt_exit_codes(night, logs, night_name):
    """Returns each task's attempts as (exit code, why): from the task's
    output, appended across requeues (one summary an attempt), the codes
    Slurm showed as the attempts ended, and its last one."""
    found = {}
    for t in range(TASKS):
        path = os.path.join(logs, f"ravlon-fleet-{night_name}-{t}.out")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        summaries = re.split(r"^\d+ terminals?: .*$", text, flags=re.M)[:-1]
        requeued = [code for _, state, code in night.seen[t] if state == "PENDING" and
                    code != "0:0"]
        codes = []
        for number, summary in enumerate(summaries):
            stopped = re.search(r"^stopped by SIG(\w+)", summary, re.M)
            if stopped:
                codes.append((128 + signal.Signals["SIG" + stopped.group(1)].value,
                              f"stopped by SIG{stopped.group(1)}"))
            elif number == len(summaries) - 1:
                codes.append((int(night.seen[t][-1][2].split(":")[0]), night.seen[t][-1][1]))
            else:
                code = requeued.pop(0) if requeued else "?"
                codes.append((int(code.split(":")[0]) if code != "?" else code, "requeued"))
        found[t] = codes
    return found


def check_night(inst, night, names, refusing, killed, logs, night_name, stop_text):
    problems = []
    tries = []
    for t in range(TASKS):
        tries += try_lines(os.path.join(logs, f"ravlon-fleet-{night_name}-{t}.out"))
    loaded_tries = {}
    false_failures = []
    for terminal, loaded, reason in tries:
        if loaded:
            loaded_tries[terminal] = loaded_tries.get(terminal, 0) + 1
            continue
        if "row not read" in reason:
            false_failures.append((terminal, reason))
            continue
        causes = [c for c, pattern in TRUE_CAUSES.items() if pattern.search(reason)]
        if "terminal" in causes and terminal not in killed:
            causes.remove("terminal")
        if "refusal" in causes and terminal != refusing:
            causes.remove("refusal")
        if not causes:
            false_failures.append((terminal, reason))
    twice = {n: c for n, c in loaded_tries.items() if c > 1}
    if twice:
        problems.append(f"terminals loaded more than once: {twice}")

    # The reports: every line whole, the attempts in order, tries adding up.
    last = {}
    for t in range(TASKS):
        path = os.path.join(logs, f"fleet-{night_name}-{t}.json")
        with open(path, "rb") as f:
            data = f.read()
        inst.check_no_secret(data)
        if not data.endswith(b"\r\n"):
            problems.append(f"report {t} does not end with CR LF")
        attempts = []
        for number, line in enumerate(data.split(b"\r\n")[:-1], 1):
            try:
                record = json.loads(line)
            except ValueError:
                problems.append(f"report {t}, line {number} is not whole: {line!r}")
                continue
            name = record["terminal"]
            if task_of(name) != t:
                problems.append(f"report {t} holds {name} of share {task_of(name)}")
            if name in last and record["tries"] < last[name]["tries"]:
                problems.append(f"{name}: tries fell from {last[name]['tries']} to "
                                f"{record['tries']}")
            last[name] = record
            attempts.append(record["attempt"])
        restarts = night.seen[t][-1][0]
        if attempts != sorted(attempts) or (attempts and attempts[-1] != restarts + 1):
            problems.append(f"report {t}: attempts {sorted(set(attempts))} in the order "
                            f"{attempts[:3]}...{attempts[-3:]} after {restarts} requeues")
    if set(last) != set(names):
        problems.append(f"terminals without a report line: {sorted(set(names) - set(last))}")
    counted = {}
    for terminal, _, _ in tries:
        counted[terminal] = counted.get(terminal, 0) + 1
    for name, record in last.items():
        if record["tries"] != counted.get(name, 0):
            problems.append(f"{name}: the report counts {record['tries']} tries, the task's "
                            f"output {counted.get(name, 0)}")
        if name == refusing:
            if record["outcome"] != "failed" or record["row_status"] != 530:
                problems.append(f"the refusing terminal's last line: {record}")
        elif record["outcome"] != "loaded":
            problems.append(f"{name} not loaded: {record['reason']}")
    rows = inst.db.rows()
    active = sorted(n for n in names if rows[n][2] != "0")
    if active:
        problems.append(f"rows left active: {active}")

    # The refusal's task ends with exit 1, never requeued; the others load.
    for t in range(TASKS):
        restarts, state, code = night.seen[t][-1]
        want = ("FAILED", "1:0") if t == REFUSING_TASK else ("COMPLETED", "0:0")
        if (state, code) != want:
            problems.append(f"task {t} ended {state} {code}, not {want}")
        if t == REFUSING_TASK and restarts != 0:
            problems.append(f"the refusing terminal's task was requeued {restarts} times")
        if t == REQUEUED_TASK and restarts < 1:
            problems.append("the requeued task was not requeued")

    loads = len(tries)
    attempts = attempt_exit_codes(night, logs, night_name)
    print(f"faults: {len(names)} terminals, {loads} loads run "
          f"({loads - len(names)} beyond one a terminal), {len(false_failures)} false failures")
    for t in range(TASKS):
        print(f"faults: task {t}: attempts ended with " +
              ", ".join(f"{code} ({why})" for code, why in attempts[t]))
    print(f"faults: the fleet's stop time after Slurm's signal: {stop_text}")
    for terminal, reason in false_failures[:10]:
        print(f"faults: false failure of {terminal}: {reason}")
    if false_failures:
        problems.append(f"{len(false_failures)} false failures")
    if problems:
        raise Failure("\n  ".join(problems[:30]))


def inside(args):
    """Runs in the private namespaces, under pg_virtualenv."""
    subprocess.run(["ip", "addr", "add", f"{slurm_e2e.NODE_ADDRESS}/8", "dev", "lo"], check=True)
    subprocess.run(["hostname", slurm_e2e.HOST], check=True)
    top = tempfile.mkdtemp(prefix="ravlon-faults-")
    hosts = os.path.join(top, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n{slurm_e2e.NODE_ADDRESS} {slurm_e2e.HOST}\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    # The cluster as the recipe asks for it: KillWait is the grace rule's.
    slurm_e2e.SLURM_CONF = slurm_e2e.SLURM_CONF.replace("KillWait=30", "KillWait=35")
    cluster = slurm_e2e.Cluster(os.path.join(top, "slurm"))
    status = 0
    inst = None
    started = time.monotonic()
    try:
        cluster.start()
        inst = e2e_setup.Installation(args, "faults", 0)
        inst.address = lambda i: f"127.50.{10 + i // 250}.{i % 250 + 1}"
        folder = os.path.join(top, "night")
        os.makedirs(folder)
        run_faults(cluster, inst, folder, args)
        print(f"faults: passed in {time.monotonic() - started:.1f} s")
    except Failure as e:
        print(f"faults: FAILED: {e}")
        status = 1
    finally:
        cluster.stop()
        if inst is not None:
            inst.close()
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)
        else:
            print(f"faults: files left in {top}")
    return status


def main():
    parser = arguments(__doc__, db=False)
    parser.add_argument("--terminals", type=int, default=300)
    args = parse(parser, db="postgres")
    if os.environ.get("RAVLON_FAULTS_INSIDE") == "1":
        return inside(args)
    if os.geteuid() != 0 or shutil.which("slurmctld") is None:
        print("faults: FAILED: needs root and Slurm's slurmctld, slurmd and clients "
              "(scripts/test installs them)")
        return 1
    env = dict(os.environ, RAVLON_FAULTS_INSIDE="1", RAVLON_REQUIRE_POSTGRES="1")
    return subprocess.run(
        ["unshare", "-n", "-m", "-u", "bash", "-c",
         'ip link set lo up && exec pg_virtualenv -t "$@"', "-", sys.executable,
         os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
