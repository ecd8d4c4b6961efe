#!/usr/bin/python3
"""Decrypts a segment encrypted in place by libvaultwrap, independently of it.

usage: decrypt_segment.py SEGMENT START_OFFSET KEY_HEX IV_HEX TAG_HEX OUTPUT

Writes the segment with its bytes from START_OFFSET decrypted to OUTPUT, after checking
the authentication tag (AES-256-GCM, no additional data). Exit status 1 when the tag
does not match.
"""
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__.strip().splitlines()[2])
    segment, offset, key, iv, tag, output = argv[1], int(argv[2]), *map(bytes.fromhex, argv[3:6]), argv[6]
    with open(segment, "rb") as f:
        data = f.read()
    try:
        plaintext = AESGCM(key).decrypt(iv, data[offset:] + tag, None)
    except InvalidTag:
        print("authentication tag does not match: not decrypted", file=sys.stderr)
        return 1
    with open(output, "wb") as f:
        f.write(data[:offset] + plaintext)
    print(f"tag verified; {len(plaintext)} bytes from offset {offset} decrypted into {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
