#!/usr/bin/env python3
"""Follows the Windows guide of the zip under wine, step by step, from the
zip unpacked as the guide says, and checks that the load by hand and the
Task Scheduler's command file both load a terminal through ODBC; then runs
the command file on terminals that fail, or answer with texts meant to break
it, and checks the codes the guide gives for "Last Result".

  tests/guide/follow_windows_guide.py --zip build/windows/ravlon-load-0.1.0-win64.zip \\
      --host-bin build/release

Run under pg_virtualenv (the database) with wine started on a prefix of its
own (scripts/lib/wine.sh) and in a network namespace of its own (the
terminals listen on 127.0.0.1 and 127.48.0.x). The guide's `bat` blocks run
as written through `wine cmd /c`, with these stand-ins for what wine does
not have:

- `tar -xf` (not in wine) is Python's zipfile, into the folder the line
  names; the zip must be the one the line names.
- `net user` and `runas`: wine has one user, who is both the administrator
  and the load user; those lines are not run.
- `icacls` does nothing under wine, whose access lists follow the Unix
  mode: a folder given `/inheritance:r` gets mode 0700, and every file made
  in it later 0600, as the inherited list would make it. The checks of the
  owner and the list (`dir /q`, `icacls FILE`, and the repair of a file
  made by someone else, `/setowner`, `/reset`) are not run: the load's own
  check of the secret files stands in (it refuses a file open to others).
- `createuser`, `createdb` and `psql` are the host's, with the guide's
  C:\\ paths taken in the wine drive; `createuser --pwprompt` reads the
  password from standard input (it has no terminal).
- The ODBC Data Source Administrator: the data source `zeit` goes into an
  odbc.ini of the host (wine's odbc32.dll hands over to unixODBC), with the
  PostgreSQL Unicode driver the guide names. The site numbers are the
  installation's: two are inserted once the tables exist.
- `schtasks` does nothing under wine: the command file the task would run
  is run through `cmd /c`, as the task's command line says, and its exit
  code read as the Task Scheduler would. `Test-NetConnection` (PowerShell)
  is not run.
- The terminal 192.168.7.21 of the guide is the Linux simulator on
  127.0.0.1; `PASS` is piped into ravlon-settings.exe.
"""
import argparse
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                                "lib"))
import wine_start  # noqa: E402

DB_PASSWORD = "db-secret"
TERMINAL = "192.168.7.21"
SIMULATOR = "127.0.0.1"
COMMAND_FILE = "C:\\Ravlon\\Programs\\load-terminal.cmd"
TASK_LOG = "C:\\Ravlon\\Morvane_php\\log\\task-%s.txt"


def fail(text):
    sys.exit("guide: " + text)


def blocks(guide):
    """The guide's code blocks, in order, as (language, text)."""
    return re.findall(r"```(\w*)\n(.*?)```", guide, re.S)


def wine_cmd(line, env):
    """Runs one cmd line under wine, again when wine failed to start it;
    returns its exit code and standard output. The streams go to files, not
    pipes: a service process that wine starts for the run keeps the run's
    standard streams, and a pipe would not end before that process does.
    Standard error is read only to tell a run that never began."""
    command = [wine_start.wine_program(), "cmd", "/v:on", "/c", line]

    def run_once():
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=180).returncode
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    code, out, _ = wine_start.run_started(run_once)
    return code, out.decode("latin-1").replace("\r\n", "\n")


def run_task(command, env):
    """Runs a task's command line in a cmd of its own, as the Task Scheduler
    does (with delayed expansion on, as a machine may have it by default);
    returns the whole exit code, as "Last Result" shows it, and the output."""
    code, out = wine_cmd("cmd /v:on /c %s & echo task-result=!ERRORLEVEL!" % command, env)
    m = re.search(r"task-result=(-?\d+)\n$", out)
    if not m:
        fail("no exit code of %r:\n%s" % (command, out))
    return int(m.group(1)), out[:m.start()]


