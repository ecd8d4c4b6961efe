#!/usr/bin/python3
"""Makes one manual page with help2man from a program's help, as cmake/ManPages.cmake asks.

Usage: make-man-page.py --help2man PROGRAM --output PAGE --section N --name TEXT
                        --version TEXT --help-option OPTION [--include FILE]... COMMAND

COMMAND is found on PATH. help2man reads the program's help through this script, which
gives it the help in the layout help2man understands, without changing what it says:

- GLib's "Usage:" with the command on the next line becomes one line, and argparse's
  "usage:" is written "Usage:", so that the page gets its SYNOPSIS;
- GLib's option groups become sub-sections of OPTIONS (a group without a title gets one);
- the examples are kept one per line, as typed, instead of filled into a paragraph;
- GLib's ellipsis becomes "...", which troff shows in every locale.

The page's header and footer fit an 80-column terminal: for a long command name they leave
out the manual's name and the command beside the version, and the date is written as
YYYY-MM (SOURCE_DATE_EPOCH is honoured).
"""

import argparse
import datetime
import os
import re
import subprocess
import sys
import tempfile

# Set for the copy of this script that help2man runs in place of the program.
FILTER = "MAKE_MAN_PAGE_FILTER"
# What man gives the page on an 80-column terminal.
WIDTH = 78
OPTION_LINE = re.compile(r"^ +-")
UNTITLED_GROUP = "Other options:"


def help_for_help2man(text):
    text = text.replace("\u2026", "...")
    text = re.sub(r"^Usage:\n +(\S)", r"Usage: \1", text, flags=re.M)
    text = re.sub(r"^usage: ", "Usage: ", text, flags=re.M)  # argparse's
    lines = text.split("\n")
    out = []
    in_options = "Options:" in lines
    section = None
    for i, line in enumerate(lines):
        following = lines[i + 1] if i + 1 < len(lines) else ""
        starts_group = OPTION_LINE.match(following) and (not line or not line[0].isspace())
        if starts_group and line not in ("Options:",) and not line.startswith("Usage:"):
            if not in_options:
                out += ["Options:", ""]
                in_options = True
            if not line:
                # GLib leaves an empty line where a group without a description has its title.
                line = UNTITLED_GROUP
            elif not line.endswith(":"):
                line += ":"
        if line and not line[0].isspace():
            section = line
        if section == "Examples:" and line.startswith("  ") and line.strip():
            line = "  $ " + line.strip()
        out.append(line)
    return "\n".join(out)


def run_as_filter():
    """Runs the program of this name with the arguments given and prints its help."""
    command = os.path.basename(sys.argv[0])
    run = subprocess.run([command, *sys.argv[1:]], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=False)
    sys.stdout.write(help_for_help2man(run.stdout))
    return run.returncode


def page_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch and epoch.isdigit():
        return datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).date()
    return datetime.date.today()


def main():
    if os.environ.get(FILTER):
        return run_as_filter()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--help2man", "--output", "--section", "--name", "--version", "--help-option"):
        parser.add_argument(option, required=True)
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("command")
    args = parser.parse_args()

    # The header is the title, the manual and the title again; the footer the source, the
    # date (centred) and the title. troff overprints what does not fit.
    title = f"{args.command.upper()}({args.section})"
    date = page_date().strftime("%Y-%m")
    manual = "System Administration Utilities" if args.section == "8" else "User Commands"
    if 2 * len(title) + len(manual) + 4 > WIDTH:
        manual = ""
    source = f"{args.command} {args.version}"
    if len(source) >= (WIDTH - len(date)) // 2 - 1:
        source = args.version
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, args.command)
        os.symlink(os.path.abspath(__file__), program)
        argv = [args.help2man, "--no-info", "--no-discard-stderr", "--locale=C.UTF-8",
                f"--section={args.section}", f"--name={args.name}",
                f"--version-string={args.version}", f"--help-option={args.help_option}",
                f"--output={args.output}", program]
        argv[1:1] = [f"--include={include}" for include in args.include]
        subprocess.run(argv, env=dict(os.environ, **{FILTER: "1"}), check=True)

    with open(args.output, encoding="utf-8") as f:
        page = f.read()
    page = re.sub(r"^\.TH .*$", f'.TH {args.command.upper()} "{args.section}" "{date}" '
                  f'"{source}" "{manual}"', page, count=1, flags=re.M)
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
