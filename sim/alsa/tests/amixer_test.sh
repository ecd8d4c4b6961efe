#!/usr/bin/env bash
# The simulated codec through the real alsa-lib and amixer: what one process writes, the
# next reads; the state file's switches make a control mono, fail its writes, or change
# an enumeration's items. ALSA_CONFIG_PATH comes from the build.
set -euo pipefail

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export SIM_CODEC_STATE=$dir/codec.state
failures=0

mixer() { amixer -D audiosource0 "$@"; }

# expect <description> <pattern> <text>: the text holds a line matching the pattern.
expect() {
  if ! grep -qE -- "$2" <<<"$3"; then
    echo "FAIL: $1: no line matching '$2' in:" >&2
    echo "$3" >&2
    failures=$((failures + 1))
  fi
}

# Without a state file the codec is as it powers up: everything off and at 0 dB.
contents=$(mixer contents)
expect "dB scale of the input gain" "dBscale-min=-12.00dB,step=0.50dB" "$contents"
expect "volume controls carry the suffix" "name='CRAM RX Boost Playback Volume'" "$contents"
expect "enumeration items" "Item #1 'On'" "$contents"
expect "power-up input gain" "Front Left: Playback 24 \[50%\] \[0.00dB\]" "$(mixer sget 'CRAM RXIN Gain')"

# Writes land in the file; values written into the file are what the next process reads.
mixer sset 'CRAM RXIN Gain' -- -6dB >/dev/null
mixer sset 'CRAM VCE Control' On >/dev/null
expect "written gain stored" "^CRAM RXIN Gain = -6.00 -6.00$" "$(cat "$SIM_CODEC_STATE")"
expect "written item stored" "^CRAM VCE Control = On$" "$(cat "$SIM_CODEC_STATE")"
cat >"$SIM_CODEC_STATE" <<'STATE'
CRAM RX Boost = 12 3.5
CRAM RX AGC Release Max = 6
STATE
boost=$(mixer sget 'CRAM RX Boost')
expect "boost left from the file" "Front Left: Playback 24 \[50%\] \[12.00dB\]" "$boost"
expect "boost right from the file" "Front Right: Playback 7 \[15%\] \[3.50dB\]" "$boost"
expect "one value sets both channels" "Front Right: Playback 12 \[25%\] \[6.00dB\]" \
  "$(mixer sget 'CRAM RX AGC Release Max')"

# A mono control has front left only.
echo "mono = CRAM RXIN Gain" >>"$SIM_CODEC_STATE"
gain=$(mixer sget 'CRAM RXIN Gain')
expect "mono control" "Playback channels: Mono" "$gain"
mixer sset 'CRAM RXIN Gain' 3dB >/dev/null
expect "mono value stored" "^CRAM RXIN Gain = 3.00$" "$(cat "$SIM_CODEC_STATE")"

# A failing control refuses writes and keeps its value.
echo "fail = CRAM VCE Control" >>"$SIM_CODEC_STATE"
if mixer sset 'CRAM VCE Control' On >/dev/null 2>&1; then
  echo "FAIL: a write to a failing control succeeded" >&2
  failures=$((failures + 1))
fi
expect "failed write changed nothing" "^CRAM VCE Control = Off$" "$(cat "$SIM_CODEC_STATE")"

# The enumeration's items can be changed.
echo "items CRAM VCE Control = Off|Onward|On" >>"$SIM_CODEC_STATE"
expect "custom items" "Items: 'Off' 'Onward' 'On'" "$(mixer sget 'CRAM VCE Control')"

# A broken state file is an error, not a silent default.
echo "CRAM RX Boost = loud" >"$SIM_CODEC_STATE"
if mixer sget 'CRAM RX Boost' >/dev/null 2>&1; then
  echo "FAIL: a broken state file was read" >&2
  failures=$((failures + 1))
fi

((failures == 0)) && echo "simulated codec: all checks passed"
exit $((failures > 0))
