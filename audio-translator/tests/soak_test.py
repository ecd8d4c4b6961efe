"""A wearer's day in minutes: hundreds of round trips through the service as shipped, one
session long, while the cloud service fails one request in ten. Every round trip must end
on the indicator as the cloud's answer says, none may hang, and the service must not grow:
its memory, descriptors and threads are sampled every tenth of the run (every 50 round trips
of the day's 500)."""

import os
import re
import signal
import time

import pytest

from camera_testsupport import emulator
from translator_service import DEVICE_SERVICES, RECORDING_S, TIMEOUT_S, wait_until

# The cloud's draw of faults: one request in ten, among a 500 answer, a connection reset
# halfway through the answer and an answer trickled over SLOW_S; a fixed seed fails the
# same requests on every run.
FAULT_PERCENT = 10
# (This seed fails the first session creation too, and meets every kind at least twice in
# the short run.)
FAULT_SEED = "7"
SLOW_S = 2.0
REPLY_S = 0.5
# A reply that does not end 5 s past its length fails in the player; the slowest answer
# takes SLOW_S and a little more. Beyond that only scheduling is left, for which a loaded
# machine gets 2.5 s: a round trip that has not ended by then hangs.
HANG_BOUND_S = SLOW_S + REPLY_S + 5 + 2.5
# The samples are taken with the service idle: a reply's pipeline is brought down after
# READY shows, and its streaming thread ends a moment later.
SETTLE_S = 1.0
SETTLE_LIMIT_S = 5.0
# The service's memory grows by some 2 MiB over its first dozen round trips, then settles.
WARM_UP = 12

CAPTURING = ["voice-suppress on", "AUDIO_TRANSLATION CAPTURING"]
PLAYED = ["AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION PROCESSING",
          "AUDIO_TRANSLATION READY"]
FAILED = ["AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION FAILED"]
# What each answer of the cloud must end as: a slow answer still arrives well within the
# client's 30 s of silence, so its reply plays.
ENDING = {None: PLAYED, "slow": PLAYED, "status": FAILED, "reset": FAILED}


def tcp_inodes(pid, port):
    """The inodes of the process's TCP sockets connected to the local port."""
    inodes = set()
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                if int(fields[2].rsplit(":", 1)[1], 16) == port:
                    inodes.add(fields[9])
    return inodes


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def sample(pid, cloud_port):
    """(RSS in KiB, descriptors other than connections to the cloud, connections to the
    cloud, threads) of a running process, once its count of threads has held for SETTLE_S."""
    counts = [threads(pid)]
    deadline = time.monotonic() + SETTLE_LIMIT_S
    while time.monotonic() < deadline and (len(counts) < 5 or len(set(counts[-5:])) > 1):
        time.sleep(SETTLE_S / 4)
        counts.append(threads(pid))
    with open(f"/proc/{pid}/status") as status:
        rss = int(re.search(r"^VmRSS:\s+(\d+) kB$", status.read(), re.M).group(1))
    cloud = tcp_inodes(pid, cloud_port)
    links = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            links.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:  # closed meanwhile
            pass
    connections = sum(1 for link in links if link[len("socket:["):-1] in cloud)
    return rss, len(links) - connections, connections, threads(pid)


class NewLines:
    """Reads what a growing file gained since the last call."""

    def __init__(self, read):
        self.read = read
        self.seen = 0

    def __call__(self):
        lines = self.read()
        new, self.seen = lines[self.seen:], len(lines)
        return new

    def until(self, last, timeout=TIMEOUT_S):
        """The new lines up to the first that is one of `last`, waited for."""
        lines = []

        def ended():
            lines.extend(self())
            return any(line in last for line in lines)

        try:
            wait_until(ended, f"one of {last}", timeout)
        except AssertionError:
            raise AssertionError(f"not within {timeout} s: one of {last} after {lines}") \
                from None
        return lines