class Guide:
    """Runs the guide's lines, with the stand-ins of this file's head."""

    def __init__(self, drive_c, zip_path, env, psql):
        self.drive_c = drive_c
        self.zip_path = zip_path
        self.env = env
        self.psql = psql
        self.variables = {}
        self.cd = "cd /d C:\\"
        self.private_folders = []
        self.loads = 0

    def unix(self, path):
        return os.path.join(self.drive_c, path[3:].replace("\\", "/"))

    def follow(self, guide):
        for lang, text in blocks(guide):
            if lang != "bat":
                continue
            for line in text.split("\n"):
                if line.strip():
                    self.run(line.replace(TERMINAL, SIMULATOR))
                    self.keep_private()

    def keep_private(self):
        """What the inherited access list of a private folder would do."""
        for folder in self.private_folders:
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    os.chmod(path, 0o600)

    def run(self, line):
        words = line.split()
        if words[0] in ("net", "runas") or words[0] == "schtasks" and words[1] != "/Create":
            return
        if words[0] == "dir" and "/q" in words:
            return
        if words[0] == "icacls":
            if "/inheritance:r" in words:
                os.chmod(self.unix(words[1]), 0o700)
                self.private_folders.append(self.unix(words[1]))
            return
        if words[0] == "tar":
            self.unpack(words)
            return
        if words[0] in ("createuser", "createdb", "psql"):
            self.database(line)
            return
        if line.startswith("schtasks /Create"):
            command = re.search(r'/TR "([^"]*)"', line).group(1)
            code, out = run_task(command, self.env)
            print("> (the task) " + command + "\n" + out, end="")
            if code != 0:
                fail("the task's command file ended with %d:\n%s" % (code, out))
            self.loads += 1
            return
        m = re.match(r"set (\w+)=(.*)", line)
        if m:
            self.variables[m.group(1)] = m.group(2)
            return
        if line.startswith("cd /d "):
            self.cd = line
            return
        if line == "echo %ERRORLEVEL%":
            return  # every line before it has been checked for 0
        if "ravlon-settings.exe set Morvane.Ini PASS" in line and "|" not in line:
            line = "echo %s| %s" % (DB_PASSWORD, line)
        prefix = "".join("set %s=%s&& " % kv for kv in self.variables.items())
        if line.startswith(COMMAND_FILE):
            code, out = run_task(line, self.env)
        else:
            code, out = wine_cmd(prefix + self.cd + "&& " + line, self.env)
        print("> " + line + "\n" + out, end="")
        if code != 0:
            fail("%r ended with %d" % (line, code))
        if "ravlon-load.exe" in line or line.startswith(COMMAND_FILE):
            self.loads += 1
        if "ravlon-load.exe" in line and not out.rstrip("\n").endswith("200 gespeichert"):
            fail("the load by hand did not load the terminal")

    def unpack(self, words):
        """tar -xf ZIP -C FOLDER, run in the folder of the downloaded zip."""
        if words[1:3] != ["-xf", os.path.basename(self.zip_path)] or words[3] != "-C":
            fail("the guide unpacks %r, the zip is %s" % (words, os.path.basename(self.zip_path)))
        with zipfile.ZipFile(self.zip_path) as archive:
            archive.extractall(self.unix(words[4]))

    def database(self, line):
        lexer = shlex.shlex(line, posix=True)
        lexer.whitespace_split = True
        lexer.escape = ""
        args = [self.unix(a) if re.match(r"C:\\", a) else a for a in lexer]
        print("> " + line)
        result = subprocess.run(args, input="%s\n%s\n" % (DB_PASSWORD, DB_PASSWORD), text=True,
                                capture_output=True, start_new_session=True)
        print(result.stdout, end="")
        if result.returncode != 0:
            fail("%r ended with %d: %s" % (line, result.returncode, result.stderr))
        if "-f" in args:  # the installation's site numbers
            self.psql("INSERT INTO kvsystem.kvs113sto VALUES (12, 1), (17, 1)")


# A text of a terminal meant to change what a command file does, were it
# ever parsed by cmd: variables, command separators, pipes, escapes,
# delayed expansion, quotes, redirections, and a Latin-1 letter.
HOSTILE = b'%PATH% & echo injected>C:\\injected.txt | ^^ !root! "&exit /b 0&" (x) <nul >nul \xe4'


