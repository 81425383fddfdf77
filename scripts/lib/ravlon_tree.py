"""Helpers shared by the end-to-end runners (tests/e2e/run_case.py and the
Windows build's tests/wine/run_wine_case.py) and the benchmark
(scripts/bench): the installation tree, psql, the settings file written with
ravlon-settings, and a terminal program started on a loopback address. Each
helper raises the exception class its caller names."""

import os
import sqlite3
import subprocess


class TreeError(Exception):
    """A helper failed (the default exception class)."""


def make_tree(root, log_dir=True):
    """Makes the installation tree under `root`: Files/, the working directory
    inst/work and, when `log_dir`, Morvane_php/log; returns (work, log_dir)."""
    work = os.path.join(root, "inst", "work")
    logs = os.path.join(root, "Morvane_php", "log")
    os.makedirs(work)
    os.makedirs(os.path.join(root, "Files"))
    if log_dir:
        os.makedirs(logs)
    return work, logs


def psql(dbname, sql, timeout=60, error=TreeError):
    """Returns what psql prints for `sql` on `dbname` (unaligned, fields
    separated by "|"); raises `error` when a statement fails."""
    r = subprocess.run(
        ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-F", "|", "-d", dbname],
        input=sql.encode("latin-1"), capture_output=True, timeout=timeout,
        env=dict(os.environ, PGCLIENTENCODING="LATIN1"))  # the texts are Latin-1 both ways
    if r.returncode != 0:
        raise error("psql failed: " + r.stderr.decode(errors="replace"))
    return r.stdout.decode("latin-1")


def run_sql(sqlite_path, dbname, sql, error=TreeError):
    """Runs `sql` (unqualified table names, schema KVSYSTEM) on the SQLite
    file `sqlite_path`, or, when that is None, on the PostgreSQL database
    `dbname`, and commits."""
    if sqlite_path is not None:
        con = sqlite3.connect(sqlite_path)
        con.executescript(sql)
        con.commit()
        con.close()
    else:
        psql(dbname, "set search_path to kvsystem;\n" + sql, error=error)


def write_settings(binary, settings_path, values, env, error=TreeError):
    """Writes each (key, value) of `values` to the settings file with
    `binary` (ravlon-settings set); raises `error` when one is refused."""
    for key, value in values:
        r = subprocess.run([binary, "set", settings_path, key], input=value.encode("latin-1"),
                           capture_output=True, env=env, timeout=30)
        if r.returncode != 0:
            raise error(f"ravlon-settings set {key} failed: {r.stdout!r} {r.stderr!r}")


def start_terminal_program(cmd, password, error=TreeError):
    """Returns the started terminal program `cmd` (ravlon-terminal or one
    like it) once it says that it listens; raises `error` when it does not."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, RAVLON_TERMINAL_PASSWORD=password))
    line = proc.stdout.readline().decode(errors="replace")
    if "listening" not in line:
        proc.kill()
        raise error(f"{cmd[0]} did not start: {line!r} "
                    f"{proc.stderr.read().decode(errors='replace')}")
    return proc