# The service's memory settles during the first tenth of the run, and at least its first
# WARM_UP round trips; after them, the service may grow by no more than rss_growth_kib. The
# short run's bound is above the steps in which the allocator takes memory, and below what
# keeping every reply (16 KiB) would cost.
@pytest.mark.parametrize("round_trips, rss_growth_kib", [
    pytest.param(60, 512, id="short"),
    pytest.param(500, 2048, id="day"),
])
def test_round_trips_under_cloud_faults(device, pipewire, cloud, service, capsys, round_trips,
                                        rss_growth_kib):
    device(*DEVICE_SERVICES).ctl("submode", "1")
    device.ctl("address", "on")
    server = cloud("--fault-percent", str(FAULT_PERCENT), "--fault-seed", FAULT_SEED,
                   "--slow-seconds", str(SLOW_S), "--reply-seconds", str(REPLY_S))
    port = int(server.url.rsplit(":", 1)[1])
    run = service(env=pipewire.environ(), endpoint=server.url + "/v1")
    run.wait_notification("READY=1")
    pid = run.process.pid

    history = NewLines(device.history)
    requests = NewLines(server.requests)
    device.ctl("press", "session")
    # Session creations fail as often as translations do, and are retried 2 s apart.
    history.until(("AUDIO_TRANSLATION CAPTURING",))
    session_id = run.log().split("Session created: ", 1)[1].split()[0]
    translate_path = f"/v1/sessions/{session_id}/translate"
    requests()

    faults = []
    longest = 0.0
    samples = []
    every = round_trips // 10

    def round_trip(number):
        """Sends the recording under way and checks how it ends."""
        nonlocal longest
        sent = time.monotonic()
        device.ctl("press", "mic")
        try:
            seen = history.until(("AUDIO_TRANSLATION READY", "AUDIO_TRANSLATION FAILED"),
                                 HANG_BOUND_S)
        except AssertionError as error:
            raise AssertionError(f"round trip {number} hangs: {error}; "
                                 f"cloud: {requests()}") from None
        longest = max(longest, time.monotonic() - sent)
        asked = requests()
        assert [r["path"] for r in asked] == [translate_path], (number, asked)
        faults.append(asked[0]["fault"])
        assert seen == ENDING[faults[-1]], (number, faults[-1], seen)

    def record_sample(number):
        samples.append((number, *sample(pid, port)))

    round_trip(0)  # the recording that the session opened with
    record_sample(0)
    for number in range(1, round_trips + 1):
        device.ctl("press", "mic")
        assert history.until(("AUDIO_TRANSLATION CAPTURING",)) == CAPTURING, number
        time.sleep(RECORDING_S)
        round_trip(number)
        if number % every == 0:
            record_sample(number)

    # In the run's log whether the test passes or not.
    with capsys.disabled():
        print(f"\n{'round trip':>10} {'RSS KiB':>8} {'fds':>4} {'cloud':>5} {'threads':>7}")
        for row in samples:
            print(f"{row[0]:>10} {row[1]:>8} {row[2]:>4} {row[3]:>5} {row[4]:>7}")
        print(f"faults: {sum(1 for f in faults if f)} of {len(faults)} translations "
              f"({', '.join(f'{k} {faults.count(k)}' for k in ('status', 'reset', 'slow'))}); "
              f"longest round trip {longest:.2f} s")

    # The faults were drawn as asked, and each kind met the service.
    assert all(faults.count(kind) for kind in ("status", "reset", "slow")), faults
    failures = [line for line in run.log().splitlines() if "Translation failed: " in line]
    assert len(failures) == faults.count("status") + faults.count("reset")
    assert sum("Translation failed: HTTP 500" in line for line in failures) \
        == faults.count("status")

    later = [row for row in samples if row[0] >= max(every, WARM_UP)]
    baseline = later[0]
    # A sanitizer keeps freed blocks in quarantine: its service grows by design. Under an
    # emulator the memory measured is the emulator's, whose translated code grows with every
    # path the service takes.
    if os.environ.get("CAMERA_SANITIZED") != "1" and not emulator():
        assert max(row[1] for row in later) - baseline[1] <= rss_growth_kib, samples
    # Descriptors and threads flat from the first sample on. libsoup opens a connection for
    # every POST and keeps idle ones up to its limit of two to a host.
    assert {row[2] for row in samples} == {samples[0][2]}, samples
    assert max(row[3] for row in samples) <= 2, samples
    assert {row[4] for row in samples} == {samples[0][4]}, samples

    assert run.stop(signal.SIGTERM) == 0
