#!/usr/bin/python3
"""Checks that every manual page lists exactly the options its program's help lists.

Usage: check-man-pages.py <build>/man/pages.tsv

Each line of the list names a page, the folder of its program, the command and the help
option the page was made from. The program is run the same way again and the option
names (short and long) of its help are compared with those the page's option entries
name. A page made from an older program, or a help text the page maker misread, fails.
"""
import os
import re
import subprocess
import sys

# An option entry of a help text: indented, starting with a dash.
HELP_ENTRY = re.compile(r"^\s+(-[^\s].*)$")
# Option names in an entry's tag: -x, -?, --long-name (an "=VALUE" or " VALUE" ends it).
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9?][\w-]*)")


def help_options(folder, command, help_option):
    env = {"PATH": f"{folder}:/usr/bin:/bin", "LANG": "C.UTF-8"}
    run = subprocess.run([command, help_option], env=env, capture_output=True, text=True,
                         timeout=30, check=False)
    text = run.stdout + run.stderr
    names = set()
    for line in text.splitlines():
        entry = HELP_ENTRY.match(line)
        if not entry:
            continue
        # The tag ends where two spaces start the description, except in a layout that
        # puts the short name in a column of its own ("--root-dir    -r     text").
        columns = re.split(r"\s{2,}", entry.group(1))
        tag = columns[0]
        if len(columns) > 2 and re.fullmatch(r"-[\w?]", columns[1]):
            tag += " " + columns[1]
        names.update(OPTION.findall(tag))
    return names


def roff_text(line):
    line = re.sub(r"\\f[BIRP]|\\[,/&]", "", line)
    return line.replace("\\-", "-")


def page_options(page):
    lines = open(page, encoding="utf-8").read().splitlines()
    names = set()
    for i, line in enumerate(lines):
        # An option entry: a tagged paragraph whose tag starts with a dash.
        if line in (".TP", ".HP") and i + 1 < len(lines):
            tag = roff_text(lines[i + 1])
            if tag.startswith("-"):
                names.update(OPTION.findall(tag))
    return names


def main():
    failures = []
    rows = [line.split("\t") for line in open(sys.argv[1], encoding="utf-8").read().splitlines()]
    for page, folder, command, help_option in rows:
        in_help = help_options(folder, command, help_option)
        in_page = page_options(page)
        if not in_help:
            failures.append(f"{command} {help_option}: no option found in the help")
        elif in_help != in_page:
            failures.append(f"{os.path.basename(page)}: only in the help: {sorted(in_help - in_page)}; "
                            f"only in the page: {sorted(in_page - in_help)}")
        else:
            print(f"{os.path.basename(page)}: {len(in_page)} option names, as in {command} {help_option}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
