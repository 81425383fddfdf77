#!/usr/bin/env python3
"""Runs one end-to-end case of ravlon-load as an installation would.

A case is one small text file (tests/e2e/cases/*.case) of sections. Each
section starts with a line "[name]" and runs to the next such line:

  [address]   the case's own loopback address (127.x.y.z) for the terminal;
              no two cases may name the same one
  [info]      what the case shows (free text)
  [db]        sqlite (default), postgres, odbc (the PostgreSQL database
              through the ODBC driver, a data source of the case's odbc.ini),
              or odbc-sqlite (the SQLite file through SQLite's ODBC driver;
              Linux build only)
  [sql]       statements run on the fresh database after its schema
              (unqualified table names)
  [settings]  KEY=VALUE lines written to Files/Morvane.Ini with ravlon-settings;
              %NET8% stands for the case's database service name
  [settings-hand]  lines added by hand to the settings file once
              ravlon-settings has written it (CR LF added): another program's
              records, such as values the tool refuses, enciphered under the
              case's settings key
  [settings-then]  KEY=VALUE lines then written with ravlon-settings: each
              must succeed and keep the [settings-hand] lines byte for byte;
              their standard error together must be [settings-err] (empty
              without it)
  [ini]       the entry definition file RAVLONISTRY.<DB_SYSTEM>.INI (LF in the
              case, written with CR LF unless [ini-lf] is present)
  [terminal]  options for ravlon-terminal, one per line; "none" starts no
              simulator (the address then refuses connections)
  [setup]     actions, one a line:
                "log-preset N"      the log already holds N bytes
                "fsize-at-log"      the tool runs under prlimit --fsize at
                                    the log's preset size: every log write
                                    fails (EFBIG), the log stays as it was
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
                                    and the terminal dialogue has begun
                "pg-row-locked S [when-log TEXT] [after-log TEXT]"  another
                                    PostgreSQL session holds the terminal's
                                    row lock (select ... for update in an
                                    open transaction) from before the run,
                                    or from the moment the log holds the
                                    when-log TEXT, until a statement of the
                                    run waits for it (once the log holds the
                                    after-log TEXT, when given), and then S
                                    seconds more, counted from the signal
                                    when [signal] is "NAME when-row-lock-
                                    waited"; the case fails when no
                                    statement of the run waited for it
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
              e.g. TERM), "row-locked" (wait until the pg-row-locked set-up
              holds the lock); the peer closes after its last step
  [signal]    "NAME when-log TEXT": send the tool the signal NAME once its
              log holds TEXT; "NAME after-ms MS": MS after its start;
              "NAME when-row-lock-waited": once a statement of the run waits
              for the lock of the pg-row-locked set-up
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
  [query]     a query run on the database after the run (PostgreSQL: psql's
              unaligned output, fields separated by "|")
  [query-rows] its expected output, a line a row
  [settled]   a statement (postgres and odbc cases) that must run without a
              failure, as the server's administrator on the case's
              database, within SETTLE_SECONDS of the moment the log holds
              [settled-from-log] (tried from then on while the tool still
              runs, on a session opened before the run): what the server
              must no longer hold for the run (a statement still running, a
              row lock)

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "lib"))
import ravlon_tree  # noqa: E402
import wine_start  # noqa: E402

SETTINGS_KEY = "QWERTZU"
TERMINAL_PASSWORD = "k7x2m9p4q1w8e5"
SQLITE_PASS = "Db-Pw-83kq"  # SQLite checks no password; it must still never show
TOOL_TIMEOUT = 150  # seconds; the tool's own waits are 30 seconds each
NOBODY = 65534  # the unprivileged user and group of the "unprivileged" set-up
SKIP_RETURN_CODE = 77  # a case that cannot run here; tests/e2e/CMakeLists.txt names it too
# [settled]: counted from the log line that follows the give-up, well within
# the 5 s by which the server's own bound of a statement (65 s) outlasts the
# tool's (60 s).
SETTLE_SECONDS = 2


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
        self.on_file = kind in ("sqlite", "odbc-sqlite")
        if self.on_file:
            self.path = os.path.join(work_dir, "ravlon.db")
            self.net8 = "ravlon.db"
            self.db_system = "SQLITE"
            con = sqlite3.connect(self.path)
            with open(os.path.join(source_dir, "db/schema/sqlite.sql")) as f:
                con.executescript(f.read())
            con.commit()
            con.close()
            if kind == "odbc-sqlite":
                # Rows stream only with the step interface; the file is
                # never created.
                self.odbc_dir = os.path.join(work_dir, "odbc")
                os.makedirs(self.odbc_dir)
                with open(os.path.join(self.odbc_dir, "odbcinst.ini"), "w") as f:
                    f.write("[ODBC]\nDontDLClose=1\n\n[SQLite3]\n"
                            "Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                            "DontDLClose=1\n")
                with open(os.path.join(self.odbc_dir, "odbc.ini"), "w") as f:
                    f.write(f"[kvsystem]\nDriver=SQLite3\nDatabase={self.path}\nStepAPI=1\n"
                            f"NoCreat=1\nTimeout=1000\n")
                self.net8 = "kvsystem"
                self.db_system = "ODBC"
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
            if kind == "postgres" and len(self.net8) > 41:
                # The tool ignores a longer NET8 (and the connect fails -12154).
                raise Failure(f"NET8 {self.net8!r} is over 41 characters: shorten the case's name")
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
        return ravlon_tree.psql(dbname, sql, error=Failure)

    def run_sql(self, sql):
        if sql.strip():
            ravlon_tree.run_sql(self.path if self.on_file else None,
                                getattr(self, "dbname", None), sql, error=Failure)

    def row(self, terminal):
        cols = "TrmDbe, TrmDnm, TrmDtp, TrmDst, TrmDpg, TrmDac, TrmDtd"
        if self.on_file:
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
        if not self.on_file:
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
    transaction (the start mark, not yet committed) and the run has begun
    its terminal dialogue, as if the server had gone away between the start
    mark and the end of the load."""

    def __init__(self, db, log_path):
        super().__init__(daemon=True)
        self.db, self.log_path = db, log_path
        self.done, self.stopping = False, threading.Event()

    def dialogue_begun(self):
        # The start mark has returned once the dialogue's first log line is
        # there. Before that the backend may show itself idle in the
        # transaction while the start mark's result is still on its way.
        try:
            with open(self.log_path, "rb") as f:
                return b"-->Registry schreiben" in f.read()
        except OSError:
            return False

    def run(self):
        while not self.stopping.wait(0.05):
            if not self.dialogue_begun():
                continue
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


