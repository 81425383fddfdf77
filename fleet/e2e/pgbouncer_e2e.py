#!/usr/bin/env python3
"""ravlon-fleet through PgBouncer: more loads at once than the server has
sessions, pooled in session mode, and every terminal loaded.

Run under pg_virtualenv with a small max_connections, as scripts/test does:

  pg_virtualenv -t -o max_connections=20 pgbouncer_e2e.py --bin-dir B --source-dir S

The script starts its own PgBouncer on a free loopback port in front of that
server (session pooling, at most 12 server sessions), points the
installation's NET8 at it and runs a fleet of 60 terminals at --jobs 40 with
--sessions 0 (the fleet asks the server nothing: behind a pooler the
server's count says nothing about what the clients may open).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
from e2e_setup import (Failure, arguments, check, check_loaded_rows, most_at_once,  # noqa: E402
                       parse, read_report)

# The terminals' loopback addresses: 127.40.50.x, a block no other fleet
# scenario takes.
BLOCK = 50
TERMINALS = 60
JOBS = 40
POOL = 12

CONFIG = """\
[databases]
* = host={server_host} port={server_port}

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = {port}
unix_socket_dir =
auth_type = scram-sha-256
auth_file = {dir}/userlist.txt
pool_mode = session
default_pool_size = {pool}
max_client_conn = 500
logfile = {dir}/pgbouncer.log
pidfile = {dir}/pgbouncer.pid
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_bouncer(folder, user, password):
    port = free_port()
    with open(os.path.join(folder, "userlist.txt"), "w") as f:
        f.write(f'"{user}" "{password}"\n')
    os.chmod(os.path.join(folder, "userlist.txt"), 0o600)
    config = os.path.join(folder, "pgbouncer.ini")
    with open(config, "w") as f:
        f.write(CONFIG.format(server_host=os.environ["PGHOST"],
                              server_port=os.environ.get("PGPORT", "5432"), port=port,
                              dir=folder, pool=POOL))
    # PgBouncer refuses to run as root unless told which user to be.
    cmd = ["pgbouncer", "-q", config]
    if os.geteuid() == 0:
        cmd[1:1] = ["-u", "postgres"]
        shutil.chown(folder, "postgres")
        for name in os.listdir(folder):
            shutil.chown(os.path.join(folder, name), "postgres")
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return proc, port
        if proc.poll() is not None:
            raise Failure(f"pgbouncer did not start: {proc.stderr.read()!r}")
        time.sleep(0.05)
    proc.kill()
    raise Failure("pgbouncer did not listen within 10 s")


def check_lock_bound(inst, name):
    """The load's lock bounds, set in its session after connecting, hold in
    a pooled session: a row locked by another session fails the load at its
    bounds (-54: 30 s for the row writes, 30 s more for the end mark)
    instead of keeping it waiting."""
    holder = subprocess.Popen(["psql", "-X", "-q", "-At", "-d", inst.db.dbname], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    holder.stdin.write("begin;\nselect 'locked' from kvsystem.kvs1140trm "
                       f"where trmnam = '{name}' for update;\n")
    holder.stdin.flush()
    if "locked" not in holder.stdout.readline():
        holder.kill()
        raise Failure("the row lock could not be taken")
    try:
        started = time.monotonic()
        code, out, _ = e2e_setup.Fleet(inst, ["--retry", "0", "*STO", name]).finish(timeout=120)
        took = time.monotonic() - started
    finally:
        holder.stdin.write("rollback;\n")
        holder.stdin.close()
        holder.wait(timeout=30)
    if code == 0 or not 25 <= took <= 80:
        raise Failure(f"a load on a locked row ended with {code} after {took:.1f} s, not at "
                      f"its lock bounds: {out.decode()[-400:]!r}")
    if "-54" not in out.decode():
        raise Failure(f"no lock time-out (-54) in: {out.decode()[-400:]!r}")
    print(f"pgbouncer: a load on a locked row failed at its lock bounds after {took:.1f} s")


def main():
    parser = arguments(__doc__, db=False)
    parser.add_argument("--terminals", type=int, default=TERMINALS,
                        help=f"terminals of the fleet (default {TERMINALS})")
    parser.add_argument("--jobs", type=int, default=JOBS,
                        help=f"loads at once (default {JOBS})")
    args = parse(parser, db="postgres")
    if shutil.which("pgbouncer") is None or not os.environ.get("PGHOST"):
        print("pgbouncer: FAILED: needs pgbouncer and a server (run under pg_virtualenv)")
        return 1
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="ravlon-pgbouncer-")
    inst = None
    bouncer = None
    try:
        inst = e2e_setup.Installation(args, "pgbouncer", BLOCK)
        max_connections = int(inst.db.psql("postgres", "show max_connections").strip())
        if max_connections >= args.jobs:
            raise Failure(f"the server takes {max_connections} sessions: run it with "
                          f"max_connections below {args.jobs} "
                          "(pg_virtualenv -o max_connections=20)")
        bouncer, port = start_bouncer(folder, inst.db.login, inst.db.password)
        inst.set_settings((("NET8", f"127.0.0.1:{port}/{inst.db.dbname}"),))
        names = inst.add_terminals([(["--delay-ms", "20"], "good")] * args.terminals)
        report = os.path.join(inst.tree, "report.json")
        code, out, err = e2e_setup.Fleet(inst, ["--jobs", str(args.jobs), "--sessions", "0",
                                                "--report", report, "*STO"] + names).finish()
        check("exit code through the pooler", (0, b""), (code, err))
        check_loaded_rows(inst, names)
        peak = most_at_once(read_report(inst, report))
        if peak <= max_connections:
            raise Failure(f"at most {peak} loads ran at once: no more than the server's "
                          f"{max_connections} sessions")
        print(f"pgbouncer: {args.terminals} terminals loaded through {POOL} pooled sessions "
              f"(server max_connections {max_connections}, {peak} loads at once) in "
              f"{time.monotonic() - started:.1f} s")
        check_lock_bound(inst, names[0])
        return 0
    except Failure as e:
        print(f"pgbouncer: FAILED: {e}")
        return 1
    finally:
        if inst is not None:
            inst.close()
        if bouncer is not None:
            bouncer.send_signal(signal.SIGTERM)
            try:
                bouncer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                bouncer.kill()
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
