#!/usr/bin/env python3
"""Runs one end-to-end scenario of ravlon-fleet's checks before its first load,
with the installation, terminals and fleet runs of e2e_setup.py.

  definitions_e2e.py SCENARIO --db sqlite|postgres --bin-dir BUILD --source-dir SRC

Scenarios:
  definitions  a definition file with a mistyped key (SQL02 for SQL002): the
               fleet names the line before its first load and loads as the
               load's rules say, refuses with --strict, and the preview marks
               every terminal; a canary that loads says so in one line.
  logspace     the run log's folder on a file system with less than one
               rollover free (a tmpfs of 4 MiB in a mount namespace of the
               fleet's own; needs root): the fleet warns and loads.

The terminals listen on loopback addresses of their own, 127.51.<block>.<n>.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_setup import (Fleet, Installation, Skipped, arguments, check,  # noqa: E402
                       check_loaded_rows, entry_line, parse, preview, run_scenario)

SCENARIOS = ["definitions", "logspace"]


def write_definition(inst, text):
    with open(os.path.join(inst.work, f"RAVLONISTRY.{inst.db.db_system}.INI"), "wb") as f:
        f.write(text.encode("latin-1"))


def definition(second_key):
    """The statement in two pieces, the second under `second_key`."""
    return ("[REGVAL]\r\nSQL001=select V1, V2 from PREVIEW_VALUES\r\n"
            f"{second_key}=where TrmNam = $parm01\r\n"
            "[TYPE]\r\nTYP001=STRING,STRING\r\n[NAME]\r\nNAM001=Alpha,Beta\r\n")


def registry(value):
    return f"STRING Alpha {value}\r\nSTRING Beta ok\r\n".encode("latin-1")


def scenario_definitions(inst):
    names = inst.add_terminals([([], "good")] * 3)
    inst.db.execute("create table PREVIEW_VALUES (TrmNam varchar(255), V1 varchar(200), "
                    "V2 varchar(200));\n" +
                    "".join(f"insert into PREVIEW_VALUES values ('{n}', 'nr{i}', 'ok');\n"
                            for i, n in enumerate(names)))
    file = f"RAVLONISTRY.{inst.db.db_system}.INI"
    words = (f"line 3 of {file}, SQL02 in [REGVAL], is never read: the list reads SQL001, "
             "SQL002, ... in turn")
    write_definition(inst, definition("SQL02"))

    # The preview marks every terminal, shows the values the loads would
    # send (the first row's, for want of the condition) and exits 1.
    code, out, err = preview(inst, definition("SQL02"), names)
    check("exit code of the preview", 1, code)
    check("the preview", "".join(entry_line(n, "Alpha", "nr0") +
                                 entry_line(n, "Beta", "ok") +
                                 f"{n}\twarning: {words}\n" for n in names), out)
    check("the preview's standard error",
          f"ravlon-fleet: warning: {words}\n"
          "ravlon-fleet: 3 terminals previewed, 0 of them with entries that would all be sent as "
          "defined (the definition file has key lines the loads never read)\n", err)

    # --strict: refused before anything is touched.
    report = os.path.join(inst.tree, "report.json")
    rows = inst.db.rows()
    code, out, err = Fleet(inst, ["--strict", "--report", report, "*GEN"] + names).finish()
    check("exit code with --strict", 2, code)
    check("standard error with --strict",
          f"ravlon-fleet: {words}\n"
          "ravlon-fleet: --strict: the definition file has 1 key line the loads never read; "
          "nothing is loaded\n", err.decode())
    check("standard output with --strict", b"", out)
    check("no report with --strict", False, os.path.exists(report))
    check("rows after --strict", rows, inst.db.rows())
    for n in names:
        check(f"what {n} received after --strict", b"", inst.terminals[n].received())

    # Without it: warned once before the first load; the loads keep their
    # rules and load the first row's values everywhere.
    code, out, err = Fleet(inst, ["--jobs", "1", "*GEN"] + names).finish()
    check("exit code with the warning", 0, code)
    check("the warning", f"ravlon-fleet: warning: {words}\n", err.decode())
    for n in names:
        check(f"entries held by {n}", registry("nr0"), inst.terminals[n].held(registry("nr0")))

    # The key mended: no warning, and a canary that loads says so before
    # the rest follow.
    write_definition(inst, definition("SQL002"))
    code, out, err = Fleet(inst, ["--jobs", "1", "--canary", "1", "*GEN"] + names).finish()
    check("exit code with the key mended", (0, b""), (code, err))
    lines = out.decode().splitlines()
    check("the canary's line after the canary's load",
          "the canary passed: 1 of 1 canary terminal loaded, the other 2 terminals follow",
          lines[1] if len(lines) > 1 else lines)
    check("the canary first", f"loaded {names[0]} ", lines[0][:len(names[0]) + 8])
    for i, n in enumerate(names):
        check(f"entries held by {n}", registry(f"nr{i}"),
              inst.terminals[n].held(registry(f"nr{i}")))
    code, out, err = preview(inst, definition("SQL002"), names)
    check("exit code of the preview with the key mended", (0, ""), (code, err if code else ""))


def scenario_logspace(inst):
    if os.geteuid() != 0:
        raise Skipped("needs root to mount a small file system")
    names = inst.add_terminals([([], "good")] * 2)
    # The log folder, seen from the fleet's working directory as the loads see it.
    folder = inst.log_dir
    mount = ["unshare", "-m", "sh", "-c",
             'mount --make-rprivate / && mount -t tmpfs -o size=4m tmpfs "$0" && exec "$@"',
             folder]
    code, out, err = Fleet(inst, ["*STO"] + names, prefix=mount).finish()
    check("exit code on a small log file system", 0, code)
    check("the warning",
          "ravlon-fleet: warning: the file system of the run log "
          "../../Morvane_php/log/RavlonLog.txt has 4.0 MiB free for this user, less than the "
          "10485760 bytes of one rollover: once it is full, every load's record is lost\n",
          err.decode())
    check_loaded_rows(inst, names)
    # On the file system as it is, with room enough: no warning.
    code, out, err = Fleet(inst, ["*STO"] + names).finish()
    check("exit code with room for the log", (0, b""), (code, err))


def main():
    parser = arguments(__doc__)
    parser.add_argument("scenario", choices=SCENARIOS)
    args = parse(parser)
    block = SCENARIOS.index(args.scenario) * 2 + (args.db == "postgres")

    def body():
        with Installation(args, args.scenario, block) as inst:
            inst.address = lambda i: f"127.51.{block}.{i + 1}"
            globals()[f"scenario_{args.scenario}"](inst)

    return run_scenario(f"fleet {args.scenario} on {args.db}", body)


if __name__ == "__main__":
    sys.exit(main())
