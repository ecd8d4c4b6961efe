"""tav-audio-translator as shipped, with the whole simulated device around it (the fixtures
of conftest.py)."""

import contextlib
import ctypes
import errno
import json
import os
import signal
import socket
import statistics
import subprocess
import threading
import time

import pytest

import adts
from camera_testsupport import built, require_root
from private_pipewire import SPEAKER, peak_amplitude
from translator_service import (DEVICE_SERVICES, RECORDING_S, TIMEOUT_S, TOKEN, Registry,
                                wait_until)

# The service started with a registry that finds none of the simulated device's elements.
WITHOUT_STAND_INS = {}
# Decoded speech of espeak-ng peaks far above this; decoded silence stays far below.
SPEECH_PEAK = 0.05


def espeak(wav, text, voice="en"):
    subprocess.run(["espeak-ng", "-v", voice, "-w", str(wav), text], check=True)
    return wav


def decoded(body, wav):
    """The ADTS body decoded to WAV: (peak amplitude, seconds of audio in its frames)."""
    frames = adts.frames(body.read_bytes())
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={body}", "!", "aacparse", "!",
                    "faad", "!", "audioconvert", "!", "audio/x-raw,format=S16LE,channels=1", "!",
                    "wavenc", "!", "filesink", f"location={wav}"], check=True)
    return peak_amplitude(wav), len(frames) * 1024 / frames[0].rate


def wav_seconds(wav):
    return float(subprocess.run(["soxi", "-D", str(wav)], capture_output=True, text=True,
                                check=True).stdout)


def test_round_trip_from_button_to_speaker(device, pipewire, cloud, service, tmp_path):
    device(*DEVICE_SERVICES).ctl("submode", "1")
    before = espeak(tmp_path / "before.wav", "Excuse me, where is the train station?")
    phrase = espeak(tmp_path / "phrase.wav", "Is it far from here?")
    reply = espeak(tmp_path / "reply.wav", "La estación de tren está a la derecha.", "es")
    server = cloud("--wav", str(reply))
    run = service(env=pipewire.environ(), endpoint=server.url + "/v1")
    run.wait_notification("READY=1")

    # Said before the session exists: the always-on capture keeps it for the create request.
    pipewire.feed_file(before)
    pipewire.wait_feed()
    device.ctl("press", "session")
    run.wait_log("Starting audio translation session")
    assert server.requests() == []  # no address yet: queued
    device.ctl("address", "on")
    create = server.wait_requests(1)[0]
    run.wait_log("Session created: ")
    assert create["path"] == "/v1/sessions" and create["adts"]
    assert decoded(tmp_path / "cloud" / create["body_file"], tmp_path / "create.wav")[0] \
        > SPEECH_PEAK

    # Recording: the phrase, then the microphone button, with the speaker's monitor recorded
    # from before the reply can arrive.
    wait_until(lambda: "AUDIO_TRANSLATION CAPTURING" in device.history(), "capturing")
    pipewire.feed_file(phrase)
    pipewire.wait_feed()
    captured = tmp_path / "speaker.wav"
    monitor = threading.Thread(target=pipewire.capture,
                               args=(SPEAKER, captured, 400), kwargs={"monitor": True})
    monitor.start()
    wait_until(lambda: f"{SPEAKER}:monitor" in subprocess.run(
        ["pw-link", "-l"], env=pipewire.environ(), capture_output=True, text=True).stdout,
               "the speaker's monitor is recorded")
    pressed = time.time()
    device.ctl("press", "mic")
    translate = server.wait_requests(2)[1]
    session_id = run.log().split("Session created: ", 1)[1].split()[0]
    assert translate["path"] == f"/v1/sessions/{session_id}/translate"
    assert translate["adts"]
    peak, seconds = decoded(tmp_path / "cloud" / translate["body_file"],
                            tmp_path / "translate.wav")
    assert peak > SPEECH_PEAK
    # All of the phrase, and nothing of what was said before the session: the audio still in
    # the capture pipeline when the recording began is all it may hold besides.
    assert wav_seconds(phrase) - 0.2 < seconds < pressed - create["time"] + 1.0

    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION READY"], "playback ends")
    monitor.join(TIMEOUT_S)
    assert peak_amplitude(captured) > SPEECH_PEAK

    assert run.stop(signal.SIGTERM) == 0
    assert "Caught termination signal, shutting down" in run.log()
    assert run.notifications == ["READY=1", "STOPPING=1"]
    assert device.history() == [
        "AUDIO_TRANSLATION DISCONNECTED", "AUDIO_TRANSLATION CONNECTING", "voice-suppress on",
        "AUDIO_TRANSLATION CAPTURING", "AUDIO_TRANSLATION PROCESSING",
        "AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION READY", "voice-suppress off"]


