#!/usr/bin/env python3
"""The page of a night, made from the reports of real fleet runs and opened
in a real browser (headless Chromium).

Two runs of the built ravlon-fleet with the built ravlon-load against
simulated terminals on loopback addresses of their own (127.53.<block>.x):
the first with good terminals, one that is not up yet, one that refuses the
login and one whose name is markup (which the load refuses, before any name
look-up, for its character outside Latin-1); the second resumes the first
once the late terminal is up. `ravlon-fleet page` makes the page of both
reports and the metrics file; Chromium's --dump-dom shows the counts, every
terminal not loaded and the hostile name as text, the raw page holds no
script, no event handler and no javascript: link, and Chromium's
--screenshot is kept in the log folder (the test fails without it: Chromium
exits 0 even when it drew nothing).

  night_page_e2e.py --db sqlite|postgres --bin-dir BUILD --source-dir SRC --log-dir DIR
"""

import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_setup  # noqa: E402
from e2e_setup import Failure, Fleet, Skipped, arguments, check, run_scenario  # noqa: E402

HOSTILE = "<img src=x onerror=alert(1)>&amp;\"'\u20ac"
BROWSER_TIMEOUT = 120  # seconds for one run of Chromium
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Installation(e2e_setup.Installation):
    """The fleet's installation, with the terminals on 127.53.<block>.x."""

    def address(self, i):
        return f"127.53.{self.block}.{i + 1}"


class Page(html.parser.HTMLParser):
    """The elements of a page: each tag with its attributes, the text of
    each element with an id, and the rows of the table of terminals not
    loaded."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.by_id, self.rows = [], {}, []
        self.open_ids, self.section, self.row, self.cell = [], None, None, None

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))
        attrs = dict(attrs)
        if tag == "section":
            self.section = attrs.get("id")
        if "id" in attrs:
            self.by_id[attrs["id"]] = ""
            self.open_ids.append((tag, attrs["id"]))
        if self.section == "not-loaded" and tag == "tr" and attrs.get("class") == "not-loaded":
            self.row = []
        if self.row is not None and tag == "td":
            self.cell = ""

    def handle_endtag(self, tag):
        if self.open_ids and self.open_ids[-1][0] == tag:
            self.open_ids.pop()
        if tag == "td" and self.row is not None and self.cell is not None:
            self.row.append(self.cell)
            self.cell = None
        if tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        for _, i in self.open_ids:
            self.by_id[i] += data
        if self.cell is not None:
            self.cell += data


def parse(text):
    page = Page()
    page.feed(text)
    page.close()
    return page


def chromium():
    path = os.environ.get("RAVLON_CHROMIUM") or shutil.which("chromium")
    if path and os.access(path, os.X_OK):
        return path
    if os.environ.get("RAVLON_CHROMIUM"):
        raise Failure(f"RAVLON_CHROMIUM={os.environ['RAVLON_CHROMIUM']} is no program")
    raise Skipped("no chromium: set RAVLON_CHROMIUM (scripts/test installs Debian's chromium)")


def browse(browser, page, what, work):
    """Runs headless Chromium on the file `page` with `what` (its arguments
    for the output); returns its standard output."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    cmd = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           f"--user-data-dir={profile}", "--window-size=1280,1800"]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    cmd += what + ["file://" + page]
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=BROWSER_TIMEOUT,
                           env=dict(os.environ, HOME=profile))
    except subprocess.TimeoutExpired:
        raise Failure(f"chromium ran longer than {BROWSER_TIMEOUT} s: {what}")
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if r.returncode != 0:
        raise Failure(f"chromium {what} exited {r.returncode}: {r.stderr[-2000:]!r}")
    return r.stdout.decode("utf-8")


def check_raw_page(text):
    """No script, no event handler, no javascript: and nothing from outside."""
    if re.search(r"<\s*script", text, re.I):
        raise Failure("the page holds <script")
    if re.search(r"javascript:", text, re.I):
        raise Failure("the page holds javascript:")
    for tag, attrs in parse(text).tags:
        for name, value in attrs:
            if name.lower().startswith("on"):
                raise Failure(f"<{tag}> has the event handler {name}={value!r}")
            if name.lower() in ("src", "href", "xlink:href", "action", "srcset"):
                raise Failure(f"<{tag}> links to {value!r}")
    policy = [dict(a).get("content") for t, a in parse(text).tags
              if t == "meta" and dict(a).get("http-equiv") == "Content-Security-Policy"]
    check("the page's Content-Security-Policy",
          ["default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'"],
          policy)


