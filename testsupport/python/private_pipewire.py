"""A private PipeWire (sim/pipewire/private-pipewire): the daemon with the simulated
device's speaker and microphone nodes, and WirePlumber to link streams to them, reached
through XDG_RUNTIME_DIR. What is fed to the microphone comes out of it.

    from private_pipewire import PrivatePipeWire
    with PrivatePipeWire() as pw:
        pw.feed_tone(440, 0.5)
        subprocess.run([...], env=pw.environ())
"""

import os
import signal
import subprocess

from started_piece import StartedPiece, dies_with_me, sim_program

SPEAKER = "AudioDevice0Output0"
MICROPHONE = "AudioDevice0Input0.Unprocessed"


def peak_amplitude(wav):
    """The largest absolute sample of a WAV file, full scale 1.0 (as sox measures it)."""
    stat = subprocess.run(["sox", str(wav), "-n", "stat"], capture_output=True, text=True,
                          check=True).stderr
    for line in stat.splitlines():
        if line.startswith("Maximum amplitude:"):
            return float(line.split(":")[1])
    raise RuntimeError(f"sox stat without a maximum amplitude: {stat}")


class PrivatePipeWire(StartedPiece):
    def __init__(self):
        super().__init__([sim_program("pipewire", "private-pipewire")])
        self._feed = None

    @property
    def folder(self):
        return self.values["XDG_RUNTIME_DIR"]

    def environ(self, base=None):
        """A copy of base (default os.environ) pointing PipeWire clients here."""
        env = dict(os.environ if base is None else base)
        env["XDG_RUNTIME_DIR"] = self.folder
        return env

    def stop(self):
        self.stop_feed()
        super().stop()

    def _feed_with(self, *source):
        self.stop_feed()
        # Its chatter goes to the folder, not into the test's output.
        with open(os.path.join(self.folder, "feed.log"), "ab") as log:
            self._feed = subprocess.Popen(
                [sim_program("pipewire", "feed-microphone"), *source], env=self.environ(),
                stdout=log, stderr=subprocess.STDOUT, preexec_fn=dies_with_me())

    def feed_tone(self, frequency_hz=440, amplitude=0.5):
        """The microphone hears a sine tone until the next feed."""
        self._feed_with("tone", str(frequency_hz), str(amplitude))

    def feed_silence(self):
        self._feed_with("silence")

    def feed_file(self, wav):
        """The microphone hears a WAV file once, then silence."""
        self._feed_with(str(wav))

    def wait_feed(self, timeout=30):
        """Waits until the microphone has heard the whole file given to feed_file."""
        self._feed.wait(timeout)

    def stop_feed(self):
        if self._feed is not None:
            self._feed.terminate()
            self._feed.wait()
            self._feed = None

    def pause_daemon(self):
        """Stops the daemon (SIGSTOP) until resume_daemon() or the end: its clients then
        wait for answers that do not come, as on a device whose audio server hangs."""
        os.kill(int(self.values["PIPEWIRE_PID"]), signal.SIGSTOP)

    def resume_daemon(self):
        os.kill(int(self.values["PIPEWIRE_PID"]), signal.SIGCONT)

    def capture(self, node, wav, buffers=60, monitor=False):
        """Records `buffers` buffers (about 21 ms each) of a node as 16-bit mono WAV at
        48 kHz; from a sink's monitor when `monitor`."""
        subprocess.run([sim_program("pipewire", "capture-node"),
                        *(["--monitor"] if monitor else []), node, str(wav), str(buffers)],
                       env=self.environ(), check=True, timeout=30)
