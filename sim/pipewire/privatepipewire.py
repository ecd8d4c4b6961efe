"""A private PipeWire for one test: the daemon with the simulated device's speaker and
microphone nodes, and WirePlumber to link streams to them, reached through
XDG_RUNTIME_DIR. What is played into the microphone's feed comes out of the microphone.

    from privatepipewire import PrivatePipeWire
    with PrivatePipeWire() as pw:
        pw.feed_tone(440, 0.5)
        subprocess.run([...], env=pw.environ())
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SPEAKER = "AudioDevice0Output0"
MICROPHONE = "AudioDevice0Input0.Unprocessed"
MICROPHONE_FEED = "AudioDevice0Input0.Feed"
READY_TIMEOUT_S = 10
POLL_INTERVAL_S = 0.02
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A test run that is killed must not leave its daemons behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        # A stopped process takes the signal only once it runs again.
        process.send_signal(signal.SIGCONT)
    if process is not None:
        process.wait()


def peak_amplitude(wav):
    """The largest absolute sample of a WAV file, full scale 1.0 (as sox measures it)."""
    stat = subprocess.run(["sox", str(wav), "-n", "stat"], capture_output=True, text=True,
                          check=True).stderr
    for line in stat.splitlines():
        if line.startswith("Maximum amplitude:"):
            return float(line.split(":")[1])
    raise RuntimeError(f"sox stat without a maximum amplitude: {stat}")


class PrivatePipeWire:
    def __init__(self):
        self.folder = None
        self._daemon = None
        self._session_manager = None
        self._feed = None

    def environ(self, base=None):
        """A copy of base (default os.environ) pointing PipeWire clients here."""
        env = dict(os.environ if base is None else base)
        env["XDG_RUNTIME_DIR"] = self.folder
        return env

    def start(self):
        # PipeWire refuses a runtime folder that others can enter (mkdtemp makes it 0700).
        self.folder = tempfile.mkdtemp(prefix="private-pipewire.")
        try:
            self._daemon = self._spawn(["pipewire", "-c", os.path.join(HERE, "pipewire.conf")],
                                       self.environ(), "pipewire")
            # WirePlumber gives up when the daemon does not answer yet, so it starts second.
            self._wait_listed(f'"node.name": "{MICROPHONE}"')
            # Its own state (restored stream volumes) stays in the folder too.
            self._session_manager = self._spawn(
                ["wireplumber"],
                dict(self.environ(), XDG_CONFIG_HOME=HERE,
                     XDG_STATE_HOME=os.path.join(self.folder, "state")),
                "wireplumber")
            # It makes its "default" metadata once its policy is loaded.
            self._wait_listed('"metadata.name": "default"')
        except BaseException:
            self.stop()
            raise
        return self

    def _spawn(self, argv, env, name):
        # The daemons' chatter goes to the folder, not into the test's output.
        with open(os.path.join(self.folder, f"{name}.log"), "ab") as log:
            return subprocess.Popen(argv, env=env, preexec_fn=_die_with_parent, stdout=log,
                                    stderr=subprocess.STDOUT)

    def _wait_listed(self, listed):
        deadline = time.monotonic() + READY_TIMEOUT_S
        while time.monotonic() < deadline:
            for name, process in (("pipewire", self._daemon),
                                  ("wireplumber", self._session_manager)):
                if process is not None and process.poll() is not None:
                    with open(os.path.join(self.folder, f"{name}.log")) as log:
                        raise RuntimeError(f"private PipeWire: {name} exited: {log.read()}")
            dump = subprocess.run(["pw-dump"], env=self.environ(), capture_output=True,
                                  text=True, check=False)
            if dump.returncode == 0 and listed in dump.stdout:
                return
            time.sleep(POLL_INTERVAL_S)
        raise RuntimeError(f"private PipeWire: not ready after 10 s: nothing lists {listed}")

    def stop(self):
        for attr in ("_feed", "_session_manager", "_daemon"):
            _stop(getattr(self, attr))
            setattr(self, attr, None)
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def _feed_with(self, *source):
        self.stop_feed()
        self._feed = self._spawn(
            ["gst-launch-1.0", "-q", *source, "!", "audioconvert", "!", "audioresample",
             "!", "pipewiresink", f"target-object={MICROPHONE_FEED}"], self.environ(), "feed")

    def feed_tone(self, frequency_hz=440, amplitude=0.5):
        """The microphone hears a sine tone until the next feed."""
        self._feed_with("audiotestsrc", "is-live=true", "wave=sine", f"freq={frequency_hz}",
                        f"volume={amplitude}")

    def feed_silence(self):
        self._feed_with("audiotestsrc", "is-live=true", "wave=silence")

    def feed_file(self, wav):
        """The microphone hears a WAV file once, then silence."""
        self._feed_with("filesrc", f"location={wav}", "!", "wavparse")

    def wait_feed(self, timeout=30):
        """Waits until the microphone has heard the whole file given to feed_file."""
        self._feed.wait(timeout)

    def stop_feed(self):
        _stop(self._feed)
        self._feed = None

    def pause_daemon(self):
        """Stops the daemon (SIGSTOP) until resume_daemon() or the end: its clients then
        wait for answers that do not come, as on a device whose audio server hangs."""
        self._daemon.send_signal(signal.SIGSTOP)

    def resume_daemon(self):
        self._daemon.send_signal(signal.SIGCONT)

    def capture(self, node, wav, buffers=60, monitor=False):
        """Records `buffers` buffers (about 21 ms each) of a node as 16-bit mono WAV at
        48 kHz; from a sink's monitor when `monitor`."""
        props = ["stream-properties=props,stream.capture.sink=true"] if monitor else []
        subprocess.run(
            ["gst-launch-1.0", "-q", "pipewiresrc", f"target-object={node}", *props,
             "always-copy=true", f"num-buffers={buffers}", "!", "audioconvert", "!",
             "audio/x-raw,format=S16LE,channels=1,rate=48000", "!", "wavenc", "!", "filesink",
             f"location={wav}"], env=self.environ(), check=True, timeout=30)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
