"""tav-audio-translator as shipped, run with the whole simulated device around it: the
device services (sim/device-ctl) on a private system bus, the microphone and speaker on a
private PipeWire, the local cloud service (sim/cloud/private-cloud), and a notify socket of
the caller's in place of systemd's. Used by the service's tests (through conftest.py) and by the measurements that
drive the service from outside; the built programs' paths come from the environment
(camera_testsupport.built)."""

import json
import os
import socket
import subprocess
import time

from camera_testsupport import built, emulator
from started_piece import StartedPiece, dies_with_me, sim_program

TOKEN = "e2e-bearer-7c1f9a"
DEVICE_SERVICES = ("indicator", "input", "network")
TIMEOUT_S = 20
POLL_INTERVAL_S = 0.05
# Long enough for the always-on capture to hand a recording some audio.
RECORDING_S = 0.3


def use_build(build, root):
    """For a program outside the tests: the paths that the tests' registration would pass,
    taken from a build folder and the source tree (both pathlib.Path)."""
    os.environ.update(
        TAV_AUDIO_TRANSLATOR=str(build / "audio-translator" / "src" / "tav-audio-translator"),
        DEVICE_CTL=str(root / "sim" / "device-ctl"),
        CAMERA_BUILD=str(build))


def wait_until(condition, what, timeout=TIMEOUT_S, interval=POLL_INTERVAL_S):
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(interval)
    return result


def service_arguments(folder, endpoint, config=None):
    """Writes the service's two files into folder (the token file with the test's token and
    the endpoint; the configuration, by default only the wearer's language) and returns the
    command-line arguments that name them."""
    (folder / "token.json").write_text(json.dumps({"token": TOKEN, "endpoint": endpoint}))
    (folder / "config.json").write_text(
        json.dumps(config if config is not None else {"wearer_language": "en-GB"}))
    return ["--config", str(folder / "config.json"), "--token", str(folder / "token.json")]


class Service:
    """One run of the service: its output (every log level) in a file, and what it tells
    systemd read from a notify socket of the caller's."""

    def __init__(self, folder, env, args, wrapper=()):
        folder.mkdir(exist_ok=True)
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(str(folder / "notify"))
        self.log_path = folder / "service.log"
        self.notifications = []
        env = {k: v for k, v in env.items() if k.lower() not in ("http_proxy", "https_proxy",
                                                                 "all_proxy")}
        env.update(NOTIFY_SOCKET=str(folder / "notify"), G_MESSAGES_DEBUG="all")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([*wrapper, *emulator(), built("TAV_AUDIO_TRANSLATOR"),
                                             *args],
                                            env=env, stdout=log, stderr=subprocess.STDOUT,
                                            preexec_fn=dies_with_me())

    def log(self):
        return self.log_path.read_text()

    def wait_log(self, text):
        wait_until(lambda: text in self.log(), f"the service logs {text!r}")

    def wait_notification(self, message):
        self.notify.settimeout(TIMEOUT_S)
        while message not in self.notifications:
            self.notifications.append(self.notify.recv(4096).decode())

    def wait_exit(self):
        status = self.process.wait(TIMEOUT_S)
        # Whatever was sent before the exit is queued on the socket.
        self.notify.setblocking(False)
        try:
            while True:
                self.notifications.append(self.notify.recv(4096).decode())
        except BlockingIOError:
            pass
        return status

    def stop(self, signum):
        self.process.send_signal(signum)
        return self.wait_exit()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.notify.close()


class Cloud(StartedPiece):
    """The local cloud service in a folder, keeping every request's body; wrapper is a
    command that runs it (in a network namespace, say)."""

    def __init__(self, folder, options, wrapper=()):
        super().__init__([*wrapper, sim_program("cloud", "private-cloud"), "--dir", str(folder),
                          "--keep-bodies", *options])
        self.folder = folder

    @property
    def url(self):
        return self.values["CLOUD_URL"]

    def requests(self):
        try:
            with open(self.folder / "requests.jsonl") as log:
                return [json.loads(line) for line in log]
        except FileNotFoundError:
            return []

    def wait_requests(self, count):
        return wait_until(lambda: len(r := self.requests()) >= count and r,
                          f"{count} requests reach the cloud service")


class Registry(StartedPiece):
    """A GStreamer registry of the caller's own, finding the encoder's stand-in of the build
    unless told otherwise (sim/gst/private-registry's options)."""

    def __init__(self, *options):
        super().__init__([sim_program("gst", "private-registry"),
                          *(options or ["--build", built("CAMERA_BUILD")])])

    def environ(self, base):
        """A copy of base with the registry's variables."""
        return dict(base, **self.values)


class Device:
    """The device's services of sim/device-ctl, with their state in a folder; reached through
    the system bus that DBUS_SYSTEM_BUS_ADDRESS names."""

    def __init__(self, folder):
        self.folder = folder

    def ctl(self, *args):
        subprocess.run([built("DEVICE_CTL"), "--dir", str(self.folder), *args], check=True)

    def __call__(self, *services):
        """Starts the named services; returns the device, for its ctl."""
        if services:
            self.ctl("start", *services)
        return self

    def history(self):
        """What the wearer saw on the indicator, in order."""
        try:
            return (self.folder / "indicator.history").read_text().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        self.ctl("stop")
