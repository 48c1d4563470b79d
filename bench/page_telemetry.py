#!/usr/bin/env python3
"""The phone page's live telemetry as a real browser gets it: records a second and their age.

Starts skyrelay (headless, ephemeral ports, in a temp dir) on the simulator given, opens its page
in headless Chromium over the DevTools protocol, pairs it with the web client's secret, waits
until telemetry flows, then samples window.skyrelay.stats() for N seconds and prints the records
a second, the age of what the page showed (from the record's stamp to the frame that drew it:
p50, p90, p99, max), and the conditions: load average, cores, how busy the machine was, and, on
FlightGear, its frame rate (/sim/frame-rate) during the window. Stops by itself and ends every
process it started.

    bench/page_telemetry.py build/skyrelay                                  # built-in simulator
    bench/page_telemetry.py build/skyrelay --sim flightgear:127.0.0.1:5401  # scripts/flightgear
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser_test import (TOKEN, Browser, Failure, Overrun, Program,  # noqa: E402
                          Tab, deadline_loop)

POLL_S = 2.0      # between two reads of the page's ages: far fewer new ones than it keeps (3000)
FLOW_S = 60.0     # the bound on the first telemetry reaching the page
OVERLAP = 8       # ages of the last read that must be found again in the next


def percentile(values, p):
    """Nearest rank, as the page computes it."""
    ordered = sorted(values)
    rank = min(len(ordered), max(1, -(-p * len(ordered) // 100)))
    return ordered[rank - 1]


def new_ages(before, after):
    """The ages in `after` that came since `before` was read. The page keeps only its newest ages,
    so the two are lined up by the tail of `before` (ages are fractional milliseconds: a run of
    them does not repeat by chance)."""
    if not before:
        return list(after)
    tail = before[-OVERLAP:]
    for end in range(len(after), len(tail) - 1, -1):
        if after[end - len(tail):end] == tail:
            return list(after[end:])
    raise Failure("the page's ages since the last read do not line up with it: more than it "
                  "keeps came in %.0f s, or it restarted" % POLL_S)


def cpu_times():
    """(busy, total) jiffies of the whole machine."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return sum(fields) - idle, sum(fields)


def fg_property(host, port, path, timeout=10.0):
    """One property of FlightGear's telnet server in data mode, or None when it does not answer."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(("data\r\nget %s\r\n" % path).encode())
            data = b""
            end = time.monotonic() + timeout
            while b"\n" not in data and time.monotonic() < end:
                chunk = s.recv(256)
                if not chunk:
                    break
                data += chunk
            s.sendall(b"quit\r\n")
    except OSError:
        return None
    line = data.split(b"\n", 1)[0].strip().decode("utf-8", "replace")
    return line or None


class FrameRates:
    """FlightGear's /sim/frame-rate every 10 s on a connection of its own, in the background."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.values, self.misses = [], 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            value = fg_property(self.host, self.port, "/sim/frame-rate")
            try:
                self.values.append(float(value))
            except (TypeError, ValueError):
                self.misses += 1
            self.stopping.wait(10.0)

    def stop(self):
        self.stopping.set()
        self.thread.join(15.0)


def flightgear_address(sim):
    if not sim.startswith("flightgear:"):
        return None
    host, _, port = sim[len("flightgear:"):].rpartition(":")
    return host, int(port)


def measure(args, workdir):
    program = Program(args.skyrelay, workdir, extra_args=["--sim", args.sim])
    browser = None
    try:
        port = program.web_port()
        browser = Browser(args.chromium, workdir)
        version = browser.call("Browser.getVersion")["product"]
        browser.call("Security.setIgnoreCertificateErrors", {"ignore": True})
        print("%s; skyrelay web port %d; simulator %s" % (version, port, args.sim), flush=True)

        tab = Tab(browser)
        fragment = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in TOKEN)
        tab.navigate("https://127.0.0.1:%d/#token=%s" % (port, fragment))
        tab.wait("document.getElementById('status')?.dataset.state === 'paired'",
                 "the page to pair (status data-state=paired)")
        tab.wait("window.skyrelay.stats().shown > 0", "the first telemetry on the page", FLOW_S)
        # A few seconds for the page and the simulator to settle before the window opens.
        time.sleep(3)

        address = flightgear_address(args.sim)
        rates = FrameRates(*address) if address else None
        load_before = os.getloadavg()
        busy0, total0 = cpu_times()
        first = tab.eval("window.skyrelay.stats()")
        t0 = time.monotonic()
        ages, last = [], first["ages"]
        end = t0 + args.seconds
        while True:
            time.sleep(max(0.0, min(POLL_S, end - time.monotonic())))
            stats = tab.eval("window.skyrelay.stats()")
            now = time.monotonic()
            ages += new_ages(last, stats["ages"])
            last = stats["ages"]
            if now >= end:
                break
        busy1, total1 = cpu_times()
        load_after = os.getloadavg()
        if rates:
            rates.stop()

        span = now - t0
        records = stats["count"] - first["count"]
        if not ages:
            raise Failure("no telemetry was shown in the %.0f s window" % span)
        print("over %.1f s: %d records, %.1f a second (the page's own 5 s rate at the end: %.1f)"
              % (span, records, records / span, stats["rate"] or 0))
        print("age from the record's stamp to the frame that showed it, %d shown: p50 %.1f ms, "
              "p90 %.1f ms, p99 %.1f ms, max %.1f ms"
              % (len(ages), percentile(ages, 50), percentile(ages, 90), percentile(ages, 99),
                 max(ages)))
        print("machine: %d cores; load average (1, 5, 15 min) %.2f %.2f %.2f before, "
              "%.2f %.2f %.2f after; CPU busy %.0f%% over the window"
              % ((os.cpu_count(),) + load_before + load_after +
                 (100.0 * (busy1 - busy0) / max(1, total1 - total0),)))
        if rates:
            if rates.values:
                print("FlightGear /sim/frame-rate, %d reads: min %.0f, median %.0f, max %.0f%s"
                      % (len(rates.values), min(rates.values), statistics.median(rates.values),
                         max(rates.values),
                         ", %d unanswered" % rates.misses if rates.misses else ""))
            else:
                print("FlightGear /sim/frame-rate: no answer in %d tries" % rates.misses)
        errors = browser.page_errors()
        if errors:
            print("page errors: %s" % errors[:5])
        if program.proc.poll() is not None:
            raise Failure("skyrelay ended during the window (exit %s)" % program.proc.returncode)
    finally:
        for p in (browser, program):
            if p is not None:
                p.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("skyrelay", help="the skyrelay program")
    parser.add_argument("--sim", default="builtin", help="builtin or flightgear:HOST:PORT")
    parser.add_argument("--seconds", type=float, default=60.0, help="the window (default 60)")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    parser.add_argument("--keep", action="store_true", help="keep the temp dir (logs, trace)")
    args = parser.parse_args()
    args.skyrelay = os.path.abspath(args.skyrelay)
    if args.seconds <= 0:
        parser.error("--seconds must be positive")

    def too_long(*_):
        raise Overrun("the run passed its bound")
    signal.signal(signal.SIGALRM, too_long)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # Start-up, pairing and the first telemetry, the window, and the stops.
    signal.alarm(int(args.seconds) + 150)

    workdir = tempfile.mkdtemp(prefix="skyrelay-page-telemetry-")
    try:
        measure(args, workdir)
    except (Failure, Overrun) as e:
        print("failed: %s" % e, file=sys.stderr)
        if args.keep:
            print("files kept in %s" % workdir, file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
