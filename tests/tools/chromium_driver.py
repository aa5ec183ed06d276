"""Headless Chromium driven over its DevTools protocol, for the tests that open
coastdrift's HTML pages as a person would.

    with Chromium() as browser:
        page = browser.open("file:///tmp/run/report.html")
        page.evaluate("document.title")
        page.messages          # console messages, log entries and exceptions
        page.requests          # every request the page made
        png = page.screenshot()

Debian's python3 only: the standard library and python3-websocket. The browser
is Debian's chromium, found on PATH or named by COASTDRIFT_CHROMIUM; it runs
with a fresh profile in a temporary folder, and both go away on close, also
when anything on the way fails. Every wait has a time limit.
"""
import atexit
import base64
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import websocket

PR_SET_PDEATHSIG = 1
DEVTOOLS_LINE = re.compile(r"DevTools listening on (ws://\S+)")
_running = set()  # the browsers not yet closed, closed at the latest on exit
atexit.register(lambda: [browser.close() for browser in list(_running)])


class DriverError(Exception):
    """The browser could not be started, or did not answer in time."""


def find_chromium():
    """The chromium to run (COASTDRIFT_CHROMIUM, else chromium on PATH), or None."""
    named = os.environ.get("COASTDRIFT_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    return shutil.which("chromium")


def _die_with_parent():
    # In the child before exec: if the test itself is killed (a ctest time
    # limit), the kernel kills the browser too, and its helpers follow it.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


class Message:
    """One thing the page said: a console call, a log entry or an uncaught
    exception. kind is "console", "log" or "exception"; level is the
    console call's type (log, info, warning, error, assert, ...), the log
    entry's level (verbose, info, warning, error), or "error" for an exception."""

    def __init__(self, kind, level, text, url=""):
        self.kind, self.level, self.text, self.url = kind, level, text, url

    @property
    def complaint(self):
        """An error, a warning or an exception."""
        return self.kind == "exception" or self.level in ("error", "warning", "assert")

    def __repr__(self):
        where = " at " + self.url if self.url else ""
        return "{} {}: {}{}".format(self.kind, self.level, self.text, where)


def _remote_text(value):
    if "value" in value:
        return value["value"] if isinstance(value["value"], str) else json.dumps(value["value"])
    return value.get("description", value.get("unserializableValue", value.get("type", "")))


class Page:
    """One tab, attached over a flat session of the browser's connection."""

    def __init__(self, browser, target_id, session_id, timeout):
        self._browser, self.target_id, self._session, self.timeout = browser, target_id, session_id, timeout
        self.messages, self.requests = [], []
        self._loaded = False

    def send(self, method, params=None, timeout=None):
        return self._browser.send(method, params, session=self._session, timeout=timeout)

    def _event(self, method, params):
        if method == "Runtime.consoleAPICalled":
            text = " ".join(_remote_text(a) for a in params.get("args", []))
            frames = params.get("stackTrace", {}).get("callFrames", [])
            self.messages.append(Message("console", params.get("type", ""), text, frames[0]["url"] if frames else ""))
        elif method == "Runtime.exceptionThrown":
            details = params["exceptionDetails"]
            text = details.get("text", "")
            if "exception" in details:
                text += " " + _remote_text(details["exception"])
            self.messages.append(Message("exception", "error", text, details.get("url", "")))
        elif method == "Log.entryAdded":
            entry = params["entry"]
            self.messages.append(Message("log", entry.get("level", ""), entry.get("text", ""), entry.get("url", "")))
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])
        elif method == "Page.loadEventFired":
            self._loaded = True

    def navigate(self, url):
        """Opens url and waits for its load event."""
        self._loaded = False
        result = self.send("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise DriverError("cannot open {}: {}".format(url, result["errorText"]))
        self._browser.wait_for(lambda: self._loaded, self.timeout, "the load event of " + url)

    def evaluate(self, expression):
        """The value of a JavaScript expression (a promise is awaited),
        passed back as JSON; an exception it throws is raised here."""
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True, "userGesture": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise DriverError("JavaScript failed: {} {}".format(details.get("text", ""),
                                                               _remote_text(details.get("exception", {}))))
        return result["result"].get("value")

    def settle(self):
        """Waits for two frames to be painted (or 200 ms), then takes in
        whatever the page has said by then."""
        self.evaluate("new Promise(r => { requestAnimationFrame(() => requestAnimationFrame(r)); setTimeout(r, 200); })")
        self._browser.pump(0.05)

    def wait_until(self, expression, timeout=None, what=None):
        """Polls a JavaScript expression until it is true; its last value."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise DriverError("timed out waiting for " + (what or expression))
            self._browser.pump(0.05)

    def complaints(self, since=0):
        """The errors, warnings and exceptions among the messages from index since on."""
        return [m for m in self.messages[since:] if m.complaint]

    def requests_outside(self, own_url):
        """(outside, data) of the requests: those for anything but the file at
        own_url (a fragment aside), and those for data: URLs, which the page
        holds itself and so are inside."""
        own = own_url.split("#")[0]
        outside = [u for u in self.requests if u.split("#")[0] != own and not u.startswith("data:")]
        data = [u for u in self.requests if u.startswith("data:")]
        return outside, data

    def close(self):
        """Closes the tab (a tab left open behind another one runs its timers
        once a second at most)."""
        self._browser.send("Target.closeTarget", {"targetId": self.target_id})
        self._browser._pages.pop(self._session, None)

    def screenshot(self):
        """The page's viewport as PNG bytes."""
        return base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])