def warnings(run):
    """The texts of the warnings the run logged."""
    # "** (name:pid): WARNING **: hh:mm:ss.mmm: text"
    return [line.split("WARNING **: ", 1)[1].split(": ", 1)[1]
            for line in run.log().splitlines() if "WARNING **: " in line]


def runtime_folder(tmp_path):
    """An XDG_RUNTIME_DIR without PipeWire in it."""
    folder = tmp_path / "runtime"
    folder.mkdir(mode=0o700)
    return str(folder)


@pytest.mark.parametrize("args, config, running, env, status, message", [
    pytest.param(["--bogus"], None, DEVICE_SERVICES, {}, 64,
                 "Failed to parse options: Unknown option --bogus", id="unknown_option"),
    pytest.param(None, {"wearer_language": 5}, DEVICE_SERVICES, {}, 78,
                 "Failed to parse config: error unpacking the config: Expected string, got integer",
                 id="bad_config"),
    pytest.param(None, None, (), {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/bus"}, 70,
                 "Failed to initialize network context: Failed to initialize network manager "
                 "library: Could not connect: No such file or directory", id="no_system_bus"),
    pytest.param(None, None, ("indicator", "network"), {}, 70,
                 "Failed to initialize input context: failed to initialize input context: "
                 "The input service com.vesk.Input is not on the system bus",
                 id="input_service_missing"),
    pytest.param(None, None, ("input", "network"), {}, 70,
                 "Failed to initialize state context: Failed to setup LUMO context: "
                 "The indicator service com.vesk.Lumo is not on the system bus",
                 id="indicator_service_missing"),
    pytest.param(None, None, DEVICE_SERVICES, WITHOUT_STAND_INS, 70,
                 "Failed to create session context: Failed to setup audio recorder: "
                 "Failed to create fdkaacenc element", id="no_encoder"),
    pytest.param(None, None, DEVICE_SERVICES, {}, 70,
                 "Failed to create session context: Failed to setup audio recorder: "
                 "Failed to start audio pipeline", id="no_pipewire"),
])
def test_start_failure_exits_with_its_code(device, service, tmp_path, args, config, running, env,
                                           status, message):
    device(*running)
    without_stand_ins = env is WITHOUT_STAND_INS
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_folder(tmp_path),
               **({} if without_stand_ins else env))
    with contextlib.ExitStack() as stack:
        if without_stand_ins:
            # A registry of its own, which never saw the stand-in.
            env = stack.enter_context(Registry("--without-stand-ins")).environ(env)
        run = service(args, env=env, config=config)
        assert run.wait_exit() == status
    assert warnings(run) == [message]
    # systemd hears that the start is over before it hears of the stop.
    assert run.notifications == ["READY=1", "STOPPING=1"]


def unit_arguments():
    """The arguments that the systemd unit starts the service with."""
    with open(built("TRANSLATOR_UNIT")) as unit:
        return next(line.split()[1:] for line in unit if line.startswith("ExecStart="))


@pytest.mark.parametrize("arguments", [
    pytest.param(list, id="no_options"),
    pytest.param(unit_arguments, id="systemd_unit"),
])
def test_reads_the_device_files(device, service, tmp_path, arguments):
    require_root()
    # The device's folder of the two files exists only in a private view of /etc, and holds
    # only the token file.
    upper = tmp_path / "etc"
    (upper / "tav" / "audio-translator").mkdir(parents=True)
    (upper / "tav" / "audio-translator" / "token.json").write_text(
        json.dumps({"token": TOKEN, "endpoint": "http://127.0.0.1:9/v1"}))
    (tmp_path / "work").mkdir()
    mount = (f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},"
             f"workdir={tmp_path / 'work'} /etc && exec \"$0\" \"$@\"")
    run = service(arguments(), env=dict(os.environ, XDG_RUNTIME_DIR=runtime_folder(tmp_path)),
                  wrapper=["unshare", "--mount", "sh", "-c", mount])
    assert run.wait_exit() == 78
    # The token was read from its default path, and the configuration's is the one missing.
    assert warnings(run) == ["Failed to parse config: error loading the config: unable to open "
                             "/etc/tav/audio-translator/config.json: No such file or directory"]


