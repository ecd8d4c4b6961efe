# The firmware as it ships: the image booted by systemd, its checks reporting from inside.
# Sourced by scripts/demo after scripts/demo-lib.sh: root comes from there.
# shellcheck shell=bash disable=SC2154

chapter "The firmware as an image: scripts/image"
if ((EUID != 0)); then
  say "Skipped: making and booting the image needs root (run the tour with sudo)."
elif ! "$root/scripts/image" base --cached >/dev/null 2>&1; then
  say "Skipped: the image's base root is not cached yet. It is made once from Debian's"
  say "packages (about five minutes): sudo scripts/image build, then run the tour again."
else
  image_tmp=$(mktemp -d)
  say "The base root (Debian's packages, cached) with the build's install tree laid in and"
  say "the firmware's units enabled as a packager would."
  show "$root/scripts/image" build
  say ""
  say "Booted by systemd in a container; the image's checks run inside, write their report"
  say "into a folder of the host and power the image off."
  show "$root/scripts/image" boot --report "$image_tmp"
  say ""
  say "What the first boot reported: the system's state, the translator, the round trip."
  show python3 - "$image_tmp/boot-1.json" <<'EOF_REPORT'
import json, sys
report = json.load(open(sys.argv[1]))
translator = report["units"]["tav-audio-translator.service"]
trip = report["round_trip"]
print(f"system: {report['system_state']} after {report['seconds_to_running']} s, "
      f"failed units: {report['failed_units'] or 'none'}")
print(f"translator: {translator['ActiveState']} ({translator['SubState']})")
print("indicator:", " -> ".join(line.split()[-1] for line in trip["history"]
                                if line.startswith("AUDIO_TRANSLATION")))
print(f"from the microphone button to the reply: {trip['seconds_from_mic_to_ready']} s")
EOF_REPORT
  say ""
  say "The 64-bit ARM image boots in qemu's virtual machine: scripts/test --image."
  rm -rf "$image_tmp"
fi
