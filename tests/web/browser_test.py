#!/usr/bin/env python3
"""Flies skyrelay's web page in a real headless Chromium, end to end.

Starts the given skyrelay program (headless, ephemeral ports, a simulator trace and a log in a
temp dir), drives Debian's chromium over the DevTools protocol on a pipe, and checks that the page
pairs, that its buttons and its tilt control reach the simulator, that closing the tab centres the
axes, and that plain HTTP says tilt needs HTTPS. Standard library only. Last line: N passed, N failed.

    tests/web/browser_test.py build/skyrelay [--shots docs/images]
    tests/web/browser_test.py tests/web/mock_skyrelay.py      # the stand-in server
"""

import argparse
import atexit
import base64
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

RUN_LIMIT_S = 110          # the whole run, browser start to last check
STEP_S = 10.0              # the usual bound on one awaited event
POSITION_S = 15.0          # position documents come about every six seconds
TOKEN = "Wp7#tok&en+=%1"   # 14 characters that need escaping in a URL fragment
PHONE_PORTRAIT = {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True,
                  "screenOrientation": {"type": "portraitPrimary", "angle": 0}}
PHONE_LANDSCAPE = {"width": 844, "height": 390, "deviceScaleFactor": 2, "mobile": True,
                   "screenOrientation": {"type": "landscapePrimary", "angle": 90}}
EVENT_GEAR, EVENT_AILERONS, EVENT_ELEVATOR, EVENT_RUDDER = 52, 79, 80, 81
CASES = 7
PAGE_LIMIT = 100 * 1024


class Failure(Exception):
    pass


class Overrun(Exception):
    pass


