"""What the repository's Python programs share about their command line and their output.

A command line that cannot be used is refused in one line on standard error, naming
--help, with status 64 (EX_USAGE), before any work is done. --help prints the program's
whole usage on standard output. A reader that goes away early (`... | head -1`) ends the
program quietly with status 1 rather than with a traceback.
"""

import argparse
import os
import sys

EX_USAGE = 64


def refuse(prog, message):
    """Ends the program for a command line it cannot use."""
    print(f"{prog}: {message} (see {prog} --help)", file=sys.stderr)
    sys.exit(EX_USAGE)


class ArgumentParser(argparse.ArgumentParser):
    """argparse with the whole of `description` (a program's docstring) as its help, laid
    out as written, and errors refused in one line; its subcommands' parsers are the same."""

    def __init__(self, prog=None, description=None, **kwargs):
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(prog=prog, description=description, **kwargs)

    def error(self, message):
        refuse(self.prog, message)


def run(main):
    """Runs main() and exits with the status it returns (None for 0)."""
    try:
        status = main()
        # Flushed here, so that a closed pipe is met while it can still be caught.
        sys.stdout.flush()
    except BrokenPipeError:
        # Nobody reads the rest. Standard output now leads nowhere, or Python's own flush
        # at exit would report the same closed pipe once more.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        status = 1
    sys.exit(status)
