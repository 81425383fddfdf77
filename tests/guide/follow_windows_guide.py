#!/usr/bin/env python3
"""Follows the Windows guide of the zip under wine, step by step, and checks
that the load by hand and the Task Scheduler's command file both load a
terminal through ODBC.

  tests/guide/follow_windows_guide.py --windows-bin build/windows --host-bin build/release

Run under pg_virtualenv (the database) with wine started on a prefix of its
own (scripts/lib/wine.sh) and in a network namespace of its own (the
terminal listens on 127.0.0.1). The guide's `cmd` blocks run as written
through `wine cmd /c`, with these stand-ins for what wine does not have:

- `icacls` does nothing under wine, whose access lists follow the Unix
  mode: each file the guide hands to icacls is given mode 0600 as well.
- The ODBC Data Source Administrator: the data source `zeit` goes into an
  odbc.ini of the host (wine's odbc32.dll hands over to unixODBC), with the
  PostgreSQL Unicode driver the guide names; the schema, grants and rows
  are run with the host's psql.
- `schtasks` does nothing under wine: the command file the task would run
  is run as the task's command line says.
- The terminal 192.168.7.21 of the guide is the Linux simulator on
  127.0.0.1; `PASS` is piped into ravlon-settings.exe.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def fail(text):
    sys.exit("guide: " + text)


def blocks(guide):
    """The guide's code blocks, in order, as (language, text)."""
    return re.findall(r"```(\w*)\n(.*?)```", guide, re.S)


def wine_cmd(line, env):
    """Runs one cmd line under wine; returns its exit code and output. The
    output goes to a file, not a pipe: a service process that wine starts
    for the run keeps the run's standard streams, and a pipe would not end
    before that process does."""
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(["wine", "cmd", "/v:on", "/c", line], env=env, stdout=output,
                                stderr=subprocess.DEVNULL, timeout=120)
        output.seek(0)
        out = output.read().decode("latin-1").replace("\r\n", "\n")
    return result.returncode, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--host-bin", required=True)
    args = parser.parse_args()
    windows_bin = os.path.abspath(args.windows_bin)
    guide = open(os.path.join(windows_bin, "doc/README.md"), encoding="utf-8").read()
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    unix = lambda path: os.path.join(drive_c, path[3:].replace("\\", "/"))

    # The zip as the guide says to unpack it.
    programs = unix("C:\\Ravlon\\Programs")
    os.makedirs(programs, exist_ok=True)
    for exe in ("run/ravlon-load.exe", "settings/ravlon-settings.exe"):
        subprocess.run(["cp", os.path.join(windows_bin, exe), programs], check=True)

    work = tempfile.mkdtemp(prefix="ravlon-wguide.")
    dbname = "wguide_%d" % os.getpid()
    port = os.environ.get("PGPORT", "5432")
    psql = lambda db, sql: subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", db, "-c", sql],
                                          check=True, capture_output=True)
    psql("postgres", "CREATE ROLE kvsystem LOGIN PASSWORD 'db-secret'")
    try:
        psql("postgres", "CREATE DATABASE " + dbname)
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", "-d", dbname, "-f",
                        os.path.join(os.path.dirname(__file__), "../../db/schema/postgres.sql")],
                       check=True, capture_output=True)
        psql(dbname, "GRANT USAGE ON SCHEMA kvsystem TO kvsystem; "
                     "GRANT SELECT ON kvsystem.kvs1140trm, kvsystem.kvs113sto TO kvsystem; "
                     "GRANT UPDATE ON kvsystem.kvs1140trm TO kvsystem; "
                     "INSERT INTO kvsystem.kvs1140trm (trmnam) VALUES ('127.0.0.1'); "
                     "INSERT INTO kvsystem.kvs113sto VALUES (12, 1), (17, 1)")
        with open(os.path.join(work, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode(x64)]\n"
                    "Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\nCommLog=0\n")
        with open(os.path.join(work, "odbc.ini"), "w") as f:
            f.write(f"[zeit]\nDriver=PostgreSQL Unicode(x64)\nServername={os.environ['PGHOST']}\n"
                    f"Port={port}\nDatabase={dbname}\nUseDeclareFetch=1\nCommLog=0\n")
        env = dict(os.environ, ODBCSYSINI=work, ODBCINI=os.path.join(work, "odbc.ini"))
        run_guide(guide, env, unix, work, args.host_bin, dbname, psql)
    finally:
        psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % dbname)
        psql("postgres", "DROP ROLE IF EXISTS kvsystem")


def run_guide(guide, env, unix, work, host_bin, dbname, psql):
    terminal = subprocess.Popen(
        [os.path.join(host_bin, "terminal/ravlon-terminal"), "--registry",
         os.path.join(work, "held.txt")],
        env=dict(env, RAVLON_TERMINAL_PASSWORD="terminal-secret"), stdout=subprocess.PIPE)
    terminal.stdout.readline()  # listening on ...
    try:
        variables = {}
        loads = 0
        for lang, text in blocks(guide):
            if lang != "bat":
                continue
            lines = [l for l in text.split("\n") if l.strip()]
            if lines[0] == "@echo off":  # the Task Scheduler's command file
                path = "C:\\Ravlon\\Programs\\load-terminal.cmd"
                with open(unix(path), "w", newline="\r\n") as f:
                    f.write("\n".join(lines) + "\n")
                continue
            for line in lines:
                line = line.replace("192.168.7.21", "127.0.0.1")
                if line.startswith("schtasks /Create"):
                    command = re.search(r'/TR "([^"]*)"', line).group(1)
                    code, out = wine_cmd(command, env)
                    if code != 0:
                        fail("the task's command file ended with %d:\n%s" % (code, out))
                    loads += 1
                    continue
                if line.startswith("schtasks"):
                    continue
                if line.startswith("icacls"):
                    target = line.split()[1]
                    os.chmod(unix(target), 0o700 if os.path.isdir(unix(target)) else 0o600)
                    continue
                m = re.match(r"set (\w+)=(.*)", line)
                if m:
                    variables[m.group(1)] = m.group(2)
                    continue
                if line.startswith("cd /d "):
                    variables["__cd"] = line
                    continue
                if "ravlon-settings.exe set Morvane.Ini PASS" in line and "|" not in line:
                    line = "echo db-secret| " + line
                prefix = "".join("set %s=%s&& " % kv for kv in variables.items() if kv[0] != "__cd")
                cd = variables.get("__cd", "cd /d C:\\")
                if line.startswith("echo %ERRORLEVEL%"):
                    continue
                code, out = wine_cmd(prefix + cd + "&& " + line, env)
                print("> " + line + "\n" + out, end="")
                if code != 0:
                    fail("%r ended with %d" % (line, code))
                if "ravlon-load.exe" in line:
                    if not out.rstrip("\n").endswith("200 gespeichert"):
                        fail("the load by hand did not load the terminal")
                    loads += 1
        row = subprocess.run(["psql", "-At", "-d", dbname, "-c",
                              "SELECT trmdbe, trmdst IS NULL, trmdac FROM kvsystem.kvs1140trm"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if loads != 2 or row != "schtasks|t|0":
            fail("expected two loads, the last by the task; %d loads, row %r" % (loads, row))
        print("guide: the Windows guide loaded the terminal by hand and by the task's command file")
    finally:
        terminal.terminate()
        terminal.wait()


if __name__ == "__main__":
    main()
