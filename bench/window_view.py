#!/usr/bin/python3
"""What a person waits for in the real window: click to picture, smoothness of
panning and zooming, and the memory the window holds for a large picture.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/window_view.py \
        --binary build/vantilo --cli build/vantilo-cli [--images DIR] [--real] [--runs 3]

The program is copied into a fresh folder (its app_data holds only a
configuration with the light theme) and driven through WebKitWebDriver with
the helpers of tests/e2e: the toolbar's Open button is clicked and the native
open dialog is answered for that one call. The inputs are generated into a
temporary folder, or into --images DIR once and reused; --real adds the
photographs /work/real/photo-*.jpg that exist.

Measured, per image, as the median of interleaved runs (image A run 1, image
B run 1, ..., then run 2), each run started only when the cores are quiet:

  decode            wall time of `vantilo-cli invoke crop_image` of a 1 x 1
                    rectangle at the last pixel: the program's own decode of the whole
                    file (plus its start and a 1-pixel PNG).
  status            from just before the WebDriver click on Open until the
                    status bar names the file.
  first look        from just before the click until the page had a JPEG's
                    quick look (a reduced decode shown while the whole one
                    runs) on screen: its dataset.quickLookAt, when
                    dataset.quickLook names the picture's size; "—" for the
                    other formats, which have none.
  picture           from just before the click until the page reports the new
                    picture drawn in full detail
                    (document.documentElement.dataset.viewComplete becomes the
                    new revision; the time is its viewCompleteAt, in page time).
  target            picture <= 0.3 s + 1.3 x decode.
  where the time goes: when the page sent document.open, asked for its first
                    tile and had the last one the complete view needed, and
                    the longest gap between animation frames meanwhile.

On the 8192 x 8192 image, a requestAnimationFrame recorder runs in the page
while Ctrl+1, a pointer drag of about 1500 px over 2 s, zooming in with '='
to 800 % and back out with '-' (100 ms apart) are played, a second apart,
through WebDriver input actions: frame intervals per gesture (target p95 <=
20 ms) and the time from each gesture's last input event until the view was
complete again (target <= 150 ms after the last one). For scale, the same
frame intervals of a bare canvas of the view's size redrawn every frame by a
script, with none of the program's work. Memory: summed RSS and PSS of every
process below WebKitWebDriver (the program and its WebKit web and network
processes), with the large picture open and after a small one replaced it
(target <= decoded size + 300 MiB).

The window inherits the environment, so WebKit's rendering switches (for
example WEBKIT_DISABLE_DMABUF_RENDERER=1) can be tried by setting them before
the command; the header lists those set. The table is printed and written to
bench/results/ (not with --no-results). Only the Python standard library and
PIL (Debian's python3-pil) are used; Debian's /usr/bin/python3 is meant.
"""

import argparse
import datetime
import glob
import json
import math
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from interface_test import Page, answer_dialog  # noqa: E402
from slicing_test import press  # noqa: E402
from webdriver_test import Session, WebDriverError  # noqa: E402

from PIL import Image, ImageChops, ImageDraw  # noqa: E402

Image.MAX_IMAGE_PIXELS = None

MIB = 1024 * 1024
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL = "\ue009"
# The toolbar's Open button, in the Chinese or the English interface.
OPEN_BUTTON = ("//nav[contains(@class,'toolbar')]//button[(normalize-space(.)='打开' or normalize-space(.)='Open')"
               " and not(@disabled)]")
WAIT = 60.0  # seconds: the longest any one wait may take before it is reported as failed
POLL = 0.005
BIG = "rgba-8192.png"
SMALL = "small-300x200.png"


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- inputs


def smooth_base(width, height, seed):
    """Large soft colour areas: a few random colours blown up bicubically."""
    rng = random.Random(seed)
    small = Image.new("RGB", (8, 6))
    small.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(48)])
    return small.resize((width, height), Image.BICUBIC)


def with_noise(base, sigma):
    """The picture with independent grain in each channel, as a sensor gives."""
    noise = Image.merge("RGB", [Image.effect_noise(base.size, sigma) for _ in range(3)])
    return ImageChops.add(base, noise, 1.0, -128)


def make_rgba(path):
    image = with_noise(smooth_base(8192, 8192, 11), 8).convert("RGBA")
    draw = ImageDraw.Draw(image, "RGBA")
    rng = random.Random(12)
    for _ in range(120):
        x, y = rng.randrange(8192), rng.randrange(8192)
        r = rng.randrange(60, 900)
        colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(40, 256))
        (draw.ellipse if rng.random() < 0.5 else draw.rectangle)([x - r, y - r, x + r, y + r], fill=colour)
    # A transparent band, so that the alpha channel is not constant.
    alpha = image.getchannel("A")
    ImageDraw.Draw(alpha).rectangle([0, 7000, 8191, 7400], fill=0)
    image.putalpha(alpha)
    image.save(path, compress_level=6)


