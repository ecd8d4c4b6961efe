#!/usr/bin/env bash
# Completes command lines of the kiv-* applets as bash would and checks what is offered.
# Usage: check-completion.sh <completion script> <folder of the applet links>
set -uo pipefail
script=$1
export PATH=$2:$PATH
unset KIV_SIM_STATE
# shellcheck source=video-tools/completion/kiv-util-applet.bash
source "$script"
failures=0

# complete <words…>: COMPREPLY for the last word, as bash splits the line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _kiv_applet
  printf '%s\n' "${COMPREPLY[@]}"
}

# expect <offered words, space-separated, in order> -- <words of the line…>
expect() {
  local want=$1
  shift 2
  local got
  got=$(complete_line "$@" | tr '\n' ' ' | sed 's/ $//')
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$*' offers '$got', expected '$want'" >&2
    failures=$((failures + 1))
  fi
}

expect "--wdr-mode" -- kiv-input-ctrl --wdr
expect "linear dol2 dol3 lce hdr-x2 external unset" -- kiv-input-ctrl --wdr-mode ""
expect "dol2 dol3" -- kiv-input-ctrl -w dol
expect "hdr-x2" -- kiv-input-ctrl --wdr-mode = h
expect "linear dol2 dol3 lce hdr-x2 external unset" -- kiv-input-ctrl --wdr-mode =
expect "h264 h265" -- kiv-channel-ctrl -t h2
# -w is the crop width in kiv-channel-ctrl: a number, nothing to offer.
expect "" -- kiv-channel-ctrl -w ""
expect "--force-keyframe" -- kiv-stream-ctrl --force
# Options of another applet are not offered; options in a group are (--help-all).
expect "" -- kiv-stream-ctrl --wdr
expect "--dump-settings" -- kiv-input-ctrl --dump-s
expect "" -- kiv-res-finder ""

# Every long option of each applet's help is offered for "--", and only those.
for applet in kiv-channel-ctrl kiv-input-ctrl kiv-mode-ctrl kiv-res-finder kiv-stream-ctrl; do
  help_option=--help
  "$applet" --help | grep -q -e '--help-all' && help_option=--help-all
  want=$("$applet" "$help_option" | grep -o -E '^ +(-[^-], )?--[A-Za-z0-9_-]+' |
    grep -o -E -e '--[A-Za-z0-9_-]+' | sort | tr '\n' ' ')
  got=$(complete_line "$applet" -- | sort | tr '\n' ' ')
  if [[ -z $want || $got != "$want" ]]; then
    echo "FAIL: $applet -- offers '$got', its help lists '$want'" >&2
    failures=$((failures + 1))
  fi
done

# The formats offered are those the applet knows: none is refused as unknown, while a
# made-up one is (else the check would prove nothing).
format_refused() {
  local out
  out=$(kiv-channel-ctrl -c 1 -p default -t "$1" -g 2>&1)
  [[ $out == *"Unknown format"* ]]
}
for format in $(complete_line kiv-channel-ctrl --format ""); do
  if format_refused "$format"; then
    echo "FAIL: kiv-channel-ctrl refuses the offered format $format" >&2
    failures=$((failures + 1))
  fi
done
if ! format_refused vp9; then
  echo "FAIL: kiv-channel-ctrl takes the made-up format vp9" >&2
  failures=$((failures + 1))
fi

((failures == 0)) && echo "completion: all cases pass"
exit $((failures > 0))
