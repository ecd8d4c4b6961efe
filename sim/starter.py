"""What every starter of a simulated piece does.

A starter starts the daemons of one piece, waits until they serve, prints what a caller
needs as NAME=value lines on its standard output, closes it, and then stays in the
foreground until SIGTERM, SIGINT or SIGHUP, or until one of its daemons ends; it then
stops the rest and removes the folder it made. Its daemons end with it, even when it is
killed. A caller reads the lines to their end: none means the piece did not start, and
the starter has said why on stderr and exits with status 1. Stopped, it exits with status 0
once every daemon has ended cleanly, and with status 1, saying which did not, otherwise.

    starter = Starter("private system bus", "private-system-bus", args)
    with starter:
        daemon = starter.spawn(["dbus-daemon", ...], "dbus-daemon")
        ...
        starter.ready({"DBUS_SYSTEM_BUS_ADDRESS": address})
"""

import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1
# How long a daemon has to end once told to, generous for a sanitizer build on a loaded
# machine (a daemon ends within a second otherwise).
STOP_TIMEOUT_S = 60
ENDED_SETTLE_S = 0.2
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# A starter takes its stop signals only where it waits, never in the middle of a step: an
# exception raised by a signal handler can land inside the subprocess module while it holds
# a child's lock, which the stop then waits for forever.
HELD_BACK = set(STOP_SIGNALS) | {signal.SIGCHLD}


class Stopped(Exception):
    """A stop signal arrived while the piece was starting."""


class Failed(Exception):
    """The piece could not start or stopped serving; the text says why."""


