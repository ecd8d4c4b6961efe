"""The private PipeWire as tests and the demo use it: what is fed into the microphone comes
out of it, what is played on the speaker comes back from its monitor, and the shell version
starts, serves and cleans up."""

import os
import subprocess

import pytest

from private_pipewire import MICROPHONE, SPEAKER, PrivatePipeWire, peak_amplitude

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


@pytest.fixture
def pipewire():
    with PrivatePipeWire() as pw:
        yield pw


def make_tone(path, amplitude):
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", str(path),
                    "synth", "5", "sine", "440", "vol", str(amplitude)], check=True)


@pytest.mark.parametrize("feed, expected_peak", [
    ("tone", 0.5),
    ("silence", 0.0),
    ("file", 0.25),
])
def test_microphone_hears_its_feed(pipewire, tmp_path, feed, expected_peak):
    if feed == "tone":
        pipewire.feed_tone(440, 0.5)
    elif feed == "silence":
        pipewire.feed_silence()
    else:
        make_tone(tmp_path / "tone.wav", 0.25)
        pipewire.feed_file(tmp_path / "tone.wav")
    pipewire.capture(MICROPHONE, tmp_path / "mic.wav")
    assert peak_amplitude(tmp_path / "mic.wav") == pytest.approx(expected_peak, abs=0.01)


def test_speaker_plays_back_on_its_monitor(pipewire, tmp_path):
    make_tone(tmp_path / "tone.wav", 0.25)
    player = subprocess.Popen(["gst-launch-1.0", "-q", "filesrc", f"location={tmp_path}/tone.wav",
                               "!", "wavparse", "!", "audioconvert", "!", "pipewiresink",
                               f"target-object={SPEAKER}"], env=pipewire.environ())
    try:
        pipewire.capture(SPEAKER, tmp_path / "monitor.wav", monitor=True)
    finally:
        player.terminate()
        player.wait()
    assert peak_amplitude(tmp_path / "monitor.wav") == pytest.approx(0.25, abs=0.01)


def test_shell_fixture_serves_and_cleans_up(tmp_path):
    script = f"""
        source {ROOT}/testsupport/bash/private_pipewire.bash
        private_pipewire_start || exit 1
        echo "$XDG_RUNTIME_DIR" >{tmp_path}/folder
        private_pipewire_feed tone
        pw-dump | grep -c '"node.name": "{MICROPHONE}"'
        private_pipewire_stop
        echo "after stop: ${{XDG_RUNTIME_DIR:-unset}}"
    """
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["1", "after stop: unset"]
    assert not os.path.exists((tmp_path / "folder").read_text().strip())
