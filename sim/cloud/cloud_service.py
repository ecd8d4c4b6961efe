#!/usr/bin/python3
"""Local stand-in for the cloud translation service, over HTTP or HTTPS on loopback.

POST <prefix>/sessions answers with an "x-session-id" header; POST
<prefix>/sessions/<id>/translate answers with a WAV file. Every request is appended to
<dir>/requests.jsonl before it is answered. See README.md for the options.
"""

import argparse
import http.server
import json
import math
import os
import random
import re
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import uuid
import wave

# The stand-ins' one reader of ADTS headers, beside the encoder stand-in.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "gst"))
import adts  # noqa: E402

CREATE_PATH = re.compile(r"^(?P<prefix>.*)/sessions$")
TRANSLATE_PATH = re.compile(r"^(?P<prefix>.*)/sessions/(?P<id>[^/]+)/translate$")
FAULT_KINDS = ("status", "reset", "slow")


def is_adts(body):
    """True when body is a whole number of well-formed ADTS frames."""
    try:
        return bool(adts.frames(body))
    except ValueError:
        return False


def tone_wav(path, seconds=0.5, rate=16000, frequency=440.0):
    """Writes a short sine tone as 16-bit mono WAV."""
    frames = bytearray()
    for i in range(int(seconds * rate)):
        sample = int(12000 * math.sin(2 * math.pi * frequency * i / rate))
        frames += struct.pack("<h", sample)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def make_certificate(folder):
    """Generates a self-signed certificate for the loopback address; returns (cert, key)."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Service:
    """Behaviour and state shared by the request handlers."""

    def __init__(self, args):
        self.args = args
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.sessions = set()
        self.creates_failed = 0
        self.log_path = os.path.join(args.dir, "requests.jsonl")
        self.answers_path = os.path.join(args.dir, "answers.jsonl")
        self.count = 0
        with open(args.wav, "rb") as reply:
            self.wav = reply.read()

    def record(self, entry, body):
        """Logs a request; returns its number (from 1)."""
        with self.lock, open(self.log_path, "a", encoding="utf-8") as log:
            self.count += 1
            entry["fault"] = self.fault(self.count, entry["path"])
            if self.args.keep_bodies:
                entry["body_file"] = "body-%d" % self.count
                with open(os.path.join(self.args.dir, entry["body_file"]), "wb") as out:
                    out.write(body)
            log.write(json.dumps(entry) + "\n")
            return self.count

    def fault(self, number, path):
        """The fault that request `number` gets (None, or one of FAULT_KINDS): drawn from
        the seed and the number alone, so that the same run fails the same requests however
        their threads interleave."""
        if self.args.fault_translate_only and not TRANSLATE_PATH.match(path):
            return None
        draw = random.Random("%s/%d" % (self.args.fault_seed, number))
        if draw.random() * 100 >= self.args.fault_percent:
            return None
        return draw.choice(self.args.fault_kinds)

    def record_answer(self, number):
        """Logs that the whole answer to request `number` has been written."""
        with self.lock, open(self.answers_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"request": number, "time": time.time()}) + "\n")


class FaultyAnswer:
    """Stands in for a handler's output while it answers: keeps what is written and, when
    the answer is flushed, delivers it slowly (in --slow-pieces pieces spread over
    --slow-seconds) or resets the connection halfway through it."""

    def __init__(self, handler, fault):
        self.handler = handler
        self.fault = fault
        self.output = handler.wfile
        self.answer = bytearray()
        self.closed = False

    def write(self, data):
        self.answer += data
        return len(data)

    def flush(self):
        handler = self.handler
        handler.wfile = self.output
        if self.fault == "slow":
            args = handler.service.args
            pieces = max(1, min(args.slow_pieces, len(self.answer)))
            for i in range(pieces):
                if handler.service.stopping.wait(args.slow_seconds / pieces):
                    return
                self.output.write(self.answer[i * len(self.answer) // pieces:
                                              (i + 1) * len(self.answer) // pieces])
            self.output.flush()
        else:
            self.output.write(self.answer[:len(self.answer) // 2])
            self.output.flush()
            # A zero linger turns the close into an RST; the request's reader holds a
            # reference that would keep the socket open.
            handler.close_connection = True
            handler.rfile.close()
            handler.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            handler.request.close()
            raise ConnectionResetError("cloud-sim: connection reset halfway through the answer")

    def close(self):
        self.closed = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cloud-sim/1"
    service = None  # set by main

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def parse_request(self):
        # The request line has just arrived: its first byte, give or take a read.
        self.first_byte_time = time.time()
        return super().parse_request()

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.service.args.verbose:
            super().log_message(format, *args)

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def fail(self, status, reason, **details):
        self.reply(status, json.dumps(dict(error=reason, **details)).encode(),
                   [("Content-Type", "application/json")])

    def do_POST(self):  # noqa: N802 (the base class's naming)
        service = self.service
        args = service.args
        if "chunked" in self.headers.get("Transfer-Encoding", ""):
            self.fail(411, "length required")
            return
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        number = service.record({
            # When the whole request had arrived: tests measure the spacing of retries.
            "time": time.time(),
            "first_byte_time": self.first_byte_time,
            "method": self.command,
            "path": self.path,
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body_length": len(body),
            "adts": is_adts(body),
        }, body)

        create = CREATE_PATH.match(self.path)
        translate = TRANSLATE_PATH.match(self.path)
        silence = args.silent_seconds or (args.translate_silent_seconds if translate else 0)
        if silence and service.stopping.wait(silence):
            return
        if args.token is not None and self.headers.get("Authorization") != "Bearer " + args.token:
            # Echoes the credentials it got, as careless services do: a client must not
            # log them from here either.
            self.fail(401, "invalid or missing bearer token",
                      authorization=self.headers.get("Authorization"))
            return
        fault = service.fault(number, self.path)
        if fault == "status":
            self.fail(args.fault_status, "service failure")
            return
        if fault:
            self.wfile = FaultyAnswer(self, fault)

        if create:
            status = args.create_status
            with service.lock:
                if service.creates_failed < args.create_failures:
                    service.creates_failed += 1
                    status = 503
            if not 200 <= status <= 299:
                self.fail(status, "session not created")
                return
            session_id = args.session_id if args.session_id is not None else uuid.uuid4().hex
            with service.lock:
                service.sessions.add(session_id)
            headers = [] if args.no_session_id else [("x-session-id", session_id)]
            self.reply(status, b"", headers)
        elif translate:
            status = args.translate_status
            with service.lock:
                known = translate.group("id") in service.sessions
            if not known and not args.any_session:
                self.fail(404, "unknown session")
            elif not 200 <= status <= 299:
                self.fail(status, "translation failed")
            else:
                self.reply(status, service.wav, [("Content-Type", "audio/wav")])
                # A slow answer is whole only once its last piece is out; a reset one never.
                self.wfile.flush()
                service.record_answer(number)
        else:
            self.fail(404, "no such resource")

    def do_GET(self):  # noqa: N802
        self.fail(405, "method not allowed")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up (refuses the certificate, times out) is no fault of ours.
        if self.RequestHandlerClass.service.args.verbose:
            print("cloud-sim: connection from %s:%d ended: %s" % (client_address + (sys.exc_info()[1],)),
                  file=sys.stderr)


def fault_kinds(text):
    kinds = text.split(",")
    for kind in kinds:
        if kind not in FAULT_KINDS:
            raise argparse.ArgumentTypeError("unknown fault '%s' (known: %s)"
                                             % (kind, ", ".join(FAULT_KINDS)))
    return kinds


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Local cloud translation service.")
    parser.add_argument("--dir", required=True, help="state folder (request log, certificate)")
    parser.add_argument("--tls", action="store_true", help="serve HTTPS")
    parser.add_argument("--cert", help="PEM certificate for --tls (default: generated)")
    parser.add_argument("--key", help="PEM private key for --cert")
    parser.add_argument("--port", type=int, default=0, help="port (default: a free one)")
    # Never on the command line, which every user of the machine can read.
    parser.add_argument("--token-file",
                        help="file holding the bearer token to insist on (default: any)")
    parser.add_argument("--create-status", type=int, default=201)
    parser.add_argument("--translate-status", type=int, default=200)
    parser.add_argument("--no-session-id", action="store_true",
                        help="answer session creation without the x-session-id header")
    parser.add_argument("--session-id",
                        help="hand out this session id, as it stands (default: a new UUID)")
    parser.add_argument("--any-session", action="store_true",
                        help="translate for session ids this run did not hand out")
    parser.add_argument("--create-failures", type=int, default=0,
                        help="answer the first N session creations with 503")
    parser.add_argument("--silent-seconds", type=float, default=0,
                        help="wait this long before answering")
    parser.add_argument("--translate-silent-seconds", type=float, default=0,
                        help="wait this long before answering a translation")
    parser.add_argument("--reply-seconds", type=float, default=0.5,
                        help="length of the generated reply tone")
    parser.add_argument("--wav", help="reply to translations (default: a generated tone)")
    parser.add_argument("--keep-bodies", action="store_true",
                        help="keep each request's body as <dir>/body-<n>")
    parser.add_argument("--fault-percent", type=float, default=0,
                        help="give this share of requests one of the --fault-kinds")
    parser.add_argument("--fault-kinds", type=fault_kinds, default=list(FAULT_KINDS),
                        help="comma-separated faults drawn from, evenly: %s (default: all)"
                        % ", ".join(FAULT_KINDS))
    parser.add_argument("--fault-seed", default="0",
                        help="seed of the draw: the same seed, the same requests fail")
    parser.add_argument("--fault-translate-only", action="store_true",
                        help="leave session creations without faults")
    parser.add_argument("--fault-status", type=int, default=500,
                        help="the status of a status fault")
    parser.add_argument("--slow-seconds", type=float, default=2,
                        help="how long a slow answer takes to arrive")
    parser.add_argument("--slow-pieces", type=int, default=8,
                        help="the pieces a slow answer arrives in")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    args.token = None
    if args.token_file is not None:
        with open(args.token_file, encoding="utf-8") as token_file:
            args.token = token_file.read().strip()
    os.makedirs(args.dir, exist_ok=True)
    if args.wav is None:
        args.wav = os.path.join(args.dir, "reply.wav")
        tone_wav(args.wav, seconds=args.reply_seconds)

    service = Service(args)
    Handler.service = service
    server = Server(("127.0.0.1", args.port), Handler)
    scheme = "http"
    if args.tls:
        cert, key = (args.cert, args.key) if args.cert else make_certificate(args.dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the request's own thread (Handler.setup), so a client that
        # stalls or refuses the certificate never blocks the accepting loop.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"

    def stop(_signum, _frame):
        service.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    port = server.server_address[1]
    with open(os.path.join(args.dir, "port"), "w", encoding="ascii") as port_file:
        port_file.write("%d\n" % port)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print("port %d %s://127.0.0.1:%d" % (port, scheme, port), flush=True)

    while not service.stopping.wait(3600):
        pass
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