def _tie_to(parent):
    """Ends this process (SIGTERM) when PARENT ends, however it ends."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    # The parent may have ended before the request took effect.
    if os.getppid() != parent:
        os._exit(127)


def die_with(parent):
    """Run by a starter's daemons between fork and exec: each ends when PARENT (its
    starter) ends, and takes its signals as a program does."""
    _tie_to(parent)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, HELD_BACK)


def dies_with_me():
    """A preexec_fn for subprocess.Popen: the child ends when this process does."""
    me = os.getpid()
    return lambda: die_with(me)


def options(description, passed_on=None):
    """The command line every starter takes, to which a starter adds its own. PASSED_ON
    names the program that gets every other option (see run)."""
    # Without abbreviations an option passed on is never taken for one of the starter's.
    parser = argparse.ArgumentParser(
        description=description, allow_abbrev=False,
        epilog=passed_on and f"Every other option is passed on to {passed_on}.")
    parser.passes_on = passed_on is not None
    parser.add_argument("--dir", help="the folder for the daemons' state and logs (kept at "
                        "the end; default: a temporary folder, removed at the end)")
    parser.add_argument("--die-with-parent", action="store_true",
                        help="end when the program that started this one ends")
    return parser


class Starter:
    def __init__(self, piece, folder_prefix, args):
        self.piece = piece
        self._prefix = folder_prefix
        self._args = args
        self.folder = None
        self._made_folder = False
        self._daemons = []

    def __enter__(self):
        # Held back from here on, and taken where the starter waits (_wait_for_signal).
        signal.pthread_sigmask(signal.SIG_BLOCK, HELD_BACK)
        if self._args.die_with_parent:
            _tie_to(self._args.parent_pid)
        if self._args.dir:
            self.folder = os.path.abspath(self._args.dir)
            os.makedirs(self.folder, mode=0o700, exist_ok=True)
        else:
            # mkdtemp makes it 0700, which PipeWire requires of a runtime folder.
            self.folder = tempfile.mkdtemp(prefix=self._prefix + ".")
            self._made_folder = True
        return self

    def __exit__(self, kind, error, trace):
        unclean = self._stop_daemons()
        if self._made_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        if kind is Failed:
            print(f"{self.piece}: {error}", file=sys.stderr)
            sys.exit(1)
        if kind is Stopped:
            for text in unclean:
                print(f"{self.piece}: {text}", file=sys.stderr)
            sys.exit(1 if unclean else 0)
        return False

    @staticmethod
    def _wait_for_signal(timeout_s=None):
        """Waits for a held-back signal (at most TIMEOUT_S); raises Stopped for a stop
        signal, returns for a daemon's end or the time-out."""
        if timeout_s is None:
            taken = signal.sigwaitinfo(HELD_BACK)
        else:
            taken = signal.sigtimedwait(HELD_BACK, timeout_s)
        if taken is not None and taken.si_signo in STOP_SIGNALS:
            raise Stopped()

    def path(self, name):
        return os.path.join(self.folder, name)

    def spawn(self, argv, log_name, env=None, pass_fds=()):
        """Starts a daemon that ends with this starter, its output appended to LOG_NAME.log
        in the folder."""
        me = os.getpid()
        with open(self.path(f"{log_name}.log"), "ab") as log:
            try:
                process = subprocess.Popen(
                    argv, env=env, stdin=subprocess.DEVNULL, stdout=log,
                    stderr=subprocess.STDOUT, pass_fds=pass_fds,
                    preexec_fn=lambda: die_with(me))
            except OSError as e:
                raise Failed(f"cannot start {argv[0]}: {e.strerror}") from e
            self._daemons.append((log_name, process))
        return process

    def _ended(self, name, process, when=""):
        """How a daemon ended, with its log."""
        with open(self.path(f"{name}.log"), errors="replace") as log:
            text = log.read()
        how = (f"was killed by signal {-process.returncode}" if process.returncode < 0
               else f"exited with status {process.returncode}")
        log = "".join(f"\n  {line}" for line in text.rstrip().splitlines())
        return f"{name} {how}{when}" + (f"; its log:{log}" if log else "")

    def check_daemons(self):
        """Fails, with the daemon's log, when one of them has ended. A daemon often ends
        because one started before it has (a client of that one's socket): the first in the
        order of their start is named."""
        if any(process.poll() is not None for _, process in self._daemons):
            # A client sees the socket close while its server is still ending.
            time.sleep(ENDED_SETTLE_S)
            for name, process in self._daemons:
                if process.poll() is not None:
                    raise Failed(self._ended(name, process))

    def wait_until(self, ready, what, timeout_s, interval_s=0.02):
        """Polls READY() until it is true; fails when a daemon ends first or in time."""
        deadline = time.monotonic() + timeout_s
        while not ready():
            self.check_daemons()
            if time.monotonic() > deadline:
                raise Failed(f"not ready after {timeout_s} s: {what}")
            self._wait_for_signal(interval_s)

    def ready(self, values):
        """Prints the values and serves until a stop signal or a daemon's end."""
        for name, value in values.items():
            print(f"{name}={value}")
        sys.stdout.flush()
        # The caller reads to the end of the output; nothing more is printed there.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        # Held back until waited for, a daemon's end cannot slip between the check and
        # the wait.
        while True:
            self.check_daemons()
            self._wait_for_signal()

    def _stop_daemons(self):
        """Stops the daemons still running; returns what went wrong on the way, one text
        for each daemon that did not end cleanly (status 0, or the signal it was sent)."""
        # The stop signals stay held back: a second one changes nothing. The daemons go in
        # the reverse order of their start, each once the one started after it has ended,
        # so that none sees a daemon it uses vanish while it ends itself.
        unclean = []
        for name, process in reversed(self._daemons):
            if process.poll() is not None:
                continue
            process.terminate()
            # A stopped daemon takes the signal only once it runs again.
            process.send_signal(signal.SIGCONT)
            try:
                process.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                unclean.append(f"{name} did not end within {STOP_TIMEOUT_S} s of SIGTERM; "
                               "killed")
                continue
            if process.returncode not in (0, -signal.SIGTERM):
                unclean.append(self._ended(name, process, " when stopped"))
        return unclean


def run(main, parser):
    """Parses the command line and runs MAIN(args), a starter's body. A parser made with
    PASSED_ON leaves the options it does not know, in their order, in args.passed_on."""
    if parser.passes_on:
        args, args.passed_on = parser.parse_known_args()
    else:
        args = parser.parse_args()
    args.parent_pid = os.getppid()
    main(args)
