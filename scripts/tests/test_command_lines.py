"""Every helper program answers --help with its whole usage on standard output, and refuses
an option it does not know in one line, status 64, before it does any work: none of the
tools that the programs drive (build, package, bus and audio tools) is started."""

import os
import stat
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = os.path.join(ROOT, "scripts")
EX_USAGE = 64

# What the programs start when they do their work; each is replaced by a stand-in that
# records that it was started.
DRIVEN_TOOLS = ("cmake", "apt-get", "dpkg", "dpkg-query", "sudo", "npm", "qemu-aarch64",
                "readelf", "fio", "dbus-daemon", "pipewire", "wireplumber", "espeak-ng")

# (program, arguments before and after the option, a line from the end of its help). The
# line shows that the help is whole, not its first paragraph.
PROGRAMS = [
    ("scripts/aarch64-check", [], [], "the full\ncross build and its tests"),
    ("scripts/bench", [], [], "direct I/O must work"),
    ("scripts/demo", [], [], "in about five minutes)."),
    ("scripts/device", [], ["status"], "sim/device-ctl history network"),
    ("scripts/fuzz-campaign", [], [], "Everything else of the run stays in build/fuzz/campaign"),
    ("scripts/image", [], ["build"], "build/aarch64 for arm64)"),
    ("scripts/install-deps", [], [], "made by scripts/image --arch arm64 sysroot)"),
    ("scripts/notify-supervisor", [], ["/tmp", "/bin/true"],
     "it runs nothing and exits with status 1"),
    ("scripts/test", [], [], "leave out the tests that wait for real time-outs"),
    # Behind scripts/test's own options, which must not let an option through to ctest.
    ("scripts/test", ["--no-install", "--asan", "-R", "vkerror"], [],
     "leave out the tests that wait"),
    ("sim/device-ctl", [], ["history"], "print a service's history"),
    ("pertho-ctl", [], ["plugin.so", "name"], "64 for a command line that cannot be used"),
]


def program_path(name):
    if name == "pertho-ctl":
        return os.environ["PERTHO_CTL"]
    return os.path.join(ROOT, name)


@pytest.fixture
def recorded(tmp_path):
    """An environment whose driven tools only record their start in a file, and that file."""
    shims = tmp_path / "shims"
    shims.mkdir()
    record = tmp_path / "started"
    for tool in DRIVEN_TOOLS:
        shim = shims / tool
        shim.write_text(f'#!/bin/sh\necho "{tool} $*" >> "{record}"\nexit 1\n')
        shim.chmod(0o755)
    env = dict(os.environ, PATH=f"{shims}:{os.environ['PATH']}", HOME=str(tmp_path))
    return env, record


def run(argv, env):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60,
                          check=False, stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("program, before, after, help_end", PROGRAMS)
def test_help_and_unknown_option(recorded, program, before, after, help_end):
    env, record = recorded
    path = program_path(program)

    shown = run([path, *before, "--help"], env)
    assert (shown.returncode, shown.stderr) == (0, "")
    assert "usage:" in shown.stdout.lower()
    assert help_end in shown.stdout

    for bogus in ("--bogus", "--asna"):
        refused = run([path, *before, bogus, *after], env)
        assert (refused.returncode, refused.stdout) == (EX_USAGE, "")
        assert len(refused.stderr.splitlines()) == 1, refused.stderr
        assert bogus in refused.stderr and "--help" in refused.stderr

    assert not record.exists(), record.read_text()


def test_every_script_is_in_the_table():
    listed = {name for name, _, _, _ in PROGRAMS}
    for entry in os.scandir(SCRIPTS):
        if entry.is_file() and entry.stat().st_mode & stat.S_IXUSR:
            assert f"scripts/{entry.name}" in listed


def test_a_missing_folder_is_one_line(recorded):
    failed = run([program_path("scripts/notify-supervisor"), "/nonexistent/dir", "/bin/true"],
                 recorded[0])
    assert (failed.returncode, failed.stderr) == (1, "notify-supervisor: no folder /nonexistent/dir\n")


@pytest.mark.parametrize("argv", [
    ["scripts/bench", "--list"],
    ["scripts/fuzz-campaign", "--help"],
    ["scripts/device", "--help"],
    ["sim/device-ctl", "--help"],
])
def test_a_closed_pipe_ends_quietly(recorded, argv):
    env, record = recorded
    program = subprocess.Popen([program_path(argv[0]), *argv[1:]], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Closed before the program has started to write: its first write meets no reader.
    program.stdout.close()
    stderr = program.stderr.read()
    assert (program.wait(timeout=60), stderr) == (1, "")
    assert not record.exists()
