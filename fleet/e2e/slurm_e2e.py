#!/usr/bin/env python3
"""ravlon-fleet under a real single-node Slurm: job arrays whose tasks take
their shares with --shard auto, a task cancelled mid-load, a task requeued
on exit 75.

The cluster runs inside private namespaces (network, mount, host name) that
this script makes for itself, as root: only loopback addresses, a host name
of its own in a hosts file bind-mounted over /etc/hosts, no munge
(auth/none, cred/none) and no cgroups (proctrack/linuxproc, task/none).
slurmctld and slurmd are stopped by their PID files at the end. A Slurm that
cannot start is a failure, never a skip: scripts/test installs it.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
from e2e_setup import (Failure, arguments, check, check_loaded_rows, parse,  # noqa: E402
                       read_report, wait_until, write_secret_files)

HOST = "ravlonnode"
# The node's address: beside 127.0.0.1, so that the resolver counts an IPv4
# address as configured (Slurm asks it for addresses with AI_ADDRCONFIG).
NODE_ADDRESS = "127.0.1.1"
# The terminals' loopback addresses: 127.40.40.x, a block fleet_e2e.py
# leaves free (the namespace is private in any case).
BLOCK = 40
CASES = ["array", "requeue", "cancel"]

SLURM_CONF = """\
ClusterName=ravlon
SlurmctldHost={host}({address})
AuthType=auth/none
CredType=cred/none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SlurmUser=root
SlurmdUser=root
StateSaveLocation={dir}/state
SlurmdSpoolDir={dir}/spool
SlurmctldPidFile={dir}/slurmctld.pid
SlurmdPidFile={dir}/slurmd.pid
SlurmctldLogFile={dir}/slurmctld.log
SlurmdLogFile={dir}/slurmd.log
SchedulerType=sched/builtin
SelectType=select/linear
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
RequeueExit=75
KillWait=30
MinJobAge=600
NodeName={host} NodeAddr={address} CPUs=8 State=UNKNOWN
PartitionName=main Nodes={host} Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:8
"""

JOB = """#!/bin/bash
# One share of the installation's terminals, its report named by the task.
export RAVLON_SETTINGS_KEY_FILE={secrets}/settings-key
export RAVLON_TERMINAL_PASSWORD_FILE={secrets}/terminal-password
cd {work}
exec {fleet} --load {load} --user {user} --jobs 2 {options} \\
  --report {reports}/report-$SLURM_ARRAY_TASK_ID.json '*STO' {terminals}
