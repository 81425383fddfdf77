#!/usr/bin/env python3
"""Runs one end-to-end case of ravlon-load as an installation would.

A case is one small text file (tests/e2e/cases/*.case) of sections. Each
section starts with a line "[name]" and runs to the next such line:

  [info]      what the case shows (free text)
  [db]        sqlite (default), postgres, or odbc (the PostgreSQL database
              through the ODBC driver, a data source of the case's odbc.ini)
  [sql]       statements run on the fresh database after its schema
              (unqualified table names)
  [settings]  KEY=VALUE lines written to Files/Morvane.Ini with ravlon-settings;
              %NET8% stands for the case's database service name
  [ini]       the entry definition file RAVLONISTRY.<DB_SYSTEM>.INI (LF in the
              case, written with CR LF unless [ini-lf] is present)
  [terminal]  options for ravlon-terminal, one per line; "none" starts no
              simulator (the address then refuses connections)
  [setup]     actions, one a line:
                "log-preset N"      the log already holds N bytes
                "no-log-dir"        a regular file where the log directory belongs
                "log-dir-missing"   the log directory does not exist
                "log-dir-readonly"  the log directory belongs to root, mode 0755
                                    (with "unprivileged": not writable)
                "no-settings"       no settings file
                "settings-fifo"     a FIFO in the settings file's place (an
                                    open that waits for a writer would hang)
                "settings-cut N"    the settings file loses its last N bytes
                "settings-link"     Files/Morvane.Ini is a symbolic link to an
                                    empty Secure/Morvane.Ini, written through
                                    it by ravlon-settings; the link must stay
                "unprivileged"      the tool runs as uid and gid 65534, the
                                    tree handed to that user (CI runs as root)
                "sqlite-readonly"   the SQLite file belongs to root, mode 0644
                "sqlite-locked"     another process holds the SQLite write
                                    lock for the whole run
                "pg-terminate-after-start"  the run's backend is terminated
                                    once the start mark waits for its commit
                "stdout-closed"     the tool's standard output is a pipe whose
                                    reader has gone ([stdout] is not checked)
                "output-closed"     the tool starts with standard output and
                                    error closed, so that the first file it
                                    opens would get number 1 ([stdout] is not
                                    checked)
                "sqlite-write-while-loading"  once the start mark shows, another
                                    process writes to the SQLite file (as a
                                    second load would) and must not wait
                                    for the run's terminal dialogue
  [peer]      a scripted terminal in place of ravlon-terminal, one step a
              line: "send TEXT" (escapes allowed), "pause MS", "line" (read
              one line of the tool), "signal NAME" (send the tool the signal,
              e.g. TERM); the peer closes after its last step
  [signal]    "NAME when-log TEXT": send the tool the signal NAME once its
              log holds TEXT; "NAME after-ms MS": MS after its start
  [args]      the command line of ravlon-load, one argument a line
  [env]       extra or changed environment variables, NAME=VALUE a line;
              NAME= alone removes the variable
  [exit]      expected exit code
  [exit-windows], [stdout-windows], [log-windows]  what the Windows build
              gives where it differs (the whole 32-bit status as exit code,
              where Linux keeps its low byte); [stdout-windows] with LF line
              ends, as [stdout]
  [bound]     the run must end within this many seconds
  [stdout]    expected standard output, exactly
  [log]       expected run log after the run's banner and start line (lines
              compared with CR LF); "%NONE%" alone: no log file may exist
  [rollover]  "yes" when the log must have rolled over during the run
  [row]       expected terminal row: TrmDbe|TrmDnm|TrmDtp|TrmDst|TrmDpg|TrmDac
              (TrmDtd must then be a 14-digit time stamp), the same with
              |TrmDtd appended (a row the run must not touch), "none", or
              "no table" (the terminal table does not exist)
  [wire]      expected bytes the terminal (or the [peer]) received, a line
              each (CR LF added)
  [registry]  expected registry file of the simulator

Expected texts may hold \\xNN (a Latin-1 byte), \\r, \\t and \\\\; the
placeholders %ADDR% (the terminal's loopback address), %PASSWORD% (the
terminal password), %NET8% and %WORK% (the tool's working directory) are
filled in; a last line %NOEOL% means the
text ends without a line end, and a last line %END% keeps the empty lines
before it (trailing empty lines are otherwise dropped). Section names are
lower-case, so the definition file's upper-case sections stay its own.

With --windows-bin DIR the Windows build's ravlon-load.exe of DIR runs the
case under wine (started on a prefix of its own: scripts/lib/wine.sh),
through `cmd /v:on /c "... & echo !ERRORLEVEL!"` so that the exit code is
read as a Windows caller sees it. The expectations are the same but for the
console, whose every LF goes out as CR LF (a text's own CR LF as CR CR LF),
and the [*-windows] sections; an odbc case's data source uses PostgreSQL's Unicode
driver. Cases with signals, a scripted peer or POSIX-only set-ups do not run
so.
"""