def test_sigint_while_idle_stops_cleanly(device, pipewire, service):
    # Without the network manager the service still starts, and refuses a session.
    device("indicator", "input")
    run = service(env=pipewire.environ())
    run.wait_notification("READY=1")
    device.ctl("press", "session")
    run.wait_log("Cannot create session while network mode is NONE")
    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION ERROR"], "the error shows")
    assert run.stop(signal.SIGINT) == 0
    assert "Caught termination signal, shutting down" in run.log()
    assert run.notifications == ["READY=1", "STOPPING=1"]
    # The indicator's release ends voice suppression, whatever state it was in.
    assert device.history() == ["AUDIO_TRANSLATION DISCONNECTED", "AUDIO_TRANSLATION ERROR",
                                "voice-suppress off"]


def test_refused_token_is_not_logged(device, pipewire, cloud, service):
    device(*DEVICE_SERVICES).ctl("submode", "1")
    device.ctl("address", "on")
    # The cloud service echoes the credentials it refused in its answer, which the client
    # logs at debug level.
    server = cloud(token="another-token")
    run = service(env=pipewire.environ(), endpoint=server.url + "/v1")
    run.wait_notification("READY=1")
    device.ctl("press", "session")
    run.wait_log("Session creation failed: HTTP 401")
    assert server.requests()[0]["headers"]["authorization"] == f"Bearer {TOKEN}"
    assert run.stop(signal.SIGTERM) == 0
    # The service fixture finds the token in no line of the run's output.


def test_create_retries_two_seconds_apart(device, pipewire, cloud, service):
    device(*DEVICE_SERVICES).ctl("submode", "1")
    device.ctl("address", "on")
    server = cloud("--create-status", "500")
    run = service(env=pipewire.environ(), endpoint=server.url + "/v1")
    run.wait_notification("READY=1")
    device.ctl("press", "session")
    run.wait_log("Session creation failed after 3 attempts, giving up")
    times = [r["time"] for r in server.requests()]
    assert len(times) == 4
    # GLib moves a timer of whole seconds to a mark of its own within the second (up to a
    # quarter second early, three quarters late), so that such timers wake a process together.
    assert all(1.7 < later - earlier < 3.0 for earlier, later in zip(times, times[1:])), times
    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION ERROR"], "the error shows")
    assert run.stop(signal.SIGTERM) == 0


def test_help_lists_both_options_after_the_banner(service):
    run = service(["--help"])
    assert run.wait_exit() == 0
    banner, usage = run.log().split("\n", 1)
    assert banner.startswith("** INFO: ") and banner.endswith(": TAV Audio Translator 0.1.9")
    assert "-c, --config=FILE     config file" in usage
    assert "-t, --token=FILE      token file" in usage


def open_session(device, cloud, service, pipewire, tmp_path, *cloud_options):
    """The service with a session open and some audio recorded; a one-second tone is every
    reply."""
    device(*DEVICE_SERVICES).ctl("submode", "1")
    device.ctl("address", "on")
    reply = tmp_path / "reply.wav"
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", str(reply), "synth", "1",
                    "sine", "440", "vol", "0.25"], check=True)
    server = cloud("--wav", str(reply), *cloud_options)
    run = service(env=pipewire.environ(), endpoint=server.url + "/v1")
    run.wait_notification("READY=1")
    device.ctl("press", "session")
    wait_until(lambda: "AUDIO_TRANSLATION CAPTURING" in device.history(), "capturing")
    time.sleep(RECORDING_S)
    return run, server


# The cloud service holds each translation this long: the audio server is stopped meanwhile,
# once the recording has been sent.
HELD_REPLY = ("--translate-silent-seconds", "2")


def play_with_pipewire_stopped(device, pipewire, server):
    """Sends the recording and lets its reply (held by HELD_REPLY) start to play on an audio
    server that has stopped answering: the reply's sink waits for it for 30 s."""
    device.ctl("press", "mic")
    server.wait_requests(2)
    pipewire.pause_daemon()
    # The indicator shows PROCESSING once when the recording is sent and again as its reply
    # starts to play.
    wait_until(lambda: device.history().count("AUDIO_TRANSLATION PROCESSING") == 2,
               "the reply starts to play")


