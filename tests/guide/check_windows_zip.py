#!/usr/bin/env python3
"""Checks the Windows zip: the files it promises at its top, without a folder
around them (the guide unpacks it into C:\\Ravlon\\Programs and names the
programs there), its text files with CR LF line ends, and manual pages in
which every name is whole: no hyphenation, no line broken after a hyphen.

  tests/guide/check_windows_zip.py build/windows/ravlon-load-0.1.0-win64.zip
"""
import re
import sys
import zipfile

FILES = {
    "ravlon-load.exe", "ravlon-settings.exe", "load-terminal.cmd", "README.md",
    "man/ravlon-load.txt", "man/ravlon-settings.txt", "schema/postgres.sql",
}
TEXTS = ["README.md", "load-terminal.cmd", "man/ravlon-load.txt", "man/ravlon-settings.txt"]
# Names that a reader of the pages searches for, each on one line.
NAMES = {
    "man/ravlon-load.txt": ["KVSYSTEM.KVS1140TRM", "KVSYSTEM.KVS113STO", "RAVLON_SETTINGS_KEY_FILE",
                            "ravlon-settings list"],
    "man/ravlon-settings.txt": ["RAVLON_SETTINGS_KEY_FILE"],
}


def problems(archive):
    files = {n for n in archive.namelist() if not n.endswith("/")}
    if files != FILES:
        yield "the zip holds %s; missing %s" % (sorted(files - FILES) or "nothing more",
                                                sorted(FILES - files) or "nothing")
        return
    for name in TEXTS:
        text = archive.read(name)
        if re.search(rb"(?<!\r)\n", text) or not text.endswith(b"\r\n"):
            yield "%s: a line without CR LF" % name
    for name, wanted in NAMES.items():
        text = archive.read(name).decode("utf-8")
        for number, line in enumerate(text.split("\r\n"), 1):
            # U+2010 is the hyphen that man puts where it hyphenates.
            if "\u2010" in line or re.search(r"\w-$", line):
                yield "%s:%d: a word broken at the line end: %r" % (name, number, line)
        for word in wanted:
            if word not in text:
                yield "%s: %s is not in one piece" % (name, word)


def main():
    with zipfile.ZipFile(sys.argv[1]) as archive:
        found = list(problems(archive))
    for problem in found:
        print("windows zip: " + problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
