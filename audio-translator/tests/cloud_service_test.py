"""The local cloud service's check of uploaded audio, which the client tests rely on, and its
token read from a file."""

import urllib.error
import urllib.request

import pytest

import cloud_service
from translator_service import Cloud


def adts_frame(payload=24, protection_absent=True, frequency_index=3):
    length = (7 if protection_absent else 9) + payload
    header = bytes([
        0xFF, 0xF0 | (1 if protection_absent else 0),
        (1 << 6) | (frequency_index << 2), (1 << 6) | ((length >> 11) & 0x03),
        (length >> 3) & 0xFF, ((length & 0x07) << 5) | 0x1F, 0xFC,
    ])
    return header + (b"" if protection_absent else b"\0\0") + bytes(payload)


@pytest.mark.parametrize("body, expected", [
    pytest.param(adts_frame(), True, id="one_frame"),
    pytest.param(adts_frame() * 5 + adts_frame(payload=100), True, id="frames_of_two_sizes"),
    pytest.param(adts_frame(protection_absent=False), True, id="frame_with_crc"),
    pytest.param(b"", False, id="empty"),
    pytest.param(adts_frame() * 3 + adts_frame()[:-1], False, id="last_frame_cut_short"),
    pytest.param(adts_frame() + b"\0", False, id="trailing_byte"),
    pytest.param(b"RIFF" + bytes(60), False, id="wav_file"),
    pytest.param(b"\xFF\xF6" + adts_frame()[2:], False, id="layer_not_zero"),
    pytest.param(adts_frame(frequency_index=13), False, id="reserved_frequency"),
    pytest.param(adts_frame()[:3] + b"\x40\x00\x1F\xFC", False, id="frame_shorter_than_header"),
])
def test_is_adts(body, expected):
    assert cloud_service.is_adts(body) is expected


@pytest.mark.parametrize("authorization, status", [
    # The file's line end is no part of the token.
    pytest.param("Bearer secret", 201, id="token_of_the_file"),
    pytest.param("Bearer another", 401, id="another_token"),
])
def test_token_file_holds_the_token_insisted_on(tmp_path, authorization, status):
    token_file = tmp_path / "token"
    token_file.write_text("secret\n")
    with Cloud(tmp_path / "cloud", ["--token-file", str(token_file)]) as cloud:
        request = urllib.request.Request(cloud.url + "/v1/sessions", data=b"",
                                         headers={"Authorization": authorization})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                assert answer.status == status
        except urllib.error.HTTPError as e:
            assert e.code == status
