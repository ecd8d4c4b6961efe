"""The firmware as an image booted by systemd (scripts/image): the image made from the
build tree, booted twice (amd64 in a container, arm64 in qemu's virtual machine from the
cross build tree), with what its checks reported from inside each boot held against what
the units and the translator's rules promise.

CAMERA_IMAGE_ARCHES names the architectures to boot (default amd64: the arm64 boot is
scripts/test --image's, which makes its base root and cross build first and gives the
cross build tree in CAMERA_AARCH64_BUILD)."""

import difflib
import json
import os
import re
import subprocess

import pytest

from camera_testsupport import built, require_root

IMAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "image")
SECURITY = os.path.join(os.path.dirname(IMAGE), "image.d", "translator-security.txt")
TRANSLATOR = "tav-audio-translator.service"
MOUNTER = "kop-add-external-mounter-option.service"
# Every unit of the firmware and of the simulated device that runs for the whole boot.
SERVING = [TRANSLATOR, "camera-sim-indicator.service", "camera-sim-input.service",
           "camera-sim-network.service", "camera-sim-pipewire.service",
           "camera-sim-wireplumber.service", "camera-sim-mixer.service",
           "camera-sim-cloud.service"]
# What the wearer sees on the indicator in one round trip, by the translator's rules.
ROUND_TRIP_HISTORY = [
    "AUDIO_TRANSLATION DISCONNECTED", "AUDIO_TRANSLATION CONNECTING", "voice-suppress on",
    "AUDIO_TRANSLATION CAPTURING", "AUDIO_TRANSLATION PROCESSING",
    "AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION READY"]
RESTART_SEC = 5


def image(arch, build, *args):
    result = subprocess.run([IMAGE, "--arch", arch, "--build", build, *args],
                            capture_output=True, text=True, check=False, timeout=3000)
    assert result.returncode == 0, result.stderr
    return result


def build_tree(arch):
    """The build tree of ARCH's image; skips an architecture not asked for."""
    asked = os.environ.get("CAMERA_IMAGE_ARCHES", "amd64").split(",")
    if arch not in asked:
        pytest.skip(f"{arch} is booted by scripts/test --image (CAMERA_IMAGE_ARCHES)")
    if arch == "amd64":
        return built("CAMERA_BUILD")
    return built("CAMERA_AARCH64_BUILD")


