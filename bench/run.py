#!/usr/bin/python3
"""Vantilo against its peers on the product's own workloads (W1-W10).

    /usr/bin/python3 bench/run.py [--quick] [--repeats N] [--only W2,W5] [--cli PATH]
                                  [--photo FILE] [--sprites FILE]

Generates the inputs (deterministic, cached in bench/work/), runs every
workload with vantilo-cli, the libvips command line, ImageMagick, Pillow and
sharp (and W1 with the Rust `image` crate), interleaved, and prints a markdown table of medians (wall time, peak
memory, total output bytes) that is also written to bench/results/. Every
output is checked (file count, sizes, pixels where the format is lossless);
a cell whose output is wrong is marked WRONG and never counts as fastest.

--photo and --sprites put a real picture in place of the generated one
(the slice workloads W2-W4, W9, W10, and W7): a JPEG is cut losslessly
(jpegtran) and a PNG re-saved, each to whole tiles, so that every peer writes
the same full tiles.

Debian's /usr/bin/python3 is meant: it has Pillow (python3-pil). The peers
are installed by bench/deps.sh when missing.
"""

import argparse
import datetime
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
INPUTS = os.path.join(WORK, "inputs")
INPUT_VERSION = "1"  # bump when the generators change

CROP = (1000, 1000, 2000, 2000)  # W6: x, y, width, height in the 6000 x 4000 JPEG


# ---------------------------------------------------------------- inputs