class PsqlSession:
    """A psql session on a database, open until closed: a check through it
    sees the server at the moment it is asked, its connect paid before."""

    MARK = "ravlon-statement-done"

    def __init__(self, dbname):
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-At", "-d", dbname],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, encoding="latin-1",
                                     env=dict(os.environ, PGCLIENTENCODING="LATIN1"))

    def run(self, sql):
        """Returns (True when `sql` succeeded, what psql printed for it)."""
        self.proc.stdin.write(sql.rstrip().rstrip(";") + ";\n\\echo " + self.MARK +
                              " :ERROR\n")
        self.proc.stdin.flush()
        said = ""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise Failure(f"psql ended: {said!r}")
            if line.startswith(self.MARK + " "):
                return line.split()[1] == "false", said
            said += line

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except (OSError, ValueError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def log_holds(log_path, text):
    try:
        with open(log_path, "rb") as f:
            return text in f.read()
    except OSError:
        return False


class RowLockHolder(threading.Thread):
    """Another PostgreSQL session that holds the terminal's row lock, taken
    by `select ... for update` in an open transaction from the start or once
    the run's log holds a text, until a statement of the run waits for it
    (once the log holds another text, when given), then for a few seconds
    more, then rolled back: the run's statement then goes through."""

    FORM = re.compile(r"(\S+)(?: when-log (.*?))?(?: after-log (.*))?$")

    def __init__(self, db, terminal, setting, log_path):
        super().__init__(daemon=True)
        m = self.FORM.match(setting)
        if not m:
            raise Failure(f"pg-row-locked: {setting!r}")
        self.seconds = float(m.group(1))
        self.when_log, self.after_log = (
            None if t is None else unescape(t).encode("latin-1") for t in m.group(2, 3))
        self.db, self.terminal, self.log_path = db, terminal, log_path
        self.taken, self.waited = threading.Event(), threading.Event()
        self.hold_from = None  # an event the last seconds wait for (the signal's)
        self.error, self.stopping = None, threading.Event()
        self.proc, self.pid, self.releasing = None, None, threading.Lock()
        self.watch = None

    def take(self):
        self.watch = PsqlSession(self.db.dbname)
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-At", "-d", self.db.dbname],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        name = self.terminal.replace("'", "''")
        self.proc.stdin.write("select pg_backend_pid();\nbegin;\nselect 'locked' from "
                              f"kvsystem.kvs1140trm where trmnam = '{name}' for update;\n")
        self.proc.stdin.flush()
        pid = self.proc.stdout.readline()
        line = self.proc.stdout.readline()
        if not pid.strip().isdigit() or "locked" not in line:
            raise Failure(f"the row lock could not be taken: {pid!r} {line!r}")
        self.pid = int(pid)
        self.taken.set()

    def blocks_the_run(self):
        """True when a statement of another session waits for this lock."""
        blocked, said = self.watch.run(
            "do $$ begin if not exists (select 1 from pg_stat_activity where datname = "
            f"current_database() and {self.pid} = any(pg_blocking_pids(pid))) then "
            "raise exception 'none waits'; end if; end $$")
        return blocked

    def run(self):
        try:
            if self.when_log is not None:
                while not log_holds(self.log_path, self.when_log):
                    if self.stopping.wait(0.02):
                        return
                self.take()
            while self.after_log is not None and not log_holds(self.log_path, self.after_log):
                if self.stopping.wait(0.02):
                    return
            while not self.blocks_the_run():
                if self.stopping.wait(0.02):
                    return
            self.waited.set()
            while self.hold_from is not None and not self.hold_from.is_set():
                if self.stopping.wait(0.02):
                    return
            self.stopping.wait(self.seconds)
        except Exception as e:  # reported by the main thread
            self.error = e
        finally:
            self.release()

    def release(self):
        with self.releasing:
            if self.watch is not None:
                self.watch.close()
            if self.proc is None or self.proc.poll() is not None:
                return
            try:
                self.proc.stdin.write("rollback;\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except (OSError, ValueError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class SettleWatch(threading.Thread):
    """[settled]: from the moment the log holds a text, runs a statement on a
    session opened before the run until it succeeds or SETTLE_SECONDS have
    passed."""

    def __init__(self, db, sql, text, log_path):
        super().__init__(daemon=True)
        self.sql, self.text, self.log_path = sql, text, log_path
        self.session = PsqlSession(db.dbname)
        self.seen, self.settled, self.said, self.error = False, False, "", None
        self.stopping = threading.Event()

    def run(self):
        try:
            while not log_holds(self.log_path, self.text):
                # The run may end just after the line: the log is read once more.
                if self.stopping.wait(0.02) and not log_holds(self.log_path, self.text):
                    return
            self.seen = True
            deadline = time.monotonic() + SETTLE_SECONDS
            while True:
                asked = time.monotonic()
                self.settled, self.said = self.session.run(self.sql)
                if self.settled or asked > deadline:
                    return
                time.sleep(0.05)
        except Exception as e:  # reported by the main thread
            self.error = e
        finally:
            self.session.close()


class ScriptedPeer(threading.Thread):
    """A terminal that plays a fixed script on the case's address: it sends
    texts in pieces of its choosing and reads the tool's lines."""

    def __init__(self, address, steps):
        super().__init__(daemon=True)
        self.steps, self.received, self.error = steps, b"", None
        self.tool = None  # the tool's process, for "signal" steps
        self.tool_started = threading.Event()
        self.row_locked = None  # the pg-row-locked set-up's event, for "row-locked"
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
                    elif verb == "row-locked":
                        if self.row_locked is None or not self.row_locked.wait(60):
                            raise Failure("the row lock was not taken")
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
    """Sends the tool a signal once its log holds a text, after a pause, or
    once a statement of the run waits for the pg-row-locked set-up's lock."""

    def __init__(self, line, log_path):
        super().__init__(daemon=True)
        name, how, arg = (line.split(" ", 2) + ["", ""])[:3]
        self.signal = getattr(signal, "SIG" + name)
        self.how, self.arg, self.log_path = how, unescape(arg).encode("latin-1"), log_path
        self.tool, self.stopping = None, threading.Event()
        self.sent_event = threading.Event()
        self.row_lock_waited = None  # the holder's event, for "when-row-lock-waited"

    @property
    def sent(self):
        return self.sent_event.is_set()

    def run(self):
        started = time.monotonic()
        while not self.stopping.wait(0.02):
            if self.how == "after-ms":
                due = time.monotonic() - started >= int(self.arg) / 1000
            elif self.how == "when-row-lock-waited":
                due = self.row_lock_waited is not None and self.row_lock_waited.is_set()
            else:
                due = log_holds(self.log_path, self.arg)
            if due:
                self.tool.send_signal(self.signal)
                self.sent_event.set()
                return


def case_address(case_path, case):
    """The case's own loopback address, from its [address] section; no other
    case of its folder may name the same one."""
    address = (case.get("address") or [""])[0].strip()
    if not re.fullmatch(r"127\.\d{1,3}\.\d{1,3}\.\d{1,3}", address):
        raise Failure(f"the case names no loopback address in [address]: {address!r}")
    folder = os.path.dirname(os.path.abspath(case_path))
    for other in sorted(os.listdir(folder)):
        other_path = os.path.join(folder, other)
        if not other.endswith(".case") or os.path.samefile(other_path, case_path):
            continue
        if (parse_case(other_path).get("address") or [""])[0].strip() == address:
            raise Failure(f"{other} names the same address {address}: each case needs its own")
    return address


def windows_address(address):
    """The address of a case's run with the Windows build: the same place in
    a range of its own (127.32.x.y for 127.31.x.y), so the two runs of one
    case never meet."""
    octets = address.split(".")
    octets[1] = str(int(octets[1]) + 1)
    return ".".join(octets)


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
    return [os.fsencode(wine_start.wine_program()), b"cmd", b"/v:on", b"/c", line]


WINDOWS_UNSUPPORTED = ("unprivileged", "settings-fifo", "settings-link", "stdout-closed",
                       "output-closed", "sqlite-locked", "sqlite-readonly",
                       "sqlite-write-while-loading")

def start_terminal(binary, address, options, tree):
    registry = os.path.join(tree, "terminal-registry.txt")
    capture = os.path.join(tree, "terminal-capture.bin")
    cmd = [binary, "--address", address, "--port", "5010", "--registry", registry,
           "--capture", capture] + options
    proc = ravlon_tree.start_terminal_program(cmd, TERMINAL_PASSWORD, error=Failure)
    return proc, registry, capture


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


class CaseRun:
    """One run of a case: set_up() builds the installation tree and starts
    what the case needs, run() runs the tool, one check_* method per group
    of sections compares, close() stops and removes everything."""

    def __init__(self, args, case):
        self.args, self.case = args, case
        self.name = os.path.splitext(os.path.basename(args.case))[0]
        self.windows = args.windows_bin is not None
        self.address = case_address(args.case, case)
        if self.windows:
            self.address = windows_address(self.address)
        self.setup = case.get("setup", [])
        if self.windows and ("signal" in case or "peer" in case or
                             any(a in WINDOWS_UNSUPPORTED for a in self.setup)):
            raise Failure("the case uses a set-up that runs only with the Linux build")
        self.kind = (case.get("db") or ["sqlite"])[0].strip()
        if self.windows and self.kind == "odbc-sqlite":
            raise Failure("an odbc-sqlite case runs only with the Linux build")
        self.tree = tempfile.mkdtemp(prefix=f"ravlon-e2e-{self.name}-")
        self.root = os.path.join(self.tree, "root")
        self.db = None
        self.terminal = self.peer = self.lock = self.terminator = self.row_lock = None
        self.sqlite_writer = self.sender = self.settle = None
        self.registry = self.capture = None
        self.result, self.elapsed = None, 0.0

    # --- set-up

    def set_up(self):
        self.make_tree()
        self.db = Database(self.kind, self.args.source_dir, self.work, self.name, self.windows)
        self.subst = {"%ADDR%": self.address, "%PASSWORD%": TERMINAL_PASSWORD,
                      "%NET8%": self.db.net8, "%WORK%": self.work}
        self.env = dict(os.environ, RAVLON_SETTINGS_KEY=SETTINGS_KEY,
                        RAVLON_TERMINAL_PASSWORD=TERMINAL_PASSWORD)
        if self.kind in ("odbc", "odbc-sqlite"):
            self.env.update(ODBCSYSINI=self.db.odbc_dir,
                            ODBCINI=os.path.join(self.db.odbc_dir, "odbc.ini"))
        self.write_settings_file()
        self.db.run_sql(expected_text(self.case.get("sql", []), self.subst).decode("latin-1"))
        if "ini" in self.case:
            line_end = "\n" if "ini-lf" in self.case else "\r\n"
            with open(os.path.join(self.work, f"RAVLONISTRY.{self.db.db_system}.INI"), "wb") as f:
                f.write(expected_text(self.case["ini"], self.subst, line_end))
        self.start_terminal()
        for line in self.case.get("env", []):
            key, _, value = line.partition("=")
            if value == "":
                self.env.pop(key, None)
            else:
                self.env[key] = unescape(value)

    def make_tree(self):
        """The installation tree, with the log directory as the case wants it."""
        setup = self.setup
        self.work, self.log_dir = ravlon_tree.make_tree(
            self.root, log_dir=not ("no-log-dir" in setup or "log-dir-missing" in setup))
        if "no-log-dir" in setup:
            with open(os.path.join(self.root, "Morvane_php"), "w") as f:
                f.write("not a directory\n")
        elif "log-dir-missing" in setup:
            os.makedirs(os.path.dirname(self.log_dir))
        self.log_path = os.path.join(self.log_dir, "RavlonLog.txt")
        self.backup_path = os.path.join(self.log_dir, "RavlonLog.bak")
        self.preset = 0
        for action in setup:
            if action.startswith("log-preset "):
                self.preset = int(action.split()[1])
                with open(self.log_path, "wb") as f:
                    f.write(b"x" * self.preset)

    def write_settings_file(self):
        """The settings file written with ravlon-settings, then spoilt as the
        case says."""
        setup, db = self.setup, self.db
        server = not db.on_file  # postgres, or odbc on the same server
        settings = [("LOGIN", os.environ.get("PGUSER", "ravlon") if server else "ravlon"),
                    ("PASS", os.environ.get("PGPASSWORD", SQLITE_PASS) if server else SQLITE_PASS),
                    ("DB_SYSTEM", db.db_system), ("NET8", db.net8)]
        for line in self.case.get("settings", []):
            key, _, value = line.partition("=")
            value = unescape(value.replace("%NET8%", db.net8))
            settings = [(k, v) for k, v in settings if k != key] + [(key, value)]
        self.settings = settings
        path = self.settings_path = os.path.join(self.root, "Files", "Morvane.Ini")
        if "settings-link" in setup:
            os.makedirs(os.path.join(self.root, "Secure"))
            # An empty file to begin with: a link that leads nowhere is refused.
            os.close(os.open(os.path.join(self.root, "Secure", "Morvane.Ini"),
                             os.O_CREAT | os.O_WRONLY, 0o600))
            os.symlink("../Secure/Morvane.Ini", path)
        ravlon_tree.write_settings(os.path.join(self.args.bin_dir, "settings/ravlon-settings"),
                                   path, settings, self.env, error=Failure)
        if "settings-hand" in self.case:
            self.write_after_hand(path)
        for action in setup:
            if action.startswith("settings-cut "):
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(data[: len(data) - int(action.split()[1])])
        if "no-settings" in setup:
            os.remove(path)
        if "settings-fifo" in setup:
            os.remove(path)
            os.mkfifo(path, 0o600)

    def write_after_hand(self, path):
        """[settings-hand] added to the settings file by hand, then
        [settings-then] written with ravlon-settings."""
        hand = expected_text(self.case["settings-hand"], {}, "\r\n")
        with open(path, "ab") as f:
            f.write(hand)
        notes = b""
        for line in self.case.get("settings-then", []):
            key, _, value = line.partition("=")
            value = unescape(value.replace("%NET8%", self.db.net8))
            r = subprocess.run([os.path.join(self.args.bin_dir, "settings/ravlon-settings"), "set",
                                path, key], input=(value + "\n").encode("latin-1"),
                               capture_output=True, env=self.env, timeout=30)
            if r.returncode != 0:
                raise Failure(f"ravlon-settings set {key} after the hand-written records "
                              f"failed ({r.returncode}): {r.stdout!r} {r.stderr!r}")
            notes += r.stderr
            self.settings = [(k, v) for k, v in self.settings if k != key] + [(key, value)]
        check("ravlon-settings notes", expected_text(self.case.get("settings-err", []), {}), notes)
        with open(path, "rb") as f:
            check("hand-written records kept byte for byte", True, hand in f.read())

    def start_terminal(self):
        """The scripted peer, the simulator, or nothing (the address refuses)."""
        options = [unescape(o) for o in self.case.get("terminal", []) if o.strip()]
        if "peer" in self.case:
            self.peer = ScriptedPeer(self.address, [l for l in self.case["peer"] if l.strip()])
            self.peer.start()
        elif options != ["none"]:
            self.terminal, self.registry, self.capture = start_terminal(
                os.path.join(self.args.bin_dir, "terminal/ravlon-terminal"), self.address,
                options, self.tree)

    # --- the run

    def command(self):
        """The tool's command line: under valgrind, as another user, as the case says."""
        setup, db = self.setup, self.db
        self.tool_args = [unescape(a.replace("%ADDR%", self.address)).encode("latin-1")
                          for a in self.case.get("args", [])]
        if self.windows:
            return wine_command(os.path.join(self.args.windows_bin, "run", "ravlon-load.exe"),
                                self.tool_args)
        cmd = [os.path.join(self.args.bin_dir, "run/ravlon-load").encode()] + self.tool_args
        # valgrind reports on the standard error that "output-closed" takes
        # away, and itself needs the low descriptors: such a case runs bare.
        if self.args.valgrind and "output-closed" not in setup:
            # The ODBC drivers and their driver manager keep memory at exit.
            suppressions = os.path.join(self.args.source_dir, "db", "odbc.supp")
            cmd = [b"valgrind", b"-q", b"--error-exitcode=197", b"--leak-check=full",
                   b"--errors-for-leak-kinds=definite,indirect",
                   b"--suppressions=" + suppressions.encode()] + cmd
        if "fsize-at-log" in setup:
            # A file-size limit that the log has reached (ulimit -f).
            cmd = [b"prlimit", f"--fsize={self.preset}".encode(), b"--"] + cmd
        if "unprivileged" in setup:
            # Permissions bind only a user other than root: hand the tree to
            # nobody, then take back what the case means to be out of reach.
            os.chmod(self.tree, 0o755)
            for folder, dirs, files in os.walk(self.root):
                os.chown(folder, NOBODY, NOBODY)
                for n in files:
                    os.chown(os.path.join(folder, n), NOBODY, NOBODY)
            if "sqlite-readonly" in setup:
                os.chown(db.path, 0, 0)
                os.chmod(db.path, 0o644)
            if "log-dir-readonly" in setup:
                os.chown(self.log_dir, 0, 0)
                os.chmod(self.log_dir, 0o755)
            cmd = [b"setpriv", f"--reuid={NOBODY}".encode(), f"--regid={NOBODY}".encode(),
                   b"--clear-groups"] + cmd
        return cmd

    def start_helpers(self):
        """What acts on the database while the tool runs."""
        if "sqlite-locked" in self.setup:
            self.lock = SqliteLock(self.db.path)
        if "pg-terminate-after-start" in self.setup:
            self.terminator = BackendTerminator(self.db, self.log_path)
            self.terminator.start()
        if "sqlite-write-while-loading" in self.setup:
            self.sqlite_writer = SqliteWriter(self.db.path, self.address)
            self.sqlite_writer.start()
        for action in self.setup:
            if action.startswith("pg-row-locked "):
                self.row_lock = RowLockHolder(self.db, self.address,
                                              action[len("pg-row-locked "):], self.log_path)
                if self.peer is not None:
                    self.peer.row_locked = self.row_lock.taken
                if self.sender is not None and self.sender.how == "when-row-lock-waited":
                    self.sender.row_lock_waited = self.row_lock.waited
                    self.row_lock.hold_from = self.sender.sent_event
                if self.row_lock.when_log is None:
                    self.row_lock.take()  # before the run begins
                self.row_lock.start()
        if "settled" in self.case and not self.args.record:
            if "settled-from-log" not in self.case:
                raise Failure("[settled] needs [settled-from-log]")
            self.settle = SettleWatch(
                self.db, expected_text(self.case["settled"], self.subst).decode("latin-1"),
                expected_text(self.case["settled-from-log"], self.subst).rstrip(b"\n"),
                self.log_path)
            self.settle.start()

    def run(self):
        cmd = self.command()
        self.sender = (SignalSender(self.case["signal"][0], self.log_path)
                       if "signal" in self.case else None)
        self.start_helpers()
        stdio = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE,
                 "stderr": subprocess.PIPE}
        closed_reader = None
        if "stdout-closed" in self.setup:
            closed_reader, writer = os.pipe()
            stdio["stdout"] = writer
        if "output-closed" in self.setup:
            stdio = {"stdin": subprocess.DEVNULL, "stdout": None, "stderr": None,
                     "preexec_fn": lambda: [os.close(fd) for fd in (1, 2)]}
        self.stdout_piped = stdio["stdout"] == subprocess.PIPE
        captured = None
        if self.windows and self.stdout_piped:
            # Under wine the streams go to files, not pipes: a service
            # process that wine starts for the run keeps the run's standard
            # streams, and a pipe would not end before that process does.
            captured = stdio["stdout"], stdio["stderr"] = (tempfile.TemporaryFile(),
                                                           tempfile.TemporaryFile())
        sender = self.sender
        started = None

        def run_once():
            nonlocal started
            for f in captured or ():
                f.seek(0)
                f.truncate()
            started = time.monotonic()
            proc = subprocess.Popen(cmd, cwd=self.work, env=self.env, **stdio)
            if closed_reader is not None:
                os.close(stdio["stdout"])
                os.close(closed_reader)
            if self.peer is not None:
                self.peer.tool = proc
                self.peer.tool_started.set()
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
            if captured is not None:
                for f in captured:
                    f.seek(0)
                out, err = (f.read() for f in captured)
            return proc.returncode, out, err

        # Under wine a run that wine failed to start is started again (the
        # terminal and the database saw nothing of it); the Windows build
        # runs no case with a signal or a peer, which could not be repeated.
        code, out, err = wine_start.run_started(run_once) if self.windows else run_once()
        for f in captured or ():
            f.close()
        self.result = subprocess.CompletedProcess(cmd, code, out or b"", err or b"")
        self.elapsed = time.monotonic() - started
        if self.windows:
            self.take_windows_result()
        self.stop_helpers()

    def take_windows_result(self):
        """The exit code as cmd shows it, after the tool's output, and the
        Windows build's own expectations where they differ."""
        r = self.result
        m = re.search(rb"(-?\d+)\r\n$", r.stdout)
        if not m:
            raise Failure(f"no exit code after the console text: {show(r.stdout)}")
        self.result = subprocess.CompletedProcess(r.args, int(m.group(1)), r.stdout[: m.start()],
                                                  r.stderr)
        for key in ("exit", "stdout", "log"):
            if key + "-windows" in self.case:
                self.case[key] = self.case[key + "-windows"]

    def stop_helpers(self):
        if self.sender is not None and not self.sender.sent:
            raise Failure("the run ended before its signal was sent")
        if self.lock is not None:
            self.lock.stop()
        if self.sqlite_writer is not None:
            self.sqlite_writer.stopping.set()
            self.sqlite_writer.join()
            if not self.sqlite_writer.done:
                raise Failure("the other write did not go through during the run: "
                              f"{self.sqlite_writer.error}")
        if self.terminator is not None:
            self.terminator.stopping.set()
            self.terminator.join()
            if not self.terminator.done:
                raise Failure("the run's backend was never seen in an open transaction")
        if self.row_lock is not None:
            # A lock the run outlived is still its to wait for: it ends now.
            self.row_lock.stopping.set()
            self.row_lock.join()
            if self.row_lock.error is not None:
                raise Failure(f"row lock: {self.row_lock.error}")
            if not self.row_lock.taken.is_set():
                raise Failure("the row lock was never taken during the run")
            if not self.row_lock.waited.is_set():
                raise Failure("no statement of the run waited for the row lock")
        if self.settle is not None:
            self.settle.stopping.set()
            self.settle.join()

    # --- the checks, one per group of sections

    def check_bound(self):
        case, record_only = self.case, self.args.record
        if record_only:
            print(f"[bound]\n(took {self.elapsed:.1f} s)\n")
        if "bound" in case and not record_only and self.elapsed > float(case["bound"][0]):
            raise Failure(f"the run took {self.elapsed:.1f} s, more than its bound of "
                          f"{case['bound'][0]} s")

    def check_console(self):
        """[exit] and [stdout], an empty standard error and no secret shown."""
        r, case, record_only = self.result, self.case, self.args.record
        if self.args.valgrind and r.returncode == 197:
            raise Failure("valgrind found errors:\n" + r.stderr.decode(errors="replace"))
        if record_only:
            print(f"[exit]\n{r.returncode}\n")
            record("stdout", r.stdout, self.subst)
        check("standard error", b"", r.stderr)
        # No secret of the installation may reach the console or the log, in
        # any case, with or without the debug switch.
        secrets = {v for k, v in self.settings if k == "PASS" and v}
        secrets |= {self.env.get("RAVLON_SETTINGS_KEY") or "",
                    self.env.get("RAVLON_TERMINAL_PASSWORD") or ""}
        shown = r.stdout
        for path in (self.log_path, self.backup_path):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    shown += f.read()
        for secret in sorted(x for x in secrets if len(x) >= 4):
            if secret.encode("latin-1") in shown:
                raise Failure("a secret of the installation is shown on the console or in the log")
        if "exit" in case and not record_only:
            check("exit code", int(case["exit"][0]), r.returncode)
        if "stdout" in case and not record_only and self.stdout_piped:
            want = expected_text(case["stdout"], self.subst)
            if self.windows:
                # Standard output in text mode: each LF goes out as CR LF (a
                # text's own CR LF as CR CR LF).
                want = want.replace(b"\n", b"\r\n")
            check("standard output", want, r.stdout)

    def check_log(self):
        """[log] and [rollover]."""
        case, record_only = self.case, self.args.record
        if case.get("log") == ["%NONE%"]:
            check("log file exists", False, os.path.exists(self.log_path))
        elif "log" in case or record_only:
            data = b""
            rolled = os.path.exists(self.backup_path)
            if rolled:
                with open(self.backup_path, "rb") as f:
                    data += f.read()
            if os.path.exists(self.log_path):
                with open(self.log_path, "rb") as f:
                    data += f.read()
            check("rollover", (case.get("rollover") or ["no"])[0] == "yes", rolled)
            check("earlier log content", b"x" * self.preset, data[:self.preset])
            data = data[self.preset:]
            m = re.match(rb"\r\n\r\n={40}>\r\nStart : \d{14}\r\n", data)
            if not m:
                raise Failure(f"log does not begin with the banner: {show(data[:120])}")
            if record_only:
                record("log", data[m.end():], self.subst, "\r\n")
            if "log" in case and not record_only:
                check("run log", expected_text(case["log"], self.subst, "\r\n"), data[m.end():])

    def check_files(self):
        """What the set-up's spoilt files must still be after the run."""
        setup, root = self.setup, self.root
        if "settings-link" in setup:
            check("settings file still a link", True, os.path.islink(self.settings_path))
            check("settings file written through the link", True,
                  os.path.getsize(os.path.join(root, "Secure", "Morvane.Ini")) > 0)
        if "fsize-at-log" in setup:
            check("log size at its limit", self.preset, os.path.getsize(self.log_path))
        if "no-log-dir" in setup:
            check("log directory", False, os.path.isdir(os.path.join(root, "Morvane_php")))
        if "log-dir-missing" in setup:
            check("log directory", False, os.path.exists(self.log_dir))

    def check_row(self):
        """[row]: the terminal's row in the database."""
        case, record_only = self.case, self.args.record
        if not record_only and "row" not in case:
            return
        tool_args = self.tool_args
        terminal_name = tool_args[1].decode("latin-1") if len(tool_args) > 1 else ""
        rows = self.db.row(terminal_name)
        if record_only:
            print("[row]\n" + ("no table" if rows is None else "\n".join(rows) or "none") + "\n")
            return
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

    def check_query(self):
        """[query] and [query-rows]: what the database holds after the run."""
        case, record_only = self.case, self.args.record
        if "query" not in case:
            return
        query = "\n".join(case["query"])
        if self.kind == "sqlite":
            con = sqlite3.connect(self.db.path)
            con.text_factory = lambda b: b.decode("latin-1")
            rows = ["|".join("" if v is None else str(v) for v in r)
                    for r in con.execute(query).fetchall()]
            con.close()
        else:
            rows = [l for l in self.db.psql(self.db.dbname, query).split("\n") if l]
        if record_only:
            print("[query-rows]\n" + "\n".join(rows) + "\n")
            return
        check("query rows", [unescape(l) for l in case.get("query-rows", [])], rows)
    def check_settled(self):
        """[settled]: what the server holds for the run once the log shows
        [settled-from-log]."""
        settle = self.settle
        if settle is None:
            return
        if settle.error is not None:
            raise Failure(f"[settled]: {settle.error}")
        if not settle.seen:
            raise Failure("the log never held the text of [settled-from-log]")
        if not settle.settled:
            raise Failure(f"{SETTLE_SECONDS} s after the log's line the server still holds the "
                          f"run's work: {settle.said.strip()}")

    def check_peer(self):
        """[wire] of the scripted peer."""
        peer, case, record_only = self.peer, self.case, self.args.record
        if peer is None:
            return
        peer.join(timeout=10)
        if peer.is_alive():
            raise Failure("the scripted terminal did not finish its script")
        if peer.error is not None:
            raise Failure(f"scripted terminal: {peer.error}")
        if record_only:
            record("wire", peer.received, self.subst, "\r\n")
        if "wire" in case and not record_only:
            check("bytes received by the terminal",
                  expected_text(case["wire"], self.subst, "\r\n"), peer.received)

    def check_terminal(self):
        """[wire] and [registry] of the simulator, once it has stopped."""
        terminal, case, record_only = self.terminal, self.case, self.args.record
        if terminal is None:
            return
        terminal.send_signal(signal.SIGTERM)
        try:
            terminal.wait(timeout=10)
        except subprocess.TimeoutExpired:
            terminal.kill()
            raise Failure("ravlon-terminal did not stop on SIGTERM")
        if record_only:
            with open(self.capture, "rb") as f:
                record("wire", f.read(), self.subst, "\r\n")
            if os.path.exists(self.registry):
                with open(self.registry, "rb") as f:
                    record("registry", f.read(), self.subst)
        if "wire" in case and not record_only:
            with open(self.capture, "rb") as f:
                check("bytes received by the terminal",
                      expected_text(case["wire"], self.subst, "\r\n"), f.read())
        if "registry" in case and not record_only:
            with open(self.registry, "rb") as f:
                check("terminal registry", expected_text(case["registry"], self.subst), f.read())

    def close(self):
        if self.terminal is not None and self.terminal.poll() is None:
            self.terminal.kill()
            self.terminal.wait()
        if self.lock is not None:
            self.lock.stop()
        if self.terminator is not None:
            self.terminator.stopping.set()
        if self.row_lock is not None:
            self.row_lock.stopping.set()
            self.row_lock.release()
        if self.settle is not None:
            self.settle.stopping.set()
            self.settle.join()
        if self.db is not None:
            self.db.drop()
        if not self.args.keep:
            shutil.rmtree(self.tree, ignore_errors=True)
        else:
            print(f"tree left in {self.tree}")


def run_case(args):
    case = parse_case(args.case)
    if (case.get("db") or ["sqlite"])[0].strip() in ("postgres", "odbc") and \
            not os.environ.get("PGHOST"):
        if os.environ.get("RAVLON_REQUIRE_POSTGRES") == "1":
            raise Failure("no PostgreSQL server, which RAVLON_REQUIRE_POSTGRES=1 requires: "
                          "run under pg_virtualenv")
        raise Skip("no PostgreSQL server (PGHOST unset): run under pg_virtualenv")
    run = CaseRun(args, case)
    try:
        run.set_up()
        run.run()
        run.check_bound()
        run.check_console()
        run.check_log()
        run.check_files()
        run.check_row()
        run.check_query()
        run.check_settled()
        run.check_peer()
        run.check_terminal()
        print(f"{run.name}: passed in {run.elapsed:.1f} s")
    finally:
        run.close()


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
