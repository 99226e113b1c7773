#!/usr/bin/env python3
"""End-to-end tests of how the real desktop window shows a picture.

The window draws tiles of the program's own decode of the file. These tests
open pictures of every readable format through the toolbar, zoom to 100 % and
compare the pixels drawn in the image canvas with the program's conversion of
the same file (the PNG that `vantilo-cli invoke crop_image` writes of the whole
picture), and, where the picture is made here without loss, with the pixels
that were put in it. They also check the status bar's readout of 16-bit
samples, the document.* operations and the answers to bad tile requests.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/view_test.py \
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

Uses the Python standard library and PIL (Debian's python3-pil) to draw the
test pictures and to read the program's PNGs.
"""

import base64
import io
import json
import math
import os
import struct
import subprocess
import sys
import uuid
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slicing_test import CONTROL, open_picture, press  # noqa: E402
from webdriver_test import expect  # noqa: E402

from PIL import Image, ImageDraw  # noqa: E402

HOST = ".canvas-view"
# Pixels read around the spot where the picture is expected, so that a picture
# drawn a little off its place is found and named, and so that whatever is
# drawn just outside it shows.
MARGIN = 2


# --- pictures ----------------------------------------------------------------


def pattern(width, height, alpha=True):
    """Distinct colours everywhere, with a band of each kind of alpha when asked:
    opaque at the top, fully transparent in a middle band and a ramp of
    semi-transparent values at the bottom."""
    image = Image.new("RGBA", (width, height))
    pixels = []
    for y in range(height):
        for x in range(width):
            r, g, b = (x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * y + 97) % 256
            if not alpha or y < height // 3:
                a = 255
            elif y < height // 2:
                a = 0
            else:
                a = 1 + (x * 7 + y * 3) % 254
            pixels.append((r, g, b, a))
    image.putdata(pixels)
    return image