class Chromium:
    """A headless Chromium for the length of a with block."""

    def __init__(self, executable=None, timeout=30.0, width=1280, height=2000, temp_root=None):
        self.executable = executable or find_chromium()
        self.temp_root = temp_root  # where the profile's temporary folder goes (default: the system's)
        self.timeout, self.width, self.height = timeout, width, height
        self._process = self._socket = self._top = self._reader = None
        self._next_id = 0
        self._pages = {}
        self.stderr = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *failure):
        self.close()

    def _start(self):
        if not self.executable:
            raise DriverError("chromium is not installed (Debian package chromium)")
        _running.add(self)
        self._top = tempfile.mkdtemp(prefix="coastdrift-chromium-", dir=self.temp_root)
        arguments = [self.executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--remote-debugging-port=0", "--user-data-dir=" + os.path.join(self._top, "profile")]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # chromium refuses to run its sandbox as root
        arguments.append("about:blank")
        self._process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, start_new_session=True,
                                         preexec_fn=_die_with_parent)
        found = threading.Event()
        address = []

        def read_stderr():
            for raw in self._process.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.stderr.append(line)
                match = DEVTOOLS_LINE.search(line)
                if match and not address:
                    address.append(match.group(1))
                    found.set()
            found.set()  # chromium closed its stderr: it has ended

        self._reader = threading.Thread(target=read_stderr, daemon=True)
        self._reader.start()
        if not found.wait(self.timeout) or not address:
            raise DriverError("chromium gave no DevTools address within {} s; its stderr:\n{}".format(
                self.timeout, "\n".join(self.stderr)))
        self._socket = websocket.create_connection(address[0], timeout=self.timeout, suppress_origin=True)

    def send(self, method, params=None, session=None, timeout=None):
        """Sends one command and waits for its answer, dispatching the events
        that come before it."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._socket.send(json.dumps(message))
        answer = []
        own = self._next_id
        self.wait_for(lambda: answer, timeout or self.timeout, method, answer_to=(own, answer))
        if "error" in answer[0]:
            raise DriverError("{} failed: {}".format(method, answer[0]["error"]))
        return answer[0].get("result", {})

    def wait_for(self, condition, timeout, what, answer_to=None):
        deadline = time.monotonic() + timeout
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                raise DriverError("timed out after {} s waiting for {}".format(timeout, what))
            self._receive(left, answer_to)

    def pump(self, seconds):
        """Takes in the events that arrive within seconds."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            self._receive(left, None)

    def _receive(self, seconds, answer_to):
        self._socket.settimeout(max(seconds, 0.001))
        try:
            text = self._socket.recv()
        except websocket.WebSocketTimeoutException:
            return
        finally:
            self._socket.settimeout(self.timeout)
        message = json.loads(text)
        if "id" in message:
            if answer_to and message["id"] == answer_to[0]:
                answer_to[1].append(message)
        elif "method" in message:
            page = self._pages.get(message.get("sessionId"))
            if page:
                page._event(message["method"], message.get("params", {}))

    def open(self, url):
        """A new tab of width x height showing url, loaded, with its console,
        log, exceptions and requests recorded from before the first byte."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session, self.timeout)
        self._pages[session] = page
        for domain in ("Page", "Runtime", "Log", "Network"):
            page.send(domain + ".enable")
        page.send("Emulation.setDeviceMetricsOverride", {"width": self.width, "height": self.height,
                                                         "deviceScaleFactor": 1, "mobile": False})
        page.navigate(url)
        page.settle()
        return page

    def close(self):
        """Ends the browser, politely first, and removes its profile."""
        if self._socket is not None:
            try:
                self._socket.send(json.dumps({"id": self._next_id + 1, "method": "Browser.close"}))
            except Exception:
                pass
        if self._process is not None:
            # Waited for without reaping, so that its id, which names its
            # process group, cannot be taken by another process meanwhile.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if os.waitid(os.P_PID, self._process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                    break
                time.sleep(0.05)
            # The browser's helpers share its process group, which it leads.
            try:
                os.killpg(self._process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                pass
            if self._reader is not None:
                self._reader.join(5)  # stderr is at its end once every helper has gone
                self._reader = None
            if not self._process.stderr.closed:
                self._process.stderr.close()
            self._process = None
        if self._socket is not None:
            try:
                self._socket.close()
            except Exception:
                pass
            self._socket = None
        if self._top is not None:
            for _ in range(20):  # a helper may still be writing to the profile
                shutil.rmtree(self._top, ignore_errors=True)
                if not os.path.exists(self._top):
                    break
                time.sleep(0.1)
            self._top = None
        _running.discard(self)
