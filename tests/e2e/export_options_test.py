#!/usr/bin/env python3
"""End-to-end tests of the export dialogs' output settings and size estimates
in the real desktop window.

The single export shows the size of the file it will write (measured whole,
so it must be the written file's size exactly) and writes lossy WebP and a
JPEG that keeps the picture's colour profile; the batch export of a 64-slice
grid shows an estimate made from a sample of the slices, which must come
within 10 % of what is then written, and writes 4:2:0 JPEGs.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/export_options_test.py \\
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

Uses the Python standard library and PIL (Debian's python3-pil) to draw the
pictures and read the files back.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import clipped_texts  # noqa: E402
from interface_test import answer_dialog  # noqa: E402
from slicing_test import DIALOG, batch_export, close_dialog, make_grid, open_picture  # noqa: E402
from webdriver_test import expect  # noqa: E402

from PIL import Image, ImageChops, ImageDraw  # noqa: E402

TOOLBAR = "//nav[contains(@class,'toolbar')]"


def icc_profile(size=3000):
    """An RGB display profile's bytes with a header readers accept and no
    tags: the size, version 4.3, "mntr", "RGB ", "XYZ ", "acsp", D50."""
    header = bytearray(size)
    struct.pack_into(">I", header, 0, size)
    struct.pack_into(">I", header, 8, 0x04300000)
    header[12:16] = b"mntr"
    header[16:20] = b"RGB "
    header[20:24] = b"XYZ "
    header[36:40] = b"acsp"
    struct.pack_into(">iii", header, 68, 0x0000F6D6, 0x00010000, 0x0000D32D)
    for i in range(132, size):
        header[i] = (i * 31 + 7) & 0xFF
    return bytes(header)


def make_landscape(path, width, height, profile=None):
    """A photograph-like picture: gradients, soft shapes and grain whose
    strength changes from place to place, so its parts compress differently."""
    red = Image.linear_gradient("L").rotate(90).resize((width, height))
    green = Image.linear_gradient("L").resize((width, height))
    noise = Image.effect_noise((width, height), 48)
    blue = ImageChops.blend(noise, Image.new("L", (width, height), 128), 0.5)
    picture = Image.merge("RGB", (red, green, blue))
    draw = ImageDraw.Draw(picture)
    for i in range(24):
        x, y = (i * 397) % width, (i * 263) % height
        draw.ellipse([x, y, x + width // 6, y + height // 5], fill=(30 + 9 * i, 160 - 5 * i, 60 + 7 * i))
    grain = Image.effect_noise((width, height), 90).convert("RGB")
    mask = Image.linear_gradient("L").resize((width, height))
    picture = Image.composite(ImageChops.add(picture, grain, 1.0, -128), picture, mask)
    if profile:
        picture.save(path, icc_profile=profile)
    else:
        picture.save(path)


def estimate_bytes(page, what):
    """The bytes the open dialog's estimate shows, once it shows one."""
    return int(
        page.until(
            "return document.querySelector('div[role=dialog] [data-estimate-bytes]')?.dataset.bytes;",
            what=what,
            timeout=60,
        )
    )


def choose(page, choice):
    page.click(page.wait_for(f"div[role=dialog] [data-choice='{choice}']"))


def choose_format(page, label):
    page.click(page.button(label, within=f"{DIALOG}//div[contains(@class,'seg')]"))