def photo(width, height):
    """An opaque picture with smooth areas and sharp edges, which JPEG keeps
    close to the original."""
    image = Image.new("RGB", (width, height), (230, 226, 214))
    draw = ImageDraw.Draw(image)
    for i in range(6):
        x, y = (i % 3) * width // 3, (i // 3) * height // 2
        draw.rectangle([x + 3, y + 3, x + width // 3 - 4, y + height // 2 - 4], fill=(30 + 40 * i, 200 - 30 * i, 60 + 25 * i))
    draw.ellipse([width // 4, height // 4, 3 * width // 4, 3 * height // 4], fill=(250, 250, 250))
    return image


def to_eight(value):
    """The program's rule for a 16-bit sample: value / 257, rounded to the
    nearest integer."""
    return (value + 128) // 257


# The samples of the hand-written 16-bit RGB PNG. A few values sit where the
# program's rounding and a plain shift by 8 differ (255 becomes 1, not 0;
# 0x80FF becomes 129, not 128); one pixel has the values the readout test
# looks for.
KNOWN_16 = {(5, 7): (65535, 4660, 0), (40, 30): (255, 0x80FF, 128)}


def sample16(x, y):
    if (x, y) in KNOWN_16:
        return KNOWN_16[(x, y)]
    return ((x * 1031 + y * 17) & 0xFFFF, (x * 255 + y * 4099) & 0xFFFF, (x * y * 257 + 255) & 0xFFFF)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def make_png16(path, width, height):
    """A 16-bit RGB PNG written by hand (PIL cannot write one); returns the
    8-bit RGBA picture the program's rule makes of it."""
    rows = bytearray()
    expected = []
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b = sample16(x, y)
            rows += struct.pack(">HHH", r, g, b)
            expected.append((to_eight(r), to_eight(g), to_eight(b), 255))
    header = struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(rows)))
                   + png_chunk(b"IEND", b""))
    image = Image.new("RGBA", (width, height))
    image.putdata(expected)
    return image


def make_tiff16_grey(path, width, height):
    """A 16-bit grey TIFF (PIL writes "I;16" as such); returns the 8-bit RGBA
    picture the program's rule makes of it."""
    values = [(x * 1021 + y * 3001 + 255) & 0xFFFF for y in range(height) for x in range(width)]
    Image.frombytes("I;16", (width, height), struct.pack(f"<{len(values)}H", *values)).save(path)
    with Image.open(path) as saved:
        expect(saved.mode == "I;16" and saved.tag_v2.get(258) in (16, (16,)), f"PIL wrote a {saved.mode} TIFF")
    image = Image.new("RGBA", (width, height))
    image.putdata([(to_eight(v),) * 3 + (255,) for v in values])
    return image


def make_palette_png(path, width, height):
    """A palette PNG whose entry 0 is transparent (a tRNS chunk)."""
    image = pattern(width, height, alpha=False).convert("RGB").quantize(colors=32)
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, height // 2, width // 3, height - 1], fill=0)
    image.save(path, transparency=0)
    with Image.open(path) as saved:
        expect(saved.mode == "P" and "transparency" in saved.info, f"PIL wrote a {saved.mode} PNG")
        return saved.convert("RGBA")


def make_gif(path, width, height):
    """Two frames that share nothing, the first with a transparent colour
    (entry 0, over a block at the bottom left): the window shows the first."""
    first = pattern(width, height, alpha=False).convert("RGB").quantize(colors=64)
    ImageDraw.Draw(first).rectangle([0, height // 2, width // 3, height - 1], fill=0)
    second = Image.new("RGB", (width, height), (255, 0, 255)).quantize(colors=4)
    first.save(path, save_all=True, append_images=[second], duration=100, loop=0, transparency=0, disposal=2)
    with Image.open(path) as saved:
        expect(saved.n_frames == 2, f"PIL wrote {saved.n_frames} frames")
        shown = saved.convert("RGBA")
    expect(shown.getpixel((0, height - 1))[3] == 0 and shown.getpixel((width - 1, 0))[3] == 255,
           "PIL did not keep the first frame's transparent colour")
    return shown


def icon_dib(image):
    """A 32-bit BGRA entry of an icon: a BMP info header with the height
    doubled, the rows bottom up, then the 1-bit AND mask (set where the
    picture is transparent), each mask row padded to 32 bits."""
    width, height = image.size
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, width * height * 4, 0, 0, 0, 0)
    pixels = image.load()
    rows = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            rows += bytes((b, g, r, a))
    stride = (width + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            if pixels[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(rows) + bytes(mask)


def make_ico(path, width, height):
    """An icon of three entries written by hand: PNG-coded 32 × 32 and
    16 × 16 ones, each one colour, and between them the largest, the picture
    itself, as a 32-bit BMP entry. The window shows the largest, wherever it
    stands in the directory and however it is coded."""
    def png_entry(size, colour):
        data = io.BytesIO()
        Image.new("RGBA", (size, size), colour).save(data, "PNG")
        return size, size, data.getvalue()

    largest = pattern(width, height)
    entries = [png_entry(32, (0, 255, 0, 200)), (width, height, icon_dib(largest)), png_entry(16, (255, 0, 0, 255))]
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(directory) + 16 * len(entries)
    body = b""
    for w, h, data in entries:
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(path, "wb") as file:
        file.write(directory + body)
    with Image.open(path) as saved:
        expect(saved.info["sizes"] == {(16, 16), (32, 32), (width, height)}, f"PIL reads entries {saved.info['sizes']}")
        expect(saved.convert("RGBA").tobytes() == largest.tobytes(), "PIL reads the largest entry differently")
    return largest


def saved_by_pil(mode, **options):
    """A maker that saves the pattern in `mode` with `options` and returns
    what PIL reads back (for formats PIL writes without loss)."""
    def make(path, width, height):
        image = pattern(width, height, alpha=mode == "RGBA")
        image.convert(mode).save(path, **options)
        if options.get("lossless"):
            with open(path, "rb") as file:
                expect(b"VP8L" in file.read(64), "PIL did not write a lossless WebP")
        with Image.open(path) as saved:
            expect(saved.mode == mode, f"PIL wrote {path} as {saved.mode}")
            return saved.convert("RGBA")
    return make


# How far PIL's decode of a JPEG may stray from the program's: two decoders
# may round their inverse transforms differently by a step or two.
JPEG_TOLERANCE = 3


def jpeg(mode):
    """A JPEG of the photo in `mode`, without chroma subsampling. What PIL
    reads of it is compared within JPEG_TOLERANCE, which still tells inverted
    or swapped colours apart. The CMYK one has no black, so that every way of
    turning CMYK into RGB agrees on it."""
    def make(path, width, height):
        image = photo(width, height)
        if mode == "CMYK":
            image = Image.merge("CMYK", [band.point(lambda v: 255 - v) for band in image.split()] + [Image.new("L", image.size, 0)])
        image.save(path, quality=95, subsampling=0)
        with Image.open(path) as saved:
            return saved.convert("RGB").convert("RGBA")
    return make


# (file name, maker, size, layout the program decodes to, format in the status
# bar, how far the reference may stray from the program's pixels, zoom-out
# steps taken before Ctrl+1). The last picture spans three levels and, at
# level 0, 3 × 2 tiles whose last column and row are one pixel thin: zoomed
# out far enough to be drawn from level 1 first, it must come back whole at
# 100 %, every tile in its place.
FORMATS = [
    ("rgba.png", saved_by_pil("RGBA"), (64, 48), "rgba8", "PNG", 0, 1),
    ("grey.png", saved_by_pil("L"), (64, 48), "grey8", "PNG", 0, 1),
    ("palette.png", make_palette_png, (64, 48), None, "PNG", 0, 1),
    ("rgb16.png", make_png16, (64, 48), "rgb16", "PNG", 0, 1),
    ("photo.jpg", jpeg("RGB"), (64, 48), "rgb8", "JPEG", JPEG_TOLERANCE, 1),
    ("cmyk.jpg", jpeg("CMYK"), (64, 48), None, "JPEG", JPEG_TOLERANCE, 1),
    ("animated.gif", make_gif, (64, 48), None, "GIF", 0, 1),
    ("lossless.webp", saved_by_pil("RGBA", lossless=True), (64, 48), None, "WebP", 0, 1),
    ("rgb.bmp", saved_by_pil("RGB"), (64, 48), "rgb8", "BMP", 0, 1),
    ("rgb.tif", saved_by_pil("RGB"), (64, 48), "rgb8", "TIFF", 0, 1),
    ("grey16.tif", make_tiff16_grey, (64, 48), "grey16", "TIFF", 0, 1),
    ("sizes.ico", make_ico, (48, 48), None, None, 0, 1),
    ("tiles.png", saved_by_pil("RGBA"), (513, 257), "rgba8", "PNG", 0, 4),
]

# Pictures worth a look by eye.
SCREENSHOTS = {"palette.png", "animated.gif", "tiles.png"}


# --- pixels ------------------------------------------------------------------


def premultiplied(data):
    """RGBA bytes with each colour scaled by its alpha, as the canvas keeps
    them: a canvas stores premultiplied pixels and getImageData divides them
    out again, so semi-transparent colours come back rounded, and fully
    transparent ones lose their colour altogether. Compared premultiplied,
    both sides carry the same information."""
    out = bytearray(len(data))
    for i in range(0, len(data), 4):
        a = data[i + 3]
        if a == 255:
            out[i:i + 4] = data[i:i + 4]
        elif a:
            out[i] = (data[i] * a + 127) // 255
            out[i + 1] = (data[i + 1] * a + 127) // 255
            out[i + 2] = (data[i + 2] * a + 127) // 255
            out[i + 3] = a
    return bytes(out)


def near_on_canvas(expected, got):
    """Whether two premultiplied pixels that differ are the same pixel for the
    canvas: the browser rounds premultiplication its own way, so a
    semi-transparent colour may come back one step off; alpha and opaque
    pixels must be exact."""
    return expected[3] == got[3] and expected[3] != 255 and all(abs(e - g) <= 1 for e, g in zip(expected[:3], got[:3]))


def within(tolerance):
    """Whether two pixels that differ are near enough: the same alpha and,
    unless fully transparent (whose colour no format needs to keep), colours
    at most `tolerance` apart."""
    def near(expected, got):
        return expected[3] == got[3] and (expected[3] == 0 or all(abs(e - g) <= tolerance for e, g in zip(expected[:3], got[:3])))
    return near


def differences(expected, got, width, near, limit=6):
    """(count, the first few as text) of the pixels of two RGBA buffers of
    equal size that differ and are not `near` each other."""
    count, shown = 0, []
    for i in range(0, len(expected), 4):
        e, g = expected[i:i + 4], got[i:i + 4]
        if e == g or near(e, g):
            continue
        count += 1
        if len(shown) < limit:
            p = i // 4
            shown.append(f"({p % width}, {p // width}) expected {tuple(e)} got {tuple(g)}")
    return count, shown


def crop_rows(data, width, x, y, w, h):
    """The RGBA bytes of a w × h rectangle at (x, y) of a buffer `width` pixels wide."""
    return b"".join(data[((y + row) * width + x) * 4:((y + row) * width + x + w) * 4] for row in range(h))


def program_pixels(context, path, width, height):
    """The program's own 8-bit RGBA conversion of the file: a crop of the
    whole picture, written as PNG by the CLI."""
    args = json.dumps({"sourcePath": path, "x": 0, "y": 0, "width": width, "height": height})
    result = subprocess.run([context["cli"], "invoke", "crop_image", args], capture_output=True, text=True)
    expect(result.returncode == 0, f"crop_image {path}: {result.stdout}")
    reply = json.loads(result.stdout)
    expect((reply["width"], reply["height"]) == (width, height), f"crop_image of {path} is {reply}")
    with Image.open(reply["path"]) as image:
        expect(image.size == (width, height), f"the crop of {path} is {image.size}")
        pixels = image.convert("RGBA").tobytes()
    os.remove(reply["path"])
    return pixels


# --- the window ----------------------------------------------------------------


def revision(page):
    return page.session.execute("return document.documentElement.dataset.viewComplete ?? null;")


def show(page, path):
    """Opens `path` through the toolbar; returns the revision its view will
    report once drawn in full (one more than the picture before), or None
    when the picture before never was, and its revision is unknown."""
    before = revision(page)
    open_picture(page, path)
    return str(int(before) + 1) if before else ("1" if before is None else None)


# The default configuration's zoom step: each "-" divides the zoom by it.
ZOOM_STEP = 1.2
# The zoom the status bar shows, as text ("100"), in a page script.
ZOOM = "(document.querySelector('.statusbar').textContent.match(/缩放\\s*([\\d.]+)%/)?.[1] ?? null)"


def next_frames(page):
    """Waits until the page has drawn twice: whatever was scheduled before has run."""
    page.session.execute_async("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")


def actual_size(page, shown, zoom_out=1):
    """Zooms out `zoom_out` steps, then to 100 % with Ctrl+1, and waits for
    the view to be drawn in full detail as revision `shown` (any revision
    when None); returns the revision."""
    for _ in range(zoom_out):
        press(page, "-")
    if zoom_out:
        zoomed = str(round(100 / ZOOM_STEP ** zoom_out))
        page.until(f"return {ZOOM} === arguments[0];", zoomed, what=f"the view zoomed out to {zoomed} %")
        # Drawn in full at that zoom, from the coarser level it needs, before
        # coming back.
        next_frames(page)
        page.until("const mark = document.documentElement.dataset.viewComplete;"
                   " return mark && (arguments[0] === null || mark === arguments[0]);",
                   shown, what="the zoomed-out view drawn in full", timeout=30)
    press(page, CONTROL, "1")
    page.until(f"return {ZOOM} === '100';", what="100 % in the status bar")
    # The key's redraw has run by now: the mark no longer shows the picture before.
    next_frames(page)
    return page.until(
        "const mark = document.documentElement.dataset.viewComplete;"
        " return mark && (arguments[0] === null || mark === arguments[0]) && mark;",
        shown, what=f"revision {shown} drawn in full detail", timeout=30,
    )


def canvas_geometry(page):
    return page.session.execute(
        "const host = document.querySelector(arguments[0]); const canvas = host.querySelector('canvas');"
        "const box = host.getBoundingClientRect();"
        "return {dpr: window.devicePixelRatio, hostWidth: host.clientWidth, hostHeight: host.clientHeight,"
        " left: box.left, top: box.top, width: canvas.width, height: canvas.height};",
        HOST,
    )


def read_canvas(page, x, y, width, height):
    """The RGBA bytes of a rectangle of the image canvas (the first canvas in
    the canvas host), in canvas pixels."""
    encoded = page.session.execute(
        "const canvas = document.querySelector(arguments[0] + ' canvas');"
        "const data = canvas.getContext('2d').getImageData(arguments[1], arguments[2], arguments[3], arguments[4]).data;"
        "let text = '';"
        "for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));"
        "return btoa(text);",
        HOST, x, y, width, height,
    )
    return base64.b64decode(encoded)


def locate(page, expected, width, height):
    """Finds the picture on the image canvas and compares it with `expected`
    (premultiplied RGBA). The picture is smaller than the canvas and shown
    centred at 100 %: its place is (canvas - picture) / 2 rounded, as the view
    rounds it. When the pixels there differ, every offset up to MARGIN pixels
    around is tried, so that a picture drawn a little off its place is
    reported as such. Returns the place found, the mismatches there (count,
    first few), the pixels drawn in the ring around it and the centred place."""
    geometry = canvas_geometry(page)
    expect(geometry["dpr"] == 1, f"devicePixelRatio is {geometry['dpr']}: canvas pixels are not CSS pixels")
    expect((geometry["width"], geometry["height"]) == (geometry["hostWidth"], geometry["hostHeight"]),
           f"the image canvas does not cover its host: {geometry}")
    x0 = math.floor((geometry["hostWidth"] - width) / 2 + 0.5)
    y0 = math.floor((geometry["hostHeight"] - height) / 2 + 0.5)
    expect(x0 >= MARGIN and y0 >= MARGIN and x0 + width + MARGIN <= geometry["width"]
           and y0 + height + MARGIN <= geometry["height"], f"a {width} × {height} picture does not fit the view {geometry}")
    wide, high = width + 2 * MARGIN, height + 2 * MARGIN
    around = read_canvas(page, x0 - MARGIN, y0 - MARGIN, wide, high)

    def compare(dx, dy):
        return differences(expected, premultiplied(crop_rows(around, wide, MARGIN + dx, MARGIN + dy, width, height)), width, near_on_canvas)

    dx, dy = 0, 0
    count, first = compare(0, 0)
    if count:
        tried = [(compare(x, y), x, y) for y in range(-MARGIN, MARGIN + 1) for x in range(-MARGIN, MARGIN + 1)]
        ((count, first), dx, dy) = min(tried, key=lambda entry: entry[0][0])
    # The canvas is cleared outside the picture (the background is the page's
    # own, below the canvas): the ring of pixels around it stays transparent.
    left, top = MARGIN + dx, MARGIN + dy
    ring = [(x0 - MARGIN + px, y0 - MARGIN + py) for py in range(high) for px in range(wide)
            if not (left <= px < left + width and top <= py < top + height) and around[(py * wide + px) * 4 + 3]]
    return (x0 + dx, y0 + dy), count, first, ring, (x0, y0)


def status_items(page):
    """The status bar's items, each its text with white space collapsed."""
    return page.session.execute(
        "return [...document.querySelectorAll('.statusbar .item')].map(e => e.textContent.replace(/\\s+/g, ' ').trim());"
    )


def check_drawn(page, context, path, size):
    """Compares the drawn picture with the program's conversion of `path`;
    returns (the program's pixels, problems found)."""
    width, height = size
    mine = program_pixels(context, path, width, height)
    place, count, first, ring, centre = locate(page, premultiplied(mine), width, height)
    problems = []
    if count:
        problems.append(f"{count} of {width * height} pixels differ from the program's conversion"
                        f" (fewest at {place}; centred is {centre}; values premultiplied): " + "; ".join(first))
    elif place != centre:
        problems.append(f"drawn at {place}, not centred at {centre}")
    if ring:
        problems.append(f"{len(ring)} pixels drawn around the picture, e.g. {ring[:4]}")
    return mine, problems


# --- tests -------------------------------------------------------------------


def test_each_format_is_drawn_as_the_program_converts_it(page, context):
    """Every readable format, opened through the toolbar and shown at 100 %:
    the canvas holds exactly the program's 8-bit RGBA conversion of the file,
    and that conversion is what was put in the file (the first GIF frame, the
    largest ICO entry, 16-bit samples by the program's rule)."""
    problems = []
    for name, make, (width, height), layout, label, tolerance, zoom_out in FORMATS:
        path = os.path.join(context["work"], "pictures", name)
        try:
            reference = make(path, width, height)
            shown = show(page, path)
            actual_size(page, shown, zoom_out)
            status = status_items(page)
            found = []
            if f"{width} × {height}" not in status or (label and label not in status):
                found.append(f"the status bar reads {status}")
            mine, drawn = check_drawn(page, context, path, (width, height))
            found += drawn
            expect(reference.size == (width, height), f"the test made {name} {reference.size}")
            count, first = differences(reference.tobytes(), mine, width, within(tolerance))
            if count:
                found.append(f"the program's conversion differs from the picture written in {count} pixels: " + "; ".join(first))
            if layout:
                meta = page.session.invoke("document.open", {"path": path})
                expect("value" in meta, f"document.open {name}: {meta}")
                page.session.invoke("document.close", {"id": meta["value"]["id"]})
                if meta["value"]["layout"] != layout:
                    found.append(f"decoded as {meta['value']['layout']}, not {layout}")
            if name in SCREENSHOTS:
                page.screenshot(context, f"view-{name.replace('.', '-')}.png")
        except Exception as error:  # one broken format must not hide the others
            found = [f"{type(error).__name__}: {error}"]
        print(f"    {name}: {'ok' if not found else 'FAULT'}", flush=True)
        problems += [f"{name}: {text}" for text in found]
    expect(not problems, "\n".join(problems))


def test_exif_rotation_is_not_applied(page, context):
    """A JPEG stored 64 × 40 with EXIF orientation 6 (turn right to show) is
    shown as stored: 64 × 40 in the status bar, the pixels in stored order."""
    width, height = 64, 40
    image = Image.new("RGB", (width, height), (20, 20, 200))
    draw = ImageDraw.Draw(image)
    # Red on the left, a white bar along the top: any turn or flip moves them.
    draw.rectangle([0, 0, width // 2 - 1, height - 1], fill=(220, 30, 30))
    draw.rectangle([0, 0, width - 1, 5], fill=(255, 255, 255))
    exif = Image.Exif()
    exif[0x0112] = 6
    path = os.path.join(context["work"], "pictures", "turned.jpg")
    image.save(path, quality=95, subsampling=0, exif=exif.tobytes())
    with Image.open(path) as saved:
        expect(saved.getexif().get(0x0112) == 6, "the test picture lacks its orientation tag")
        stored = saved.convert("RGBA").tobytes()

    shown = show(page, path)
    actual_size(page, shown)
    status = status_items(page)
    expect(f"{width} × {height}" in status, f"the status bar reads {status}, not {width} × {height}")
    mine, problems = check_drawn(page, context, path, (width, height))
    expect(not problems, "; ".join(problems))
    count, first = differences(stored, mine, width, within(JPEG_TOLERANCE))
    expect(count == 0, f"the pixels are not in stored order ({count} differ): " + "; ".join(first))
    page.screenshot(context, "view-exif-unrotated.png")


def hover(page, x, y):
    """Moves the mouse to (x, y) of the page, like a person would."""
    page.session.request("POST", page._path("/actions"), {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": x, "y": y}],
    }]})
    page.session.request("DELETE", page._path("/actions"))


def test_16_bit_samples_are_read_out_as_stored(page, context):
    """Over a pixel of the 16-bit PNG the status bar shows its stored samples;
    document.pixel gives the same, and document.open names the layout."""
    width, height = 64, 48
    path = os.path.join(context["work"], "pictures", "readout16.png")
    make_png16(path, width, height)
    shown = show(page, path)
    actual_size(page, shown, zoom_out=0)
    mine, problems = check_drawn(page, context, path, (width, height))
    expect(not problems, "; ".join(problems))
    geometry = canvas_geometry(page)
    x0 = math.floor((geometry["hostWidth"] - width) / 2 + 0.5)
    y0 = math.floor((geometry["hostHeight"] - height) / 2 + 0.5)

    # The pointer rests on each pixel's top left corner: an integer position
    # that belongs to that pixel.
    for (px, py), values in KNOWN_16.items():
        hover(page, round(geometry["left"]) + x0 + px, round(geometry["top"]) + y0 + py)
        wanted = f"X {px}, Y {py} RGB16 ({', '.join(map(str, values))})"
        page.until("return document.querySelector('.statusbar .pixel').textContent.replace(/\\s+/g, ' ').trim() === arguments[0];",
                   wanted, what=f"the readout {wanted!r}", timeout=10)
    page.screenshot(context, "view-readout-16-bit.png")
    # Off the picture the readout is empty.
    hover(page, round(geometry["left"]) + 5, round(geometry["top"]) + 5)
    page.until("return document.querySelector('.statusbar .pixel').textContent.trim() === '';", what="an empty readout", timeout=10)

    reply = page.session.invoke("document.open", {"path": path})
    expect("value" in reply, f"document.open: {reply}")
    meta = reply["value"]
    expect((meta["width"], meta["height"], meta["layout"], meta["channels"], meta["format"]) == (width, height, "rgb16", 3, "png"),
           f"document.open says {meta}")
    expect(meta["levels"] == [{"width": width, "height": height}] and meta["tileSize"] == 256, f"levels {meta}")
    try:
        for (px, py) in list(KNOWN_16) + [(0, 0), (63, 47)]:
            got = page.session.invoke("document.pixel", {"id": meta["id"], "x": px, "y": py})
            want = {"x": px, "y": py, "layout": "rgb16", "values": list(sample16(px, py))}
            expect(got == {"value": want}, f"document.pixel ({px}, {py}) gave {got}, not {want}")
    finally:
        closed = page.session.invoke("document.close", {"id": meta["id"]})
    expect(closed == {"value": None}, f"document.close: {closed}")
    again = page.session.invoke("document.pixel", {"id": meta["id"], "x": 0, "y": 0})
    expect(again == {"rejected": f"unknown document: {meta['id']}"}, f"a closed document answered {again}")


FETCH = (
    "const response = await fetch(args[0]);"
    "const body = response.ok ? (await response.arrayBuffer()).byteLength : await response.text();"
    "return {status: response.status, type: response.headers.get('content-type'), body};"
)

# A tile comes as an image file; its size once the web view has decoded it.
FETCH_TILE = (
    "const response = await fetch(args[0]);"
    "const type = response.headers.get('content-type');"
    "if (!response.ok) return {status: response.status, type, body: await response.text()};"
    "const bitmap = await createImageBitmap(await response.blob());"
    "return {status: response.status, type, width: bitmap.width, height: bitmap.height};"
)


def test_bad_requests_are_answered_with_their_errors(page, context):
    """Tile and region addresses that name nothing, or are malformed, get 404
    or 400 with a text saying why; document.pixel refuses bad pixels with its
    texts; afterwards the window still opens and draws pictures."""
    width, height = 64, 48
    path = os.path.join(context["work"], "pictures", "target.png")
    pattern(width, height).save(path)
    shown = show(page, path)
    actual_size(page, shown)
    reply = page.session.invoke("document.open", {"path": path})
    expect("value" in reply, f"document.open: {reply}")
    id_ = reply["value"]["id"]
    unknown = str(uuid.uuid4())
    number = "is not a whole number from 0 to 4294967295"
    cases = [
        # (address, status, the answer's text)
        (f"/__vantilo/tile/{id_}/99/0/0", 404, f"document {id_} has no level 99 (levels 0 to 0)"),
        (f"/__vantilo/tile/{id_}/0/1/0", 404, "level 0 has no tile (1, 0) (it has 1 × 1 tiles)"),
        (f"/__vantilo/tile/{id_}/0/0/1", 404, "level 0 has no tile (0, 1) (it has 1 × 1 tiles)"),
        (f"/__vantilo/tile/{unknown}/0/0/0", 404, f"unknown document: {unknown}"),
        (f"/__vantilo/tile/{id_}/0/0", 400, "malformed path: expected /__vantilo/tile/<id>/<level>/<column>/<row>"),
        (f"/__vantilo/tile/{id_}/0/0/0/0", 400, "malformed path: expected /__vantilo/tile/<id>/<level>/<column>/<row>"),
        (f"/__vantilo/tile/{id_}/00/0/0", 400, f'malformed level: "00" {number}'),
        (f"/__vantilo/tile/{id_}/0/-1/0", 400, f'malformed column: "-1" {number}'),
        (f"/__vantilo/tile/{id_}/0/0/4294967296", 400, f'malformed row: "4294967296" {number}'),
        (f"/__vantilo/tile/{id_}/0/x/0", 400, f'malformed column: "x" {number}'),
        ("/__vantilo/tile/not_an_id/0/0/0", 400, 'malformed document id: "not_an_id"'),
        (f"/__vantilo/region/{id_}/60/0/8/8", 404, "region (60, 0) 8 × 8 is outside the 64 × 48 image"),
        (f"/__vantilo/region/{id_}/0/0/0/8", 400, "malformed region: width and height must be at least 1"),
    ]
    wrong = []
    for address, status, text in cases:
        got = page.session.execute_async(FETCH, address)
        answer = got.get("value", got)
        if answer.get("status") != status or answer.get("body") != text or not (answer.get("type") or "").startswith("text/plain"):
            wrong.append(f"{address}: {answer}, expected {status} {text!r}")

    # The same document's real tile and region still come, with their bytes.
    tile = page.session.execute_async(FETCH_TILE, f"/__vantilo/tile/{id_}/0/0/0")["value"]
    if tile != {"status": 200, "type": "image/png", "width": width, "height": height}:
        wrong.append(f"the document's tile answered {tile}")
    region = page.session.execute_async(FETCH, f"/__vantilo/region/{id_}/60/40/4/8")["value"]
    if region != {"status": 200, "type": "application/octet-stream", "body": 4 * 8 * 4}:
        wrong.append(f"the region at the corner answered {region}")

    pixel_cases = [
        # (arguments, the rejection)
        ({"id": id_, "x": width, "y": 0}, f"pixel ({width}, 0) is outside the {width} × {height} image"),
        ({"id": id_, "x": 0, "y": height}, f"pixel (0, {height}) is outside the {width} × {height} image"),
        ({"id": id_, "x": -1, "y": 0}, "invalid args `x` for command `document.pixel`: invalid value: integer `-1`, expected u32"),
        ({"id": id_, "x": 1.5, "y": 0}, "invalid args `x` for command `document.pixel`: invalid type: floating point `1.5`, expected u32"),
        ({"id": id_, "x": 0}, "invalid args `y` for command `document.pixel`: command document.pixel missing required key y"),
        ({"id": unknown, "x": 0, "y": 0}, f"unknown document: {unknown}"),
    ]
    for args, text in pixel_cases:
        got = page.session.invoke("document.pixel", args)
        if got != {"rejected": text}:
            wrong.append(f"document.pixel {args}: {got}, expected the rejection {text!r}")
    page.session.invoke("document.close", {"id": id_})
    expect(not wrong, "\n".join(wrong))

    # The window carries on: the picture in view is redrawn, and another opens.
    actual_size(page, shown)
    after = os.path.join(context["work"], "pictures", "after-errors.png")
    photo(120, 90).save(after)
    shown = show(page, after)
    actual_size(page, shown)
    _, problems = check_drawn(page, context, after, (120, 90))
    expect(not problems, "; ".join(problems))
    page.screenshot(context, "view-after-errors.png")


def test_a_large_jpeg_shows_a_quick_look_then_the_exact_picture(page, context):
    """A 6000 × 4000 JPEG: a reduced decode of it is on screen, fitted, before
    the whole decode is in, from tiles of its own document; then the picture
    replaces it, and at 100 % the canvas holds exactly the program's decode."""
    width, height = 6000, 4000
    path = os.path.join(context["work"], "pictures", "large.jpg")
    # Smooth with some grain, as a photograph: a blurred look differs from it.
    grain = Image.effect_noise((width // 8, height // 8), 40).resize((width, height), Image.BILINEAR)
    Image.merge("RGB", [grain, Image.linear_gradient("L").resize((width, height)), grain.transpose(Image.FLIP_LEFT_RIGHT)]).save(
        path, quality=90)
    # The look is made beside the whole decode and normally wins by far; on a
    # machine busy with other work it may come too late to be shown, so the
    # file is opened again, up to three times in all.
    for attempt in range(3):
        page.session.execute(
            "delete document.documentElement.dataset.quickLook; window.__tileIds = new Set();"
            "if (!window.__tileFetch) { window.__tileFetch = window.fetch;"
            "  window.fetch = (input, init) => { const url = String(input);"
            "    if (url.includes('/__vantilo/tile/')) window.__tileIds.add(url.split('/__vantilo/tile/')[1].split('/')[0]);"
            "    return window.__tileFetch(input, init); }; }")
        shown = show(page, path)
        page.until("const mark = document.documentElement.dataset.viewComplete; return !!mark && mark === arguments[0];",
                   shown, what=f"revision {shown} drawn in full", timeout=60)
        marks = page.session.execute(
            "const d = document.documentElement.dataset;"
            "return {look: d.quickLook ?? null, lookAt: Number(d.quickLookAt), completeAt: Number(d.viewCompleteAt),"
            " ids: [...window.__tileIds]};")
        if marks["look"] is not None:
            break
        print(f"    attempt {attempt + 1}: the picture came before its quick look", flush=True)
    expect(marks["look"] == f"{width}x{height}", f"no quick look of the {width} × {height} JPEG was drawn: {marks}")
    expect(marks["lookAt"] < marks["completeAt"], f"the quick look came after the picture: {marks}")
    expect(len(marks["ids"]) == 2, f"the look and the picture are not two documents of their own: {marks['ids']}")
    actual_size(page, shown, 0)
    # A block around the middle of the view, compared with the program's own
    # decode of the same pixels: at 100 % the picture is about centred (the
    # zoom keeps the point under the view's middle), so the block is looked
    # for within a few pixels of the centred place.
    geometry = canvas_geometry(page)
    x0 = math.floor((geometry["hostWidth"] - width) / 2 + 0.5)
    y0 = math.floor((geometry["hostHeight"] - height) / 2 + 0.5)
    size, reach = 160, 8
    cx, cy = geometry["hostWidth"] // 2 - size // 2, geometry["hostHeight"] // 2 - size // 2
    args = json.dumps({"sourcePath": path, "x": cx - x0, "y": cy - y0, "width": size, "height": size})
    result = subprocess.run([context["cli"], "invoke", "crop_image", args], capture_output=True, text=True)
    expect(result.returncode == 0, f"crop_image {path}: {result.stdout}")
    written = json.loads(result.stdout)["path"]
    with Image.open(written) as image:
        mine = image.convert("RGBA").tobytes()
    os.remove(written)
    wide = size + 2 * reach
    around = read_canvas(page, cx - reach, cy - reach, wide, wide)
    places = [(dx, dy) for dy in range(-reach, reach + 1) for dx in range(-reach, reach + 1)
              if crop_rows(around, wide, reach + dx, reach + dy, size, size) == mine]
    if not places:
        count, first = differences(mine, crop_rows(around, wide, reach, reach, size, size), size, near_on_canvas)
        expect(False, f"no block of the view at 100 % is the program's decode; at the centred place {count} pixels"
                      " differ: " + "; ".join(first))
    page.screenshot(context, "view-large-jpeg.png")


TESTS = [
    test_each_format_is_drawn_as_the_program_converts_it,
    test_exif_rotation_is_not_applied,
    test_16_bit_samples_are_read_out_as_stored,
    test_bad_requests_are_answered_with_their_errors,
    test_a_large_jpeg_shows_a_quick_look_then_the_exact_picture,
]


def main():
    import harness

    # The checkerboard background is the page's own, below the canvas: the
    # image canvas then holds the picture's pixels alone, with their alpha,
    # instead of the picture laid over a checkerboard drawn into it.
    return harness.main(__doc__, TESTS, "view", config={"canvasBgMode": "checkerboard"})


if __name__ == "__main__":
    sys.exit(main())