import argparse
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import socket
import tempfile
import threading
import time

SETTINGS_KEY = "QWERTZU"
TERMINAL_PASSWORD = "k7x2m9p4q1w8e5"
SQLITE_PASS = "Db-Pw-83kq"  # SQLite checks no password; it must still never show
TOOL_TIMEOUT = 150  # seconds; the tool's own waits are 30 seconds each
NOBODY = 65534  # the unprivileged user and group of the "unprivileged" set-up
SKIP_RETURN_CODE = 77  # a case that cannot run here; tests/e2e/CMakeLists.txt names it too


class Skip(Exception):
    """The case cannot run here (no PostgreSQL server); CTest counts it as skipped."""


def parse_case(path):
    sections, name, lines = {}, None, []
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").split("\n"):
            m = re.fullmatch(r"\[([a-z0-9-]+)\]", raw.rstrip("\r"))
            if m:
                if name is not None:
                    sections[name] = lines
                name, lines = m.group(1), []
            elif name is not None:
                lines.append(raw.rstrip("\r"))
    if name is not None:
        sections[name] = lines
    for key, value in sections.items():  # drop trailing empty lines
        while value and value[-1] == "":
            value.pop()
    return sections


def unescape(text):
    def repl(m):
        s = m.group(0)
        if s.startswith("\\x"):
            return chr(int(s[2:], 16))
        return {"\\r": "\r", "\\t": "\t", "\\\\": "\\", "\\n": "\n"}[s]

    return re.sub(r"\\x[0-9A-Fa-f]{2}|\\[rtn\\]", repl, text)


def expected_text(lines, subst, line_end="\n"):
    if lines and lines[-1] == "%END%":  # keeps the empty lines before it
        lines = lines[:-1]
    noeol = bool(lines) and lines[-1] == "%NOEOL%"
    body = lines[:-1] if noeol else lines
    text = "".join(l + line_end for l in body)
    if noeol and text.endswith(line_end):
        text = text[: -len(line_end)]
    for key, value in subst.items():
        text = text.replace(key, value)
    return unescape(text).encode("latin-1")


class Failure(Exception):
    pass


def show(data):
    return repr(data)[:4000]


def check(what, expected, actual):
    if expected != actual:
        raise Failure(f"{what} differs\n  expected: {show(expected)}\n  actual:   {show(actual)}")


