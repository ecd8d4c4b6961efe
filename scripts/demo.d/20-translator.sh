# The translator's configuration and its cloud client, against the local translation service.
# shellcheck shell=bash

translator_tour() {
  local root tmp port="" tool
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  tool="$DEMO_BUILD/audio-translator/tools/translate-once"
  tmp=$(mktemp -d)

  chapter "Translator: configuration and the cloud client"
  say "The wearer asks in English; the local service stands in for the cloud and answers in"
  say "Spanish (speech made here with espeak-ng, the recording encoded to ADTS AAC)."
  if ! { espeak-ng -v en -w "$tmp/question.wav" "Where is the train station?" &&
    espeak-ng -v es -w "$tmp/answer.wav" "¿Dónde está la estación de tren?" &&
    gst-launch-1.0 -q filesrc location="$tmp/question.wav" ! wavparse ! audioconvert ! audioresample \
      ! audio/x-raw,rate=48000 ! voaacenc bitrate=32000 ! aacparse ! audio/mpeg,stream-format=adts \
      ! filesink location="$tmp/recording.aac"; }; then
    say "(the speech could not be made here: is scripts/install-deps done?)"
    rm -rf "$tmp"
    return 0
  fi

  # shellcheck source=testsupport/bash/started_piece.bash
  source "$root/testsupport/bash/started_piece.bash" || exit
  # The token the service insists on, in a file of the tour's own folder (mktemp -d: the
  # owner's alone).
  printf 'demo-token-0123\n' >"$tmp/cloud-token"
  # Loopback only: a proxy named by the shell must not see the exchange.
  if started_piece_start cloud env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
    "$root/sim/cloud/private-cloud" --dir "$tmp/cloud" --wav "$tmp/answer.wav" \
    --token-file "$tmp/cloud-token" 2>"$tmp/cloud.err"; then
    port=$CLOUD_PORT
  fi
  if [[ -z $port ]]; then
    say "(the local service did not start)"
  else
    printf '{"token": "demo-token-0123", "endpoint": "http://127.0.0.1:%s/v1"}\n' "$port" >"$tmp/token.json"
    printf '{"wearer_language": "en-GB", "audio": {"volume": 1}}\n' >"$tmp/config.json"
    say ""
    say "The two configuration files; every audio setting but the volume takes its default:"
    show cat "$tmp/config.json"
    say ""
    say "The session request carries the audio captured before the press (here: the question too)."
    show env -u http_proxy -u HTTP_PROXY "$tool" --token "$tmp/token.json" --config "$tmp/config.json" \
      --prior "$tmp/recording.aac" "$tmp/recording.aac" "$tmp/translated.wav"
    show soxi -d "$tmp/translated.wav"

    say ""
    say "What the service received (the bearer token is masked here, and never logged by the client):"
    /usr/bin/python3 - "$tmp/cloud/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    h = r["headers"]
    auth = h.get("authorization", "(none)")
    auth = auth[:len("Bearer ")] + "*" * (len(auth) - len("Bearer ")) if auth.startswith("Bearer ") else auth
    print("%s %s  authorization: %s  x-primary-language: %s  content-type: %s  body: %d bytes%s" % (
        r["method"], r["path"], auth, h.get("x-primary-language", "-"), h.get("content-type", "-"),
        r["body_length"], ", ADTS" if r["adts"] else ""))
PY

    say ""
    say "A wrong token: the service answers 401, the client reports it (the body goes to the debug log;"
    say "the debug lines of GLib's own modules are left out here):"
    printf '{"token": "expired-token", "endpoint": "http://127.0.0.1:%s/v1"}\n' "$port" >"$tmp/token.json"
    show env -u http_proxy -u HTTP_PROXY G_MESSAGES_DEBUG=all "$tool" \
      --token "$tmp/token.json" --config "$tmp/config.json" "$tmp/recording.aac" "$tmp/translated.wav" \
      2>&1 | grep -v -E '^\([^)]*\): [A-Za-z-]+-DEBUG: ' || true
  fi

  started_piece_stop cloud
  rm -rf "$tmp"
}

translator_tour
unset -f translator_tour