def processes_in(root):
    """The processes whose root folder is ROOT: those of a container booted from it."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/root") == root:
                found.append(int(pid))
        except OSError:
            pass
    return found


def nspawn_runtime():
    """What systemd-nspawn keeps on the machine while it runs."""
    return sorted(os.path.join(folder, name) for folder, folders, files
                  in os.walk("/run/systemd/nspawn") for name in folders + files)


@pytest.fixture(scope="module", params=["amd64", "arm64"])
def image_run(request, tmp_path_factory):
    """Two boots of a freshly made image: their reports, and what the machine held before
    and after them."""
    arch = request.param
    build = build_tree(arch)
    require_root()
    report = tmp_path_factory.mktemp(f"report-{arch}")
    before = nspawn_runtime()
    root = image(arch, build, "build").stdout.strip()
    reports = []
    for boot in (1, 2):
        image(arch, build, "boot", "--report", str(report))
        path = report / f"boot-{boot}.json"
        assert path.exists(), (report / "console.log").read_text()[-5000:]
        reports.append(json.loads(path.read_text()))
    return {"reports": reports, "left_running": processes_in(root),
            "runtime_before": before, "runtime_after": nspawn_runtime()}


@pytest.fixture(scope="module")
def boots(image_run):
    return image_run["reports"]


def test_boots_leave_nothing_running_or_behind(image_run):
    assert image_run["left_running"] == []
    assert image_run["runtime_after"] == image_run["runtime_before"]


def test_every_boot_reaches_running_without_a_failed_unit(boots):
    for report in boots:
        assert report["system_state"] == "running", report["failed_units"]
        assert report["failed_units"] == []
        for unit in SERVING:
            assert report["units"][unit]["ActiveState"] == "active", (unit, report["units"])
            assert report["units"][unit]["UnitFileState"] == "enabled", unit


def test_translator_is_active_once_it_said_ready(boots):
    translator = boots[0]["units"][TRANSLATOR]
    # A notify service turns active only after READY=1.
    assert (translator["ActiveState"], translator["SubState"]) == ("active", "running")
    assert translator["NRestarts"] == "0", boots[0]["translator_journal"]


def test_mounter_runs_on_the_first_boot_only(boots):
    first, second = (report["units"][MOUNTER] for report in boots)
    assert (first["Result"], first["ExecMainStatus"], first["ConditionResult"]) == \
        ("success", "0", "yes"), boots[0]["mounter"]["journal"]
    assert boots[0]["mounter"]["marker"]
    # The marker keeps it from running again.
    assert second["ConditionResult"] == "no"
    assert second["ExecMainStartTimestampMonotonic"] == "0"


def test_write_test_is_scheduled_and_runs_against_the_medium(boots):
    write_test = boots[0]["write_test"]
    assert write_test["timer"]["ActiveState"] == "active"
    assert write_test["timer"]["NextElapseUSecMonotonic"] not in ("", "0"), write_test["timer"]
    assert write_test["start_status"] == 0, write_test
    service = write_test["service"]
    assert (service["Result"], service["ExecMainStatus"]) == ("success", "0"), write_test
    assert ".perfstats.txt" in write_test["storage_files"], write_test


def test_mixer_serves_the_pipewire_plugin(boots):
    mixer = boots[0]["mixer"]
    assert any("sonbus-host: serving gainwarden:pipewire as com.vesk.Sonbus" in line
               for line in mixer["journal"]), mixer
    assert mixer["enabled_property"] in ("b true", "b false"), mixer


def test_round_trip_inside_the_image(boots):
    trip = boots[0]["round_trip"]
    # A step left out (the round trip stopped before it) fails as one that failed.
    for step in ("session", "address", "mic"):
        assert trip.get(step) == [0, ""], (step, trip)
    assert trip["feed"][0] == 0, trip["feed"]
    assert trip["ready"], trip
    assert trip["history"] == ROUND_TRIP_HISTORY
    assert [r["path"].rsplit("/", 1)[-1] for r in trip["requests"]] == ["sessions", "translate"]
    assert all(r["adts"] and r["body_length"] > 0 for r in trip["requests"]), trip["requests"]


def comparable_security(text):
    """systemd-analyze security's report without what depends on the architecture rather
    than on the unit: the system call it names as an example of a group (arm64 has no
    chown, only fchown), and the padding of the columns around it."""
    lines = (re.sub(r"\(e\.g\. \w+ is (allowed|not allowed)\)", r"(e.g. … is \1)", line)
             for line in text.splitlines())
    return [" ".join(line.split()) + "\n" for line in lines]


def test_translator_hardening_is_unchanged(boots):
    with open(SECURITY) as f:
        expected = comparable_security(f.read())
    actual = comparable_security(boots[0]["security"])
    assert actual == expected, "".join(difflib.unified_diff(
        expected, actual, SECURITY, "in the image"))


def test_translator_killed_is_restarted_after_restart_sec(boots):
    restart = boots[0]["restart"]
    assert restart["restarted"], restart
    assert int(restart["after"]["NRestarts"]) == int(restart["before"]["NRestarts"]) + 1
    assert restart["after"]["RestartUSec"] == f"{RESTART_SEC}s"
    assert restart["seconds"] >= RESTART_SEC, restart


def test_bearer_token_is_in_no_journal_line(boots):
    token = boots[0]["token"]
    assert token["journal_lines"] > 100
    assert token["lines"] == 0


def test_a_folder_that_is_no_images_own_is_never_emptied(tmp_path):
    require_root()
    build = tmp_path / "build"
    (build / "image" / "amd64").mkdir(parents=True)
    (build / "CMakeCache.txt").write_text("")
    (build / "image" / "amd64" / "notes.txt").write_text("keep me\n")
    refused = subprocess.run([IMAGE, "--build", str(build), "build"], capture_output=True,
                             text=True, check=False)
    assert refused.returncode == 1
    assert "is not an image's folder; left it as it is" in refused.stderr
    assert os.listdir(build / "image" / "amd64") == ["notes.txt"]