def photo_like(width, height, seed, mode="RGBA"):
    """Smooth gradients, shapes and text-like strokes, with a little grain:
    compresses like a photograph with graphics on it, not like noise."""
    from PIL import Image, ImageChops, ImageDraw, ImageFilter

    rng = random.Random(seed)
    small = (max(1, width // 16), max(1, height // 16))
    gradient = Image.linear_gradient("L").resize(small)
    radial = Image.radial_gradient("L").resize(small)
    channels = [
        gradient,
        radial,
        ImageChops.blend(gradient.transpose(Image.Transpose.ROTATE_90).resize(small), radial, 0.5),
    ]
    image = Image.merge("RGB", channels).resize((width, height), Image.Resampling.BICUBIC)
    draw = ImageDraw.Draw(image)
    for _ in range(width * height // 400000 + 20):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randrange(40, max(41, width // 6)), rng.randrange(40, max(41, height // 6))
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.5:
            draw.ellipse((x, y, x + w, y + h), fill=colour)
        else:
            draw.rectangle((x, y, x + w, y + h), outline=colour, width=rng.randrange(1, 8))
    for _ in range(width * height // 200000 + 10):
        x, y = rng.randrange(width), rng.randrange(height)
        colour = tuple(rng.randrange(256) for _ in range(3))
        text = "".join(rng.choice("ABCDEFGHJKLMNPRSTUVWXYZ0123456789 ") for _ in range(rng.randrange(8, 40)))
        draw.text((x, y), text, fill=colour)
    # Photographs are soft: a slight blur takes the staircase off the shapes.
    image = image.filter(ImageFilter.GaussianBlur(1.2))
    # Grain of +-2 levels from a seeded tile.
    tile_side = 509
    grain = Image.frombytes("L", (tile_side, tile_side), bytes(rng.randrange(126, 131) for _ in range(tile_side**2)))
    grain_full = Image.new("L", (width, height))
    for gy in range(0, height, tile_side):
        for gx in range(0, width, tile_side):
            grain_full.paste(grain, (gx, gy))
    image = ImageChops.add(image, Image.merge("RGB", [grain_full] * 3), 1.0, -128)
    if mode == "RGBA":
        alpha = Image.radial_gradient("L").resize(small).resize((width, height), Image.Resampling.BICUBIC)
        alpha = alpha.point(lambda v: 255 if v < 160 else max(0, 255 - (v - 160) * 3))
        image.putalpha(alpha)
    return image


def sprite_sheet(side, seed):
    """Few colours, binary transparency, shapes not aligned to the tiles."""
    from PIL import Image, ImageDraw

    rng = random.Random(seed)
    palette = [tuple(rng.randrange(256) for _ in range(3)) + (255,) for _ in range(12)]
    image = Image.new("RGBA", (side, side), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for _ in range(side * side // 20000):
        x, y = rng.randrange(side), rng.randrange(side)
        w, h = rng.randrange(12, 200), rng.randrange(12, 200)
        colour = rng.choice(palette)
        shape = rng.randrange(3)
        if shape == 0:
            draw.ellipse((x, y, x + w, y + h), fill=colour, outline=rng.choice(palette), width=2)
        elif shape == 1:
            draw.rectangle((x, y, x + w, y + h), fill=colour)
        else:
            draw.polygon([(x, y + h), (x + w // 2, y), (x + w, y + h)], fill=colour)
    return image


def write_png16_rgb(path, width, height, seed):
    """A 16-bit RGB PNG (Pillow writes none): high bytes from one picture,
    low bytes from another, so every bit carries smooth content."""
    high = photo_like(width, height, seed, mode="RGB").tobytes()
    low = photo_like(width, height, seed + 1, mode="RGB").transpose(0).tobytes()
    samples = bytearray(len(high) * 2)
    samples[0::2] = high
    samples[1::2] = low
    row = width * 6
    raw = bytearray()
    for y in range(height):
        raw += b"\x00"
        raw += samples[y * row:(y + 1) * row]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        out.write(chunk(b"IEND", b""))


def whole_tiles(path, side):
    """`path` cut down to whole side x side tiles, as a file under bench/work/inputs
    (the file itself when it already is)."""
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    with Image.open(path) as image:
        width, height = image.width // side * side, image.height // side * side
        if (width, height) == image.size:
            return path
        stem, ext = os.path.splitext(os.path.basename(path))
        out = os.path.join(INPUTS, f"{stem}-{width}x{height}{ext}")
        if os.path.exists(out):
            return out
        log(f"cutting {os.path.basename(path)} to {width}x{height}")
        if image.format == "JPEG":
            with open(out, "wb") as f:  # the camera's own coefficients, not a second compression
                subprocess.run(["jpegtran", "-copy", "all", "-crop", f"{width}x{height}+0+0", path], stdout=f,
                               check=True)
        else:
            image.crop((0, 0, width, height)).save(out, compress_level=6)
        return out


def make_inputs(photo=None, sprites=None):
    os.makedirs(INPUTS, exist_ok=True)
    names = generated_inputs()
    if photo:
        names["photo"] = whole_tiles(photo, 512)
    if sprites:
        names["sprites"] = whole_tiles(sprites, 256)
    return names


def generated_inputs():
    stamp = os.path.join(INPUTS, "version")
    names = {
        "photo": os.path.join(INPUTS, "photo-8192.png"),
        "jpeg": os.path.join(INPUTS, "photo-6000x4000.jpg"),
        "sprites": os.path.join(INPUTS, "sprites-4096.png"),
        "png16": os.path.join(INPUTS, "rgb16-4000x3000.png"),
    }
    if os.path.exists(stamp) and open(stamp).read() == INPUT_VERSION and all(map(os.path.exists, names.values())):
        return names
    log("generating inputs (once; cached in bench/work/inputs)")
    photo_like(8192, 8192, 11).save(names["photo"], compress_level=6)
    photo_like(6000, 4000, 12, mode="RGB").save(names["jpeg"], quality=92)
    sprite_sheet(4096, 13).save(names["sprites"], compress_level=6)
    write_png16_rgb(names["png16"], 4000, 3000, 14)
    with open(stamp, "w") as f:
        f.write(INPUT_VERSION)
    return names


# ---------------------------------------------------------------- Pillow's side


def pillow_work(workload, source, out_dir):
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    image = Image.open(source)
    if workload == "W1":
        print(image.size)
        return
    if workload in ("W2", "W3", "W4", "W7", "W9", "W10"):
        side = 256 if workload == "W7" else 512
        image.load()
        if workload in ("W3", "W10"):
            image = image.convert("RGB")  # JPEG holds no alpha
        for ty in range(image.height // side):
            for tx in range(image.width // side):
                tile = image.crop((tx * side, ty * side, (tx + 1) * side, (ty + 1) * side))
                base = os.path.join(out_dir, f"tile_{ty}_{tx}")
                if workload == "W2":
                    tile.save(base + ".png", compress_level=6)
                elif workload == "W3":
                    tile.save(base + ".jpg", quality=85)
                elif workload == "W4":
                    tile.save(base + ".webp", lossless=True)
                elif workload == "W9":
                    tile.save(base + ".webp", quality=80)
                elif workload == "W10":
                    tile.save(base + ".jpg", quality=85, subsampling="4:2:0")
                else:
                    tile.save(base + ".gif")
    elif workload == "W5":
        image.resize((image.width // 2, image.height // 2), Image.Resampling.LANCZOS).save(
            os.path.join(out_dir, "out.jpg"), quality=85)
    elif workload == "W6":
        x, y, w, h = CROP
        image.crop((x, y, x + w, y + h)).save(os.path.join(out_dir, "out.png"), compress_level=6, dpi=(300, 300))
    elif workload == "W8":
        # Pillow reads 16-bit RGB as 8-bit RGB: the check below rejects it.
        image.save(os.path.join(out_dir, "out.png"), compress_level=6)


# ---------------------------------------------------------------- the commands


def find_imagemagick():
    # Debian's binaries by their own names: something else may sit before
    # /usr/bin on PATH under the name "convert".
    for convert, identify in (("/usr/bin/convert-im6.q16", "/usr/bin/identify-im6.q16"),
                              ("/usr/bin/magick", "/usr/bin/magick identify"),
                              ("/usr/bin/convert", "/usr/bin/identify")):
        if os.path.exists(convert.split()[0]):
            return convert, identify.split()
    return None, None


def grid_slices(width, height, side):
    slices = []
    for ty in range(height // side):
        for tx in range(width // side):
            slices.append({"name": f"tile_{ty}_{tx}", "rect": {"x": tx * side, "y": ty * side, "width": side,
                                                               "height": side}, "enabled": True})
    return slices


def commands(tool, workload, inputs, out, env):
    """The argv of one cell, or None when the tool has no such operation."""
    photo, jpeg, sprites, png16 = inputs["photo"], inputs["jpeg"], inputs["sprites"], inputs["png16"]
    source = {"W1": photo, "W2": photo, "W3": photo, "W4": photo, "W5": jpeg, "W6": jpeg, "W7": sprites,
              "W8": png16, "W9": photo, "W10": photo}[workload]
    if tool in ("vantilo", "vantilo-before"):
        cli = env["cli"] if tool == "vantilo" else env["baseline"]
        if workload == "W1":
            return [cli, "invoke", "open_image", json.dumps({"path": source})]
        if workload in TILE_WORKLOADS:
            fmt = {"W2": "png", "W3": "jpeg", "W4": "webp", "W7": "gif", "W9": "webp", "W10": "jpeg"}[workload]
            side = 256 if workload == "W7" else 512
            width, height = inputs["sizes"][source]
            args = {"sourcePath": source, "outputDir": out, "slices": grid_slices(width, height, side),
                    "defaultFormat": fmt,
                    "defaultQuality": 85, "defaultPngCompression": 6, "conflictStrategy": "overwrite"}
            if workload == "W9":
                args.update(defaultQuality=80, webpLossless=False)
            elif workload == "W10":
                args.update(jpegChroma="4:2:0")
            return [cli, "invoke", "export_slices", json.dumps(args)]
        config = {"sourcePath": source, "format": "png", "outputPath": os.path.join(out, "out.png")}
        if workload == "W5":
            config.update(format="jpeg", quality=85, outputPath=os.path.join(out, "out.jpg"),
                          resize={"resizeEnabled": True, "resizeMode": "percent", "resizeValue": 50,
                                  "resizeFilter": "lanczos3"})
        elif workload == "W6":
            x, y, w, h = CROP
            config.update(crop={"x": x, "y": y, "width": w, "height": h}, dpi=300, pngCompression=6)
        elif workload == "W8":
            config.update(pngCompression=6)
        return [cli, "invoke", "export_image", json.dumps({"config": config})]
    if tool == "libvips":
        if workload == "W1":
            return ["vipsheader", source]
        suffix = {"W2": ".png[compression=6]", "W3": ".jpg[Q=85]", "W4": ".webp[lossless]", "W7": ".gif",
                  "W9": ".webp[Q=80]", "W10": ".jpg[Q=85,subsample-mode=on]"}
        if workload in suffix:
            side = "256" if workload == "W7" else "512"
            return ["vips", "dzsave", source, os.path.join(out, "tiles"), "--tile-size", side, "--overlap", "0",
                    "--depth", "one", "--suffix", suffix[workload]]
        if workload == "W5":
            return ["vips", "resize", source, os.path.join(out, "out.jpg[Q=85]"), "0.5", "--kernel", "lanczos3"]
        if workload == "W6":
            # The command line sets no resolution while cropping; pHYs is 21 bytes.
            x, y, w, h = CROP
            return ["vips", "crop", source, os.path.join(out, "out.png[compression=6]"), str(x), str(y), str(w),
                    str(h)]
        if workload == "W8":
            return ["vips", "copy", source, os.path.join(out, "out.png[compression=6]")]
    if tool == "imagemagick":
        convert, identify = env["imagemagick"]
        if convert is None:
            return None
        if workload == "W1":
            return identify + ["-ping", source]
        if workload in TILE_WORKLOADS:
            side = 256 if workload == "W7" else 512
            ext = {"W2": "png", "W3": "jpg", "W4": "webp", "W7": "gif", "W9": "webp", "W10": "jpg"}[workload]
            options = {"W2": ["-define", "png:compression-level=6"], "W3": ["-quality", "85"],
                       "W4": ["-define", "webp:lossless=true"], "W7": [], "W9": ["-quality", "80"],
                       "W10": ["-quality", "85", "-sampling-factor", "4:2:0"]}[workload]
            if workload in ("W3", "W10"):
                options = ["-alpha", "remove", "-background", "black"] + options
            return [convert, source, "-crop", f"{side}x{side}", "+repage"] + options + [
                os.path.join(out, f"tile_%03d.{ext}")]
        if workload == "W5":
            return [convert, source, "-filter", "Lanczos", "-resize", "50%", "-quality", "85",
                    os.path.join(out, "out.jpg")]
        if workload == "W6":
            x, y, w, h = CROP
            return [convert, source, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-units", "PixelsPerInch", "-density",
                    "300", "-define", "png:compression-level=6", os.path.join(out, "out.png")]
        if workload == "W8":
            return [convert, source, "-define", "png:compression-level=6", os.path.join(out, "out.png")]
    if tool == "pillow":
        return ["/usr/bin/python3", os.path.abspath(__file__), "--pillow", workload, source, out]
    if tool == "image-rs":
        peer = os.path.join(WORK, "rust-target", "release", "image-rs-peer")
        return [peer, "W1", source] if workload == "W1" and os.path.exists(peer) else None
    if tool == "sharp":
        if not env["sharp"]:
            return None
        return ["node", os.path.join(HERE, "node", "work.js"), workload, source, out]
    return None


# ---------------------------------------------------------------- checks


def output_files(out):
    found = []
    for folder, _, files in os.walk(out):
        for name in files:
            if name.endswith((".dzi", ".xml", ".json", ".txt")) or name == "vips-properties.xml":
                continue
            found.append(os.path.join(folder, name))
    return sorted(found)


def total_bytes(out):
    return sum(os.path.getsize(p) for p in output_files(out))


def rgba_equal(a, b):
    """Pixels equal, with every fully transparent pixel counted as one colour
    (GIF keeps no colour under a transparent index)."""
    from PIL import Image

    a, b = a.convert("RGBA"), b.convert("RGBA")
    if a.size != b.size:
        return False
    if a.tobytes() == b.tobytes():
        return True
    clear = Image.new("RGBA", a.size, (0, 0, 0, 0))
    return (Image.composite(a, clear, a.getchannel("A").point(lambda v: 255 if v else 0)).tobytes()
            == Image.composite(b, clear, b.getchannel("A").point(lambda v: 255 if v else 0)).tobytes())


def mean_error(a, b, mask=None):
    """Mean absolute difference of the colour channels, where `mask` is set (everywhere without one)."""
    from PIL import ImageChops, ImageStat

    if mask is not None and mask.getbbox() is None:
        return 0.0
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    return sum(ImageStat.Stat(diff, mask).mean) / 3


def tile_position(path):
    """(row, column) from a file name: tile_R_C, vips' C_R, or ImageMagick's running number."""
    stem = os.path.splitext(os.path.basename(path))[0]
    if stem.startswith("tile_") and stem.count("_") == 2:
        _, row, col = stem.split("_")
        return int(row), int(col)
    if stem.startswith("tile_"):
        return ("index", int(stem[5:]))
    col, row = stem.split("_")
    return int(row), int(col)


def check(workload, tool, out, inputs, reference):
    """None when the output is right, otherwise what is wrong."""
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    files = output_files(out)
    if workload == "W1":
        return None
    if workload in TILE_WORKLOADS:
        side = 256 if workload == "W7" else 512
        source = reference["sprites" if workload == "W7" else "photo"]
        per_row = source.width // side
        expected = (source.width // side) * (source.height // side)
        if len(files) != expected:
            return f"{len(files)} tiles, expected {expected}"
        for path in files:
            position = tile_position(path)
            if position[0] == "index":
                position = divmod(position[1], per_row)
            row, col = position
            tile = Image.open(path)
            if tile.size != (side, side):
                return f"{os.path.basename(path)} is {tile.size}"
            want = source.crop((col * side, row * side, (col + 1) * side, (row + 1) * side))
            if workload == "W10" and getattr(tile, "layer", None) and tile.layer[0][1:3] != (2, 2):
                return f"{os.path.basename(path)} is not 4:2:0: {tile.layer}"
            if workload == "W9" and open(path, "rb").read(64).find(b"VP8L") >= 0:
                return f"{os.path.basename(path)} is lossless"
            if workload == "W7" and not rgba_equal(tile, want):
                # A real sheet may hold more than 256 colours and soft edges:
                # GIF's palette and its one transparent index change those,
                # differently in every tool, so the opaque pixels are compared.
                opaque = want.convert("RGBA").getchannel("A").point(lambda v: 255 if v == 255 else 0)
                if mean_error(tile.convert("RGBA"), want, opaque) > 6:
                    return f"{os.path.basename(path)} differs too much"
            elif workload in ("W3", "W9", "W10"):
                # JPEG holds no alpha: tools may keep the colour under
                # transparent pixels or flatten it onto a background, so only
                # the opaque pixels are compared.
                opaque = want.convert("RGBA").getchannel("A").point(lambda v: 255 if v == 255 else 0)
                if mean_error(tile, want.convert("RGB"), opaque) > 6:
                    return f"{os.path.basename(path)} differs too much"
            elif not rgba_equal(tile, want):
                return f"{os.path.basename(path)} pixels differ"
        return None
    if len(files) != 1:
        return f"{len(files)} files"
    result = Image.open(files[0])
    if workload == "W5":
        if result.size != (3000, 2000):
            return f"size {result.size}"
        want = reference["jpeg"].resize((3000, 2000), Image.Resampling.LANCZOS)
        return None if mean_error(result, want) < 4 else "differs from a Lanczos-3 reduction"
    if workload == "W6":
        x, y, w, h = CROP
        if result.size != (w, h):
            return f"size {result.size}"
        want = reference["jpeg"].crop((x, y, x + w, y + h))
        # Decoders may round JPEG's upsampling differently by a level.
        return None if mean_error(result, want) < 1.0 else "pixels differ from the crop"
    if workload == "W8":
        # Pillow cannot hold 16-bit RGB: libvips compares the samples.
        header = subprocess.run(["vipsheader", "-f", "format", files[0]], capture_output=True, text=True)
        bands = subprocess.run(["vipsheader", "-f", "bands", files[0]], capture_output=True, text=True)
        if "USHORT" not in header.stdout.upper() or bands.stdout.strip() != "3":
            return f"written as {header.stdout.strip()} x {bands.stdout.strip()} bands, not 16-bit RGB"
        equal = os.path.join(WORK, "equal.v")
        subprocess.run(["vips", "relational", files[0], inputs["png16"], equal, "equal"], check=True)
        low = subprocess.run(["vips", "min", equal], capture_output=True, text=True).stdout.strip()
        os.remove(equal)
        return None if float(low or 0) == 255 else "samples differ"
    return None


# ---------------------------------------------------------------- running


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_cell(argv, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    timing = os.path.join(WORK, "time.txt")
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", timing] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    if done.returncode != 0:
        return None, None, done.stderr.strip().splitlines()[-1:] or ["exit status %d" % done.returncode]
    _, peak_kib = open(timing).read().split()[-2:]
    return wall, int(peak_kib) / 1024, None


TOOLS = ["vantilo", "libvips", "sharp", "imagemagick", "pillow", "image-rs"]
WORKLOADS = ["W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9", "W10"]
# The slice workloads: the 8192² picture (or the sprite sheet) cut into a grid of tiles.
TILE_WORKLOADS = ("W2", "W3", "W4", "W7", "W9", "W10")
DESCRIPTIONS = {
    "W1": "open_image, 8192² RGBA PNG (header)",
    "W2": "256 PNG tiles 512², compression 6",
    "W3": "256 JPEG tiles 512², q85",
    "W4": "256 lossless WebP tiles 512²",
    "W5": "6000×4000 JPEG → 50 % Lanczos-3 → JPEG q85",
    "W6": "2000² crop of the JPEG → PNG, 300 DPI",
    "W7": "4096² sprite sheet → 256 GIF tiles 256²",
    "W8": "4000×3000 16-bit RGB PNG → 16-bit PNG, compression 6",
    "W9": "256 lossy WebP tiles 512², q80",
    "W10": "256 JPEG tiles 512², q85, 4:2:0",
}


def describe(workload, reference):
    """The workload's description, with the tile count and sizes of the inputs this run used."""
    text = DESCRIPTIONS[workload]
    photo_w, photo_h = reference["photo"].size
    sheet_w, sheet_h = reference["sprites"].size
    if workload == "W1":
        return f"open_image, {photo_w}×{photo_h} {reference['photo'].format} (header)"
    if workload == "W7":
        return f"{sheet_w}×{sheet_h} sprite sheet → {(sheet_w // 256) * (sheet_h // 256)} GIF tiles 256²"
    if workload in TILE_WORKLOADS:
        return text.replace("256 ", f"{(photo_w // 512) * (photo_h // 512)} ", 1)
    return text


# Target: (ratio, the peers it is measured against); None means every peer.
TARGETS = {
    "W1": (1.0, None), "W2": (0.7, ["libvips", "sharp"]), "W3": (0.6, ["libvips"]), "W4": (0.7, ["libvips"]),
    "W5": (1.0, ["libvips"]), "W6": (1.0, ["sharp"]), "W7": (0.6, ["libvips"]), "W8": (1.0, ["sharp"]),
    "W9": (0.7, ["libvips", "sharp"]), "W10": (0.7, ["libvips", "sharp"]),
}
# Workloads without a target are compared with these peers, for the record.
COMPARED = ["libvips", "sharp"]
# Total output bytes: at most this ratio to libvips' output, on the generated
# pictures and on real ones.
BYTES_TARGETS = {"W2": (1.03, 1.0), "W4": (1.03, 1.03), "W9": (1.0, 1.0), "W10": (1.0, 1.0)}
# Peak memory: at most this ratio to libvips' peak.
MEMORY_TARGETS = {"W2": 1.5, "W3": 1.5, "W4": 1.5, "W7": 1.5}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="one run per cell instead of three")
    parser.add_argument("--repeats", type=int, default=None)
    parser.add_argument("--only", default="", help="comma-separated workloads, e.g. W2,W5")
    parser.add_argument("--tools", default="", help="comma-separated tools")
    parser.add_argument("--cli", default=os.environ.get("VANTILO_CLI", os.path.join(ROOT, "build", "vantilo-cli")))
    parser.add_argument("--baseline", default=None,
                        help="another vantilo-cli (say, before a change), run as the column vantilo-before")
    parser.add_argument("--photo", default=None, help="a real photograph in place of the generated 8192² picture")
    parser.add_argument("--sprites", default=None, help="a real sprite sheet in place of the generated one")
    parser.add_argument("--pillow", nargs=3, metavar=("WORKLOAD", "INPUT", "OUTDIR"), help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.pillow:
        pillow_work(*options.pillow)
        return 0

    subprocess.run([os.path.join(HERE, "deps.sh")], check=False)
    if not os.path.exists(options.cli):
        log(f"vantilo-cli not found at {options.cli}; build it or pass --cli")
        return 1
    repeats = options.repeats or (1 if options.quick else 3)
    workloads = options.only.split(",") if options.only else WORKLOADS
    tools = options.tools.split(",") if options.tools else list(TOOLS)
    if options.baseline and "vantilo-before" not in tools:
        tools.insert(1, "vantilo-before")
    inputs = make_inputs(options.photo, options.sprites)
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    reference = {"photo": Image.open(inputs["photo"]), "sprites": Image.open(inputs["sprites"]),
                 "jpeg": Image.open(inputs["jpeg"])}
    inputs["sizes"] = {inputs[name]: reference[name].size for name in reference}
    log("inputs: " + ", ".join(f"{name} {os.path.basename(inputs[name])} {reference[name].size[0]}x"
                               f"{reference[name].size[1]}" for name in reference))
    env = {"cli": os.path.abspath(options.cli), "baseline": options.baseline and os.path.abspath(options.baseline),
           "imagemagick": find_imagemagick(),
           "sharp": os.path.isdir(os.path.join(HERE, "node", "node_modules", "sharp"))}

    cells = {}
    for workload in workloads:
        # W1 takes about two milliseconds a call, where three runs are noise: it gets ten times as many.
        for repeat in range(repeats * 10 if workload == "W1" else repeats):
            order = tools[repeat % len(tools):] + tools[:repeat % len(tools)]  # rotate who goes first
            for tool in order:
                out = os.path.join(WORK, "out", tool)
                argv = commands(tool, workload, inputs, out, env)
                cell = cells.setdefault((workload, tool), {"times": [], "peaks": [], "bytes": None, "error": None})
                if argv is None:
                    cell["error"] = "not available"
                    continue
                if cell["error"]:
                    continue
                wall, peak, failure = run_cell(argv, out)
                if failure:
                    cell["error"] = "failed: " + " ".join(failure)[:80]
                    continue
                cell["times"].append(wall)
                cell["peaks"].append(peak)
                size = total_bytes(out)
                if cell["bytes"] is None:
                    cell["bytes"] = size
                    cell["error"] = check(workload, tool, out, inputs, reference)
                    if cell["error"]:
                        cell["error"] = "WRONG: " + cell["error"]
                log(f"{workload} {tool:12} {wall:7.3f} s {peak:8.1f} MiB {size:12,} B {cell['error'] or ''}")
    table = render(cells, workloads, tools, repeats, inputs, reference)
    print(table)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    name = datetime.datetime.now().strftime("%Y-%m-%d-%H%M%S") + ".md"
    with open(os.path.join(HERE, "results", name), "w") as f:
        f.write(table)
    log(f"written to bench/results/{name}")
    return 0


def render(cells, workloads, tools, repeats, inputs, reference):
    real = any(inputs[name] != generated_inputs()[name] for name in ("photo", "sprites"))
    lines = [f"Median of {repeats} run(s) ({repeats * 10} for W1); wall time in seconds / peak RSS in MiB / total output bytes.",
             "Inputs: " + ", ".join(f"{name} `{os.path.basename(inputs[name])}` ({reference[name].size[0]}×"
                                    f"{reference[name].size[1]})" for name in ("photo", "sprites")) + ".",
             "WRONG marks an output that failed its check (its time never counts).", "",
             "| workload | " + " | ".join(tools) + " | vantilo ÷ target peer | target |",
             "|---|" + "---|" * len(tools) + "---|---|"]
    for workload in workloads:
        row = [f"{workload} {describe(workload, reference)}"]
        medians = {}
        for tool in tools:
            cell = cells.get((workload, tool))
            if cell is None or not cell["times"] or (cell["error"] and cell["error"] != ""):
                text = cell["error"] if cell and cell["error"] else "—"
                if cell and cell["times"] and cell["error"]:
                    text = f"{statistics.median(cell['times']):.3f} s {cell['error']}"
                row.append(text)
                continue
            medians[tool] = statistics.median(cell["times"])
            row.append(f"{medians[tool]:.3f} s / {statistics.median(cell['peaks']):.0f} MiB / {cell['bytes']:,} B")
        ratio, against = TARGETS.get(workload, (None, COMPARED))
        peers = [t for t in (against or tools) if not t.startswith("vantilo") and t in medians]
        if "vantilo" in medians and peers:
            best = min(peers, key=lambda t: medians[t])
            measured = medians["vantilo"] / medians[best]
            row.append(f"{measured:.2f}× {best}")
            if ratio is None:
                row.append("none")
                lines.append("| " + " | ".join(row) + " |")
                continue
            verdict = "met" if measured <= ratio else "not met"
            target = f"≤ {ratio}× ({verdict})"
            if workload in BYTES_TARGETS and "libvips" in medians:
                bytes_ratio = cells[(workload, "vantilo")]["bytes"] / cells[(workload, "libvips")]["bytes"]
                bound = BYTES_TARGETS[workload][1 if real else 0]
                bytes_verdict = "met" if bytes_ratio <= bound else "not met"
                row[-1] += f"; bytes {bytes_ratio:.3f}× libvips"
                target += f"; bytes ≤ {bound}× ({bytes_verdict})"
            if workload in MEMORY_TARGETS and "libvips" in medians:
                peak_ratio = (statistics.median(cells[(workload, "vantilo")]["peaks"])
                              / statistics.median(cells[(workload, "libvips")]["peaks"]))
                peak_verdict = "met" if peak_ratio <= MEMORY_TARGETS[workload] else "not met"
                row[-1] += f"; peak {peak_ratio:.2f}× libvips"
                target += f"; peak ≤ {MEMORY_TARGETS[workload]}× ({peak_verdict})"
            row.append(target)
        else:
            row += ["—", f"≤ {ratio}×" if ratio is not None else "none"]
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(main())