def fake_terminal(address, behaviour, ready):
    """A terminal on `address` that answers one connection as `behaviour`
    says: "hostile-200" takes the login and answers every entry with 200
    and the hostile text; "greet-and-close" greets with it and closes after
    the user's line; "refuse-login" refuses the password with 530 and it."""
    server = socket.create_server((address, 5010))
    server.settimeout(120)
    ready.set()
    try:
        conn, _ = server.accept()
    except socket.timeout:
        return
    conn.settimeout(120)
    pending = b""

    def line():
        nonlocal pending
        while b"\r\n" not in pending:
            chunk = conn.recv(4096)
            if not chunk:
                return None
            pending += chunk
        text, pending = pending.split(b"\r\n", 1)
        return text

    with conn, server:
        if behaviour == "greet-and-close":
            conn.sendall(b"200 " + HOSTILE + b"\r\n")
            line()
            return
        conn.sendall(b"200 bereit\r\n")
        line()
        conn.sendall(b"331 Passwort\r\n")
        line()
        if behaviour == "refuse-login":
            conn.sendall(b"530 " + HOSTILE + b"\r\n")
        else:
            conn.sendall(b"230 angemeldet\r\n")
            while line() is not None:
                conn.sendall(b"200 " + HOSTILE + b"\r\n")
        while line() is not None:
            pass


