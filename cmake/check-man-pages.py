#!/usr/bin/python3
"""Checks every manual page against its program and as man shows it.

Usage: check-man-pages.py <build>/man/pages.tsv

Each line of the list names a page, the folder of its program, the command, the help
option the page was made from, and "files" when the program uses files. A page fails
- when its option entries do not name exactly the options (short and long) of the
  program's help, run the same way again, or name one twice: a page made from an older
  program, or a help text the page maker misread;
- when man shows it with a troff warning, in the C locale or in C.UTF-8;
- without the sections NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXIT STATUS and EXAMPLES,
  and FILES for a program that uses files;
- when its header or footer does not fit an 80-column terminal (troff overprints them);
- when its version is not the one the program's help shows, if it shows one.
"""
import os
import re
import subprocess
import sys

# An option entry of a help text: indented, starting with a dash.
HELP_ENTRY = re.compile(r"^\s+(-[^\s].*)$")
# Option names in an entry's tag: -x, -?, --long-name (an "=VALUE" or " VALUE" ends it).
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9?][\w-]*)")
# A version a program shows in its help: 1.2.3, or R2.1.2.
VERSION = re.compile(r"(?<![\w.])(R?\d+\.\d+\.\d+)(?![\w.])")
REQUIRED_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES")


def help_text_of(folder, command, help_option):
    env = {"PATH": f"{folder}:/usr/bin:/bin", "LANG": "C.UTF-8"}
    run = subprocess.run([command, help_option], env=env, capture_output=True, text=True,
                         timeout=30, check=False)
    return run.stdout + run.stderr


def help_options(folder, command, help_option):
    names = set()
    for line in help_text_of(folder, command, help_option).splitlines():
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
    """The tags of the page's option entries."""
    lines = open(page, encoding="utf-8").read().splitlines()
    tags = []
    for i, line in enumerate(lines):
        # An option entry: a tagged paragraph whose tag starts with a dash.
        if line in (".TP", ".HP") and i + 1 < len(lines):
            tag = roff_text(lines[i + 1])
            if tag.startswith("-"):
                tags.append(tag)
    return tags


def shown(page, locale):
    """The page as man shows it on an 80-column terminal, and troff's warnings."""
    env = dict(os.environ, LC_ALL=locale, MANWIDTH="80", MAN_KEEP_FORMATTING="0")
    run = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                         text=True, timeout=30, check=False)
    return run.stdout, run.stderr


def page_problems(page, folder, command, help_option, uses_files):
    problems = []
    in_help = help_options(folder, command, help_option)
    tags = page_options(page)
    in_page = {name for tag in tags for name in OPTION.findall(tag)}
    if not in_help:
        problems.append(f"{command} {help_option}: no option found in the help")
    elif in_help != in_page:
        problems.append(f"only in the help: {sorted(in_help - in_page)}; "
                        f"only in the page: {sorted(in_page - in_help)}")
    twice = sorted({tag for tag in tags if tags.count(tag) > 1})
    if twice:
        problems.append(f"entries listed twice: {twice}")

    source = open(page, encoding="utf-8").read()
    sections = set(re.findall(r'^\.SH "?([^"\n]+)"?$', source, flags=re.M))
    wanted = set(REQUIRED_SECTIONS) | ({"FILES"} if uses_files == "files" else set())
    if wanted - sections:
        problems.append(f"no section {', '.join(sorted(wanted - sections))}")

    text = ""
    for locale in ("C", "C.UTF-8"):
        text, warnings = shown(page, locale)
        if warnings:
            problems.append(f"troff warns in {locale}: {warnings.strip()}")
    lines = [line for line in text.splitlines() if line.strip()]
    title = re.search(r'^\.TH (\S+) "([^"]*)"', source, flags=re.M)
    title = f"{title.group(1)}({title.group(2)})"
    header, footer = (lines[0], lines[-1]) if lines else ("", "")
    if "\b" in header or not (header.startswith(title + " ") and header.endswith(" " + title)):
        problems.append(f"header does not fit: {header!r}")
    version = re.search(r'^\.TH \S+ "[^"]*" "[^"]*" "(?:[^"\s]+ )?([^"\s]+)"', source,
                        flags=re.M)
    version = version.group(1) if version else "?"
    # Overprinted text reaches a pipe as backspaces.
    if "\b" in footer or not re.fullmatch(rf"(\S+ )?{re.escape(version)} +\S.* {re.escape(title)}",
                                           footer):
        problems.append(f"footer does not fit: {footer!r}")
    help_text = help_text_of(folder, command, help_option)
    for shown_version in set(VERSION.findall(help_text)):
        if shown_version != version:
            problems.append(f"the help shows version {shown_version}, the page {version}")
    return problems


def main():
    failures = []
    rows = [line.split("\t") for line in open(sys.argv[1], encoding="utf-8").read().splitlines()]
    for page, folder, command, help_option, uses_files in rows:
        problems = page_problems(page, folder, command, help_option, uses_files)
        name = os.path.basename(page)
        failures += [f"{name}: {problem}" for problem in problems]
        if not problems:
            print(f"{name}: options as in {command} {help_option}, sections, no troff warning")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