def deadline_loop(seconds, what, probe, interval=0.1):
    """Calls probe() until it returns something truthy; Failure naming `what` after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() >= end:
            raise Failure("waited %.0f s for %s" % (seconds, what))
        time.sleep(interval)


# ------------------------------------------------------------------------------ skyrelay

class Program:
    """skyrelay (or a stand-in taking its options) in a temp dir of its own."""

    def __init__(self, binary, workdir):
        self.trace = os.path.join(workdir, "sim-trace.txt")
        self.log = os.path.join(workdir, "skyrelay.log")
        self.stderr = os.path.join(workdir, "stderr.txt")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(workdir, "config"))
        self.lines, self.cond = [], threading.Condition()
        # --web-port 0 turns the web client off: take a free port for it.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            web_port = probe.getsockname()[1]
        # Phones pair over the web with the web client's own secret, kept for the user alone;
        # skyrelay.test reaches 127.0.0.1 in the browser, so it is one of the web client's names.
        token_file = os.path.join(workdir, "web-token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(TOKEN + "\n")
        self.proc = subprocess.Popen(
            [binary, "--headless", "--port", "0", "--web-port", str(web_port),
             "--sim-trace", self.trace, "--web-token-file", token_file,
             "--web-host", "skyrelay.test", "--log", self.log],
            cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(self.stderr, "wb"), start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # end of output
            self.cond.notify_all()

    def web_port(self):
        pattern = re.compile(r"Web client: https?://[^/\s]*:(\d+)/")
        end = time.monotonic() + STEP_S
        with self.cond:
            while True:
                for line in self.lines:
                    if line is None:
                        raise Failure("skyrelay ended before printing its web address "
                                      "(exit %s): %s" % (self.proc.wait(),
                                                         read_text(self.stderr).strip()[-500:]))
                    m = pattern.search(line)
                    if m:
                        return int(m.group(1))
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("skyrelay printed no 'Web client: https://ADDR:PORT/' line in "
                                  "%.0f s; its output: %r" % (STEP_S, self.lines))
                self.cond.wait(left)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Tail:
    """The lines a file gains from now on."""

    def __init__(self, path):
        self.path = path
        self.start = len(read_text(path))

    def lines(self):
        return read_text(self.path)[self.start:].splitlines()


A_PING = re.compile(r" FlagStatus \d+ > a_ping (\S+) (\S+) (\S+)$")
TRACE_EVENT = re.compile(r"SimConnect_TransmitClientEvent object=\d+ event=(\d+) data=(\d+) ")


def a_pings(tail):
    out = []
    for line in tail.lines():
        m = A_PING.search(line)
        if m:
            out.append(tuple(float(v) for v in m.groups()))
    return out


def axis_events(tail):
    """(event, signed data) of each axis event in the new trace lines."""
    out = []
    for line in tail.lines():
        m = TRACE_EVENT.search(line)
        if m and int(m.group(1)) in (EVENT_AILERONS, EVENT_ELEVATOR, EVENT_RUDDER):
            data = int(m.group(2))
            out.append((int(m.group(1)), data - (1 << 32) if data >= 1 << 31 else data))
    return out


# ------------------------------------------------------------------------------ chromium

class Browser:
    """Headless chromium with the DevTools protocol on fds 3 (to it) and 4 (from it)."""

    def __init__(self, chromium, workdir):
        to_r, self._to_w = os.pipe()
        self._from_r, from_w = os.pipe()

        def wire():  # in the child, before exec: the pipe ends become fds 3 and 4
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        command = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                   "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                   "--user-data-dir=" + os.path.join(workdir, "chromium-profile"),
                   "--host-resolver-rules=MAP skyrelay.test 127.0.0.1", "about:blank"]
        try:
            self.proc = subprocess.Popen(
                command, preexec_fn=wire, pass_fds=(3, 4), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(workdir, "chromium.txt"), "wb"), start_new_session=True)
        except OSError as e:
            raise Failure("cannot start %s (apt-get install -y chromium): %s" % (chromium, e))
        finally:
            os.close(to_r)
            os.close(from_w)
        self.next_id = 0
        self.replies, self.events, self.cond = {}, [], threading.Condition()
        self.send_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self._from_r, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.cond:
                    self.replies[None] = "closed"
                    self.cond.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                with self.cond:
                    if "id" in msg:
                        self.replies[msg["id"]] = msg
                    else:
                        self.events.append(msg)
                    self.cond.notify_all()

    def call(self, method, params=None, session=None, timeout=STEP_S):
        with self.send_lock:
            self.next_id += 1
            mid = self.next_id
            msg = {"id": mid, "method": method, "params": params or {}}
            if session:
                msg["sessionId"] = session
            data = json.dumps(msg).encode() + b"\0"
            while data:
                data = data[os.write(self._to_w, data):]
        end = time.monotonic() + timeout
        with self.cond:
            while mid not in self.replies:
                if None in self.replies:
                    raise Failure("chromium closed its DevTools pipe during %s" % method)
                left = end - time.monotonic()
                if left <= 0:
                    raise Failure("chromium did not answer %s in %.0f s" % (method, timeout))
                self.cond.wait(left)
            reply = self.replies.pop(mid)
        if "error" in reply:
            raise Failure("%s failed: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def page_errors(self):
        with self.cond:
            return [e["params"]["exceptionDetails"].get("exception", {}).get("description") or
                    e["params"]["exceptionDetails"].get("text")
                    for e in self.events if e.get("method") == "Runtime.exceptionThrown"]

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for fd in (self._to_w, self._from_r):
            try:
                os.close(fd)
            except OSError:
                pass


class Tab:
    """One page target, attached with a flat session."""

    def __init__(self, browser, metrics=PHONE_PORTRAIT):
        self.b = browser
        self.target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        for method in ("Page.enable", "Runtime.enable", "Network.enable"):
            self.call(method)
        self.call("Emulation.setDeviceMetricsOverride", metrics)
        self.call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        self.call("Emulation.setFocusEmulationEnabled", {"enabled": True})
        self.call("Emulation.setSensorOverrideEnabled",
                  {"enabled": True, "type": "relative-orientation"})
        self.tilt(0, 0)

    def call(self, method, params=None, timeout=STEP_S):
        return self.b.call(method, params, self.session, timeout)

    def navigate(self, url):
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise Failure("loading %s failed: %s" % (url, result["errorText"]))

    def eval(self, expression, gesture=False):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True, "userGesture": gesture})
        if "exceptionDetails" in result:
            raise Failure("page script %r threw: %s" % (
                expression, result["exceptionDetails"].get("exception", {}).get("description")))
        return result["result"].get("value")

    def wait(self, expression, what, seconds=STEP_S):
        return deadline_loop(seconds, what, lambda: self.eval(expression))

    def click(self, selector):
        """A click on the element from a user gesture, as a tap gives."""
        if not self.eval("""(() => {
            const e = document.querySelector(%s);
            if (!e) return false;
            e.click();
            return true;
        })()""" % json.dumps(selector), gesture=True):
            raise Failure("the page has no %s" % selector)

    def tilt(self, beta_deg, gamma_deg):
        """Turns the virtual phone to beta (top edge raised) and gamma (right edge down)."""
        hb, hg = math.radians(beta_deg) / 2, math.radians(gamma_deg) / 2
        # Rotation about x by beta, then about the new y by gamma: q = qx * qy.
        q = {"x": math.sin(hb) * math.cos(hg), "y": math.cos(hb) * math.sin(hg),
             "z": math.sin(hb) * math.sin(hg), "w": math.cos(hb) * math.cos(hg)}
        self.call("Emulation.setSensorOverrideReadings",
                  {"type": "relative-orientation", "reading": {"quaternion": q}})

    def screenshot(self, path, full_page=False):
        params = {"format": "png"}
        if full_page:
            params["captureBeyondViewport"] = True
            size = self.call("Page.getLayoutMetrics")["cssContentSize"]
            params["clip"] = {"x": 0, "y": 0, "width": size["width"], "height": size["height"],
                              "scale": 1}
        data = self.call("Page.captureScreenshot", params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def requested_urls(self):
        """Every URL this tab has fetched or opened a WebSocket to."""
        with self.b.cond:
            return [e["params"].get("request", e["params"]).get("url")
                    for e in self.b.events if e.get("sessionId") == self.session and
                    e.get("method") in ("Network.requestWillBeSent", "Network.webSocketCreated")]

    def close(self):
        self.b.call("Target.closeTarget", {"targetId": self.target})


# ------------------------------------------------------------------------------ the cases

class Run:
    def __init__(self, args, program, browser, port):
        self.args, self.program, self.browser, self.port = args, program, browser, port
        self.tab = None
        self.passed = self.failed = 0

    def check(self, name, body):
        try:
            body()
        except Failure as e:
            self.failed += 1
            print("FAIL %s: %s" % (name, e), flush=True)
            return
        self.passed += 1
        print("ok   %s" % name, flush=True)

    def aircraft_title(self):
        """The title of the aircraft document skyrelay logged, its entities read."""
        def find():
            m = re.search(r"<info>aircraft</info>.*?<title>(.*?)</title>", read_text(self.program.log))
            return m and m.group(1)
        title = deadline_loop(STEP_S, "the aircraft document in skyrelay's log", find)
        for entity, char in (("&lt;", "<"), ("&gt;", ">"), ("&quot;", '"'), ("&apos;", "'"),
                             ("&amp;", "&")):
            title = title.replace(entity, char)
        return title

    def case_pairs(self):
        self.tab = Tab(self.browser)
        fragment = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in TOKEN)
        self.tab.navigate("https://127.0.0.1:%d/#token=%s" % (self.port, fragment))
        self.tab.wait("document.getElementById('status')?.dataset.state === 'paired'",
                      "the page to say it is paired (status data-state=paired)")
        title = self.aircraft_title()
        shown = self.tab.wait("document.getElementById('ac-title').textContent",
                              "the aircraft title on the page")
        if shown != title:
            raise Failure("the page shows the title %r, skyrelay sent %r" % (shown, title))
        if self.tab.eval("location.hash") != "":
            raise Failure("the token is still in the address bar: %r" % self.tab.eval("location.href"))
        own = ("https://127.0.0.1:%d/" % self.port, "wss://127.0.0.1:%d/" % self.port)
        foreign = [u for u in self.tab.requested_urls() if not u.startswith(own)]
        if foreign:
            raise Failure("the page fetched from elsewhere than skyrelay: %s" % foreign[:5])
        size = self.tab.eval("fetch('/').then(r => r.arrayBuffer()).then(b => b.byteLength)")
        if size > PAGE_LIMIT:
            raise Failure("the page is %d bytes, more than %d" % (size, PAGE_LIMIT))

    def case_button(self):
        trace = Tail(self.program.trace)
        self.tab.click('[data-line="gear"]')
        deadline_loop(STEP_S, "a gear event (event=%d) in the simulator trace" % EVENT_GEAR,
                      lambda: any(re.search(r"TransmitClientEvent object=0 event=%d " % EVENT_GEAR, l)
                                  for l in trace.lines()))

    def shots(self):
        os.makedirs(self.args.shots, exist_ok=True)
        try:
            self.tab.wait("document.getElementById('v-zulu').textContent.length > 2",
                          "a position document", POSITION_S)
        except Failure as e:
            print("note: screenshots without position data: %s" % e)
        self.tab.click('[data-line="throttle_60"]')
        self.tab.click('[data-line="flaps_10"]')
        self.tab.eval("window.scrollTo(0, 0)")
        self.tab.screenshot(os.path.join(self.args.shots, "web-portrait.png"))
        self.tab.screenshot(os.path.join(self.args.shots, "web-portrait-full.png"), full_page=True)
        self.tab.call("Emulation.setDeviceMetricsOverride", PHONE_LANDSCAPE)
        self.tab.wait("matchMedia('(orientation: landscape)').matches", "the landscape layout")
        self.tab.screenshot(os.path.join(self.args.shots, "web-landscape.png"))
        self.tab.call("Emulation.setDeviceMetricsOverride", PHONE_PORTRAIT)
        self.tab.wait("matchMedia('(orientation: portrait)').matches", "the portrait layout")
        print("note: screenshots in %s" % self.args.shots)

    def case_joystick(self):
        tab, log = self.tab, self.program.log
        box = tab.eval("""(() => {
            const e = document.getElementById('stick');
            e.scrollIntoView({block: 'center'});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2, r.width / 4];
        })()""")
        x, y, quarter = box
        tail = Tail(log)
        touch = lambda kind, points: tab.call("Input.dispatchTouchEvent",
                                              {"type": kind, "touchPoints": points})
        touch("touchStart", [{"x": x, "y": y, "id": 1}])
        held = True
        seen = []

        def probe(good):
            seen[:] = a_pings(tail)
            return any(good(p) for p in seen)
        try:
            # Right and down the screen: bank right, and pull the nose up.
            touch("touchMove", [{"x": x + quarter, "y": y + quarter, "id": 1}])
            deadline_loop(STEP_S, "a_ping with X and Y positive while the stick is held right "
                          "and pulled down", lambda: probe(lambda p: p[0] > 0 and p[1] > 0))
            if not any(l.endswith("> accelerometer_on") for l in tail.lines()):
                raise Failure("the joystick sent a_ping without accelerometer_on first")
            tail = Tail(log)
            held = False
            touch("touchEnd", [])
            deadline_loop(STEP_S, "a_ping 0 0 0 after the stick was let go",
                          lambda: probe(lambda p: p == (0, 0, 0)))
        except Failure as e:
            raise Failure("%s; last a_ping values: %s" % (e, seen[-3:]))
        finally:
            if held:
                touch("touchEnd", [])

    RADIO_CASES = [  # (form, typed, the line it sends or None when the page refuses it)
        ("adf", "344.5", "change_adf 344.5"),
        ("adf", "190", "change_adf 190"),
        ("adf", "1799.5", "change_adf 1799.5"),
        ("adf", "189.5", None),
        ("adf", "1800", None),
        ("adf", "344.3", None),
        ("vor1", "117.95", "change_vor1 117.95"),
        ("vor1", "108", "change_vor1 108.00"),
        ("vor1", "107.95", None),
        ("vor1", "118.00", None),
        ("vor1", "110.33", None),
        ("vor2", "113,9", "change_vor2 113.90"),
        ("vor2", "abc", None),
        ("xpndr", "7000", "xpndr 7000"),
        ("xpndr", "0017", "xpndr 0017"),
        ("xpndr", "7080", None),
        ("xpndr", "700", None),
        ("xpndr", "70000", None),
    ]

    def case_radios(self):
        tail = Tail(self.program.log)
        wanted = []
        for form, typed, line in self.RADIO_CASES:
            refused = self.tab.eval("""(() => {
                const f = document.querySelector('form[data-radio=%s]');
                f.querySelector('input').value = %s;
                f.querySelector('button').click();
                return document.getElementById('radio-msg').textContent;
            })()""" % (json.dumps(form), json.dumps(typed)))
            if line is None and not refused:
                raise Failure("%s %r was accepted; the page should refuse it" % (form, typed))
            if line is not None and refused:
                raise Failure("%s %r was refused: %s" % (form, typed, refused))
            if line is not None:
                wanted.append(line)
        radio = re.compile(r" FlagStatus \d+ > ((?:change_|xpndr).*)$")

        def sent():
            lines = [m.group(1) for m in map(radio.search, tail.lines()) if m]
            return lines if len(lines) >= len(wanted) else None
        got = deadline_loop(STEP_S, "%d radio lines in skyrelay's log" % len(wanted), sent)
        if got != wanted:
            raise Failure("the page sent %s, not %s" % (got, wanted))

    def case_tilt(self):
        tab, log = self.tab, self.program.log
        tab.tilt(0, 0)
        tail = Tail(log)
        tab.click("#tilt")
        deadline_loop(STEP_S, "accelerometer_on in skyrelay's log after a tap on #tilt",
                      lambda: any(l.endswith("> accelerometer_on") for l in tail.lines()))
        # The first reading is level: the phone must not move before the page has it.
        tab.wait("document.getElementById('level').dataset.angle === '0'",
                 "the first tilt reading, taken as level in portrait (#level data-angle=0)")

        def await_ping(what, good, beta, gamma):
            tail = Tail(log)
            tab.tilt(beta, gamma)
            seen = []

            def probe():
                seen[:] = a_pings(tail)
                return any(good(p) for p in seen)
            try:
                deadline_loop(STEP_S, "a_ping with %s" % what, probe)
            except Failure as e:
                raise Failure("%s; last a_ping values: %s" % (e, seen[-3:]))
        await_ping("a positive X after banking right 15°", lambda p: p[0] > 0, 0, 15)
        await_ping("a positive Y after raising the nose 15°", lambda p: p[0] > 0 and p[1] > 0, 15, 15)
        # Landscape (top of the phone to the left): the screen's right edge is the phone's
        # bottom edge, so raising the phone's top edge banks right.
        await_ping("centred axes with the phone flat", lambda p: p[:2] == (0, 0), 0, 0)
        tab.call("Emulation.setDeviceMetricsOverride", PHONE_LANDSCAPE)
        tab.wait("document.getElementById('level').dataset.angle === '90'",
                 "the page to level again in landscape (#level data-angle=90)")
        await_ping("a positive X in landscape after lowering the screen's right edge 15°",
                   lambda p: p[0] > 0 and abs(p[1]) < 5, 15, 0)
        await_ping("X and Y positive in landscape, nose up too",
                   lambda p: p[0] > 0 and p[1] > 0, 15, -15)

    def case_close(self):
        if self.tab is None:
            raise Failure("no tab left by the cases before")
        # The close must come while the page is sending deflected axes.
        sending = Tail(self.program.trace)
        deadline_loop(STEP_S, "deflected axis events in the trace before the close",
                      lambda: any(data != 0 for _, data in axis_events(sending)))
        trace = Tail(self.program.trace)
        self.tab.close()
        self.tab = None
        settled = []

        def centred():
            events = axis_events(trace)
            settled[:] = events[-6:]
            latest = {}
            for event, data in events:
                latest[event] = data
            return len(latest) == 3 and all(v == 0 for v in latest.values())
        try:
            deadline_loop(STEP_S, "all three axes centred in the trace after the tab closed",
                          centred)
        except Failure as e:
            raise Failure("%s; last axis events: %s" % (e, settled))

    def case_plain_http(self):
        tab = Tab(self.browser)
        try:
            tab.navigate("http://skyrelay.test:%d/" % self.port)
            tab.wait("document.readyState === 'complete'", "the page over plain HTTP")
            if tab.eval("window.isSecureContext"):
                raise Failure("http://skyrelay.test counts as a secure context; the case needs "
                              "a non-secure origin")
            text = tab.wait("(() => { const n = document.getElementById('https-note');"
                            " return n && n.offsetParent !== null && n.innerText; })()",
                            "a visible note about HTTPS")
            if "HTTPS" not in text:
                raise Failure("the note says %r, without 'HTTPS'" % text)
            href = tab.eval("document.getElementById('https-link').href")
            want = "https://skyrelay.test:%d/" % self.port
            if not href.startswith(want):
                raise Failure("the HTTPS link goes to %r, not %r" % (href, want))
        finally:
            tab.close()

    def run(self):
        self.check("(a) the page pairs over HTTPS, shows the aircraft title, loads nothing else", self.case_pairs)
        self.check("(b) a data-line button reaches the simulator", self.case_button)
        if self.args.shots and self.tab is not None:
            try:
                self.shots()
            except Failure as e:
                print("note: screenshots failed: %s" % e)
        self.check("radios: valid values send the exact line, others are refused",
                   self.case_radios)
        self.check("joystick: right and pulled down gives +X +Y, let go gives 0 0 0",
                   self.case_joystick)
        self.check("(c) tilt: bank right gives +X, nose up gives +Y, portrait and landscape",
                   self.case_tilt)
        self.check("(d) closing the tab while tilted centres the axes", self.case_close)
        self.check("(e) over plain HTTP the page says tilt needs HTTPS", self.case_plain_http)
        for error in self.browser.page_errors():
            print("note: the page threw: %s" % error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("skyrelay", help="the skyrelay program (or tests/web/mock_skyrelay.py)")
    parser.add_argument("--shots", help="save phone-sized screenshots into this folder")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    parser.add_argument("--keep", action="store_true", help="keep the temp dir (logs, trace)")
    args = parser.parse_args()
    binary = os.path.abspath(args.skyrelay)
    if args.shots:
        args.shots = os.path.abspath(args.shots)

    workdir = tempfile.mkdtemp(prefix="skyrelay-browser-")
    program = browser = None

    def cleanup():
        for p in (browser, program):
            if p is not None:
                p.stop()
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    atexit.register(cleanup)

    def too_long(*_):
        raise Overrun("the whole run passed %d s" % RUN_LIMIT_S)
    signal.signal(signal.SIGALRM, too_long)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.alarm(RUN_LIMIT_S)

    passed = failed = 0
    try:
        program = Program(binary, workdir)
        port = program.web_port()
        browser = Browser(args.chromium, workdir)
        version = browser.call("Browser.getVersion")["product"]
        print("note: %s, skyrelay web port %d, files in %s%s"
              % (version, port, workdir, "" if args.keep else " (--keep keeps them)"))
        browser.call("Security.setIgnoreCertificateErrors", {"ignore": True})
        run = Run(args, program, browser, port)
        try:
            run.run()
        finally:
            passed, failed = run.passed, run.failed
    except (Failure, Overrun) as e:
        print("FAIL %s: %s" % ("setup" if isinstance(e, Failure) else "run", e))
        failed += 1
    finally:
        signal.alarm(0)
        cleanup()
        atexit.unregister(cleanup)
    if failed and args.keep:
        print("note: logs kept in %s" % workdir)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed == CASES else 1


if __name__ == "__main__":
    sys.exit(main())
