"""The set-up that the end-to-end scripts of ravlon-fleet share.

An installation tree (settings file written with ravlon-settings, the
database with the terminal and site tables, the log folder), its simulated
terminals (one ravlon-terminal each on a loopback address of its own), runs
of the built ravlon-fleet in it, the common command line of the scripts and
how a scenario's end becomes the exit code CTest reads (77: skipped).
"""

import argparse
import json
import os
import pty
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "lib"))
import ravlon_tree  # noqa: E402

SETTINGS_KEY = "FLEETKY"
TERMINAL_PASSWORD = "f1e3t-pw-5k8q2z"
SQLITE_PASS = "Fleet-Db-Pw-77"
USER = "fleet-e2e"
FLEET_TIMEOUT = 240  # seconds for one fleet run
SITES = [(4711, 1), (12, 1), (99, 4)]
REGISTRY = b"STRING StoNr1 12\r\nSTRING StoNr2 4711\r\n"

ISO_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d")

SKIP_RETURN_CODE = 77  # a scenario that cannot run here; CMakeLists.txt beside it names it too


class Skipped(Exception):
    """The scenario cannot run here (no PostgreSQL server)."""


class Failure(Exception):
    pass


def check(what, expected, actual):
    if expected != actual:
        raise Failure(f"{what} differs\n  expected: {expected!r}\n  actual:   {actual!r}")