class Database:
    """The case's database: a SQLite file or a PostgreSQL database. The
    Windows build (`windows`) reaches it through PostgreSQL's Unicode ODBC
    driver: it takes every text through the wide calls, which Debian's ANSI
    build of the driver refuses for parameters (HYC00)."""

    def __init__(self, kind, source_dir, work_dir, case_name, windows=False):
        self.kind = kind
        self.source_dir = source_dir
        if kind == "sqlite":
            self.path = os.path.join(work_dir, "ravlon.db")
            self.net8 = "ravlon.db"
            self.db_system = "SQLITE"
            con = sqlite3.connect(self.path)
            with open(os.path.join(source_dir, "db/schema/sqlite.sql")) as f:
                con.executescript(f.read())
            con.commit()
            con.close()
        else:
            # "odbc": the PostgreSQL database as a data source of the ODBC
            # driver manager, with an odbc.ini and odbcinst.ini of the case's own.
            self.dbname = ("wine_" if windows else "e2e_") + re.sub(r"[^a-z0-9]", "_", case_name.lower())
            self.psql("postgres", f"drop database if exists {self.dbname}")
            self.psql("postgres", f"create database {self.dbname}")
            with open(os.path.join(source_dir, "db/schema/postgres.sql")) as f:
                self.psql(self.dbname, f.read())
            port = os.environ.get("PGPORT", "5432")
            self.net8 = f"{os.environ['PGHOST']}:{port}/{self.dbname}"
            self.db_system = "POSTGRES"
            if kind == "odbc":
                self.odbc_dir = os.path.join(work_dir, "odbc")
                os.makedirs(self.odbc_dir)
                drivers = "/usr/lib/x86_64-linux-gnu/odbc/"
                driver, library = (("PostgreSQL Unicode", "psqlodbcw.so") if windows else
                                   ("PostgreSQL ANSI", "psqlodbca.so"))
                with open(os.path.join(self.odbc_dir, "odbcinst.ini"), "w") as f:
                    # DontDLClose keeps the driver loaded for the leak checks.
                    f.write(f"[ODBC]\nDontDLClose=1\n\n[{driver}]\n"
                            f"Driver={drivers}{library}\nCommLog=0\nDebug=0\n"
                            f"DontDLClose=1\n")
                with open(os.path.join(self.odbc_dir, "odbc.ini"), "w") as f:
                    f.write(f"[kvsystem]\nDriver={driver}\n"
                            f"Servername={os.environ['PGHOST']}\nPort={port}\n"
                            f"Database={self.dbname}\nUseDeclareFetch=1\nCommLog=0\n")
                self.net8 = "kvsystem"
                self.db_system = "ODBC"

    def psql(self, dbname, sql):
        r = subprocess.run(
            ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-F", "|", "-d", dbname],
            input=sql.encode("latin-1"), capture_output=True, timeout=60,
            env=dict(os.environ, PGCLIENTENCODING="LATIN1"))  # the cases' texts are Latin-1
        if r.returncode != 0:
            raise Failure("psql failed: " + r.stderr.decode(errors="replace"))
        return r.stdout.decode("latin-1")

    def run_sql(self, sql):
        if not sql.strip():
            return
        if self.kind == "sqlite":
            con = sqlite3.connect(self.path)
            con.executescript(sql)
            con.commit()
            con.close()
        else:
            self.psql(self.dbname, "set search_path to kvsystem;\n" + sql)

    def row(self, terminal):
        cols = "TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac, TrmDtd"
        if self.kind == "sqlite":
            con = sqlite3.connect(self.path)
            con.text_factory = lambda b: b.decode("latin-1")
            if not con.execute("select 1 from sqlite_master where type = 'table' and "
                               "name = 'KVS1140TRM'").fetchall():
                con.close()
                return None
            rows = con.execute(f"select {cols} from KVS1140TRM where TrmNam = ?",
                               (terminal,)).fetchall()
            con.close()
            rows = ["|".join("NULL" if v is None else str(v) for v in r) for r in rows]
        else:
            if not self.psql(self.dbname, "select to_regclass('kvsystem.kvs1140trm')").strip():
                return None
            sel = ", ".join(f"coalesce({c.strip()}::text, 'NULL')" for c in cols.split(","))
            out = self.psql(self.dbname,
                            f"select {sel} from kvsystem.kvs1140trm where trmnam = "
                            f"'{terminal.replace(chr(39), chr(39) * 2)}'")
            rows = [l for l in out.split("\n") if l]
        return rows

    def drop(self):
        if self.kind != "sqlite":
            try:
                self.psql("postgres", f"drop database if exists {self.dbname}")
            except Exception:
                pass


class SqliteLock:
    """Another process that holds the SQLite file's write lock until stopped."""

    HOLDER = ("import sqlite3, sys\n"
              "con = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "con.execute('begin immediate')\n"
              "print('locked', flush=True)\n"
              "sys.stdin.read()\n")

    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, "-c", self.HOLDER, path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.proc.stdout.readline() != b"locked\n":
            self.stop()
            raise Failure("the lock holder did not take the lock")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class SqliteWriter(threading.Thread):
    """Another load on the same SQLite file: once the run's start mark is
    visible, it writes a row of another terminal with a one-second lock
    wait, which must succeed while the run is still in its dialogue."""

    def __init__(self, path, terminal):
        super().__init__(daemon=True)
        self.path, self.terminal = path, terminal
        self.done, self.error, self.stopping = False, None, threading.Event()

    def run(self):
        while not self.stopping.wait(0.02):
            con = sqlite3.connect(self.path, timeout=1, isolation_level=None)
            try:
                active = con.execute("select TrmDac from KVS1140TRM where TrmNam = ?",
                                     (self.terminal,)).fetchall()
                if active and active[0][0] == 1:
                    con.execute("begin immediate")
                    con.execute("update KVS1140TRM set TrmDbe = 'other' where TrmNam = 'other'")
                    con.execute("commit")
                    self.done = True
                    return
            except sqlite3.Error as e:
                self.error = e
                return
            finally:
                con.close()


