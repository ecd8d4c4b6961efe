"""The "fdkaacenc" stand-in as the translator's capture pipeline uses it: found through
GST_PLUGIN_PATH, integer "bitrate", ADTS out of aacparse at the rate and channel count of
its input, and an output size that follows the bitrate."""

import os
import subprocess

import pytest

import adts
from camera_testsupport import built
from started_piece import StartedPiece, sim_program

SECONDS = 4


@pytest.fixture
def gst_env():
    # A private registry: the stand-in is found by a scan of this run's own.
    with StartedPiece([sim_program("gst", "private-registry"), "--build",
                       built("CAMERA_BUILD")]) as registry:
        yield dict(os.environ, **registry.values)


def test_bitrate_is_an_integer_property(gst_env):
    inspect = subprocess.run(["gst-inspect-1.0", "fdkaacenc"], env=gst_env,
                             capture_output=True, text=True, check=True).stdout
    bitrate = inspect[inspect.index("  bitrate"):]
    assert "Integer." in bitrate.splitlines()[2]


@pytest.mark.parametrize("rate, channels, bitrate", [
    (48000, 1, 32000),
    (16000, 1, 24000),
    (48000, 1, 96000),
    (44100, 2, 64000),
])
def test_encodes_adts_at_the_input_format_and_bitrate(gst_env, tmp_path, rate, channels, bitrate):
    out = tmp_path / "out.aac"
    buffers = SECONDS * rate // 1024
    subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", f"num-buffers={buffers}",
                    "samplesperbuffer=1024", "wave=pink-noise", "!",
                    f"audio/x-raw,format=F32LE,rate={rate},channels={channels}", "!",
                    "fdkaacenc", f"bitrate={bitrate}", "!", "aacparse", "!",
                    "audio/mpeg,mpegversion=4,stream-format=adts", "!",
                    "filesink", f"location={out}"], env=gst_env, check=True)
    data = out.read_bytes()
    found = adts.frames(data)
    assert {(f.mpeg4, f.rate, f.channels) for f in found} == {(True, rate, channels)}
    assert len(data) == pytest.approx(bitrate * SECONDS / 8, rel=0.15)
