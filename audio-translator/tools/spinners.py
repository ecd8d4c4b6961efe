"""A processor load for the audio harnesses: processes that spin. Each ends by itself when
the harness ends it, when the harness dies, or at the latest at its own deadline."""

import subprocess
import sys

from started_piece import dies_with_me

# A spinning worker: ends by itself at its deadline.
SPIN = "import sys, time\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end: pass\n"


def start_load(workers, limit_s):
    return [subprocess.Popen([sys.executable, "-c", SPIN, str(limit_s)],
                             preexec_fn=dies_with_me()) for _ in range(workers)]


def stop_all(processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
    for process in processes:
        process.wait()