class BackendTerminator(threading.Thread):
    """Terminates the run's PostgreSQL backend once it sits in an open
    transaction (the start mark, not yet committed), as if the server had
    gone away between the start mark and the end of the load."""

    def __init__(self, db):
        super().__init__(daemon=True)
        self.db, self.done, self.stopping = db, False, threading.Event()

    def run(self):
        while not self.stopping.wait(0.05):
            try:
                # Only once the start mark's update holds its lock on the
                # terminal table: a transaction open for an earlier read does
                # not count (a slow run can sit there under valgrind).
                out = self.db.psql(self.db.dbname,
                                   "select pg_terminate_backend(a.pid) from pg_stat_activity a "
                                   "join pg_locks l on l.pid = a.pid "
                                   "join pg_class c on c.oid = l.relation "
                                   f"where a.datname = '{self.db.dbname}' and "
                                   "a.state = 'idle in transaction' and "
                                   "c.relname = 'kvs1140trm' and l.mode = 'RowExclusiveLock'")
            except Exception:
                continue
            if "t" in out.split():
                self.done = True
                return


class ScriptedPeer(threading.Thread):
    """A terminal that plays a fixed script on the case's address: it sends
    texts in pieces of its choosing and reads the tool's lines."""

    def __init__(self, address, steps):
        super().__init__(daemon=True)
        self.steps, self.received, self.error = steps, b"", None
        self.tool = None  # the tool's process, for "signal" steps
        self.tool_started = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, 5010))
        self.listener.listen(1)
        self.listener.settimeout(60)

    def run(self):
        try:
            conn, _ = self.listener.accept()
            conn.settimeout(60)
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pending = b""
            with conn:
                for step in self.steps:
                    verb, _, arg = step.partition(" ")
                    if verb == "send":
                        conn.sendall(unescape(arg).encode("latin-1"))
                    elif verb == "pause":
                        time.sleep(int(arg) / 1000)
                    elif verb == "signal":
                        self.tool_started.wait(60)
                        self.tool.send_signal(getattr(signal, "SIG" + arg))
                    elif verb == "line":
                        while b"\n" not in pending:
                            data = conn.recv(4096)
                            if not data:
                                raise Failure("the tool closed the connection early")
                            pending += data
                        end = pending.index(b"\n") + 1
                        self.received += pending[:end]
                        pending = pending[end:]
                    else:
                        raise Failure(f"unknown peer step: {step!r}")
        except Exception as e:  # reported by the main thread
            self.error = e
        finally:
            self.listener.close()


class SignalSender(threading.Thread):
    """Sends the tool a signal once its log holds a text, or after a pause."""

    def __init__(self, spec, log_path):
        super().__init__(daemon=True)
        name, how, arg = (spec.split(" ", 2) + ["", ""])[:3]
        self.signal = getattr(signal, "SIG" + name)
        self.how, self.arg, self.log_path = how, unescape(arg).encode("latin-1"), log_path
        self.tool, self.sent, self.stopping = None, False, threading.Event()

    def run(self):
        started = time.monotonic()
        while not self.stopping.wait(0.02):
            if self.how == "after-ms":
                due = time.monotonic() - started >= int(self.arg) / 1000
            else:
                try:
                    with open(self.log_path, "rb") as f:
                        due = self.arg in f.read()
                except OSError:
                    due = False
            if due:
                self.tool.send_signal(self.signal)
                self.sent = True
                return


def case_address(case_path, windows=False):
    """A loopback address of the case's own, from its place among the cases
    (another range for the Windows build's run of a case)."""
    folder = os.path.dirname(os.path.abspath(case_path))
    names = sorted(n for n in os.listdir(folder) if n.endswith(".case"))
    index = names.index(os.path.basename(case_path))
    return f"127.{32 if windows else 31}.{index // 250}.{index % 250 + 1}"


