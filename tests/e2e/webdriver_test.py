#!/usr/bin/env python3
"""End-to-end tests of the desktop program.

Starts the real `vantilo` (copied into a fresh folder, so that its app_data is
empty) through WebKitWebDriver and drives the page over the W3C WebDriver
protocol. Run under an X server; CTest starts one with xvfb-run:

    xvfb-run -a python3 tests/e2e/webdriver_test.py --binary build/vantilo \
        --cli build/vantilo-cli --artifacts build/artifacts

Only the Python standard library is used.
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request
import zlib


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session on the program, through WebKitWebDriver.

    Without a GPU the window draws with WebKit's CPU path, which paints only
    when something changes; a WebDriver screenshot waits for the next paint
    and can then wait for ever. So the tests keep WebKit's GL path
    (VANTILO_GPU=1) unless told otherwise, or `gpu` is None: the window's
    own choice (what a benchmark measures)."""

    def __init__(self, driver, binary, log, gpu="1", args=()):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        env = dict(os.environ)
        if gpu is not None:
            env.setdefault("VANTILO_GPU", gpu)
        self.driver = subprocess.Popen([driver, f"--port={port}"], stdout=log, stderr=log, env=env)
        self.base = f"http://127.0.0.1:{port}"
        deadline = time.monotonic() + 10
        while True:
            try:
                self.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    # The switch is for automation only: it marks the view as
                    # controlled by WebDriver.
                    # `args` after it: what the program is started with, as a
                    # desktop's "Open with" starts it.
                    "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]},
                    "timeouts": {"pageLoad": 5000, "script": 60000},
                }
            }
        }
        self.id = self.request("POST", "/session", capabilities)["sessionId"]

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script` as the body of an async function; its return value
        (or the text of what it throws, as {"rejected": text}) comes back."""
        wrapper = (
            "const done = arguments[arguments.length - 1];"
            "(async (...args) => {" + script + "})(...Array.from(arguments).slice(0, -1))"
            ".then(value => done({value}), error => done({rejected: String(error)}));"
        )
        return self.request("POST", f"/session/{self.id}/execute/async", {"script": wrapper, "args": list(args)})

    def invoke(self, name, args=None):
        return self.execute_async("return await window.vantilo.invoke(args[0], args[1]);", name, args or {})

    def screenshot(self):
        return base64.b64decode(self.request("GET", f"/session/{self.id}/screenshot"))

    def close(self):
        try:
            self.request("DELETE", f"/session/{self.id}")
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()


def png_bytes(width, height):
    """An RGB PNG with a busy pattern, so that encoding its slices takes a
    measurable time."""
    pattern = bytes((i * 37 + (i >> 3) * 11) & 0xFF for i in range(width * 3 + 4096))
    rows = bytearray()
    for y in range(height):
        offset = (y * 131) % 4096
        rows += b"\x00" + pattern[offset : offset + width * 3]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(bytes(rows), 1))
        + chunk(b"IEND", b"")
    )


class Skip(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def command_exists(session, name):
    reply = session.invoke(name, {})
    return reply.get("rejected") != f"Command {name} not found"


def table_lines(path):
    """The lines of one of the shell's tables, without comments and blanks."""
    with open(path, encoding="utf-8") as file:
        return [line.strip() for line in file if line.strip() and not line.lstrip().startswith("#")]


def ungranted_operations(label="main"):
    """Every name of the shell's operation table that shell-config/grants.txt
    does not grant to the window `label`."""
    known = table_lines(os.path.join(ROOT, "src", "shell", "operations.txt"))
    granted = set()
    for line in table_lines(os.path.join(ROOT, "shell-config", "grants.txt")):
        window, operation = line.split()
        if window == label:
            granted.add(operation)
    return [name for name in known if name not in granted]


# What the page can see of the window and of itself; a refused call must leave
# all of it as it was.
STATE_QUERIES = [
    "window.title", "window.inner_size", "window.outer_size", "window.inner_position", "window.outer_position",
    "window.is_visible", "window.is_fullscreen", "window.is_maximized", "window.is_minimized",
    "window.is_decorated", "window.is_resizable", "window.is_focused", "window.scale_factor", "window.theme",
]


def window_state(session):
    reply = session.execute_async(
        "const state = {href: location.href, documentTitle: document.title, marker: window.__e2eMarker,"
        " ran: window.__e2eRan === undefined ? null : window.__e2eRan};"
        "for (const name of args[0]) {"
        "  try { state[name] = await window.vantilo.invoke(name); } catch (error) { state[name] = 'failed: ' + error; }"
        "}"
        "return state;",
        STATE_QUERIES,
    )
    expect("value" in reply, f"reading the window's state failed: {reply}")
    return reply["value"]


def settled_window_state(session, timeout=3.0):
    """The window's state once two readings in a row agree (the window may
    still be settling after the previous test)."""
    deadline = time.monotonic() + timeout
    state = window_state(session)
    while True:
        time.sleep(0.05)
        again = window_state(session)
        if again == state or time.monotonic() > deadline:
            return again
        state = again


def expect_state_unchanged(session, before, what, settle=0.3):
    """Reads the state a few times over `settle` seconds: a refused call that
    ran after all may change the window a little later than its reply."""
    deadline = time.monotonic() + settle
    while True:
        after = window_state(session)
        changed = {key: (before.get(key), after.get(key)) for key in set(before) | set(after)
                   if before.get(key) != after.get(key)}
        expect(not changed, f"{what} changed the window: {changed}")
        if time.monotonic() > deadline:
            return
        time.sleep(0.1)


class OutsideServer:
    """A web server on 127.0.0.1 that counts the requests it gets: any request
    means that a refused frame, navigation or window got as far as loading."""

    def __init__(self):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = b"<!doctype html><p>outside</p><script>parent.__e2eRan = 'outside';</script>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_page_loads_from_embedded_table(session, context):
    deadline = time.monotonic() + 15
    state = None
    while time.monotonic() < deadline:
        state = session.execute(
            "return {href: location.href, ready: document.readyState,"
            " app: !!document.getElementById('app'), bridge: typeof (window.vantilo && window.vantilo.invoke)};"
        )
        if state["ready"] == "complete" and state["bridge"] == "function":
            break
        time.sleep(0.1)
    expect(state["href"] == "app://localhost/index.html", f"unexpected page {state}")
    expect(state["app"], "the entry document has no element with id 'app'")
    expect(state["bridge"] == "function", "window.vantilo.invoke is missing")
    served = session.execute_async(
        "const known = await fetch('/index.html'); const unknown = await fetch('/no/such/file.js');"
        "return {known: known.status, type: known.headers.get('content-type'),"
        " csp: known.headers.get('content-security-policy'), unknown: unknown.status};"
    )["value"]
    expect(served["known"] == 200 and served["type"].startswith("text/html"), f"index.html served as {served}")
    expect(served["unknown"] == 404, f"an unknown path answered {served['unknown']}")
    expect("frame-src 'none'" in (served["csp"] or ""), f"no content security policy: {served['csp']}")


def test_load_config_gives_defaults(session, context):
    reply = session.invoke("load_config")
    expect("value" in reply, f"load_config rejected: {reply}")
    config = reply["value"]
    expect(isinstance(config, dict) and len(config) == 14, f"expected 14 settings, got {config}")
    cli = subprocess.run([context["cli"], "invoke", "load_config"], capture_output=True, text=True, check=True)
    expect(config == json.loads(cli.stdout), f"window and CLI disagree:\n{config}\n{cli.stdout}")


def test_unknown_command_rejects(session, context):
    reply = session.invoke("nope")
    expect(reply == {"rejected": "Command nope not found"}, f"got {reply}")


def test_refused_shell_operations_change_nothing(session, context):
    names = ungranted_operations()
    # The table is read correctly and still holds the operations that must
    # never be granted.
    for name in ("window.set_title", "window.set_position", "window.set_fullscreen", "window.hide",
                 "window.set_decorations", "opener.open_path"):
        expect(name in names, f"{name} is granted or missing from src/shell/operations.txt")
    session.execute("window.__e2eMarker = 'kept';")
    before = settled_window_state(session)
    # Arguments that would change something if a handler ever ran.
    args = {"title": "changed", "x": 0, "y": 0, "width": 320, "height": 240, "fullscreen": True, "visible": False,
            "decorations": True, "resizable": False, "alwaysOnTop": True, "enabled": False, "label": "other",
            "url": "file:///etc/passwd", "path": "/etc/passwd", "code": 3}
    replies = session.execute_async(
        "const replies = {};"
        "for (const name of args[0]) {"
        "  try { replies[name] = {value: await window.vantilo.invoke(name, args[1])}; }"
        "  catch (error) { replies[name] = {rejected: String(error)}; }"
        "}"
        "return replies;",
        names, args,
    )["value"]
    wrong = {name: reply for name, reply in replies.items() if reply != {"rejected": f"not allowed: {name}"}}
    expect(not wrong, f"operations not refused as not allowed: {wrong}")
    expect(len(replies) == len(names), f"{len(replies)} replies for {len(names)} operations")
    expect_state_unchanged(session, before, "a refused operation")
    print(f"    {len(names)} operations not granted, all refused")


def test_opener_refuses_other_addresses(session, context):
    before = settled_window_state(session)
    for url in ["javascript:window.__e2eRan = 'opener'", "file:///etc/passwd", "file:///", "vbscript:msgbox(1)",
                "smb://server/share/run.exe", "data:text/html,<script>1</script>", "about:blank",
                "app://localhost/index.html", "HTTPS://example.com/", " https://example.com/",
                "https://example.com/\nfile:///etc/passwd"]:
        reply = session.invoke("opener.open_url", {"url": url})
        expect(reply.get("rejected", "").startswith("not allowed: opener.open_url"), f"{url!r}: {reply}")
    expect_state_unchanged(session, before, "a refused address")


def test_granted_shell_operations(session, context):
    expect(session.invoke("app.name") == {"value": "Vantilo"}, "app.name")
    expect(session.invoke("app.version") == {"value": "1.0.2610+12"}, "app.version")
    expect(session.invoke("app.identifier") == {"value": "com.pixvane.app"}, "app.identifier")
    size = session.invoke("window.inner_size")["value"]
    scale = session.invoke("window.scale_factor")["value"]
    expect(size == {"width": 1440 * scale, "height": 900 * scale}, f"inner size {size}")
    expect(session.invoke("path.join", {"paths": ["/a", "b", "../c.png"]}) == {"value": "/a/c.png"}, "path.join")
    reply = session.invoke("window.set_size", {"width": 1000, "height": 700})
    expect(reply == {"value": None}, f"window.set_size: {reply}")
    delivered = session.execute_async(
        "const got = []; const stop = window.vantilo.listen('ping', p => got.push(p));"
        "await window.vantilo.invoke('event.emit', {event: 'ping', payload: {n: 1}}); stop();"
        "await window.vantilo.invoke('event.emit', {event: 'ping', payload: {n: 2}});"
        "return got;"
    )
    expect(delivered == {"value": [{"n": 1}]}, f"event.emit delivered {delivered}")


def test_view_stays_on_app_content(session, context):
    outside = context["outside"]
    session.execute("window.__e2eMarker = 'kept';")
    before = settled_window_state(session)
    # window.open never gives a window, whatever the address.
    for url in ["https://example.com/", "file:///etc/passwd", "javascript:window.__e2eRan = 'window.open'",
                "data:text/html,<script>opener.__e2eRan = 'data'</script>", outside.url + "/window"]:
        opened = session.execute("return window.open(arguments[0]) === null;", url)
        expect(opened, f"window.open({url!r}) returned a window")
    # The top document never leaves the app's content, and a javascript:
    # address never runs in it.
    for url in ["https://example.com/", "file:///", "file:///etc/passwd", "data:text/html,<p>data</p>",
                "javascript:window.__e2eRan = 'location'", outside.url + "/top"]:
        session.execute("location.href = arguments[0];", url)
        expect_state_unchanged(session, before, f"navigating to {url!r}", settle=0.25)
    session.execute(
        "const link = document.createElement('a'); link.href = \"javascript:window.__e2eRan = 'link'\";"
        "document.body.appendChild(link); link.click(); link.remove();"
    )
    expect_state_unchanged(session, before, "a javascript: link", settle=0.25)
    expect(outside.requests == [], f"requests reached the outside server: {outside.requests}")


def test_frames_never_load_outside_content(session, context):
    outside = context["outside"]
    session.execute("window.__e2eMarker = 'kept';")
    before = settled_window_state(session)
    frames = [
        ("src", "https://example.com/"),
        ("src", "file:///etc/passwd"),
        ("src", outside.url + "/frame"),
        ("src", "data:text/html,<script>parent.__e2eRan = 'data'</script>"),
        ("src", "app://localhost/index.html"),
        ("src", "about:blank"),
        ("srcdoc", "<p>inline</p><script>parent.__e2eRan = 'srcdoc';"
                   " parent.vantilo.invoke('window.set_size', {width: 320, height: 240});</script>"),
    ]
    reply = session.execute_async(
        "const made = args[0].map(([attribute, value]) => {"
        "  const frame = document.createElement('iframe'); frame.setAttribute(attribute, value);"
        "  document.body.appendChild(frame); return frame;"
        "});"
        # Long enough for a local load to show; a refused one never does.
        "await new Promise(resolve => setTimeout(resolve, 500));"
        "const seen = made.map(frame => {"
        "  const view = frame.contentWindow; const entry = {};"
        "  if (view === null) { entry.created = false; return entry; }"
        "  entry.created = true;"
        "  try { entry.href = view.location.href; } catch (error) { entry.href = 'unreadable: ' + error; }"
        "  try { entry.bridge = typeof view.vantilo; } catch (error) { entry.bridge = 'unreadable'; }"
        "  try { entry.text = view.document.body ? view.document.body.textContent : ''; }"
        "  catch (error) { entry.text = 'unreadable'; }"
        "  return entry;"
        "});"
        "made.forEach(frame => frame.remove());"
        "return seen;",
        frames,
    )
    expect("value" in reply, f"inserting the frames failed: {reply}")
    for (attribute, value), seen in zip(frames, reply["value"]):
        # A refused frame is never made, or stays an empty document of the
        # app's own origin (a foreign one could not be read from here), and
        # no frame gets the bridge.
        if seen["created"]:
            expect(seen["href"] in ("about:blank", "about:srcdoc") and seen["text"] == ""
                   and seen["bridge"] == "undefined", f"frame {attribute}={value!r}: {seen}")
    expect(outside.requests == [], f"requests reached the outside server: {outside.requests}")
    expect_state_unchanged(session, before, "a frame")


def test_binary_reply(session, context):
    if not command_exists(session, "read_image_bytes"):
        raise Skip("read_image_bytes is not in the command table yet")
    path = os.path.join(context["work"], "bytes.bin")
    data = bytes(range(256)) * (20 * 1024 * 1024 // 256)
    with open(path, "wb") as file:
        file.write(data)
    reply = session.execute_async(
        "const start = performance.now();"
        "const buffer = await window.vantilo.invokeBinary('read_image_bytes', {path: args[0]});"
        "const bytes = new Uint8Array(buffer);"
        "return {length: bytes.length, head: Array.from(bytes.slice(0, 4)), ms: performance.now() - start};",
        path,
    )
    expect("value" in reply, f"invokeBinary rejected: {reply}")
    expect(reply["value"]["length"] == len(data) and reply["value"]["head"] == [0, 1, 2, 3], f"got {reply}")
    print(f"    20 MiB through invokeBinary in {reply['value']['ms']:.0f} ms")


def test_export_progress_arrives_while_pending(session, context):
    if not command_exists(session, "export_slices"):
        raise Skip("export_slices is not in the command table yet")
    source = os.path.join(context["work"], "source.png")
    with open(source, "wb") as file:
        file.write(png_bytes(2400, 2400))
    output = os.path.join(context["work"], "slices")
    slices = [
        {"name": f"s{i}", "rect": {"x": (i % 3) * 800, "y": (i // 3) * 800, "width": 800, "height": 800},
         "enabled": True}
        for i in range(9)
    ]
    args = {"sourcePath": source, "outputDir": output, "slices": slices, "defaultFormat": "png",
            "defaultQuality": None, "defaultPngCompression": 9, "conflictStrategy": "overwrite"}
    reply = session.execute_async(
        "let pending = true; let ticks = 0;"
        "const timer = setInterval(() => ticks++, 1);"
        "const events = [];"
        "const stop = window.vantilo.listen('slice-export-progress', p => events.push({p, pending, ticks}));"
        "let result;"
        "try { result = await window.vantilo.invoke('export_slices', args[0]); }"
        "finally { pending = false; clearInterval(timer); stop(); }"
        "return {events, result, ticks};",
        args,
    )
    expect("value" in reply, f"export_slices rejected: {reply}")
    value = reply["value"]
    events = value["events"]
    expect(len(events) == 9, f"expected 9 progress events, got {len(events)}")
    expect(all(event["pending"] for event in events), "a progress event arrived after the call had ended")
    expect([event["p"]["current"] for event in events] == list(range(1, 10)), "progress out of order")
    # The page's own timer kept running between the first event and the
    # reply: the window was live during the export, not frozen until its end.
    expect(events[0]["ticks"] < value["ticks"], f"the page did not run during the export: {value['ticks']}")
    expect(value["result"]["successCount"] == 9, f"summary {value['result']}")


def test_screenshot_artifact(session, context):
    image = session.screenshot()
    expect(image.startswith(b"\x89PNG\r\n\x1a\n"), "the screenshot is not a PNG")
    os.makedirs(context["artifacts"], exist_ok=True)
    path = os.path.join(context["artifacts"], "window.png")
    with open(path, "wb") as file:
        file.write(image)
    print(f"    saved {path}")


TESTS = [
    test_page_loads_from_embedded_table,
    test_load_config_gives_defaults,
    test_unknown_command_rejects,
    test_refused_shell_operations_change_nothing,
    test_opener_refuses_other_addresses,
    test_frames_never_load_outside_content,
    test_granted_shell_operations,
    test_binary_reply,
    test_export_progress_arrives_while_pending,
    test_view_stays_on_app_content,
    test_screenshot_artifact,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("no display: run under xvfb-run (ctest does)", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="vantilo-e2e-")
    os.makedirs(options.artifacts, exist_ok=True)
    # A private copy of the program and the CLI: their app_data is empty, so
    # load_config sees no configuration file.
    binary = shutil.copy2(options.binary, os.path.join(work, "vantilo"))
    cli = shutil.copy2(options.cli, os.path.join(work, "vantilo-cli"))
    outside = OutsideServer()
    context = {"work": work, "artifacts": options.artifacts, "cli": cli, "outside": outside}

    failures = 0
    with open(os.path.join(options.artifacts, "webdriver.log"), "wb") as log:
        session = Session(options.driver, binary, log)
        try:
            for test in TESTS:
                name = test.__name__[len("test_"):]
                try:
                    test(session, context)
                    print(f"PASS {name}")
                except Skip as reason:
                    print(f"SKIP {name}: {reason}")
                except Exception:
                    failures += 1
                    print(f"FAIL {name}")
                    traceback.print_exc()
        finally:
            session.close()
            outside.close()
    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(TESTS)} tests, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
