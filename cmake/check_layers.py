#!/usr/bin/env python3
"""Compares every `#include "..."` line of the tree's C++ files with the
matrix of layers (cmake/layers.txt) and names each include that the matrix
does not allow, with its file, its line and the rule of its folder.

Usage: check_layers.py SOURCE_DIR [--matrix FILE] [--skip DIR]...
Exits 0 when every include is allowed, 1 when one is not or the matrix does
not fit the tree, 2 when the matrix cannot be read.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cc", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class MatrixError(Exception):
    pass


def is_test_file(path):
    """Returns true for a test's file: *_test.cc and the test doubles."""
    name = os.path.basename(path)
    return name.endswith("_test.cc") or name == "test_doubles.h"


def read_matrix(path):
    """Returns {folder: allowed names} and {folder: names its tests add},
    each with the number of the line that gave it."""
    rules = {}
    test_rules = {}
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            head, sep, tail = line.partition(":")
            if not sep or not head.strip():
                raise MatrixError(f"{path}:{number}: not \"folder: names\" nor \"folder tests: names\"")
            words = head.split()
            names = tail.split()
            if len(words) == 1:
                table = rules
            elif len(words) == 2 and words[1] == "tests":
                table = test_rules
            else:
                raise MatrixError(f"{path}:{number}: not \"folder: names\" nor \"folder tests: names\"")
            folder = words[0]
            if folder in table:
                raise MatrixError(f"{path}:{number}: a second line for {head.strip()}")
            table[folder] = (names, number)
    for folder, (_, number) in test_rules.items():
        if folder not in rules:
            raise MatrixError(f"{path}:{number}: \"{folder} tests\" without a line for {folder}")
    return rules, test_rules


def source_files(source_dir, skipped):
    """Yields the tree's C++ files as paths relative to `source_dir`, with
    '/' between names; hidden folders, build/ and the `skipped` ones are left out."""
    skipped = {os.path.realpath(s) for s in skipped}
    for root, dirs, files in os.walk(source_dir):
        relative_root = os.path.relpath(root, source_dir)
        dirs[:] = sorted(
            d for d in dirs
            if not d.startswith(".")
            and not (relative_root == "." and d == "build")
            and os.path.realpath(os.path.join(root, d)) not in skipped)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative_root, name)).replace(os.sep, "/")


TREE = "/..."


def folder_and_above(folder):
    """Yields `folder` and each folder above it, the nearest first."""
    while folder:
        yield folder
        folder = os.path.dirname(folder)


def covers(name, folder):
    """Returns true when the matrix name `name` covers the folder `folder`:
    the folder itself, or a tree ("fleet/...") that holds it."""
    if name.endswith(TREE):
        return name[:-len(TREE)] in folder_and_above(folder)
    return name == folder


def rule_key(table, folder):
    """Returns the key of the line of `table` for `folder`: its own line, or
    else the nearest tree line above it; None when there is neither."""
    if folder in table:
        return folder
    for above in folder_and_above(folder):
        if above + TREE in table:
            return above + TREE
    return None


def allows(names, target):
    """Returns true when one of `names` covers the included path `target`:
    the target itself, its folder or a tree that holds its folder."""
    folder = os.path.dirname(target)
    return target in names or (folder != "" and any(covers(name, folder) for name in names))


def check(source_dir, matrix_path, skipped):
    """Returns the list of problems found, each one line."""
    rules, test_rules = read_matrix(matrix_path)
    matrix_name = os.path.relpath(matrix_path, source_dir).replace(os.sep, "/")
    problems = []
    folders_seen = set()
    headers_seen = set()
    includes = []
    for path in source_files(source_dir, skipped):
        folder = os.path.dirname(path)
        folders_seen.add(folder)
        headers_seen.add(path)
        with open(os.path.join(source_dir, path), encoding="latin-1") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if match:
                    includes.append((path, number, match.group(1)))

    def is_folder(name):
        return any(covers(name, seen) for seen in folders_seen)

    for folder in sorted(folders_seen):
        if rule_key(rules, folder) is None:
            problems.append(f"{folder or '.'}/: holds C++ sources but has no line in {matrix_name}")
    for table, suffix in ((rules, ""), (test_rules, " tests")):
        for folder, (names, number) in sorted(table.items()):
            if not is_folder(folder):
                problems.append(f"{matrix_name}:{number}: {folder}{suffix}: no such folder of C++ sources")
            for name in names:
                # A header the build makes from a template (version.h.in) counts as the tree's.
                known = (is_folder(name) or name in headers_seen
                         or os.path.isfile(os.path.join(source_dir, name + ".in")))
                if not known:
                    problems.append(f"{matrix_name}:{number}: {folder}{suffix}: {name} is no folder "
                                    "or header of the tree")

    for path, number, target in includes:
        key = rule_key(rules, os.path.dirname(path))
        if key is None:
            continue  # named above
        names, rule_line = rules[key]
        # A line's own folder, or its own tree, is always allowed.
        if allows([key], target) or allows(names, target):
            continue
        test_key = key if key in test_rules else None
        if is_test_file(path) and test_key is not None:
            test_names, test_line = test_rules[test_key]
            if allows(test_names, target):
                continue
            rule = (f"{key}: {' '.join(names) or '(its own folder only)'}; "
                    f"{key} tests: {' '.join(test_names)} ({matrix_name}:{rule_line},{test_line})")
        else:
            rule = f"{key}: {' '.join(names) or '(its own folder only)'} ({matrix_name}:{rule_line})"
        problems.append(f"{path}:{number}: #include \"{target}\" is not allowed by {rule}")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Checks the includes of every folder against the layers.")
    parser.add_argument("source_dir")
    parser.add_argument("--matrix", help="the matrix file (default: cmake/layers.txt of the tree)")
    parser.add_argument("--skip", action="append", default=[], help="a folder left out (a build tree)")
    args = parser.parse_args()
    source_dir = os.path.abspath(args.source_dir)
    matrix = args.matrix or os.path.join(source_dir, "cmake", "layers.txt")
    try:
        problems = check(source_dir, matrix, args.skip)
    except (OSError, MatrixError) as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