def test_reply_stuck_in_pipewire_fails_and_the_next_one_plays(device, pipewire, cloud, service,
                                                             tmp_path):
    run, server = open_session(device, cloud, service, pipewire, tmp_path, *HELD_REPLY)
    play_with_pipewire_stopped(device, pipewire, server)
    started = time.monotonic()
    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION FAILED"],
               "the stuck reply fails")
    # Its own second and the margin, not the sink's 30 s.
    assert time.monotonic() - started < 1 + 5 + 2
    assert "Playback failed: Playback did not end in time" in warnings(run)

    # The day goes on: the next phrase is translated and played.
    pipewire.resume_daemon()
    device.ctl("press", "mic")
    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION CAPTURING"], "capturing")
    time.sleep(RECORDING_S)
    device.ctl("press", "mic")
    server.wait_requests(3)
    wait_until(lambda: device.history()[-1:] == ["AUDIO_TRANSLATION READY"], "the reply ends")
    assert run.stop(signal.SIGTERM) == 0


def test_sigterm_while_a_reply_hangs_stops_within_seconds(device, pipewire, cloud, service,
                                                         tmp_path):
    run, server = open_session(device, cloud, service, pipewire, tmp_path, *HELD_REPLY)
    play_with_pipewire_stopped(device, pipewire, server)
    stopped = time.monotonic()
    # The reply's pipeline cannot be brought down while its sink waits for the server.
    assert run.stop(signal.SIGTERM) == 0
    assert time.monotonic() - stopped < 5 + 2
    assert "Caught termination signal, shutting down" in run.log()
    assert "Shutdown not done after 5 s; exiting without it" in warnings(run)
    assert run.notifications == ["READY=1", "STOPPING=1"]


PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WALL = 0x40000000


def freeze_thread(tid, seconds):
    """Stops one thread of a process (ptrace stops threads one by one) for a while; the
    process's other threads go on."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(PTRACE_SEIZE, tid, None, None) != 0 or \
            libc.ptrace(PTRACE_INTERRUPT, tid, None, None) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"cannot stop thread {tid}: {os.strerror(error)}")
    try:
        os.waitpid(tid, WALL)
        time.sleep(seconds)
    finally:
        # Fails harmlessly when the process has been ended meanwhile.
        libc.ptrace(PTRACE_DETACH, tid, None, None)


def test_main_loop_feeds_the_watchdog_and_a_blocked_one_is_ended(device, pipewire, service):
    period_s = 1.0
    device("indicator", "input")
    # The abort at the end leaves no core file behind.
    run = service(env=pipewire.environ({**os.environ, "WATCHDOG_USEC": str(int(period_s * 1e6))}),
                  wrapper=["sh", "-c", 'ulimit -c 0 && exec "$0" "$@"'])
    run.wait_notification("READY=1")

    # A notify socket that keeps the watchdog's contract, as systemd does: a service silent for
    # a whole period is aborted.
    def next_ping():
        run.notify.settimeout(period_s)
        try:
            while (message := run.notify.recv(4096).decode()) != "WATCHDOG=1":
                run.notifications.append(message)
        except socket.timeout:
            run.process.send_signal(signal.SIGABRT)
            return None
        return time.monotonic()

    pings = [next_ping() for _ in range(8)]
    assert None not in pings
    intervals = [later - earlier for earlier, later in zip(pings, pings[1:])]
    # Half the period, as systemd asks (a loaded machine moves single pings).
    assert 0.4 < statistics.median(intervals) < 0.6, intervals

    # The main loop blocked, every other thread running: the pings stop and the service ends.
    failure = []

    def freeze():
        try:
            freeze_thread(run.process.pid, 3 * period_s)
        except OSError as error:
            failure.append(error)

    freezer = threading.Thread(target=freeze)
    freezer.start()
    while next_ping() is not None:
        pass
    freezer.join()
    if failure and failure[0].errno == errno.EPERM:
        pytest.skip(f"stopping the service's main thread alone needs ptrace: {failure[0]}")
    assert not failure
    assert run.wait_exit() == -signal.SIGABRT
