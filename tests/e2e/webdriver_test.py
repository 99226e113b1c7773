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
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zlib


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session on the program, through WebKitWebDriver."""

    def __init__(self, driver, binary, log):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.driver = subprocess.Popen([driver, f"--port={port}"], stdout=log, stderr=log)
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
                    "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]},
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
    for name, args in [
        ("window.set_title", {"title": "changed"}),
        ("window.set_position", {"x": 0, "y": 0}),
        ("window.set_fullscreen", {"fullscreen": True}),
        ("window.hide", {}),
        ("opener.open_path", {"path": "/etc/passwd"}),
    ]:
        reply = session.invoke(name, args)
        expect(reply == {"rejected": f"not allowed: {name}"}, f"{name}: {reply}")
    reply = session.invoke("opener.open_url", {"url": "file:///etc/passwd"})
    expect(reply.get("rejected", "").startswith("not allowed: opener.open_url"), f"file:// URL: {reply}")
    expect(session.invoke("window.title") == {"value": "Vantilo"}, "the title changed")
    expect(session.invoke("window.is_visible") == {"value": True}, "the window is hidden")
    expect(session.invoke("window.is_fullscreen") == {"value": False}, "the window went fullscreen")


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
    opened = session.execute("return window.open('https://example.com/') === null;")
    expect(opened, "window.open returned a window")
    session.execute("location.href = 'https://example.com/';")
    time.sleep(0.5)
    href = session.execute("return location.href;")
    expect(href == "app://localhost/index.html", f"the view navigated to {href}")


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
    context = {"work": work, "artifacts": options.artifacts, "cli": cli}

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
    shutil.rmtree(work, ignore_errors=True)
    print(f"{len(TESTS)} tests, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