def windows_path(path):
    """The path as a program under wine sees it (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_command(exe, tool_args):
    """The command line that runs the Windows build's tool under wine and
    prints its exit code after its output, as a Windows caller reads it:
    with delayed expansion, or cmd would print the previous value."""
    words = []
    for arg in tool_args:
        if re.search(rb'[&|<>^%!"()]', arg):
            raise Failure(f"argument {arg!r} would need quoting for cmd")
        words.append(b'"' + arg + b'"' if b" " in arg or arg == b"" else arg)
    line = b" ".join([windows_path(exe).encode()] + words) + b" & echo !ERRORLEVEL!"
    return [b"wine", b"cmd", b"/v:on", b"/c", line]


WINDOWS_UNSUPPORTED = ("unprivileged", "settings-fifo", "settings-link", "stdout-closed",
                       "output-closed", "sqlite-locked", "sqlite-readonly",
                       "sqlite-write-while-loading")


def start_terminal(binary, address, options, tree):
    registry = os.path.join(tree, "terminal-registry.txt")
    capture = os.path.join(tree, "terminal-capture.bin")
    cmd = [binary, "--address", address, "--port", "5010", "--registry", registry,
           "--capture", capture] + options
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD))
    line = proc.stdout.readline().decode(errors="replace")
    if "listening" not in line:
        proc.kill()
        raise Failure(f"ravlon-terminal did not start: {line!r} "
                      f"{proc.stderr.read().decode(errors='replace')}")
    return proc, registry, capture


def write_settings(binary, settings_path, values, env):
    for key, value in values:
        r = subprocess.run([binary, "set", settings_path, key], input=value.encode("latin-1"),
                           capture_output=True, env=env, timeout=30)
        if r.returncode != 0:
            raise Failure(f"ravlon-settings set {key} failed: {r.stdout!r} {r.stderr!r}")


def as_case_lines(data, line_end="\n"):
    """The bytes written as a case section (for --record)."""
    text = data.decode("latin-1")
    noeol = not text.endswith(line_end)
    lines = text.split(line_end)
    if not noeol:
        lines.pop()
    out = []
    for line in lines:
        esc = "".join(c if 32 <= ord(c) < 127 and c != "\\" else
                      {"\r": "\\r", "\t": "\\t", "\\": "\\\\", "\n": "\\n"}.get(c, f"\\x{ord(c):02X}")
                      for c in line)
        out.append(esc)
    if noeol:
        out.append("%NOEOL%")
    elif out and out[-1] == "":
        out.append("%END%")
    return "\n".join(out)


def record(name, data, subst, line_end="\n"):
    text = as_case_lines(data, line_end)
    for key, value in subst.items():
        text = text.replace(value, key)
    print(f"[{name}]\n{text}\n")


def run_case(args):
    case = parse_case(args.case)
    if (case.get("db") or ["sqlite"])[0].strip() in ("postgres", "odbc") and not os.environ.get("PGHOST"):
        if os.environ.get("RAVLON_REQUIRE_POSTGRES") == "1":
            raise Failure("no PostgreSQL server, which RAVLON_REQUIRE_POSTGRES=1 requires: "
                          "run under pg_virtualenv")
        raise Skip("no PostgreSQL server (PGHOST unset): run under pg_virtualenv")
    name = os.path.splitext(os.path.basename(args.case))[0]
    windows = args.windows_bin is not None
    if windows and ("signal" in case or "peer" in case or
                    any(a in WINDOWS_UNSUPPORTED for a in case.get("setup", []))):
        raise Failure("the case uses a set-up that runs only with the Linux build")
    address = case_address(args.case, windows)
    tree = tempfile.mkdtemp(prefix=f"ravlon-e2e-{name}-")
    root = os.path.join(tree, "root")
    work = os.path.join(root, "inst", "work")
    log_dir = os.path.join(root, "Morvane_php", "log")
    os.makedirs(work)
    os.makedirs(os.path.join(root, "Files"))
    setup = case.get("setup", [])
    if "no-log-dir" in setup:
        with open(os.path.join(root, "Morvane_php"), "w") as f:
            f.write("not a directory\n")
    elif "log-dir-missing" in setup:
        os.makedirs(os.path.dirname(log_dir))
    else:
        os.makedirs(log_dir)
    log_path = os.path.join(log_dir, "RavlonLog.txt")
    preset = 0
    for action in setup:
        if action.startswith("log-preset "):
            preset = int(action.split()[1])
            with open(log_path, "wb") as f:
                f.write(b"x" * preset)

    kind = (case.get("db") or ["sqlite"])[0].strip()
    db = Database(kind, args.source_dir, work, name, windows)
    terminal = peer = lock = terminator = None
    try:
        subst = {"%ADDR%": address, "%PASSWORD%": TERMINAL_PASSWORD, "%NET8%": db.net8,
                 "%WORK%": work}
        env = dict(os.environ, RAVLON_SETTINGS_KEY=SETTINGS_KEY,
                   RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD)
        if kind == "odbc":
            env.update(ODBCSYSINI=db.odbc_dir, ODBCINI=os.path.join(db.odbc_dir, "odbc.ini"))
        server = kind != "sqlite"
        settings = [("LOGIN", os.environ.get("PGUSER", "ravlon") if server else "ravlon"),
                    ("PASS", os.environ.get("PGPASSWORD", SQLITE_PASS) if server else SQLITE_PASS),
                    ("DB_SYSTEM", db.db_system), ("NET8", db.net8)]
        for line in case.get("settings", []):
            key, _, value = line.partition("=")
            value = unescape(value.replace("%NET8%", db.net8))
            settings = [(k, v) for k, v in settings if k != key] + [(key, value)]
        settings_path = os.path.join(root, "Files", "Morvane.Ini")
        if "settings-link" in setup:
            os.makedirs(os.path.join(root, "Secure"))
            # An empty file to begin with: a link that leads nowhere is refused.
            os.close(os.open(os.path.join(root, "Secure", "Morvane.Ini"),
                             os.O_CREAT | os.O_WRONLY, 0o600))
            os.symlink("../Secure/Morvane.Ini", settings_path)
        write_settings(os.path.join(args.bin_dir, "settings/ravlon-settings"),
                       settings_path, settings, env)
        for action in setup:
            if action.startswith("settings-cut "):
                with open(settings_path, "rb") as f:
                    data = f.read()
                with open(settings_path, "wb") as f:
                    f.write(data[: len(data) - int(action.split()[1])])
        if "no-settings" in setup:
            os.remove(settings_path)
        if "settings-fifo" in setup:
            os.remove(settings_path)
            os.mkfifo(settings_path, 0o600)
        db.run_sql(expected_text(case.get("sql", []), subst).decode("latin-1"))
        if "ini" in case:
            line_end = "\n" if "ini-lf" in case else "\r\n"
            with open(os.path.join(work, f"RAVLONISTRY.{db.db_system}.INI"), "wb") as f:
                f.write(expected_text(case["ini"], subst, line_end))

        options = [unescape(o) for o in case.get("terminal", []) if o.strip()]
        if "peer" in case:
            peer = ScriptedPeer(address, [l for l in case["peer"] if l.strip()])
            peer.start()
        elif options != ["none"]:
            terminal, registry, capture = start_terminal(
                os.path.join(args.bin_dir, "terminal/ravlon-terminal"), address, options, tree)

        for line in case.get("env", []):
            key, _, value = line.partition("=")
            if value == "":
                env.pop(key, None)
            else:
                env[key] = unescape(value)
        tool_args = [unescape(a.replace("%ADDR%", address)).encode("latin-1")
                     for a in case.get("args", [])]
        cmd = [os.path.join(args.bin_dir, "run/ravlon-load").encode()] + tool_args
        if windows:
            cmd = wine_command(os.path.join(args.windows_bin, "run", "ravlon-load.exe"), tool_args)
        # valgrind reports on the standard error that "output-closed" takes
        # away, and itself needs the low descriptors: such a case runs bare.
        if args.valgrind and "output-closed" not in setup:
            # The ODBC drivers and their driver manager keep memory at exit.
            suppressions = os.path.join(args.source_dir, "db", "odbc.supp")
            cmd = [b"valgrind", b"-q", b"--error-exitcode=197", b"--leak-check=full",
                   b"--errors-for-leak-kinds=definite,indirect",
                   b"--suppressions=" + suppressions.encode()] + cmd
        if "unprivileged" in setup:
            # Permissions bind only a user other than root: hand the tree to
            # nobody, then take back what the case means to be out of reach.
            os.chmod(tree, 0o755)
            for folder, dirs, files in os.walk(root):
                os.chown(folder, NOBODY, NOBODY)
                for n in files:
                    os.chown(os.path.join(folder, n), NOBODY, NOBODY)
            if "sqlite-readonly" in setup:
                os.chown(db.path, 0, 0)
                os.chmod(db.path, 0o644)
            if "log-dir-readonly" in setup:
                os.chown(log_dir, 0, 0)
                os.chmod(log_dir, 0o755)
            cmd = [b"setpriv", f"--reuid={NOBODY}".encode(), f"--regid={NOBODY}".encode(),
                   b"--clear-groups"] + cmd
        if "sqlite-locked" in setup:
            lock = SqliteLock(db.path)
        if "pg-terminate-after-start" in setup:
            terminator = BackendTerminator(db)
            terminator.start()
        sqlite_writer = None
        if "sqlite-write-while-loading" in setup:
            sqlite_writer = SqliteWriter(db.path, address)
            sqlite_writer.start()
        stdio = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE,
                 "stderr": subprocess.PIPE}
        closed_reader = None
        if "stdout-closed" in setup:
            closed_reader, writer = os.pipe()
            stdio["stdout"] = writer
        if "output-closed" in setup:
            stdio = {"stdin": subprocess.DEVNULL, "stdout": None, "stderr": None,
                     "preexec_fn": lambda: [os.close(fd) for fd in (1, 2)]}
        sender = SignalSender(case["signal"][0], log_path) if "signal" in case else None
        started = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=work, env=env, **stdio)
        if closed_reader is not None:
            os.close(stdio["stdout"])
            os.close(closed_reader)
        if peer is not None:
            peer.tool = proc
            peer.tool_started.set()
        if sender is not None:
            sender.tool = proc
            sender.start()
        try:
            out, err = proc.communicate(timeout=TOOL_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        finally:
            if sender is not None:
                sender.stopping.set()
        r = subprocess.CompletedProcess(cmd, proc.returncode, out or b"", err or b"")
        if windows:
            # The exit code as cmd shows it, after the tool's output.
            m = re.search(rb"(-?\d+)\r\n$", r.stdout)
            if not m:
                raise Failure(f"no exit code after the console text: {show(r.stdout)}")
            r = subprocess.CompletedProcess(cmd, int(m.group(1)), r.stdout[: m.start()], r.stderr)
        elapsed = time.monotonic() - started
        if sender is not None and not sender.sent:
            raise Failure("the run ended before its signal was sent")
        if lock is not None:
            lock.stop()
        if sqlite_writer is not None:
            sqlite_writer.stopping.set()
            sqlite_writer.join()
            if not sqlite_writer.done:
                raise Failure("the other write did not go through during the run: "
                              f"{sqlite_writer.error}")
        if terminator is not None:
            terminator.stopping.set()
            terminator.join()
            if not terminator.done:
                raise Failure("the run's backend was never seen in an open transaction")
        if args.record:
            print(f"[bound]\n(took {elapsed:.1f} s)\n")
        if "bound" in case and not args.record and elapsed > float(case["bound"][0]):
            raise Failure(f"the run took {elapsed:.1f} s, more than its bound of "
                          f"{case['bound'][0]} s")
        if args.valgrind and r.returncode == 197:
            raise Failure("valgrind found errors:\n" + r.stderr.decode(errors="replace"))
        if args.record:
            print(f"[exit]\n{r.returncode}\n")
            record("stdout", r.stdout, subst)
        check("standard error", b"", r.stderr)
        # No secret of the installation may reach the console or the log, in
        # any case, with or without the debug switch.
        secrets = {v for k, v in settings if k == "PASS" and v}
        secrets |= {env.get("RAVLON_SETTINGS_KEY") or "", env.get("RAVLON_TERMINAL_PASSWORD") or ""}
        shown = r.stdout
        for path in (log_path, os.path.join(log_dir, "RavlonLog.bak")):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    shown += f.read()
        for secret in sorted(x for x in secrets if len(x) >= 4):
            if secret.encode("latin-1") in shown:
                raise Failure("a secret of the installation is shown on the console or in the log")
        if windows:
            # The Windows build's own expectations, where they differ.
            for key in ("exit", "stdout", "log"):
                if key + "-windows" in case:
                    case[key] = case[key + "-windows"]
        if "exit" in case and not args.record:
            check("exit code", int(case["exit"][0]), r.returncode)
        if "stdout" in case and not args.record and stdio["stdout"] == subprocess.PIPE:
            want = expected_text(case["stdout"], subst)
            if windows:
                # Standard output in text mode: each LF goes out as CR LF (a
                # text's own CR LF as CR CR LF).
                want = want.replace(b"\n", b"\r\n")
            check("standard output", want, r.stdout)

        if case.get("log") == ["%NONE%"]:
            check("log file exists", False, os.path.exists(log_path))
        elif "log" in case or args.record:
            backup_path = os.path.join(log_dir, "RavlonLog.bak")
            data = b""
            rolled = os.path.exists(backup_path)
            if rolled:
                with open(backup_path, "rb") as f:
                    data += f.read()
            if os.path.exists(log_path):
                with open(log_path, "rb") as f:
                    data += f.read()
            check("rollover", (case.get("rollover") or ["no"])[0] == "yes", rolled)
            check("earlier log content", b"x" * preset, data[:preset])
            data = data[preset:]
            m = re.match(rb"\r\n\r\n={40}>\r\nStart : \d{14}\r\n", data)
            if not m:
                raise Failure(f"log does not begin with the banner: {show(data[:120])}")
            if args.record:
                record("log", data[m.end():], subst, "\r\n")
            if "log" in case and not args.record:
                check("run log", expected_text(case["log"], subst, "\r\n"), data[m.end():])
        if "settings-link" in setup:
            check("settings file still a link", True, os.path.islink(settings_path))
            check("settings file written through the link", True,
                  os.path.getsize(os.path.join(root, "Secure", "Morvane.Ini")) > 0)
        if "no-log-dir" in setup:
            check("log directory", False, os.path.isdir(os.path.join(root, "Morvane_php")))
        if "log-dir-missing" in setup:
            check("log directory", False, os.path.exists(log_dir))

        if args.record:
            terminal_name = tool_args[1].decode("latin-1") if len(tool_args) > 1 else ""
            rows = db.row(terminal_name)
            print("[row]\n" + ("no table" if rows is None else "\n".join(rows) or "none") + "\n")
        if "row" in case and not args.record:
            terminal_name = tool_args[1].decode("latin-1") if len(tool_args) > 1 else ""
            rows = db.row(terminal_name)
            want = case["row"][0].strip()
            if want == "no table" or rows is None:
                check("terminal table", want == "no table", rows is None)
            elif want == "none":
                check("terminal row", [], rows)
            else:
                check("row count", 1, len(rows))
                *values, stamp = rows[0].split("|")
                if want.count("|") == 6:  # TrmDtd given: the row was not written
                    check("terminal row", unescape(want), rows[0])
                else:
                    check("terminal row", unescape(want), "|".join(values))
                    if not re.fullmatch(r"\d{14}", stamp):
                        raise Failure(f"TrmDtd is no time stamp: {stamp!r}")

        if peer is not None:
            peer.join(timeout=10)
            if peer.is_alive():
                raise Failure("the scripted terminal did not finish its script")
            if peer.error is not None:
                raise Failure(f"scripted terminal: {peer.error}")
            if args.record:
                record("wire", peer.received, subst, "\r\n")
            if "wire" in case and not args.record:
                check("bytes received by the terminal",
                      expected_text(case["wire"], subst, "\r\n"), peer.received)
        if terminal is not None:
            terminal.send_signal(signal.SIGTERM)
            try:
                terminal.wait(timeout=10)
            except subprocess.TimeoutExpired:
                terminal.kill()
                raise Failure("ravlon-terminal did not stop on SIGTERM")
            if args.record:
                with open(capture, "rb") as f:
                    record("wire", f.read(), subst, "\r\n")
                if os.path.exists(registry):
                    with open(registry, "rb") as f:
                        record("registry", f.read(), subst)
            if "wire" in case and not args.record:
                with open(capture, "rb") as f:
                    check("bytes received by the terminal",
                          expected_text(case["wire"], subst, "\r\n"), f.read())
            if "registry" in case and not args.record:
                with open(registry, "rb") as f:
                    check("terminal registry", expected_text(case["registry"], subst), f.read())
        print(f"{name}: passed in {elapsed:.1f} s")
    finally:
        if terminal is not None and terminal.poll() is None:
            terminal.kill()
            terminal.wait()
        if lock is not None:
            lock.stop()
        if terminator is not None:
            terminator.stopping.set()
        db.drop()
        if not args.keep:
            shutil.rmtree(tree, ignore_errors=True)
        else:
            print(f"tree left in {tree}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("case")
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--valgrind", action="store_true")
    parser.add_argument("--windows-bin", help="run the Windows build of this folder under wine "
                        "(started on a prefix of its own: scripts/lib/wine.sh)")
    parser.add_argument("--record", action="store_true",
                        help="print what the run gave, as case sections (to write a new case)")
    parser.add_argument("--keep", action="store_true", help="leave the installation tree")
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.source_dir = os.path.abspath(args.source_dir)
    if args.windows_bin is not None:
        args.windows_bin = os.path.abspath(args.windows_bin)
    try:
        run_case(args)
    except Skip as e:
        print(f"SKIPPED: {e}")
        return SKIP_RETURN_CODE
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    except subprocess.TimeoutExpired as e:
        print(f"FAILED: timed out: {e.cmd!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