def check_command_file(guide, psql):
    """The command file's code tells every failed load, whatever the
    terminal sent back, and its log keeps the result line as it came."""
    injected = guide.unix("C:\\injected.txt")
    cases = [
        # terminal, how it answers, task result, the result line (None: any
        # that ends with the hostile text)
        ("127.48.0.1", "hostile-200", 0, b"200 " + HOSTILE),
        ("127.48.0.2", "greet-and-close", 1, None),
        ("127.48.0.3", "refuse-login", 1, b"Anmeldung an Term. fehlgeschlagen, Fehler 530530"),
        ("127.48.0.4", "nothing listens", 1, b""),
    ]
    for terminal, behaviour, expected, result_line in cases:
        psql("INSERT INTO kvsystem.kvs1140trm (trmnam) VALUES ('%s')" % terminal)
        server = None
        if behaviour != "nothing listens":
            ready = threading.Event()
            server = threading.Thread(target=fake_terminal, args=(terminal, behaviour, ready))
            server.start()
            ready.wait()
        code, out = run_task("%s %s" % (COMMAND_FILE, terminal), guide.env)
        if server:
            server.join()
        with open(guide.unix(TASK_LOG % terminal), "rb") as f:
            log = f.read()
        with open(guide.unix(TASK_LOG % terminal)[:-4] + ".last.txt", "rb") as f:
            console = f.read()
        what = "%s (%s)" % (terminal, behaviour)
        print("> (a terminal that %s) %s %s: %d\n%s" % (behaviour, COMMAND_FILE, terminal, code,
                                                        log.decode("latin-1")), end="")
        if os.path.exists(injected) or "injected" in out:
            fail("%s: the terminal's text ran as a command: %r" % (what, out))
        if code != expected:
            fail("%s: the command file ended with %d, not %d:\n%s\n%r" % (what, code, expected, out,
                                                                         log))
        if not log.endswith(b", task result %d\r\n" % expected + console):
            fail("%s: the task log does not end with its codes and the console:\n%r" % (what, log))
        last = console.split(b"\r\n")[-2]
        if (last != result_line) if result_line is not None else not last.endswith(HOSTILE):
            fail("%s: the result line in the log is %r" % (what, last))

    # Where the run's console output cannot be written, no load is begun and
    # nothing older is taken for its result.
    terminal = "127.48.0.6"
    psql("INSERT INTO kvsystem.kvs1140trm (trmnam) VALUES ('%s')" % terminal)
    os.mkdir(guide.unix(TASK_LOG % terminal)[:-4] + ".last.txt")
    code, out = run_task("%s %s" % (COMMAND_FILE, terminal), guide.env)
    row = subprocess.run(["psql", "-At", "-d", "zeit", "-c", "SELECT trmdtd IS NULL FROM "
                          "kvsystem.kvs1140trm WHERE trmnam = '%s'" % terminal],
                         capture_output=True, text=True, check=True).stdout.strip()
    if code != 2 or row != "t":
        fail("an unwritable console file: the command file ended with %d, row untouched: %s\n%s" %
             (code, row, out))

    # A load that ends before it marks the row keeps its own exit code.
    terminal = "127.48.0.5"
    psql("REVOKE SELECT ON kvsystem.kvs113sto FROM kvsystem")
    code, out = run_task("%s %s" % (COMMAND_FILE, terminal), guide.env)
    psql("GRANT SELECT ON kvsystem.kvs113sto TO kvsystem")
    with open(guide.unix(TASK_LOG % terminal), "rb") as f:
        m = re.search(rb": exit code (-?\d+), task result (-?\d+)\r\n", f.read())
    if not m or int(m.group(1)) in (0, 1, 2) or int(m.group(2)) != code or int(m.group(1)) != code:
        fail("a refused site query: the command file ended with %d, its log says %r" %
             (code, m and m.group(0)))
    print("guide: the command file ended with 0, 1, 1, 1, 2 and the load's %d, as the guide says" %
          code)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--host-bin", required=True)
    args = parser.parse_args()
    zip_path = os.path.abspath(args.zip)
    with zipfile.ZipFile(zip_path) as archive:
        # The guide wherever it lies: its commands tell whether the layout is right.
        readme = [n for n in archive.namelist() if n.split("/")[-1] == "README.md"]
        guide = archive.read(readme[0]).decode("utf-8").replace("\r\n", "\n")
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")

    work = tempfile.mkdtemp(prefix="ravlon-wguide.")
    port = os.environ.get("PGPORT", "5432")
    psql_as = lambda db, sql: subprocess.run(
        ["psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", db, "-c", sql], check=True,
        capture_output=True)
    psql = lambda sql: psql_as("zeit", sql)
    try:
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode(x64)]\n"
                    "Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nCommLog=0\n")
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write(f"[zeit]\nDriver=PostgreSQL Unicode(x64)\nServername={os.environ['PGHOST']}\n"
                    f"Port={port}\nDatabase=zeit\nUseDeclareFetch=1\nCommLog=0\n")
        env = dict(os.environ, ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"))
        guide_run = Guide(drive_c, zip_path, env, psql)
        follow(guide_run, guide, args.host_bin, work)
        check_command_file(guide_run, psql)
    finally:
        psql_as("postgres", "DROP DATABASE IF EXISTS zeit WITH (FORCE)")
        psql_as("postgres", "DROP ROLE IF EXISTS kvsystem")


def follow(guide_run, guide, host_bin, work):
    terminal = subprocess.Popen(
        [os.path.join(host_bin, "terminal/ravlon-terminal"), "--registry",
         os.path.join(work, "held.txt")],
        env=dict(guide_run.env, RAVLON_TERMINAL_PASSWORD="terminal-secret"),
        stdout=subprocess.PIPE)
    terminal.stdout.readline()  # listening on ...
    try:
        guide_run.follow(guide)
        row = subprocess.run(["psql", "-At", "-d", "zeit", "-c",
                              "SELECT trmdbe, trmdst IS NULL, trmdac FROM kvsystem.kvs1140trm"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if guide_run.loads != 3 or row != "schtasks|t|0":
            fail("expected three loads, the last by the task; %d loads, row %r" %
                 (guide_run.loads, row))
        with open(guide_run.unix(TASK_LOG % SIMULATOR), "rb") as f:
            if not f.read().endswith(b"\r\n200 gespeichert\r\n"):
                fail("the task log does not end with the result line")
        print("guide: the Windows guide loaded the terminal by hand and by the task's command file")
    finally:
        terminal.terminate()
        terminal.wait()


if __name__ == "__main__":
    main()
