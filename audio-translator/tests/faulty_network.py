"""A network of its own for a test, with the faults a camera meets on its way to the cloud.

NetworkNamespace holds a private network namespace whose loopback carries packets of an
Ethernet link's size, so that nothing a test sends leaves the machine and a lost packet
costs what it costs on the device's link. Programs run inside it through `wrapper`
(nsenter). `lose(percent, port)` drops that share of the packets to and from a port, at
random, with nftables (the kernel's netem queue is not in every kernel).

The delaying relay, run inside as `python3 faulty_network.py relay --to PORT`, forwards a
port of its own to PORT and holds every chunk it reads, either way, for a random 1 to 3 s
before passing it on, in order: the latency of a poor mobile link. It prints `port <n>`
once it listens.
"""

import argparse
import json
import queue
import random
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from started_piece import dies_with_me

ETHERNET_MTU = 1500


class NetworkNamespace:
    """A network namespace that lives as long as its holder and whatever runs inside."""

    def __init__(self):
        # One segment per packet, as on the device's link: the loopback's 64 KiB packets and
        # offloaded super-packets would make one loss cost tens of segments.
        self.holder = subprocess.Popen(
            ["unshare", "--net", "sh", "-c",
             f"ip link set lo up mtu {ETHERNET_MTU} gso_max_segs 1 gso_max_size {ETHERNET_MTU}"
             f" gro_max_size {ETHERNET_MTU} && echo ready && exec sleep infinity"],
            stdout=subprocess.PIPE, text=True, preexec_fn=dies_with_me())
        if self.holder.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("no private network: unshare --net or ip failed")
        self.wrapper = ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net"]

    def run(self, *argv):
        return subprocess.run([*self.wrapper, *argv], check=True, capture_output=True,
                              text=True).stdout

    def lose(self, percent, port):
        """Drops `percent` (a divisor of 100) of the packets to and from `port`."""
        self.run("nft", f"""
            table inet faults {{
              chain input {{
                type filter hook input priority 0;
                tcp dport {port} jump lossy
                tcp sport {port} jump lossy
              }}
              chain lossy {{
                counter
                numgen random mod {100 // percent} 0 counter drop
              }}
            }}""")

    def lost(self):
        """(packets dropped, packets that met the loss) so far."""
        listing = json.loads(self.run("nft", "-j", "list", "chain", "inet", "faults", "lossy"))
        counters = [expr["counter"]["packets"] for item in listing["nftables"]
                    for expr in item.get("rule", {}).get("expr", []) if "counter" in expr]
        return counters[1], counters[0]

    def close(self):
        if self.holder.poll() is None:
            self.holder.terminate()
        self.holder.wait()
        self.holder.stdout.close()


class DelayRelay:
    """The relay, started inside a namespace."""

    def __init__(self, namespace, to_port, seed):
        self.process = subprocess.Popen(
            [*namespace.wrapper, sys.executable, __file__, "relay", "--to", str(to_port),
             "--seed", str(seed)], stdout=subprocess.PIPE, text=True, preexec_fn=dies_with_me())
        line = self.process.stdout.readline().split()
        if line[:1] != ["port"]:
            self.close()
            raise RuntimeError("the delaying relay did not start")
        self.port = int(line[1])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


def reset(sock):
    """Closes a socket with an RST."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Link:
    """One relayed connection: each way, a reader that stamps every chunk with the time it
    is due and a sender that passes it on then, in order. The end of a stream (or a reset)
    travels as a chunk too, with the same delay."""

    def __init__(self, client, upstream, delay):
        self.delay = delay
        self.lock = threading.Lock()
        self.open_ways = 2
        self.sockets = (client, upstream)
        for source, sink in ((client, upstream), (upstream, client)):
            chunks = queue.Queue()
            threading.Thread(target=self.read, args=(source, chunks), daemon=True).start()
            threading.Thread(target=self.send, args=(sink, chunks), daemon=True).start()

    def read(self, source, chunks):
        due = 0.0
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = None  # reset: passed on as a reset
            due = max(due, time.monotonic() + self.delay())
            chunks.put((due, data))
            if not data:
                return

    def send(self, sink, chunks):
        while True:
            due, data = chunks.get()
            time.sleep(max(0.0, due - time.monotonic()))
            try:
                if data:
                    sink.sendall(data)
                    continue
                if data is None:
                    reset(sink)
                else:
                    sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            break
        with self.lock:
            self.open_ways -= 1
            if self.open_ways == 0:
                for sock in self.sockets:
                    sock.close()


def relay(args):
    draw = random.Random(args.seed)
    draw_lock = threading.Lock()

    def delay():
        with draw_lock:
            return draw.uniform(args.min_delay, args.max_delay)

    server = socket.create_server(("127.0.0.1", 0))
    print(f"port {server.getsockname()[1]}", flush=True)
    while True:
        client, _ = server.accept()
        try:
            upstream = socket.create_connection(("127.0.0.1", args.to))
        except OSError:
            reset(client)
            continue
        Link(client, upstream, delay)


def main(argv):
    parser = argparse.ArgumentParser(description="Faults of a network, for tests.")
    commands = parser.add_subparsers(dest="command", required=True)
    sub = commands.add_parser("relay", help="forward a port, each chunk held 1 to 3 s")
    sub.add_argument("--to", type=int, required=True, help="the port forwarded to")
    sub.add_argument("--min-delay", type=float, default=1.0)
    sub.add_argument("--max-delay", type=float, default=3.0)
    sub.add_argument("--seed", default="0", help="seed of the delays")
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    relay(args)


if __name__ == "__main__":
    main(sys.argv[1:])