def wait_until(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


class Database:
    """The installation's database: a SQLite file or a PostgreSQL database."""

    def __init__(self, kind, source_dir, work, name):
        self.kind = kind
        schema = os.path.join(source_dir, "db", "schema", f"{kind}.sql")
        with open(schema) as f:
            schema_sql = f.read()
        if kind == "sqlite":
            self.path = os.path.join(work, "ravlon.db")
            self.net8, self.db_system = "ravlon.db", "SQLITE"
            self.login, self.password = "ravlon", SQLITE_PASS
            self.execute(schema_sql)
        else:
            if not os.environ.get("PGHOST"):
                if os.environ.get("RAVLON_REQUIRE_POSTGRES") == "1":
                    raise Failure("no PostgreSQL server, which RAVLON_REQUIRE_POSTGRES=1 requires: "
                                  "run under pg_virtualenv")
                raise Skipped("no PostgreSQL server: run under pg_virtualenv")
            self.dbname = f"fleet_{name}"
            self.psql("postgres", f"drop database if exists {self.dbname}")
            self.psql("postgres", f"create database {self.dbname}")
            self.psql(self.dbname, schema_sql)
            port = os.environ.get("PGPORT", "5432")
            self.net8 = f"{os.environ['PGHOST']}:{port}/{self.dbname}"
            self.db_system = "POSTGRES"
            self.login = os.environ.get("PGUSER", "ravlon")
            self.password = os.environ.get("PGPASSWORD", "")

    def psql(self, dbname, sql):
        return ravlon_tree.psql(dbname, sql, error=Failure)

    def execute(self, sql):
        ravlon_tree.run_sql(self.path if self.kind == "sqlite" else None,
                            getattr(self, "dbname", None), sql, error=Failure)

    def fill(self, terminals):
        rows = ",".join(f"('{t}', 0)" for t in terminals)
        sites = ",".join(f"({n}, {s})" for n, s in SITES)
        self.execute((f"insert into KVS1140TRM (TrmNam, TrmDac) values {rows};\n" if rows else "")
                     + f"insert into KVS113STO (StoNum, StoSta) values {sites};\n")

    def rows(self):
        """Returns {terminal: (TrmDbe, TrmDst, TrmDac)} as texts, NULL as None."""
        if self.kind == "sqlite":
            con = sqlite3.connect(self.path)
            data = con.execute("select TrmNam, TrmDbe, TrmDst, TrmDac from KVS1140TRM").fetchall()
            con.close()
            return {n: (b, None if s is None else str(s), None if a is None else str(a))
                    for n, b, s, a in data}
        out = self.psql(self.dbname, "select trmnam, coalesce(trmdbe, '\\N'), "
                        "coalesce(trmdst::text, '\\N'), coalesce(trmdac::text, '\\N') "
                        "from kvsystem.kvs1140trm")
        result = {}
        for line in out.splitlines():
            n, b, s, a = line.split("|")
            result[n] = tuple(None if v == "\\N" else v for v in (b, s, a))
        return result

    def drop(self):
        if self.kind == "postgres":
            try:
                self.psql("postgres", f"drop database if exists {self.dbname}")
            except Failure:
                pass


class Terminal:
    """One simulated terminal: a ravlon-terminal on the terminal's address
    with the given options, or none at all (connections refused)."""

    def __init__(self, binary, folder, address, options):
        self.address, self.options, self.proc = address, options, None
        self.binary = binary
        self.registry = os.path.join(folder, f"{address}.registry")
        self.capture = os.path.join(folder, f"{address}.capture")

    def start(self):
        cmd = [self.binary, "--address", self.address, "--port", "5010", "--registry",
               self.registry, "--capture", self.capture] + self.options
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD))

    def wait_listening(self):
        line = self.proc.stdout.readline().decode(errors="replace")
        if "listening" not in line:
            self.proc.kill()
            raise Failure(f"ravlon-terminal on {self.address} did not start: {line!r}")

    def received(self):
        if not os.path.exists(self.capture):
            return b""
        with open(self.capture, "rb") as f:
            return f.read()

    def logins(self):
        return self.received().count(b"USER Supervisor\r\n")

    def held(self, expected=None):
        """The registry file; with `expected`, waits up to 5 s for it, since
        the simulator writes the file just after a connection has ended,
        which may be a moment after the load has exited."""
        deadline = time.monotonic() + 5
        while True:
            content = b""
            if os.path.exists(self.registry):
                with open(self.registry, "rb") as f:
                    content = f.read()
            if expected is None or content == expected or time.monotonic() > deadline:
                return content
            time.sleep(0.02)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Fleet:
    """A run of ravlon-fleet in the installation's working directory, in a
    process group of its own (as a shell's job is), so that a Ctrl-C can be
    sent to the group."""

    def __init__(self, inst, args, stderr_tty=False, load=None, env=None, budget=False,
                 prefix=()):
        self.inst = inst
        cmd = [inst.fleet_binary, "--load", load or inst.load_binary, "--user", USER] + args
        # The server the tests share has sessions of other tests open: only
        # a scenario of the budget asks it how many are left.
        if not budget and "--sessions" not in args:
            cmd[1:1] = ["--sessions", "0"]
        cmd = list(prefix) + cmd
        self.master = None
        stderr = subprocess.PIPE
        if stderr_tty:
            self.master, slave = pty.openpty()
            stderr = slave
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, cwd=inst.work, env=env or inst.env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=stderr, start_new_session=True)
        if stderr_tty:
            os.close(slave)
        self.out, self.err = b"", b""
        self.lines_read = []

    def read_line(self, timeout):
        """Returns the next line of standard output, or None at its end."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.out:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("timed out waiting for a line of ravlon-fleet")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    return None
                self.out += data
        line, _, self.out = self.out.partition(b"\n")
        self.lines_read.append(line)
        return line

    def children(self):
        """Returns the pids of the fleet's child processes: those of each of
        its threads (its loads start from a few threads of their own)."""
        pids = []
        try:
            tasks = os.listdir(f"/proc/{self.proc.pid}/task")
        except OSError:
            return []
        for task in sorted(tasks, key=int):
            try:
                with open(f"/proc/{self.proc.pid}/task/{task}/children") as f:
                    pids += [int(p) for p in f.read().split()]
            except OSError:
                pass
        return pids

    def finish(self, timeout=FLEET_TIMEOUT):
        """Waits for the fleet's end; returns (exit code, stdout, stderr)."""
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.communicate()
            raise Failure(f"ravlon-fleet ran longer than {timeout} s")
        self.elapsed = time.monotonic() - self.started
        stderr = err or b""
        if self.master is not None:
            while True:
                try:
                    ready, _, _ = select.select([self.master], [], [], 0.2)
                    if not ready:
                        break
                    data = os.read(self.master, 65536)
                except OSError:
                    break
                if not data:
                    break
                stderr += data
            os.close(self.master)
        self.inst.check_no_secret(self.out + out + stderr)
        return self.proc.returncode, self.out + out, stderr


