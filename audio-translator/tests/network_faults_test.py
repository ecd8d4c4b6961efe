"""The service as shipped on a poor network: its way to the cloud service runs through a
network namespace of the test's own (faulty_network.py) with the faults a camera meets, and
every translation must still end as the cloud's answer says, by the client's time-out."""

import os
import signal
import time

import pytest

from faulty_network import DelayRelay, NetworkNamespace
from translator_service import DEVICE_SERVICES, RECORDING_S, wait_until

# The client gives up on a connection silent for this long, and on nothing sooner.
CLIENT_TIMEOUT_S = 30
REPLY_S = 0.5
# What the machine may add to a bound: scheduling, a button press through the bus.
MARGIN_S = 3
LOSS_PERCENT = 10

PLAYED = ["AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION PROCESSING",
          "AUDIO_TRANSLATION READY"]
FAILED = ["AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION FAILED"]
ENDS = ("AUDIO_TRANSLATION READY", "AUDIO_TRANSLATION FAILED")


@pytest.fixture
def namespace():
    if os.geteuid() != 0:
        pytest.skip("needs root for a private network namespace")
    try:
        network = NetworkNamespace()
    except RuntimeError as error:
        pytest.skip(f"needs a private network namespace: {error}")
    yield network
    network.close()


@pytest.mark.parametrize("fault, cloud_options, translations, ending, warning, seconds", [
    # Every chunk held 1 to 3 s each way, the session's creation too: slower, never silent
    # for long enough to time out.
    pytest.param("latency", (), 3, PLAYED, None, (2, CLIENT_TIMEOUT_S),
                 id="latency_of_1_to_3_s"),
    # TCP resends what is lost; the client sees a slower exchange.
    pytest.param("loss", (), 6, PLAYED, None, (0, CLIENT_TIMEOUT_S),
                 id="one_packet_in_ten_lost"),
    pytest.param(None, ("--fault-percent", "100", "--fault-kinds", "reset",
                        "--fault-translate-only"), 1, FAILED,
                 "Translation failed: Error receiving data: Connection reset by peer",
                 (0, MARGIN_S),
                 id="connection_reset_halfway_through_the_reply"),
    pytest.param(None, ("--translate-silent-seconds", "3600"), 1, FAILED,
                 "Translation failed: Socket I/O timed out",
                 (CLIENT_TIMEOUT_S, CLIENT_TIMEOUT_S + MARGIN_S),
                 id="server_accepts_and_never_answers"),
    # The time-out is one of silence: a reply that takes longer in all, in pieces 3 s apart,
    # is played.
    pytest.param(None, ("--fault-percent", "100", "--fault-kinds", "slow",
                        "--fault-translate-only", "--slow-seconds", "36", "--slow-pieces", "12"),
                 1, PLAYED, None, (36, 36 + REPLY_S + MARGIN_S),
                 id="reply_trickled_for_longer_than_the_time_out"),
])
def test_translation_ends_as_the_cloud_answered(namespace, device, pipewire, cloud, service,
                                                capsys, fault, cloud_options, translations,
                                                ending, warning, seconds):
    device(*DEVICE_SERVICES).ctl("submode", "1")
    device.ctl("address", "on")
    server = cloud("--reply-seconds", str(REPLY_S), *cloud_options, wrapper=namespace.wrapper)
    port = int(server.url.rsplit(":", 1)[1])
    relay = DelayRelay(namespace, port, seed="the-road") if fault == "latency" else None
    if fault == "loss":
        namespace.lose(LOSS_PERCENT, port)
    try:
        run = service(env=pipewire.environ(),
                      endpoint=f"http://127.0.0.1:{relay.port if relay else port}/v1",
                      wrapper=namespace.wrapper)
        run.wait_notification("READY=1")
        device.ctl("press", "session")
        wait_until(lambda: "AUDIO_TRANSLATION CAPTURING" in device.history(),
                   "the session opens", timeout=CLIENT_TIMEOUT_S)

        took = []
        for number in range(translations):
            if number:  # the first sends the recording that the session opened with
                device.ctl("press", "mic")
                wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION CAPTURING"],
                           "recording")
                time.sleep(RECORDING_S)
            before = len(device.history())
            sent = time.monotonic()
            device.ctl("press", "mic")
            # Nothing may hang: a translation still going past its case's bound does.
            wait_until(lambda: len(device.history()) > before and device.history()[-1] in ENDS,
                       f"translation {number} ends", timeout=seconds[1] + MARGIN_S)
            took.append(time.monotonic() - sent)
            assert device.history()[before:] == ending, (number, device.history()[before:])
        with capsys.disabled():  # in the run's log whether the test passes or not
            print(f"\ntranslations took {', '.join(f'{t:.1f}' for t in took)} s")
        assert all(seconds[0] <= t <= seconds[1] for t in took), took
        if warning:
            assert warning in run.log()
        else:
            assert "Translation failed" not in run.log()
        if fault == "loss":
            dropped, met = namespace.lost()
            with capsys.disabled():
                print(f"packets lost: {dropped} of {met}")
            # Loss was there, at about the share asked (a few hundred packets pass).
            assert 0.02 <= dropped / met <= 0.2, (dropped, met)
        assert run.stop(signal.SIGTERM) == 0
    finally:
        if relay:
            relay.close()
