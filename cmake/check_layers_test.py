#!/usr/bin/env python3
"""The layer check on small trees: what it lets pass and what it names."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

MATRIX = """\
# ground
base:
base tests: testing
db/driver: base db/codes.h
db: base db/driver
app: base db version.h
testing: base
"""

# The tree every case starts from: each include allowed.
TREE = {
    "base/text.h": "#pragma once\n",
    "base/text_test.cc": '#include "base/text.h"\n#include "testing/support.h"\n',
    "db/codes.h": "#pragma once\n",
    "db/database.h": '#include "db/codes.h"\n#include "db/driver/driver.h"\n',
    "db/driver/driver.h": '#include "base/text.h"\n#include "db/codes.h"\n#include <vector>\n',
    "app/main.cc": '#include "db/database.h"\n  #  include "base/text.h"\n#include "version.h"\n',
    "testing/support.h": '#include "base/text.h"\n',
    "version.h.in": "",
    "build/junk/x.cc": '#include "app/main.h"\n',
}

# (name, files added or replaced, matrix or None, problems expected: each a
# text that one line of the output holds, in order)
CASES = [
    ("every include allowed", {}, None, []),
    ("a folder the rule does not name",
     {"db/driver/driver.cc": '#include "base/text.h"\n\n#include "app/main.h"\n'}, None,
     ['db/driver/driver.cc:3: #include "app/main.h" is not allowed by db/driver: base db/codes.h '
      "(layers.txt:4)"]),
    ("a header named alone covers no other header of its folder",
     {"db/driver/driver.cc": '#include "db/database.h"\n'}, None,
     ['db/driver/driver.cc:1: #include "db/database.h" is not allowed']),
    ("a folder covers none of its subfolders",
     {"app/main.cc": '#include "db/driver/driver.h"\n'}, None,
     ['app/main.cc:1: #include "db/driver/driver.h" is not allowed by app: base db version.h (layers.txt:6)']),
    ("the tests' names are for the tests alone",
     {"base/text.cc": '#include "testing/support.h"\n'}, None,
     ['base/text.cc:1: #include "testing/support.h" is not allowed by base: (its own folder only)']),
    ("test doubles are tests",
     {"base/test_doubles.h": '#include "testing/support.h"\n'}, None, []),
    ("a test outside its tests' names",
     {"base/text_test.cc": '#include "db/codes.h"\n'}, None,
     ['base/text_test.cc:1: #include "db/codes.h" is not allowed by base: (its own folder only); '
      "base tests: testing (layers.txt:2,3)"]),
    ("a folder of sources without a line", {"tools/x.cc": "\n"}, None,
     ["tools/: holds C++ sources but has no line in layers.txt"]),
    ("a line for a folder that is not there", {}, MATRIX + "gone: base\n",
     ["layers.txt:8: gone: no such folder of C++ sources"]),
    ("a tree's line covers the folders below it, which include each other",
     {"app/sub/x.cc": '#include "db/codes.h"\n#include "app/other/y.h"\n', "app/other/y.h": "\n"},
     MATRIX.replace("app: base db", "app/...: base db"), []),
    ("a tree's line holds for the folders below it",
     {"app/sub/x.cc": '#include "db/driver/driver.h"\n'}, MATRIX.replace("app: base db", "app/...: base db"),
     ['app/sub/x.cc:1: #include "db/driver/driver.h" is not allowed by app/...: base db version.h']),
    ("a folder's own line comes before the tree's",
     {"app/sub/x.cc": '#include "db/codes.h"\n'},
     MATRIX.replace("app: base db", "app/...: base db") + "app/sub: base\n",
     ['app/sub/x.cc:1: #include "db/codes.h" is not allowed by app/sub: base (layers.txt:8)']),
    ("a tree named covers the folders below it",
     {"db/driver/deeper/z.h": "\n", "app/x.cc": '#include "db/driver/deeper/z.h"\n'},
     MATRIX.replace("app: base db", "app: base db db/driver/...") + "db/driver/deeper:\n", []),
    ("a name that is no folder or header", {}, MATRIX.replace("app: base db ", "app: base dbb "),
     ["layers.txt:6: app: dbb is no folder or header of the tree",
      'app/main.cc:1: #include "db/database.h" is not allowed by app: base dbb version.h']),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="latin-1") as f:
            f.write(text)


def run_check(root, matrix):
    return subprocess.run([sys.executable, CHECK, root, "--matrix", matrix],
                          capture_output=True, text=True, encoding="latin-1", check=False)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, matrix, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, {**TREE, **changes})
                matrix_path = os.path.join(root, "layers.txt")
                with open(matrix_path, "w", encoding="latin-1") as f:
                    f.write(matrix if matrix is not None else MATRIX)
                result = run_check(root, matrix_path)
                lines = result.stderr.splitlines()
                if not expected:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    continue
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(lines), len(expected) + 1, result.stderr)
                for line, text in zip(lines, expected):
                    self.assertIn(text, line)

    def test_unreadable_matrix(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, TREE)
            bad = os.path.join(root, "layers.txt")
            for text in ("base\n", "base: \nbase: db\n", "app tests: base\n", "a b c: d\n"):
                with self.subTest(text):
                    with open(bad, "w", encoding="latin-1") as f:
                        f.write(text)
                    result = run_check(root, bad)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("layers.txt:", result.stderr)
            self.assertEqual(run_check(root, os.path.join(root, "missing.txt")).returncode, 2)


if __name__ == "__main__":
    unittest.main()
