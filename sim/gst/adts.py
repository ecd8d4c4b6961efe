"""Reads the frame headers of an ADTS stream (AAC in audio data transport stream frames),
for tests and the demo to check what an encoder produced.

    /usr/bin/python3 sim/gst/adts.py recording.aac    # a summary of the frames
"""

import sys
from collections import namedtuple

# Sampling frequency index of the header -> Hz (13 to 15 are reserved).
RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]

Frame = namedtuple("Frame", "mpeg4 profile rate channels length")


def frames(data):
    """The frames of data, in order; ValueError where data stops being ADTS."""
    result = []
    pos = 0
    while pos < len(data):
        header = data[pos:pos + 7]
        if len(header) < 7 or header[0] != 0xFF or (header[1] & 0xF6) != 0xF0:
            raise ValueError(f"no ADTS frame header at byte {pos}")
        frequency_index = (header[2] >> 2) & 0x0F
        if frequency_index >= len(RATES):
            raise ValueError(f"reserved sampling frequency at byte {pos}")
        length = ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5)
        if length < (7 if header[1] & 0x01 else 9) or pos + length > len(data):
            raise ValueError(f"frame at byte {pos} does not fit")
        result.append(Frame(mpeg4=not header[1] & 0x08, profile=(header[2] >> 6) + 1,
                            rate=RATES[frequency_index],
                            channels=((header[2] & 0x01) << 2) | (header[3] >> 6),
                            length=length))
        pos += length
    return result


def main(path):
    data = open(path, "rb").read()
    try:
        found = frames(data)
    except ValueError as error:
        print(f"{path}: not an ADTS stream: {error}")
        return 1
    kinds = sorted({(f.mpeg4, f.profile, f.rate, f.channels) for f in found})
    print(f"{path}: {len(data)} bytes, {len(found)} ADTS frames")
    for mpeg4, profile, rate, channels in kinds:
        print(f"  {'MPEG-4' if mpeg4 else 'MPEG-2'}, audio object type {profile}, {rate} Hz, "
              f"{channels} channel{'s' if channels != 1 else ''}")
    if found:
        print(f"  frame sizes {min(f.length for f in found)} to {max(f.length for f in found)} bytes, "
              f"{len(found) * 1024 / found[0].rate:.2f} s of audio")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
