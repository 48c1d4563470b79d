#!/usr/bin/env python3
"""The web client's costs on the real program: an a_ping over WSS to its simulator call, beside
the same over TCP in the same run, and the memory each idle web connection holds; and what a
hostile peer on the network gets: wrong tokens served per second once the back-off holds, the
log bytes per second it can cause, and how long squatting WebSockets keep the phone out.

The time to the simulator call is read from the trace file: the clock stops when the a_ping's
three axis calls are in it. Both paths are measured the same way, so their ratio is what counts:
they take turns line by line, in rounds, and the verdict is the median of the rounds' p99 ratios,
shown with their range, as one busy moment moves a single run's p99 severalfold.
Usage: bench/web_bench.py SKYRELAY [--rounds N] [--per-round N]
"""
import argparse
import base64
import math
import os
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import time

TOKEN = "QRZpairing_req"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class WebSocket:
    """A minimal client: TLS, the upgrade, masked text frames out."""

    def __init__(self, port, tls=True):
        raw = socket.create_connection(("127.0.0.1", port))
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls:
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            raw = ctx.wrap_socket(raw, server_hostname="localhost")
        self.sock = raw
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("upgrade refused")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("upgrade refused: %r" % head[:80])

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        else:
            header += bytes([0x80 | 126]) + struct.pack("!H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def wait_lines(path, count, deadline):
    """Waits until the file holds `count` lines; False at the deadline."""
    while time.perf_counter() < deadline:
        with open(path, "rb") as f:
            if f.read().count(b"\n") >= count:
                return True
    return False


def latency(send, trace, i):
    """Microseconds from sending an a_ping to its three axis calls in the trace."""
    with open(trace, "rb") as f:
        before = f.read().count(b"\n")
    t0 = time.perf_counter()
    send("a_ping %d 0 0" % (i % 50 + 1))
    if not wait_lines(trace, before + 3, t0 + 2):
        raise RuntimeError("the a_ping never reached the simulator")
    return (time.perf_counter() - t0) * 1e6


def percentile(values, p):
    """The nearest-rank percentile p (0 to 1)."""
    values = sorted(values)
    return values[max(1, min(len(values), math.ceil(p * len(values)))) - 1]


def p99(values):
    return percentile(values, 0.99)


def spread(ratios):
    return "%.2fx TCP (quartiles %.2f-%.2f, range %.2f-%.2f, %d rounds)" % (
        percentile(ratios, 0.5), percentile(ratios, 0.25), percentile(ratios, 0.75),
        min(ratios), max(ratios), len(ratios))


def log_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def wrong_tokens_per_second(binary, work, seconds=15.0):
    """Sends wrong tokens on one TCP connection as fast as they are taken, for `seconds`, to a
    skyrelay of its own whose standard output (every received line, unlimited, unlike the log)
    goes to a file; the rate is counted once the back-off has begun, after the fifth."""
    out_path = os.path.join(work, "guesses.out")
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([binary, "--headless", "--port", "0", "--web-port", "0",
                                 "--log", os.path.join(work, "guesses.log")],
                                cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL)
    try:
        port = None
        deadline = time.monotonic() + 10
        while port is None:
            for line in open(out_path, errors="replace"):
                if line.startswith("Client port: "):
                    port = int(line.split()[2])
            if time.monotonic() > deadline:
                raise RuntimeError("the guessing target did not start")
            time.sleep(0.01)
        c = socket.create_connection(("127.0.0.1", port))
        c.setblocking(False)
        start = time.monotonic()
        marks = []
        while time.monotonic() - start < seconds:
            try:
                c.send(b"WrongToken0000\r\n" * 16)
            except (BlockingIOError, InterruptedError):
                pass
            time.sleep(0.05)
            marks.append((time.monotonic() - start,
                          open(out_path, errors="replace").read().count("WrongToken0000")))
        c.close()
    finally:
        proc.terminate()
        proc.wait(5)
    later = [(t, n) for t, n in marks if n > 5]
    if len(later) < 2 or later[-1][0] == later[0][0]:
        return 0.0, marks[-1][1] if marks else 0
    return (later[-1][1] - later[0][1]) / (later[-1][0] - later[0][0]), marks[-1][1]


def hostile_log_bytes_per_second(web_port, port, log, seconds=5.0):
    """A keep-alive connection pipelining requests that get 404, and a TCP connection sending
    unpaired lines, both as fast as they are taken, for `seconds`: how fast the log grows."""
    flood = socket.create_connection(("127.0.0.1", web_port))
    flood.setblocking(False)
    tcp = socket.create_connection(("127.0.0.1", port))
    tcp.setblocking(False)
    request = ("GET /nope HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % web_port).encode() * 64
    before = log_size(log)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        for sock, data in ((flood, request), (tcp, b"not a token, a line\r\n" * 64)):
            try:
                sock.send(data)
            except (BlockingIOError, InterruptedError):
                pass
        for sock in (flood, tcp):
            try:
                while sock.recv(65536):
                    pass
            except (BlockingIOError, InterruptedError):
                pass
        time.sleep(0.001)
    elapsed = time.monotonic() - start
    flood.close()
    tcp.close()
    time.sleep(0.5)  # the log writer catches up
    return (log_size(log) - before) / elapsed


def phone_served_ms_among_squatters(web_port, token_file, log, squatters=64):
    """Fills every place with WebSockets that never pair, then times the phone: the page over
    HTTPS and a WebSocket that pairs."""
    held = [WebSocket(web_port) for _ in range(squatters)]
    with open(token_file) as f:
        secret = f.readline().strip()
    paired_before = open(log, errors="replace").read().count("Client authenticated")
    start = time.monotonic()
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    page = ctx.wrap_socket(socket.create_connection(("127.0.0.1", web_port)),
                           server_hostname="localhost")
    page.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                  % web_port).encode())
    reply = b""
    while True:
        chunk = page.recv(65536)
        if not chunk:
            break
        reply += chunk
    page.close()
    if not reply.startswith(b"HTTP/1.1 200"):
        raise RuntimeError("the phone's page got %r" % reply[:40])
    phone = WebSocket(web_port)
    phone.send(secret)
    deadline = time.monotonic() + 10
    while open(log, errors="replace").read().count("Client authenticated") <= paired_before:
        if time.monotonic() > deadline:
            raise RuntimeError("the phone did not pair among the squatters")
        time.sleep(0.005)
    elapsed = (time.monotonic() - start) * 1000
    phone.sock.close()
    for s in held:
        s.sock.close()
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--per-round", type=int, default=100, help="lines per path in a round")
    args = ap.parse_args()
    args.binary = os.path.realpath(args.binary)
    work = tempfile.mkdtemp(prefix="skyrelay-web-bench-")
    trace = os.path.join(work, "trace")
    web_port = free_port()
    proc = subprocess.Popen(
        [args.binary, "--headless", "--port", "0", "--web-port", str(web_port), "--sim-trace",
         trace, "--log", os.path.join(work, "skyrelay.log")],
        cwd=work, env=dict(os.environ, XDG_CONFIG_HOME=work), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = None
        while port is None:
            line = proc.stdout.readline().decode()
            if not line:
                raise RuntimeError("skyrelay ended")
            if line.startswith("Client port: "):
                port = int(line.split()[2])
        deadline = time.time() + 10
        while b"SimConnect_Open" not in open(trace, "rb").read() if os.path.exists(trace) else True:
            if time.time() > deadline:
                raise RuntimeError("no simulator connection")
            time.sleep(0.01)

        tcp = socket.create_connection(("127.0.0.1", port))
        tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        tcp.sendall((TOKEN + "\r\n").encode())
        ws = WebSocket(web_port)
        # Phones pair over the web with the web client's own secret, made at start.
        with open(os.path.join(work, "skyrelay", "web-token")) as f:
            ws.send(f.readline().strip())
        time.sleep(0.2)  # both pairings logged before the clock runs
        tcp_send = lambda l: tcp.sendall((l + "\r\n").encode())
        tcp_lat, wss_lat, ratios = [], [], []
        for r in range(args.rounds):
            tcp_round, wss_round = [], []
            for i in range(args.per_round):
                tcp_round.append(latency(tcp_send, trace, i))
                time.sleep(0.005)
                wss_round.append(latency(ws.send, trace, i))
                time.sleep(0.005)
            ratios.append(p99(wss_round) / p99(tcp_round))
            tcp_lat += tcp_round
            wss_lat += wss_round

        before = rss_kb(proc.pid)
        idle = [WebSocket(web_port) for _ in range(50)]
        time.sleep(1.5)  # past the server's trim of what the handshakes freed
        per_conn = (rss_kb(proc.pid) - before) / len(idle)

        guess_rate, guesses = wrong_tokens_per_second(args.binary, work)
        log_rate = hostile_log_bytes_per_second(web_port, port, os.path.join(work, "skyrelay.log"))
        room_ms = phone_served_ms_among_squatters(web_port, os.path.join(work, "skyrelay", "web-token"),
                                                  os.path.join(work, "skyrelay.log"))

        rows = [
            ("wrong tokens served per second from one address once the waits begin (15 s)",
             "%.2f /s (%d in all)" % (guess_rate, guesses), "", ""),
            ("log bytes per second a hostile peer causes (404 flood, unpaired lines)",
             "%.0f B/s" % log_rate, "", ""),
            ("page and paired WSS of the phone, all 64 places held by squatters",
             "%.0f ms" % room_ms, "", ""),
            ("a_ping to the simulator call, TCP, median / p99",
             "%.0f / %.0f us" % (statistics.median(tcp_lat), p99(tcp_lat)), "", ""),
            ("a_ping to the simulator call, WSS, median / p99",
             "%.0f / %.0f us" % (statistics.median(wss_lat), p99(wss_lat)),
             "p99 <= 2x TCP", ("met, " if percentile(ratios, 0.5) <= 2 else "MISSED, ") +
             "rounds' p99: " + spread(ratios)),
            ("memory per idle web connection (WSS, 50 open)", "%.1f KB" % per_conn, "<= 64 KB",
             "met" if per_conn <= 64 else "MISSED"),
        ]
        print("\n| figure | measured | goal | verdict |\n|---|---|---|---|")
        for r in rows:
            print("| %s | %s | %s | %s |" % r)
        print("(times include the benchmark's own trace-file polling, the same on both paths)")
        for s in idle:
            s.sock.close()
    finally:
        proc.terminate()
        proc.wait(5)


if __name__ == "__main__":
    sys.exit(main())