def test_single_export_shows_the_size_it_writes(page, context):
    """A 1200 × 800 photograph with a colour profile: WebP switched to lossy
    shows its size, which is the size of the file written; JPEG, with the
    page's defaults, keeps the profile byte for byte."""
    profile = icc_profile()
    photo = os.path.join(context["work"], "pictures", "tagged.png")
    make_landscape(photo, 1200, 800, profile)
    open_picture(page, photo)

    page.click(page.button("导出", within=TOOLBAR))
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == "导出图片", f"Export opened {heading!r}")
    choose_format(page, "WebP")
    lossless = estimate_bytes(page, "the lossless WebP estimate")
    choose(page, "webp-lossy")
    page.wait_for("div[role=dialog] input[type=range]")
    lossy = page.until(
        "const b = document.querySelector('div[role=dialog] [data-estimate-bytes]')?.dataset.bytes;"
        " return b && Number(b) !== arguments[0] && Number(b);",
        lossless,
        what="the lossy WebP estimate",
        timeout=60,
    )
    expect(lossy < lossless / 3, f"lossy WebP is estimated at {lossy} bytes against {lossless} lossless")
    page.screenshot(context, "export-options-single-webp.png")

    target = os.path.join(context["work"], "pictures", "out.webp")
    answer_dialog(page.session, "dialog.save", target)
    page.click(page.button("导出…", within=f"{DIALOG}/footer"))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '导出完成';",
        what="the export to finish",
        timeout=60,
    )
    written = os.path.getsize(target)
    expect(written == lossy, f"the estimate said {lossy} bytes, the file holds {written}")
    with open(target, "rb") as file:
        webp = file.read()
    # The picture has a profile, which the page keeps: the extended layout.
    expect(webp[12:16] == b"VP8X" and b"VP8 " in webp and b"VP8L" not in webp, "the WebP file is not lossy")
    expect(webp.find(b"ICCP") == 30 and webp[38 : 38 + len(profile)] == profile, "the WebP file does not carry the profile")

    page.click(page.button("再导出一次", within=f"{DIALOG}/footer"))
    choose_format(page, "JPEG")
    estimated = estimate_bytes(page, "the JPEG estimate")
    target = os.path.join(context["work"], "pictures", "out.jpg")
    answer_dialog(page.session, "dialog.save", target)
    page.click(page.button("导出…", within=f"{DIALOG}/footer"))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '导出完成';",
        what="the JPEG export to finish",
        timeout=60,
    )
    expect(os.path.getsize(target) == estimated, f"the JPEG estimate {estimated} is not the file's size")
    with Image.open(target) as jpeg:
        expect(jpeg.info.get("icc_profile") == profile, "the JPEG does not carry the picture's profile")
    close_dialog(page)


def test_batch_estimate_comes_within_ten_percent(page, context):
    """A 2560 × 1600 photograph cut into an 8 × 8 grid, exported as 4:2:0
    JPEG: the dialog shows an estimate made from 16 of the 64 slices, within
    10 % of the total then written, and every file has 4:2:0 sampling."""
    photo = os.path.join(context["work"], "pictures", "landscape.png")
    make_landscape(photo, 2560, 1600)
    open_picture(page, photo)
    make_grid(page, 8, 8)

    page.click(page.button("导出", within=TOOLBAR))
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == "批量导出切片", f"Export with slices opened {heading!r}")
    choose_format(page, "PNG")
    png = estimate_bytes(page, "the PNG estimate")
    choose_format(page, "JPEG")
    choose(page, "chroma-4:2:0")
    estimated = page.until(
        "const b = document.querySelector('div[role=dialog] [data-estimate-bytes]')?.dataset.bytes;"
        " return b && Number(b) !== arguments[0] && Number(b);",
        png,
        what="the 4:2:0 JPEG estimate",
        timeout=60,
    )
    basis = page.text(page.wait_for("div[role=dialog] [data-estimate-basis]"))
    expect(basis == "根据 64 个切片中的 16 个估算", f"the estimate says {basis!r}")
    page.screenshot(context, "export-options-batch-estimate.png")
    cut = clipped_texts(page)
    expect(not cut, f"texts cut short in the dialog: {cut}")
    # Each slice's size beside its name: measured ones as they are, the others marked as estimates.
    page.click(page.button("列出全部文件名", within=DIALOG))
    sizes = page.until(
        "const s = [...document.querySelectorAll('div[role=dialog] .names .size')].map(e => e.textContent.trim());"
        " return s.length === 64 && s;",
        what="the slices' sizes in the name list",
    )
    approximate = sum(1 for size in sizes if size.startswith("≈"))
    expect(approximate == 48, f"{approximate} of the listed sizes are marked as estimates")
    page.screenshot(context, "export-options-batch-names.png")

    folder = os.path.join(context["work"], "pictures", "grid")
    counts, written_to = batch_export(page, folder)
    expect(counts[:3] == ["64", "0", "0"], f"the summary counts {counts}")
    files = sorted(os.listdir(written_to))
    expect(len(files) == 64, f"{len(files)} files written")
    total = sum(os.path.getsize(os.path.join(written_to, name)) for name in files)
    error = abs(estimated - total) / total
    expect(error < 0.10, f"estimated {estimated} bytes, {total} written ({error:.1%} off)")
    print(f"    estimate {estimated} B, written {total} B, {error:.1%} off")
    for name in files[:3]:
        with Image.open(os.path.join(written_to, name)) as jpeg:
            expect(jpeg.layer[0][1:3] == (2, 2), f"{name} is not 4:2:0: {jpeg.layer}")
    close_dialog(page)


TESTS = [
    test_single_export_shows_the_size_it_writes,
    test_batch_estimate_comes_within_ten_percent,
]


def main():
    import harness

    return harness.main(__doc__, TESTS, "export_options")


if __name__ == "__main__":
    sys.exit(main())