"""


class Cluster:
    def __init__(self, folder):
        self.dir = folder
        for d in ("state", "spool"):
            os.makedirs(os.path.join(folder, d))
        self.conf = os.path.join(folder, "slurm.conf")
        with open(self.conf, "w") as f:
            f.write(SLURM_CONF.format(host=HOST, address=NODE_ADDRESS, dir=folder))
        self.env = dict(os.environ, SLURM_CONF=self.conf)

    def run(self, *cmd, timeout=30):
        r = subprocess.run(list(cmd), env=self.env, capture_output=True, text=True,
                           timeout=timeout)
        if r.returncode != 0:
            raise Failure(f"{' '.join(cmd)}: {r.returncode} {r.stdout!r} {r.stderr!r}")
        return r.stdout

    def start(self):
        started = time.monotonic()
        for daemon in ("slurmctld", "slurmd"):
            r = subprocess.run([daemon, "-f", self.conf], env=self.env, capture_output=True,
                               text=True, timeout=30)
            if r.returncode != 0:
                raise Failure(f"{daemon} did not start: {r.stderr!r}{self.logs()}")

        def idle():
            r = subprocess.run(["sinfo", "-h", "-o", "%t"], env=self.env, capture_output=True,
                               text=True, timeout=30)
            return r.returncode == 0 and r.stdout.strip() == "idle"
        try:
            wait_until("the Slurm node idle", idle, 30)
        except Failure as e:
            raise Failure(f"{e}{self.logs()}")
        print(f"slurm: cluster up in {time.monotonic() - started:.1f} s")

    def logs(self):
        text = ""
        for name in ("slurmctld.log", "slurmd.log"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                with open(path) as f:
                    text += f"\n{name}:\n" + "".join(f.readlines()[-15:])
        return text

    def stop(self):
        for name in ("slurmd.pid", "slurmctld.pid"):
            path = os.path.join(self.dir, name)
            try:
                with open(path) as f:
                    pid = int(f.read().strip())
                os.kill(pid, signal.SIGTERM)
            except (OSError, ValueError):
                continue
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                os.kill(pid, signal.SIGKILL)

    def job(self, job_id):
        """Returns the fields of `scontrol show job` of one task, as a dict."""
        out = self.run("scontrol", "-o", "show", "job", job_id)
        fields = {}
        for word in out.split():
            key, _, value = word.partition("=")
            fields[key] = value
        return fields

    def submit(self, script, array, extra=()):
        out = self.run("sbatch", "--parsable", f"--array={array}", "-o",
                       os.path.join(self.dir, "task-%A_%a.out"), *extra, script)
        return out.strip().split(";")[0]

    def wait_done(self, task, seconds):
        def done():
            state = self.job(task).get("JobState")
            return state in ("COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL")
        wait_until(f"the end of task {task}", done, seconds)
        return self.job(task)


def job_script(inst, folder, options, terminals=""):
    reports = os.path.join(folder, "reports")
    os.makedirs(reports, exist_ok=True)
    secrets = write_secret_files(os.path.join(folder, "secrets"))
    path = os.path.join(folder, "job.sh")
    with open(path, "w") as f:
        f.write(JOB.format(work=inst.work, fleet=inst.fleet_binary, load=inst.load_binary,
                           user=e2e_setup.USER, options=options, reports=reports,
                           secrets=secrets, terminals=terminals))
    os.chmod(path, 0o755)
    return path, reports


def case_array(cluster, inst, folder):
    """A 4-task array with --shard auto over 40 simulated terminals (or
    --terminals N): the shares are the engine's, and together they load
    every row once."""
    if inst.args.terminals > 250:
        # Beyond one block of addresses: the namespace's own, in any case.
        inst.address = lambda i: f"127.41.{i // 250}.{i % 250 + 1}"
    names = inst.add_terminals([(["--delay-ms", "20"], "good")] * inst.args.terminals)
    script, reports = job_script(inst, folder, "--all --shard auto")
    job = cluster.submit(script, "0-3")
    for task in range(4):
        fields = cluster.wait_done(f"{job}_{task}", 240 + inst.args.terminals // 10)
        check(f"state of task {task}", ("COMPLETED", "0:0"),
              (fields.get("JobState"), fields.get("ExitCode")))
    check_loaded_rows(inst, names)
    seen = []
    for task in range(4):
        seen += list(read_report(inst, os.path.join(reports, f"report-{task}.json")))
    check("terminals over the four reports", sorted(names), sorted(seen))


def case_requeue(cluster, inst, folder):
    """A task whose terminal is down at its first try (--retry 0) exits 75;
    Slurm requeues it (RequeueExit=75), and brought forward it loads its
    whole share once the terminal is up."""
    down = inst.add_terminals([(None, "down")])[0]
    terminal = inst.terminals[down]
    script, reports = job_script(inst, folder, "--retry 0", down)
    job = cluster.submit(script, "0")
    task = f"{job}_0"
    wait_until("the requeue on exit 75",
               lambda: int(cluster.job(task).get("Restarts", "0")) >= 1, 120)
    first = read_report(inst, os.path.join(reports, "report-0.json"))
    check("the first try", "failed", first[down]["outcome"])
    terminal.running = True
    terminal.start()
    terminal.wait_listening()
    # A requeued task is held about two minutes: bring it forward.
    cluster.run("scontrol", "update", f"JobId={task}", "StartTime=now")
    fields = cluster.wait_done(task, 120)
    check("state of the requeued task", ("COMPLETED", "0:0"),
          (fields.get("JobState"), fields.get("ExitCode")))
    check_loaded_rows(inst, [down])


def case_cancel(cluster, inst, folder):
    """scancel of one task mid-load (Slurm signals the fleet and every load
    at once) leaves no row active; the cancelled share loads when that
    index is resubmitted alone."""
    names = inst.add_terminals([(["--delay-ms", "150"], "slow")] * 24)
    script, _ = job_script(inst, folder, "--all --shard auto/4")
    job = cluster.submit(script, "0-3")
    victim = f"{job}_1"
    wait_until("task 1 running", lambda: cluster.job(victim).get("JobState") == "RUNNING", 60)
    wait_until("loads at their terminals",
               lambda: sum(bool(inst.terminals[n].received()) for n in names) >= 6, 60)
    cluster.run("scancel", victim)
    for task in range(4):
        cluster.wait_done(f"{job}_{task}", 240)
    rows = inst.db.rows()
    for n in names:
        check(f"activity of {n} after the cancel", "0", rows[n][2])
    # The cancelled share, resubmitted alone, keeps its index and its share.
    again = cluster.submit(script, "1")
    fields = cluster.wait_done(f"{again}_1", 240)
    check("state of the resubmitted task", ("COMPLETED", "0:0"),
          (fields.get("JobState"), fields.get("ExitCode")))
    check_loaded_rows(inst, names)


def inside(args):
    """Runs in the private namespaces: brings the cluster up, runs the cases."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "add", f"{NODE_ADDRESS}/8", "dev", "lo"], check=True)
    subprocess.run(["hostname", HOST], check=True)
    top = tempfile.mkdtemp(prefix="ravlon-slurm-")
    hosts = os.path.join(top, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n{NODE_ADDRESS} {HOST}\n")
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    cluster = Cluster(os.path.join(top, "slurm"))
    status = 0
    try:
        cluster.start()
        for case in args.cases:
            started = time.monotonic()
            folder = os.path.join(top, case)
            os.makedirs(folder)
            inst = e2e_setup.Installation(args, f"slurm_{case}", BLOCK + CASES.index(case))
            try:
                globals()[f"case_{case}"](cluster, inst, folder)
                print(f"slurm {case}: passed in {time.monotonic() - started:.1f} s")
            except Failure as e:
                print(f"slurm {case}: FAILED: {e}")
                status = 1
            finally:
                inst.close()
    except Failure as e:
        print(f"slurm: FAILED: {e}")
        status = 1
    finally:
        cluster.stop()
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)
    return status


def main():
    parser = arguments(__doc__, db=False)
    parser.add_argument("cases", nargs="*", default=CASES)
    parser.add_argument("--terminals", type=int, default=40,
                        help="terminals of the array case (default 40)")
    args = parse(parser, db="sqlite")
    for case in args.cases:
        if case not in CASES:
            parser.error(f"unknown case {case} (cases: {', '.join(CASES)})")
    if os.environ.get("RAVLON_SLURM_INSIDE") == "1":
        return inside(args)
    if os.geteuid() != 0 or shutil.which("slurmctld") is None:
        print("slurm: FAILED: needs root and Slurm's slurmctld, slurmd and clients "
              "(scripts/test installs them)")
        return 1
    env = dict(os.environ, RAVLON_SLURM_INSIDE="1")
    return subprocess.run(["unshare", "-n", "-m", "-u", sys.executable, __file__] + sys.argv[1:],
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