def make_rgb16(path, width=4000, height=3000):
    """A 16-bit RGB PNG written by hand (PIL cannot write one): the high bytes
    are a smooth picture with grain, the low bytes random, rows unfiltered,
    deflated at level 1."""
    high = with_noise(smooth_base(width, height, 31), 4).tobytes()
    low = random.Random(32).randbytes(width * height * 3)
    samples = bytearray(width * height * 6)
    samples[0::2] = high
    samples[1::2] = low
    stride = width * 6
    rows = b"".join(b"\x00" + samples[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
                   + chunk(b"IEND", b""))


def make_small(path):
    image = Image.new("RGB", (300, 200), (240, 236, 228))
    draw = ImageDraw.Draw(image)
    for i in range(6):
        x, y = (i % 3) * 100, (i // 3) * 100
        draw.rectangle([x + 10, y + 10, x + 89, y + 89], fill=(40 + 30 * i, 200 - 25 * i, 90 + 20 * i))
    image.save(path)


# name, width, height, maker (None: made together with the photo)
GENERATED = [
    ("photo-6000x4000.jpg", 6000, 4000, None),
    (BIG, 8192, 8192, make_rgba),
    ("rgb16-4000x3000.png", 4000, 3000, make_rgb16),
    ("photo-6000x4000.tif", 6000, 4000, None),
    ("photo-6000x4000.bmp", 6000, 4000, None),
]


def make_inputs(folder):
    """Writes whatever of the generated inputs `folder` lacks; returns
    [(path, width, height)] in table order."""
    os.makedirs(folder, exist_ok=True)
    photo = None
    for name, width, height, maker in GENERATED:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            continue
        log(f"generating {name}")
        if maker:
            maker(path)
            continue
        if photo is None:
            # Grain of sigma 6 gives a JPEG of about 5 MB at quality 90.
            photo = with_noise(smooth_base(6000, 4000, 21), 6)
        if name.endswith(".jpg"):
            photo.save(path, quality=90)
        elif name.endswith(".tif"):
            photo.save(path, compression="tiff_lzw")
        else:
            photo.save(path)
    small = os.path.join(folder, SMALL)
    if not os.path.exists(small):
        make_small(small)
    return [(os.path.join(folder, name), width, height) for name, width, height, _ in GENERATED]


def real_inputs():
    found = []
    for path in sorted(glob.glob("/work/real/photo-*.jpg")):
        with Image.open(path) as image:
            found.append((path, image.width, image.height))
    return found


# ---------------------------------------------------------------- machine


def machine_line():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = 0
    with open("/proc/meminfo") as file:
        for line in file:
            if line.startswith("MemTotal:"):
                memory = int(line.split()[1]) * 1024
    webkit = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libwebkit2gtk-4.1-0"],
                            capture_output=True, text=True).stdout.strip()
    return (f"{model}, {os.cpu_count()} cores, {memory / 2**30:.1f} GiB, Linux {platform.release()}, "
            f"WebKitGTK {webkit or 'unknown'}, X server {os.environ.get('DISPLAY', '?')}")


def build_line():
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "status", "--porcelain"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    return f"{commit}{' with uncommitted changes' if dirty else ''}"


def busy_fraction(seconds=2.0):
    """The share of all cores' time spent outside idle over `seconds`."""
    def sample():
        with open("/proc/stat") as file:
            fields = [int(v) for v in file.readline().split()[1:]]
        return sum(fields), fields[3] + fields[4]
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1 - (idle1 - idle0) / max(1, total1 - total0)


# Programs whose work would be measured along with the window's: a build, or
# the project's own tests.
DISTURBERS = "ninja|cc1plus|vantilo_tests|tests/e2e/"


# How often a wait for quiet ran out of patience and measured anyway.
GAVE_UP = []


def disturbed():
    return subprocess.run(["pgrep", "-f", DISTURBERS], capture_output=True).returncode == 0


def wait_for_quiet(limit=0.15, patience=900, sample=2.0):
    """Waits while a build, a test or anything else keeps the cores busy (the
    window itself is idle when this is called): timings would measure it.
    Gives up after `patience` seconds and says so; returns the last busy share."""
    said = False
    deadline = time.monotonic() + patience
    while True:
        other = disturbed()
        busy = busy_fraction(sample)
        if not other and busy <= limit:
            return busy
        what = f"{busy:.0%} of the cores{', a build or test running' if other else ''}"
        if time.monotonic() > deadline:
            log(f"still busy ({what}): measuring anyway")
            GAVE_UP.append(what)
            return busy
        if not said:
            log(f"the machine is busy ({what}): waiting")
            said = True
        time.sleep(5)


# ---------------------------------------------------------------- the CLI's decode


def decode_time(cli, path, width, height):
    """Wall time of a 1 x 1 crop of the last pixel: the CLI decodes the whole
    file to reach it (a crop near the top may stop decoding early)."""
    args = json.dumps({"sourcePath": path, "x": width - 1, "y": height - 1, "width": 1, "height": 1})
    start = time.monotonic()
    result = subprocess.run([cli, "invoke", "crop_image", args], capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError(f"crop_image {path}: {result.stdout.strip()}")
    written = json.loads(result.stdout)["path"]
    try:
        os.remove(written)
    except OSError:
        pass
    return wall


# ---------------------------------------------------------------- the window


# Recorders in the page, installed once: the time each bridge message is sent
# (below the frozen bridge object, after the dialog answerer), when the status
# bar's file name changes, key and pointer events, and animation frames on
# request.
INSTALL_RECORDER = """
if (!window.__bench) {
  const b = window.__bench = {sent: [], fileSeen: {}, keys: [], moves: [], frames: [], recording: false};
  const channel = window.webkit.messageHandlers.vantilo;
  const post = channel.postMessage.bind(channel);
  Object.defineProperty(channel, 'postMessage', {configurable: true, value: (text) => {
    try { b.sent.push([JSON.parse(text).name, performance.now()]); } catch (e) {}
    return post(text);
  }});
  const file = () => (document.querySelector('.statusbar .file')?.textContent ?? '').trim();
  new MutationObserver(() => {
    const name = file();
    if (name && !(name in b.fileSeen)) b.fileSeen[name] = performance.now();
  }).observe(document.body, {subtree: true, childList: true, characterData: true});
  window.addEventListener('keydown', e => b.keys.push([e.key, performance.now()]), true);
  window.addEventListener('pointermove', e => { if (e.buttons) b.moves.push([e.clientX, e.clientY, performance.now()]); }, true);
  // Tile requests are fetches of the app's own scheme, which resource timing does not list.
  b.tiles = [];
  const fetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input && input.url ? input.url : input);
    if (!url.includes('/__vantilo/tile/')) return fetch(input, init);
    // [asked, headers in, body in]
    const entry = [performance.now(), null, null, url];
    b.tiles.push(entry);
    const done = (response) => {
      entry[1] = performance.now();
      // The page reads the body as a stream; a copy read here says when all of it was in.
      if (response && response.ok) response.clone().arrayBuffer().then(() => { entry[2] = performance.now(); }, () => {});
      return response;
    };
    return fetch(input, init).then(done, (error) => { done(); throw error; });
  };
  b.complete = [];
  new MutationObserver(() => b.complete.push([document.documentElement.dataset.viewComplete, performance.now()]))
    .observe(document.documentElement, {attributes: true, attributeFilter: ['data-view-complete']});
  b.record = () => {
    b.frames = []; b.recording = true;
    const tick = () => { if (!b.recording) return; b.frames.push(performance.now()); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  };
}
"""


class Window:
    def __init__(self, options, work):
        self.work = work
        binary = shutil.copy2(options.binary, os.path.join(work, "vantilo"))
        cli = shutil.copy2(options.cli, os.path.join(work, "vantilo-cli"))
        os.makedirs(os.path.join(work, "app_data"), exist_ok=True)
        defaults = subprocess.run([cli, "invoke", "load_config"], capture_output=True, text=True, check=True)
        config = json.loads(defaults.stdout)
        config.update({"theme": "light"})
        with open(os.path.join(work, "app_data", "config.json"), "w", encoding="utf-8") as file:
            json.dump(config, file)
        self.zoom_step = config.get("zoomStep") or 1.2
        self.log = open(os.path.join(work, "webdriver.log"), "wb")
        # The window chooses how it draws, as it does for its users.
        self.session = Session(options.driver, binary, self.log, gpu=None)
        self.page = Page(self.session)
        self.page.until(
            "return document.readyState === 'complete' && typeof (window.vantilo && window.vantilo.invoke) === 'function';",
            what="the page to load",
        )
        self.page.wait_for(OPEN_BUTTON, using="xpath")  # the toolbar is ready
        self.exposed = None  # whether the page reports complete views; None: not known yet
        self.offset = self.clock_offset()

    def close(self):
        self.session.close()
        self.log.close()

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def clock_offset(self):
        """page time (ms) - monotonic time (ms), from the quickest of a few round trips."""
        best = None
        for _ in range(7):
            before = time.monotonic()
            now = self.js("return performance.now();")
            after = time.monotonic()
            if best is None or after - before < best[0]:
                best = (after - before, now - (before + after) / 2 * 1000)
        return best[1]

    def page_time(self, monotonic):
        return monotonic * 1000 + self.offset

    def state(self):
        return self.js(
            "const d = document.documentElement.dataset;"
            "return {complete: d.viewComplete === undefined ? null : d.viewComplete,"
            " at: d.viewCompleteAt === undefined ? null : Number(d.viewCompleteAt),"
            " file: (document.querySelector('.statusbar .file')?.textContent ?? '').trim(),"
            " status: document.querySelector('.statusbar')?.textContent ?? '', now: performance.now()};"
        )

    def settle(self, pause=0.5):
        """Waits until the picture in view is complete (when the page says so),
        then a moment more for work that follows it."""
        deadline = time.monotonic() + WAIT
        while self.exposed:
            if self.state()["complete"]:
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.02)
        time.sleep(pause)

    def open(self, path, width, height):
        """Clicks Open with the dialog answered; returns what was measured, in
        seconds from just before the click."""
        name = os.path.basename(path)
        self.settle(0.3)
        self.js(INSTALL_RECORDER + "window.__bench.tiles = []; window.__bench.record();"
                " delete document.documentElement.dataset.quickLook;")
        before = self.state()
        revision = int(before["complete"]) if before["complete"] else -1
        answer_dialog(self.session, "dialog.open", path)
        button = self.page.wait_for(OPEN_BUTTON, using="xpath")
        self.offset = self.clock_offset()
        start = time.monotonic()
        self.page.click(button)
        clicked = time.monotonic()
        # A photograph's orientation tag may turn it; either way round names it.
        sizes = (f"{width} × {height}", f"{height} × {width}")
        result = {"status": None, "picture": None, "polled": None, "problem": None, "click": clicked - start}
        seen_file = None
        complete_at = math.inf
        ever_defined = before["complete"] is not None
        while True:
            now = time.monotonic()
            state = self.state()
            if state["complete"] is not None:
                ever_defined = True
            if seen_file is None and state["file"] == name and any(size in state["status"] for size in sizes):
                seen_file = now
                result["status_polled"] = now - start
            if state["complete"] and int(state["complete"]) > revision:
                result["polled"] = now - start
                result["picture"] = (state["at"] - self.page_time(start)) / 1000
                complete_at = state["at"]
                self.exposed = True
                break
            if seen_file is not None and not ever_defined and now - seen_file > 5:
                result["problem"] = "not exposed"
                self.exposed = False
                break
            if now - start > WAIT:
                result["problem"] = "not exposed" if not ever_defined else f"timeout after {WAIT:.0f} s"
                break
            time.sleep(POLL)
        if seen_file is None:
            # The status bar may name the file only after the picture shows; wait for it too.
            try:
                self.page.until(
                    "const s = document.querySelector('.statusbar'); const f = s?.querySelector('.file');"
                    " return !!f && f.textContent.trim() === arguments[0] && arguments[1].some(t => s.textContent.includes(t));",
                    name, list(sizes), timeout=WAIT, what=f"the status bar to name {name}",
                )
            except AssertionError as error:
                result["problem"] = result["problem"] or str(error)
        trace = self.js(
            "const b = window.__bench; const t0 = arguments[0];"
            "const sent = b.sent.filter(([n, t]) => t >= t0);"
            "b.recording = false;"
            "return {sent, fileAt: b.fileSeen[arguments[1]] ?? null, tiles: b.tiles.filter(t => t[2] !== null),"
            " frames: b.frames, look: document.documentElement.dataset.quickLook ?? null,"
            " marks: performance.getEntriesByType('mark').filter(m => m.startTime >= t0).map(m => [m.name, m.startTime]),"
            " lookAt: Number(document.documentElement.dataset.quickLookAt ?? NaN)};",
            self.page_time(start), name,
        )
        t0 = self.page_time(start)
        result["look"] = None
        # The page's own marks, when it sets them: the open's reply, and its first tiles asked for.
        marks = {}
        for name, at in trace.get("marks") or []:
            marks.setdefault(name, at)
        reply, asked = marks.get("vantilo:open-reply"), marks.get("vantilo:tiles-asked")
        result["reply"] = (reply - t0) / 1000 if reply is not None else None
        result["reply_to_tile"] = None
        if reply is not None:
            # A quick look's tiles are asked for before the reply; the picture's after it.
            after = [tile[0] for tile in trace["tiles"] if tile[0] >= reply]
            result["reply_to_tile"] = (min(after) - reply) / 1000 if after else None
        if trace["look"] in (f"{width}x{height}", f"{height}x{width}") and trace["lookAt"] >= t0:
            result["look"] = (trace["lookAt"] - t0) / 1000
        if trace["fileAt"] is not None and trace["fileAt"] >= t0:
            result["status"] = (trace["fileAt"] - t0) / 1000
        elif result.get("status_polled") is not None:
            result["status"] = result["status_polled"]
        opened = [t for n, t in trace["sent"] if n == "document.open"]
        result["open_sent"] = (opened[0] - t0) / 1000 if opened else None
        # The tiles the complete picture needed: those asked for after the click and in before it was drawn.
        tiles = [tile for tile in trace["tiles"] if tile[0] >= t0 - 1 and tile[2] <= complete_at + 1]
        result["tiles"] = len(tiles)
        result["first_tile"] = (min(t[0] for t in tiles) - t0) / 1000 if tiles else None
        result["last_tile"] = (max(t[2] for t in tiles) - t0) / 1000 if tiles else None
        # Whether the page kept drawing frames while it opened the picture.
        gaps = intervals(trace["frames"], t0, complete_at if complete_at < math.inf else math.inf)
        result["longest_frame"] = max(gaps) / 1000 if gaps else None
        # The mean time a tile took from being asked for until its bytes were in.
        result["tile_wait"] = statistics.mean(t[2] - t[0] for t in tiles) / 1000 if tiles else None
        # Forget when this name was first seen, so that a later open of the same file is timed anew.
        self.js("delete window.__bench.fileSeen[arguments[0]];", name)
        return result

    def zoom_percent(self):
        text = self.js("return document.querySelector('.zoombar input')?.value ?? '';")
        try:
            return float(text.replace("%", ""))
        except ValueError:
            return None

    def descendants(self):
        """Every process below WebKitWebDriver: the program and what it started."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as file:
                    stat = file.read()
            except OSError:
                continue
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(entry))
        found, queue = [], list(children.get(self.session.driver.pid, []))
        while queue:
            pid = queue.pop()
            found.append(pid)
            queue.extend(children.get(pid, []))
        return found

    def memory(self):
        """Summed RSS and PSS (bytes; PSS None when unreadable) and the processes counted."""
        rss, pss, names = 0, 0, []
        for pid in self.descendants():
            try:
                with open(f"/proc/{pid}/comm") as file:
                    name = file.read().strip()
                with open(f"/proc/{pid}/status") as file:
                    own = next((int(line.split()[1]) * 1024 for line in file if line.startswith("VmRSS:")), 0)
            except OSError:
                continue
            own_pss = None
            try:
                with open(f"/proc/{pid}/smaps_rollup") as file:
                    own_pss = next((int(line.split()[1]) * 1024 for line in file if line.startswith("Pss:")), None)
            except OSError:
                pass
            rss += own
            pss = None if pss is None or own_pss is None else pss + own_pss
            names.append(f"{name} {own / MIB:.0f}/{(own_pss or 0) / MIB:.0f}")
        return rss, pss, names

    # -- input actions

    def actions(self, sources):
        self.session.request("POST", self.page._path("/actions"), {"actions": sources})
        self.session.request("DELETE", self.page._path("/actions"))

    def keys(self, key, count, gap_ms):
        """`count` presses of `key`, `gap_ms` apart, in one action sequence."""
        steps = []
        for i in range(count):
            steps += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
            if i + 1 < count:
                steps.append({"type": "pause", "duration": gap_ms})
        self.actions([{"type": "key", "id": "keyboard", "actions": steps}])

    def drag(self, element, start, legs, step_ms):
        """One press of the left button at `start` (relative to the element's
        centre), moved along `legs` [(dx, dy, steps)], one small move every
        `step_ms`: the driver does not fill in moves between the points given."""
        moves = [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: element}, "x": start[0], "y": start[1]},
                 {"type": "pointerDown", "button": 0}]
        for dx, dy, steps in legs:
            for i in range(steps):
                x = round(dx * (i + 1) / steps) - round(dx * i / steps)
                y = round(dy * (i + 1) / steps) - round(dy * i / steps)
                moves.append({"type": "pointerMove", "duration": step_ms, "origin": "pointer", "x": x, "y": y})
        moves.append({"type": "pointerUp", "button": 0})
        self.actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}])


# ---------------------------------------------------------------- gestures


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return None
    return ordered[min(len(ordered) - 1, max(0, math.ceil(fraction * len(ordered)) - 1))]


def intervals(frames, start, end):
    inside = [t for t in frames if start <= t <= end]
    return [b - a for a, b in zip(inside, inside[1:])]


def frame_stats(values):
    if not values:
        return None
    return {"p50": statistics.median(values), "p95": percentile(values, 0.95), "max": max(values), "n": len(values)}


def settle_after(changes, end, frame_slack=50):
    """Seconds from page time `end` (a gesture's last input event) until the
    view was complete. The event is drawn in a following frame: a change to
    incomplete within `frame_slack` ms of it is the gesture's own, and the
    time runs until the next complete revision. 0 when the view was complete
    at `end` and stayed so through that frame; None when it never became
    complete again."""
    complete = True  # the gestures start from a complete view
    for value, at in changes:
        if at <= end:
            complete = bool(value)
        elif complete and not value and at <= end + frame_slack:
            complete = False
        elif not complete and value:
            return (at - end) / 1000
        elif complete:
            break
    return 0.0 if complete else None


# What this machine's web view gives at best: a bare canvas of the view's
# size, laid over the page, covered with 256² bitmaps and redrawn shifted by
# a pixel every frame, with none of the program's work.
CANVAS_FLOOR = """
const [width, height] = args;
const canvas = document.createElement('canvas');
canvas.width = width; canvas.height = height;
canvas.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:2147483647`;
document.body.appendChild(canvas);
const ctx = canvas.getContext('2d');
const bytes = new Uint8ClampedArray(256 * 256 * 4);
for (let i = 0; i < bytes.length; i++) bytes[i] = (Math.imul(i, 2654435761) >>> 24);
const bitmap = await createImageBitmap(new ImageData(bytes, 256, 256));
const frames = [];
await new Promise((resolve) => {
  const tick = () => {
    frames.push(performance.now());
    const shift = frames.length % 256;
    ctx.setTransform(1, 0, 0, 1, -shift, 0);
    ctx.clearRect(0, 0, width + 256, height);
    for (let y = 0; y < height; y += 256) for (let x = 0; x < width + 256; x += 256) ctx.drawImage(bitmap, x, y);
    if (frames.length < 90) requestAnimationFrame(tick); else resolve();
  };
  requestAnimationFrame(tick);
});
canvas.remove();
bitmap.close();
return frames.slice(1).map((t, i) => t - frames[i]);
"""


def canvas_floor(window, host):
    box = window.js("const r = arguments[0].getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)];",
                    {ELEMENT: host})
    reply = window.session.execute_async(CANVAS_FLOOR, *box)
    if "value" not in reply:
        return None, box
    return frame_stats(reply["value"][5:]), box


def gestures(window):
    """Plays the gestures on the picture in view (the 8192² one), a second
    apart: Ctrl+1, the drag, '=' up to 800 %, '-' back to about the fitted
    scale. Returns per gesture the frame intervals while it ran and the time
    from its end until the view was complete again."""
    out = {"notes": [], "phases": []}
    js = window.js
    window.settle(1.0)
    fit = window.zoom_percent()
    host = window.page.wait_for(".canvas-view")
    js("window.__bench.keys = []; window.__bench.moves = []; window.__bench.complete = []; window.__bench.record();")
    time.sleep(0.5)
    idle_end = js("return performance.now();")
    phases = []  # (label, start, end) in page time

    def keys_since(start, names):
        return [t for k, t in js("return window.__bench.keys;") if k in names and t >= start]

    begin = js("return performance.now();")
    press(window.page, CONTROL, "1")
    pressed = keys_since(begin, ("1",))
    phases.append(("Ctrl+1 (to 100 %)", begin, pressed[-1] if pressed else begin))
    time.sleep(1.0)

    # The canvas is narrower than 1500 px: the drag goes from near its bottom
    # right corner leftwards, then upwards, 1500 px in all, in 2 s.
    box = js("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", {ELEMENT: host})
    across = min(1000, int(box[0]) - 120)
    up = min(1500 - across, int(box[1]) - 120)
    start = (int(box[0] / 2) - 60, int(box[1] / 2) - 60)
    steps = 60
    legs = [(-across, 0, round(steps * across / (across + up))), (0, -up, round(steps * up / (across + up)))]
    begin = js("return performance.now();")
    try:
        window.drag(host, start, legs, 2000 // steps)
        out["drag"] = "WebDriver pointer actions"
    except WebDriverError as error:
        out["drag"] = f"pointer actions failed: {str(error)[:120]}"
    moves = [m for m in js("return window.__bench.moves;") if m[2] >= begin]
    if moves:
        path = sum(abs(b[0] - a[0]) + abs(b[1] - a[1]) for a, b in zip(moves, moves[1:]))
        out["notes"].append(f"drag: {len(moves)} pointer moves with the button held, {path:.0f} px,"
                            f" {(moves[-1][2] - moves[0][2]) / 1000:.2f} s")
        phases.append(("pointer drag, ~1500 px over 2 s, at 100 %", moves[0][2], moves[-1][2]))
    else:
        out["notes"].append("drag: no pointer move reached the page")
    time.sleep(1.0)

    start_percent = window.zoom_percent() or 100
    ins = max(1, math.ceil(math.log(800 / start_percent) / math.log(window.zoom_step) - 1e-9))
    begin = js("return performance.now();")
    window.keys("=", ins, 100)
    pressed = keys_since(begin, ("=", "+"))
    phases.append((f"'=' ×{ins} to 800 %, 100 ms apart", begin, pressed[-1] if pressed else begin))
    time.sleep(1.0)

    top = window.zoom_percent()
    outs = max(1, round(math.log(top / fit) / math.log(window.zoom_step))) if top and fit else ins
    begin = js("return performance.now();")
    window.keys("-", outs, 100)
    pressed = keys_since(begin, ("-", "_"))
    phases.append((f"'-' ×{outs} back to fit, 100 ms apart", begin, pressed[-1] if pressed else begin))

    # Frames for a while after the last key too, so that the settling is seen.
    deadline = time.monotonic() + WAIT
    state = window.state()
    while window.exposed and not state["complete"] and time.monotonic() < deadline:
        time.sleep(0.01)
        state = window.state()
    time.sleep(0.3)
    frames = js("window.__bench.recording = false; return window.__bench.frames;")
    changes = js("return window.__bench.complete;")
    out["zoom_path"] = (f"{start_percent:.0f} % → {top:.0f} % in {ins} steps → {window.zoom_percent():.1f} %"
                        f" in {outs} steps (fitted: {fit:.1f} %)")
    out["idle"] = frame_stats(intervals(frames, 0, idle_end))
    every = []
    for label, begin, end in phases:
        # A gesture's frames run until the two frames after its last event.
        values = intervals(frames, begin, end + 34)
        every += values
        settle = settle_after(changes, end) if window.exposed else "not exposed"
        out["phases"].append({"label": label, "frames": frame_stats(values), "settle": settle})
    out["all"] = frame_stats(every)
    time.sleep(0.5)
    out["floor"], out["floor_size"] = canvas_floor(window, host)
    out["raw"] = {"phases": phases, "changes": changes, "frames": frames}
    if window.exposed is False:
        out["settle"] = "not exposed"
    else:
        last = out["phases"][-1]["settle"]
        out["settle"] = f"timeout after {WAIT:.0f} s" if last is None else last
    # How long the view lacked tiles in all: the spans from each change to ''
    # until the next change to a revision.
    spans, since = [], None
    for value, at in changes:
        if not value and since is None:
            since = at
        elif value and since is not None:
            spans.append(at - since)
            since = None
    if spans:
        out["notes"].append(f"the view lacked tiles {len(spans)} times, {sum(spans):.0f} ms in all,"
                            f" longest {max(spans):.0f} ms")
    else:
        out["notes"].append("the view never lacked tiles")
    return out


# ---------------------------------------------------------------- report


def fmt_s(value):
    return "—" if value is None else f"{value:.3f} s"


def fmt_ms(value):
    return "—" if value is None else f"{value:.1f}"


def median_of(runs, key):
    values = [run[key] for run in runs if run.get(key) is not None]
    return statistics.median(values) if values else None


def render(header, rows, gesture, memory, runs):
    lines = header + ["", f"Median of {runs} interleaved run(s). Times from just before the WebDriver click on Open.",
                      "", "| image | size | decode (CLI) | click → status bar names it | click → first look |"
                      " click → picture complete | open's reply → its first tile asked |"
                      " document.open sent / first tile asked / last tile in (tiles; mean wait per tile)"
                      " | longest frame while opening | target ≤ 0.3 s + 1.3 × decode |",
                      "|---|---|---|---|---|---|---|---|---|---|"]
    for row in rows:
        label, width, height, decodes, opens = row
        decode = statistics.median(decodes) if decodes else None
        status = median_of(opens, "status")
        picture = median_of(opens, "picture")
        problems = sorted({run["problem"] for run in opens if run.get("problem")})
        bound = 0.3 + 1.3 * decode if decode is not None else None
        if picture is None:
            verdict = f"{fmt_s(bound)}: " + ("; ".join(problems) or "not measured")
            shown = "; ".join(problems) or "—"
        else:
            verdict = f"{fmt_s(bound)}: {'PASS' if picture <= bound else 'FAIL'}"
            shown = fmt_s(picture)
        path = "{} / {} / {} ({}; {})".format(fmt_s(median_of(opens, "open_sent")), fmt_s(median_of(opens, "first_tile")),
                                              fmt_s(median_of(opens, "last_tile")),
                                              "–".join(sorted({str(run.get("tiles")) for run in opens})),
                                              fmt_s(median_of(opens, "tile_wait")))
        looks = [run["look"] for run in opens if run.get("look") is not None]
        look = "—" if not looks else fmt_s(statistics.median(looks)) + (
            f" ({len(looks)} of {len(opens)})" if len(looks) < len(opens) else "")
        stall = median_of(opens, "reply_to_tile")
        stall_text = "—" if stall is None else f"{stall * 1000:.0f} ms"
        lines.append(f"| {label} | {width} × {height} | {fmt_s(decode)} | {fmt_s(status)} | {look} | {shown}"
                     f" | {stall_text} | {path}"
                     f" | {fmt_s(median_of(opens, 'longest_frame'))} | {verdict} |")
    if gesture:
        lines += ["", f"Gestures on {BIG} ({gesture['drag']}), a second apart; frame intervals in ms"
                  " (requestAnimationFrame in the page) while each ran, and the time from its last input event"
                  " until the view was complete again:",
                  "", "| gesture | intervals | p50 | p95 | max | target p95 ≤ 20 ms | to complete |",
                  "|---|---|---|---|---|---|---|"]
        rows_ = [("idle, before the gestures", gesture.get("idle"), None)]
        rows_ += [(p["label"], p["frames"], p["settle"]) for p in gesture["phases"]]
        rows_.append(("all gestures", gesture.get("all"), None))
        floor = gesture.get("floor_size") or ["?", "?"]
        rows_.append((f"environment floor, not the program: a bare {floor[0]} × {floor[1]} canvas of 256² bitmaps"
                      " redrawn every frame", gesture.get("floor"), None))
        for label, stats, settle in rows_:
            if isinstance(settle, float):
                settle_text = f"{settle * 1000:.0f} ms"
            else:
                settle_text = settle or ("timeout" if label.startswith(("Ctrl", "pointer", "'")) else "—")
            if not stats:
                lines.append(f"| {label} | 0 | — | — | — | — | {settle_text} |")
                continue
            # A verdict on a handful of intervals would say nothing.
            judged = not label.startswith(("idle", "environment")) and stats["n"] >= 5
            verdict = ("PASS" if stats["p95"] <= 20 else "FAIL") if judged else "—"
            lines.append(f"| {label} | {stats['n']} | {fmt_ms(stats['p50'])} | {fmt_ms(stats['p95'])}"
                         f" | {fmt_ms(stats['max'])} | {verdict} | {settle_text} |")
        settle = gesture["settle"]
        settle_text = settle if isinstance(settle, str) else f"{settle * 1000:.0f} ms: {'PASS' if settle <= 0.150 else 'FAIL'}"
        lines += ["", f"Zoom path: {gesture['zoom_path']}. " + "; ".join(gesture["notes"]) + ".",
                  "", f"Last gesture's end to the view complete again (target ≤ 150 ms): {settle_text}."]
    if memory:
        decoded = 8192 * 8192 * 4
        bound = decoded + 300 * MIB
        lines += ["", f"Memory of the program and every process below it (decoded 8192² RGBA = {decoded / MIB:.0f} MiB;"
                  f" target ≤ {bound / MIB:.0f} MiB). PSS counts a shared page in part, so it is lower while"
                  " other WebKit processes run on the machine; RSS counts it whole.", "",
                  "| moment | RSS | PSS | RSS over the empty window | processes (RSS/PSS MiB) | target |",
                  "|---|---|---|---|---|---|"]
        base = memory[0][1][0]
        for label, (rss, pss, names), judged in memory:
            verdict = "—"
            if judged:
                verdict = f"RSS {'PASS' if rss <= bound else 'FAIL'}"
                if pss is not None:
                    verdict += f", PSS {'PASS' if pss <= bound else 'FAIL'}"
            pss_text = "unreadable" if pss is None else f"{pss / MIB:.0f} MiB"
            lines.append(f"| {label} | {rss / MIB:.0f} MiB | {pss_text} | {(rss - base) / MIB:+.0f} MiB | {', '.join(names)}"
                         f" | {verdict} |")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--images", help="folder of the generated inputs (made there when missing; default: a temporary folder)")
    parser.add_argument("--real", action="store_true", help="also the photographs /work/real/photo-*.jpg")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-gestures", action="store_true")
    parser.add_argument("--patience", type=float, default=900,
                        help="seconds to wait for a quiet machine before each run (default 900)")
    parser.add_argument("--no-results", action="store_true", help="print the table only, write nothing to bench/results")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (its webdriver.log)")
    options = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("no display: run under xvfb-run", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="vantilo-window-view-")
    images = options.images or os.path.join(work, "images")
    inputs = make_inputs(os.path.abspath(images))
    if options.real:
        inputs += real_inputs()
    small = os.path.join(os.path.abspath(images), SMALL)

    started = datetime.datetime.now()
    load = os.getloadavg()
    # The tree as it is when the programs are copied, not when the run ends.
    build = build_line()
    window = Window(options, work)
    cli = os.path.join(work, "vantilo-cli")
    rows = [[os.path.basename(path), w, h, [], []] for path, w, h in inputs]
    gesture, memory, busy = None, [], []
    redone = 0
    try:
        time.sleep(2.0)
        memory.append(("window, no picture", window.memory(), False))
        # A first picture, so that the page's first-time costs are not charged to the first image.
        window.open(small, 300, 200)
        window.settle(1.0)
        memory.append(("window with a 300 × 200 picture", window.memory(), False))
        for run in range(options.runs):
            busy.append(wait_for_quiet(patience=options.patience))
            for (path, width, height), row in zip(inputs, rows):
                for attempt in range(3):
                    wait_for_quiet(patience=options.patience, sample=0.5)
                    # The window's work for the previous picture is over before the CLI runs.
                    window.settle(1.0)
                    decode = decode_time(cli, path, width, height)
                    result = window.open(path, width, height)
                    if not disturbed():
                        break
                    # A build or test started meanwhile: measure this image again, after
                    # another picture so that the status bar changes.
                    log(f"run {run + 1} {row[0]}: a build or test ran meanwhile; again")
                    redone += 1
                    window.open(small, 300, 200)
                row[3].append(decode)
                row[4].append(result)
                log(f"run {run + 1} {row[0]:42} decode {row[3][-1]:.3f} s  status {fmt_s(result['status'])}"
                    f"  look {fmt_s(result.get('look'))}  picture {fmt_s(result['picture'])} (polled {fmt_s(result['polled'])})"
                    f"  open sent {fmt_s(result['open_sent'])} tiles {result['tiles']}"
                    f" first {fmt_s(result['first_tile'])} last {fmt_s(result['last_tile'])}"
                    f" mean wait {fmt_s(result['tile_wait'])} longest frame {fmt_s(result['longest_frame'])}"
                    f" reply {fmt_s(result.get('reply'))} reply to first tile {fmt_s(result.get('reply_to_tile'))}"
                    f"  {result['problem'] or ''}")
        big = next((item for item in inputs if os.path.basename(item[0]) == BIG), None)
        if big:
            window.open(*big)
            window.settle(2.0)
            memory.append((f"{BIG} open, fitted", window.memory(), True))
            if not options.no_gestures:
                for attempt in range(2):
                    busy.append(wait_for_quiet(patience=options.patience))
                    gesture = gestures(window)
                    if attempt:
                        gesture["notes"].append("a build or test ran during the first attempt; this is the second")
                    if not disturbed():
                        break
                    log("a build or test ran during the gestures; again")
                    window.open(small, 300, 200)
                    window.open(*big)
                    window.settle(2.0)
                with open(os.path.join(work, "gestures.json"), "w", encoding="utf-8") as file:
                    json.dump(gesture, file, ensure_ascii=False)
                window.settle(2.0)
                memory.append((f"{BIG} after the gestures", window.memory(), True))
            window.open(small, 300, 200)
            window.settle(1.0)
            memory.append(("then the 300 × 200 picture again, after 1 s", window.memory(), False))
            time.sleep(4.0)
            memory.append(("the same, after 5 s", window.memory(), False))
    finally:
        window.close()

    header = [
        f"Window: click to picture, {started:%Y-%m-%d %H:%M}. Machine: {machine_line()}; load average"
        f" {load[0]:.2f} at the start.",
        f"Build: {build}; `{options.binary}` and `{options.cli}` as copied at the start.",
        "Rendering settings in the environment: " + (", ".join(
            f"{key}={value}" for key, value in sorted(os.environ.items())
            if key.startswith(("WEBKIT_", "LIBGL_", "GDK_", "GSK_"))) or "none") + ".",
        "Share of the cores busy in the 2 s before each run and before the gestures (the window idle): "
        + ", ".join(f"{value:.0%}" for value in busy) + f"; measurements taken again because a build or test"
        f" ran meanwhile: {redone}; measured on a busy machine after waiting --patience: {len(GAVE_UP)} time(s).",
    ]
    table = render(header, rows, gesture, memory, options.runs)
    print(table)
    if not options.no_results:
        os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
        name = f"{started:%Y-%m-%d-%H%M%S}-window-view.md"
        with open(os.path.join(HERE, "results", name), "w", encoding="utf-8") as file:
            file.write(table)
        log(f"written to bench/results/{name}")
    if options.keep:
        log(f"work folder kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