def run(args):
    browser = chromium()
    block = 0 if args.db == "sqlite" else 1
    inst = Installation(args, "page", block)
    try:
        good = inst.add_terminals([(["--delay-ms", "150"], "good")] * 5)
        late, refused = inst.add_terminals([(None, "late"), (None, "refused")])
        (wrong,) = inst.add_terminals([(["--reply", "pass=code:530"], "wrong password")])
        names = good + [late, refused, wrong, HOSTILE]
        r1 = os.path.join(inst.tree, "night-1.json")
        r2 = os.path.join(inst.tree, "night-2.json")
        metrics = os.path.join(inst.tree, "fleet.prom")
        code, _, err = Fleet(inst, ["--jobs", "4", "--report", r1, "--metrics", metrics, "*STO"] +
                             names).finish()
        check("exit code of the first run", 1, code)
        first = e2e_setup.read_report(inst, r1)
        check("outcomes of the first run",
              {**{n: "loaded" for n in good}, late: "failed", refused: "failed",
               wrong: "failed", HOSTILE: "failed"},
              {n: r["outcome"] for n, r in first.items()})
        check("the load's refusal of the hostile name", 91, first[HOSTILE]["exit"])
        # The late terminal is up for the second run, which resumes the first.
        inst.terminals[late].start()
        inst.terminals[late].wait_listening()
        code, _, err = Fleet(inst, ["--jobs", "4", "--resume", r1, "--report", r2,
                                    "--metrics", metrics, "*STO"] + names).finish()
        check("exit code of the resumed run", 1, code)
        second = e2e_setup.read_report(inst, r2)
        check("outcomes of the resumed run",
              {late: "loaded", refused: "failed", wrong: "failed", HOSTILE: "failed"},
              {n: r["outcome"] for n, r in second.items()})

        page = os.path.join(inst.tree, "night.html")
        r = subprocess.run([inst.fleet_binary, "page", "--output", page, "--metrics", metrics,
                            r1, r2], capture_output=True, timeout=60)
        check("ravlon-fleet page", (0, b"page " + page.encode() + b": 9 terminals, 3 not loaded\n",
                                    b""), (r.returncode, r.stdout, r.stderr))
        with open(page, encoding="utf-8") as f:
            raw = f.read()
        check_raw_page(raw)

        with open(metrics) as f:
            samples = e2e_setup.metric_samples(f.read())
        dom = parse(browse(browser, page, ["--dump-dom"], inst.tree))
        counts = {k: dom.by_id.get(f"count-{k}") for k in
                  ("terminals", "loaded", "failed", "not-started", "left-running")}
        check("the counts the browser shows",
              {"terminals": "9", "loaded": "6", "failed": "3", "not-started": "0",
               "left-running": "0"}, counts)
        shown = {row[0]: row for row in dom.rows}
        check("the terminals not loaded", sorted([refused, wrong, HOSTILE]), sorted(shown))
        for name in (refused, wrong):
            if "row status" not in shown[name][2]:
                raise Failure(f"the cause of {name}: {shown[name][2]!r}")
            # Failing since its first try of the night, last loaded never.
            check(f"failing since of {name}", first[name]["start"][:19].replace("T", " "),
                  shown[name][3])
            # The metrics record no success of a terminal never loaded:
            # no series, or one of 0.
            check(f"last loaded of {name}", "never" if (
                "ravlon_fleet_terminal_last_success_timestamp_seconds", f'{{terminal="{name}"}}'
            ) in samples else "not in the metrics", shown[name][4])
        if "exit 91" not in shown[HOSTILE][2]:
            raise Failure(f"the cause of the hostile name: {shown[HOSTILE][2]!r}")
        if any(t == "img" for t, _ in dom.tags):
            raise Failure("the browser made an <img> of the hostile name")
        if "1 loaded in a later run" not in dom.by_id["attempts"]:
            raise Failure(f"the attempts: {dom.by_id['attempts']!r}")
        if late not in dom.by_id["attempts"]:
            raise Failure(f"the resumed terminal {late} is not among the attempts")

        os.makedirs(args.log_dir, exist_ok=True)
        shot = os.path.join(args.log_dir, f"night-page.{os.path.basename(args.bin_dir)}."
                            f"{args.db}.png")
        if os.path.exists(shot):
            os.unlink(shot)
        browse(browser, page, [f"--screenshot={shot}"], inst.tree)
        if not os.path.exists(shot):
            raise Failure(f"chromium left no screenshot {shot}")
        with open(shot, "rb") as f:
            head = f.read(len(PNG_SIGNATURE))
        if head != PNG_SIGNATURE or os.path.getsize(shot) < 10000:
            raise Failure(f"the screenshot {shot} is no picture of a page")
        print(f"screenshot: {shot}")
    finally:
        inst.close()


def main():
    parser = arguments(__doc__)
    parser.add_argument("--log-dir", required=True, help="where the screenshot is kept")
    args = e2e_setup.parse(parser)
    return run_scenario(f"night page on {args.db}", lambda: run(args))


if __name__ == "__main__":
    sys.exit(main())