class Installation:
    """The installation tree with its database and its simulated terminals."""

    def __init__(self, args, scenario, block, net=40):
        self.args = args
        self.net = net
        self.tree = tempfile.mkdtemp(prefix=f"ravlon-fleet-{scenario}-{args.db}-")
        root = os.path.join(self.tree, "root")
        self.work = os.path.join(root, "inst", "work")
        self.log_dir = os.path.join(root, "Morvane_php", "log")
        self.sim_dir = os.path.join(self.tree, "terminals")
        for d in (self.work, self.log_dir, os.path.join(root, "Files"), self.sim_dir):
            os.makedirs(d)
        self.fleet_binary = os.path.join(args.bin_dir, "fleet", "ravlon-fleet")
        self.load_binary = os.path.join(args.bin_dir, "run", "ravlon-load")
        self.sim_binary = os.path.join(args.bin_dir, "terminal", "ravlon-terminal")
        self.block = block
        self.terminals = {}
        self.db = Database(args.db, args.source_dir, self.work, f"{scenario}_{args.db}")
        self.env = dict(os.environ, RAVLON_SETTINGS_KEY=SETTINGS_KEY,
                        RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD)
        self.env.pop("RAVLON_SETTINGS_KEY_FILE", None)
        self.env.pop("RAVLON_TERMINAL_PASSWORD_FILE", None)
        self.set_settings((("LOGIN", self.db.login), ("PASS", self.db.password),
                           ("DB_SYSTEM", self.db.db_system), ("NET8", self.db.net8)))

    def set_login(self, login, password):
        """Writes LOGIN and PASS of the settings file anew."""
        self.set_settings((("LOGIN", login), ("PASS", password)))

    def set_settings(self, pairs):
        """Writes each (key, value) of `pairs` to the settings file."""
        settings = os.path.join(self.tree, "root", "Files", "Morvane.Ini")
        for key, value in pairs:
            r = subprocess.run([os.path.join(self.args.bin_dir, "settings", "ravlon-settings"),
                                "set", settings, key], input=value.encode("latin-1"),
                               capture_output=True, env=self.env, timeout=30)
            if r.returncode != 0:
                raise Failure(f"ravlon-settings set {key} failed: {r.stdout!r} {r.stderr!r}")

    def address(self, i):
        """The loopback address of terminal i: 127.<net>.<block>.<i + 1>."""
        return f"127.{self.net}.{self.block}.{i + 1}"

    def add_terminals(self, kinds, with_rows=True):
        """`kinds`: a list of (simulator options or None for no simulator,
        label). Returns the addresses in order."""
        addresses = []
        for options, label in kinds:
            a = self.address(len(self.terminals))
            t = Terminal(self.sim_binary, self.sim_dir, a, options or [])
            t.label, t.running = label, options is not None
            self.terminals[a] = t
            addresses.append(a)
        if with_rows:
            self.db.fill([a for a in addresses if self.terminals[a].label != "no row"])
        started = [self.terminals[a] for a in addresses if self.terminals[a].running]
        for t in started:
            t.start()
        for t in started:
            t.wait_listening()
        return addresses

    def check_no_secret(self, shown):
        for secret in (SETTINGS_KEY, TERMINAL_PASSWORD, self.db.password):
            if secret and len(secret) >= 4 and secret.encode("latin-1") in shown:
                raise Failure("a secret of the installation is shown")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for t in self.terminals.values():
            t.stop()
        self.db.drop()
        if not self.args.keep:
            shutil.rmtree(self.tree, ignore_errors=True)
        else:
            print(f"tree left in {self.tree}")


def read_report(inst, path):
    """Returns the report's records by terminal; checks its form."""
    with open(path, "rb") as f:
        data = f.read()
    inst.check_no_secret(data)
    if data and not data.endswith(b"\r\n"):
        raise Failure(f"the report does not end with CR LF: {data[-40:]!r}")
    records = {}
    for line in data.split(b"\r\n")[:-1]:
        record = json.loads(line.decode("utf-8"))
        keys = list(record)
        # A row the fleet could not read after the load adds these two.
        if "row_confirmed" in record:
            check("members of a row not read", (["row_confirmed", "row_read_status"], False),
                  (keys[11:13], record["row_confirmed"]))
            del keys[11:13]
        check("report keys", ["terminal", "outcome", "tries", "attempt", "start", "duration", "exit",
                              "signal", "result", "row_status", "row_active", "found_active",
                              "reason", "output"],
              keys)
        if record["terminal"] in records:
            raise Failure(f"{record['terminal']} is twice in the report")
        if record["tries"] > 0:
            if not ISO_TIME.fullmatch(record["start"]):
                raise Failure(f"start time not in ISO 8601 with offset: {record['start']!r}")
            # A load left running has no duration yet.
            if record["outcome"] == "left running":
                check("duration of a load left running", None, record["duration"])
            elif not isinstance(record["duration"], float) or record["duration"] < 0:
                raise Failure(f"bad duration: {record['duration']!r}")
        records[record["terminal"]] = record
    return records


def most_at_once(records):
    """Returns the most loads whose runs overlapped, from the report."""
    from datetime import datetime
    events = []
    for r in records.values():
        if r["tries"] == 1 and r["start"]:
            begin = datetime.fromisoformat(r["start"]).timestamp()
            # Start and duration are rounded to milliseconds: an end within
            # 10 ms of the next start counts as before it.
            events += [(begin, 1), (begin + r["duration"] - 0.010, -1)]
    most = now = 0
    for _, step in sorted(events, key=lambda e: (e[0], e[1])):
        now += step
        most = max(most, now)
    return most


def check_loaded_rows(inst, names):
    rows = inst.db.rows()
    for name in names:
        check(f"row of {name}", (USER, None, "0"), rows.get(name))
        check(f"entries held by {name}", REGISTRY, inst.terminals[name].held(REGISTRY))


def metric_samples(text):
    """Returns {(name, labels text): value} of a text exposition."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.fullmatch(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (\S+)', line)
        if not m:
            raise Failure(f"a line of no sample: {line!r}")
        samples[(m.group(1), m.group(2) or "")] = m.group(3)
    return samples


def crc16(data):
    """The CRC-16 of the UPDSYSDB frame: reflected polynomial 0xA001, from 0."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def entry_line(terminal, name, value, type_="STRING"):
    """The preview line of an entry: its step text's length counted here, and
    the mark of a step longer than 99 characters."""
    payload = f"{type_} {name} {value}".encode("latin-1")
    step = len(b"200UPDSYSDB %x %d " % (crc16(payload), len(payload))) + len(payload)
    mark = "\trefused: too long" if step > 99 else ""
    return f"{terminal}\t{type_}\t{name}\t{value}\t{step}{mark}\n"


def preview(inst, definition, names, mode="*GEN", options=()):
    """Runs a preview with `definition` as the definition file; returns
    (exit code, standard output, standard error)."""
    with open(os.path.join(inst.work, f"RAVLONISTRY.{inst.db.db_system}.INI"), "wb") as f:
        f.write(definition.encode("latin-1"))
    cmd = [inst.fleet_binary, "--preview"] + list(options) + [mode] + names
    r = subprocess.run(cmd, cwd=inst.work, env=inst.env, capture_output=True, timeout=60)
    inst.check_no_secret(r.stdout + r.stderr)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def write_secret_files(folder):
    """Writes the settings key and the terminal password as files for the
    owner alone, as a cluster would hold them, in `folder` (made 0700);
    returns `folder`."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    for name, value in (("settings-key", SETTINGS_KEY), ("terminal-password", TERMINAL_PASSWORD)):
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, value.encode() + b"\n")
        os.close(fd)
    return folder


def arguments(doc, db=True):
    """Returns the parser of a script's common options: --bin-dir,
    --source-dir, --keep and, with `db`, --db sqlite|postgres."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    if db:
        parser.add_argument("--db", choices=["sqlite", "postgres"], default="sqlite")
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="leave the trees")
    return parser


def parse(parser, db=None):
    """Returns the parsed options with absolute folders; `db` fixes the
    database of a script that runs on one only."""
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.source_dir = os.path.abspath(args.source_dir)
    if db is not None:
        args.db = db
    return args


def run_scenario(label, body):
    """Runs `body` and returns the script's exit code: 0 with "LABEL: passed
    in N s", SKIP_RETURN_CODE when it raised Skipped, 1 when it raised
    Failure."""
    started = time.monotonic()
    try:
        body()
    except Skipped as e:
        print(f"SKIPPED: {e}")
        return SKIP_RETURN_CODE
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    print(f"{label}: passed in {time.monotonic() - started:.1f} s")
    return 0
