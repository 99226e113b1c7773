#!/usr/bin/env python3
"""End-to-end tests of the batch export of many images in the real desktop
window: one layout (a saved template) laid on several images of different
sizes, written one image after another, and the summary of each image.

A folder dropped on the window opens the batch export with the images in it;
a grid template cuts three pictures of three sizes into the files it should,
each image in a subfolder of its own; fixed rectangles drawn for one size
cut the image of that size and report the others as failed, cutting nothing.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/batch_test.py \\
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

Uses the Python standard library and PIL (Debian's python3-pil) to draw the
pictures and read the files back.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interface_test import answer_dialog  # noqa: E402
from slicing_test import DIALOG, sizes_on_disk  # noqa: E402
from webdriver_test import expect  # noqa: E402

from PIL import Image, ImageChops  # noqa: E402

TOOLBAR = "//nav[contains(@class,'toolbar')]"
# Three sizes, none a multiple of another: the grid's last column and row keep the leftover pixels.
PICTURES = {"wide": (121, 80), "tall": (60, 91), "square": (90, 90)}
# The two large pictures of the stop test, cut by the fine grid of 100 x 100 cells.
BIG_SIDE = 3000
BIG_CELLS = (BIG_SIDE // 100) ** 2


def make_picture(path, width, height, seed):
    """A picture whose every pixel differs from its neighbours: gradients
    across and down, and noise, so a slice taken from the wrong place shows."""
    across = Image.linear_gradient("L").rotate(90).resize((width, height))
    down = Image.linear_gradient("L").resize((width, height))
    noise = Image.effect_noise((width, height), 40 + seed * 10)
    Image.merge("RGB", (across, down, noise)).save(path)


def prepare(context):
    folder = os.path.join(context["work"], "pictures", "set")
    os.makedirs(folder)
    for i, (stem, (width, height)) in enumerate(PICTURES.items()):
        make_picture(os.path.join(folder, f"{stem}.png"), width, height, i)
    with open(os.path.join(folder, "notes.txt"), "w", encoding="utf-8") as file:
        file.write("not a picture\n")
    context["set"] = folder
    big = os.path.join(context["work"], "pictures", "big")
    os.makedirs(big)
    # 900 cells of 100 x 100: enough work that a stop lands half-way, even
    # though the slices are cut while the picture is still being read.
    for stem in ("first", "second"):
        Image.effect_noise((BIG_SIDE, BIG_SIDE), 60).convert("RGB").save(os.path.join(big, f"{stem}.png"),
                                                                         compress_level=1)
    context["big"] = big
    # The program's own templates file, as the templates panel would have saved it.
    store = {
        "format": "vantilo-templates",
        "version": 1,
        "templates": [
            {
                "name": "四宫格",
                "rules": {
                    "grid": {"mode": "count", "across": 2, "down": 2, "offsetX": 0, "offsetY": 0, "spacingX": 0, "spacingY": 0, "remainder": "keep"},
                    "padColor": None,
                },
                "nameTemplate": None,
                "trim": None,
            },
            {
                "name": "细网格",
                "rules": {
                    "grid": {"mode": "cell", "across": 100, "down": 100, "offsetX": 0, "offsetY": 0, "spacingX": 0, "spacingY": 0, "remainder": "keep"},
                    "padColor": None,
                },
                "nameTemplate": "{name}_{index:5}",
                "trim": None,
            },
            {
                "name": "卡片",
                "rects": {
                    "sourceWidth": 121,
                    "sourceHeight": 80,
                    "slices": [
                        {"name": "left", "rect": {"x": 0, "y": 0, "width": 50, "height": 80}, "enabled": True, "formatOverride": None,
                         "qualityOverride": None, "customFileName": None, "padColor": None, "trim": None},
                        {"name": "right", "rect": {"x": 71, "y": 10, "width": 50, "height": 60}, "enabled": True, "formatOverride": None,
                         "qualityOverride": None, "customFileName": None, "padColor": None, "trim": None},
                    ],
                },
                "nameTemplate": None,
                "trim": None,
            },
        ],
    }
    os.makedirs(os.path.join(context["work"], "app_data"), exist_ok=True)
    with open(os.path.join(context["work"], "app_data", "templates.json"), "w", encoding="utf-8") as file:
        json.dump(store, file, ensure_ascii=False, indent=2)


def listed_images(page):
    return page.session.execute("return [...document.querySelectorAll('div[role=dialog] [data-batch-images] li[data-path]')].map(e => e.dataset.path);")


def wait_for_sizes(page, count):
    """Waits until the dialog's list holds `count` images with their sizes read."""
    page.until(
        "const rows = [...document.querySelectorAll('div[role=dialog] [data-batch-images] li[data-path]')];"
        " return rows.length === arguments[0] && rows.every(r => /\\d+ × \\d+/.test(r.textContent));",
        count,
        what=f"{count} images with their sizes",
    )


def choose_layout(page, name):
    page.session.execute(
        "const s = document.querySelector('div[role=dialog] select[data-layout-source]');"
        " s.value = arguments[0]; s.dispatchEvent(new Event('change'));",
        name,
    )
    page.until("return document.querySelector('div[role=dialog] select[data-layout-source]').value === arguments[0];", name, what=f"layout {name}")


def set_output_folder(page, folder):
    answer_dialog(page.session, "dialog.open", folder)
    page.click(page.button("选择…", within=DIALOG))
    page.until("return document.querySelector('div[role=dialog] input[data-output-folder]').value === arguments[0];", folder, what="the output folder")


def run_batch(page):
    """Starts the batch and returns, once it is done, each image's summary row: {path: text}."""
    page.click(page.button("开始批量导出", within=f"{DIALOG}/footer"))
    return run_batch_end(page)


def run_batch_end(page):
    """Waits for the running batch to end; each image's summary row {path: text} and the counts."""
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '批量导出完成';",
        what="the batch export to finish",
        timeout=90,
    )
    rows = page.session.execute(
        "return Object.fromEntries([...document.querySelectorAll('div[role=dialog] [data-batch-summary] li[data-image]')]"
        ".map(e => [e.dataset.image, e.textContent.replace(/\\s+/g, ' ').trim()]));"
    )
    counts = page.session.execute("return [...document.querySelectorAll('div[role=dialog] .counts strong')].map(e => e.textContent.trim());")
    return rows, counts


def grid_cells(width, height):
    """The 2 × 2 grid of the count mode: the last column and row keep the leftover."""
    cw, ch = width // 2, height // 2
    return {
        (1, 1): (0, 0, cw, ch),
        (1, 2): (cw, 0, width - cw, ch),
        (2, 1): (0, ch, cw, height - ch),
        (2, 2): (cw, ch, width - cw, height - ch),
    }


def same_pixels(path, source, box):
    """Whether the file at `path` holds exactly the `box` (x, y, w, h) of `source`."""
    x, y, w, h = box
    with Image.open(path) as written:
        cut = source.crop((x, y, x + w, y + h))
        return written.size == (w, h) and ImageChops.difference(written.convert("RGB"), cut).getbbox() is None


def test_dropping_a_folder_opens_the_batch_with_its_images(page, context):
    """Dropping one folder on the window, with no picture open, opens the
    batch export listing the images directly in it; the text file is left out."""
    # The start page's recent list shows once the page has loaded its settings, its drop handler in place.
    page.wait_for(".recent-card")
    page.session.execute(
        "window.vantilo.invoke('event.emit', {event: 'drag-drop', payload: {paths: [arguments[0]], position: {x: 200, y: 200}}});",
        context["set"],
    )
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == "批量导出多张图片", f"the drop opened {heading!r}")
    wait_for_sizes(page, 3)
    expected = sorted(os.path.join(context["set"], f"{stem}.png") for stem in PICTURES)
    expect(listed_images(page) == expected, f"the dialog lists {listed_images(page)}")
    text = page.session.execute("return document.querySelector('div[role=dialog] [data-batch-images]').textContent;")
    for stem, (width, height) in PICTURES.items():
        expect(f"{stem}.png" in text and f"{width} × {height}" in text, f"{stem}.png is not listed with {width} × {height}: {text!r}")
    left_out = page.session.execute("return document.querySelector('div[role=dialog]').textContent;")
    expect("1 个文件不是图片，未加入" in left_out, "the text file is not said to be left out")
    page.screenshot(context, "batch-dropped-folder.png")


def test_grid_template_cuts_three_sizes(page, context):
    """The saved 2 × 2 grid laid on the three pictures: each gets a subfolder
    named after it holding its four cells, named by the default naming
    template, cut from the right pixels of its own size."""
    page.click(page.button("清空列表", within=DIALOG))
    pictures = [os.path.join(context["set"], f"{stem}.png") for stem in PICTURES]
    answer_dialog(page.session, "dialog.open", pictures)
    page.click(page.button("添加图片…", within=DIALOG))
    wait_for_sizes(page, 3)
    choose_layout(page, "四宫格")
    out = os.path.join(context["work"], "out-grid")
    set_output_folder(page, out)
    ready = page.text(page.wait_for("div[role=dialog] [data-ready]"))
    expect(ready == "3 张图片中有 3 张可以切割", f"the dialog says {ready!r}")
    page.screenshot(context, "batch-grid-form.png")

    rows, counts = run_batch(page)
    expect(counts[:3] == ["3", "0", "12"], f"the summary counts are {counts}")
    page.screenshot(context, "batch-grid-summary.png")
    expect(sorted(os.listdir(out)) == sorted(PICTURES), f"the output folder holds {sorted(os.listdir(out))}")
    for stem, (width, height) in PICTURES.items():
        folder = os.path.join(out, stem)
        cells = grid_cells(width, height)
        names = {f"{stem}_{r:02}_{c:02}.png": box for (r, c), box in cells.items()}
        found = sizes_on_disk(context, folder)
        expect(found == {name: (w, h) for name, (_, _, w, h) in names.items()}, f"{stem}: {found}")
        with Image.open(os.path.join(context["set"], f"{stem}.png")) as opened:
            source = opened.convert("RGB")
        for name, box in names.items():
            expect(same_pixels(os.path.join(folder, name), source, box), f"{stem}/{name} is not the cell {box}")
        row = rows[os.path.join(context["set"], f"{stem}.png")]
        expect("写出 4 个文件" in row and folder in row, f"the summary of {stem} reads {row!r}")
        expect("失败" not in row, f"the summary of {stem} reports a failure: {row!r}")


def test_fixed_rects_skip_another_size(page, context):
    """Rectangles drawn for 121 × 80 cut the picture of that size; the two of
    other sizes are reported as failed with both sizes, and nothing of them
    is written, not even their subfolders."""
    page.click(page.button("再导出一次", within=f"{DIALOG}/footer"))
    choose_layout(page, "卡片")
    out = os.path.join(context["work"], "out-cards")
    set_output_folder(page, out)
    page.until(
        "return document.querySelectorAll('div[role=dialog] [data-planned-failure]').length === 2;",
        what="the two pictures of other sizes to be marked",
    )
    rows, counts = run_batch(page)
    expect(counts[:3] == ["1", "2", "2"], f"the summary counts are {counts}")
    page.screenshot(context, "batch-cards-summary.png")
    expect(os.listdir(out) == ["wide"], f"the output folder holds {os.listdir(out)}")
    with Image.open(os.path.join(context["set"], "wide.png")) as opened:
        source = opened.convert("RGB")
    expect(same_pixels(os.path.join(out, "wide", "left.png"), source, (0, 0, 50, 80)), "left.png is not its rectangle")
    expect(same_pixels(os.path.join(out, "wide", "right.png"), source, (71, 10, 50, 60)), "right.png is not its rectangle")
    for stem in ("tall", "square"):
        width, height = PICTURES[stem]
        row = rows[os.path.join(context["set"], f"{stem}.png")]
        expected = f"图片为 {width} × {height}，而布局是按 121 × 80 绘制的：未切割"
        expect(expected in row, f"the summary of {stem} reads {row!r}")
    close = page.button("关闭", within=f"{DIALOG}/footer")
    page.click(close)
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def test_stop_ends_the_running_image_and_starts_no_other(page, context):
    """Stop while the first of two large images is being cut: its export
    ends with the slices not written reported as cancelled, the second image
    is never started, and what was written stays."""
    page.click(page.button("多图批量导出…", within=TOOLBAR))
    page.wait_for("div[role=dialog] [data-batch-images]")
    if listed_images(page):
        page.click(page.button("清空列表", within=DIALOG))
    answer_dialog(page.session, "dialog.open", context["big"])
    page.click(page.button("添加文件夹…", within=DIALOG))
    wait_for_sizes(page, 2)
    choose_layout(page, "细网格")
    # Lossless WebP of noise: slices slow enough to stop by hand.
    page.click(page.button("WebP", within=DIALOG))
    out = os.path.join(context["work"], "out-stop")
    set_output_folder(page, out)
    page.click(page.button("开始批量导出", within=f"{DIALOG}/footer"))
    page.until(
        "const p = document.querySelector('div[role=dialog] [data-batch-progress]');"
        f" return p && /第 1 \\/ 2 张/.test(p.textContent) && /\\d+ \\/ {BIG_CELLS}/.test(p.textContent);",
        what="the first image to be cut",
    )
    # Stop at once: the slices are written one after another in a few
    # seconds, and a screenshot first could outlast them on a busy machine.
    page.click(page.button("停止", within=f"{DIALOG}/footer"))
    page.screenshot(context, "batch-stop-running.png")
    rows, counts = run_batch_end(page)
    first = rows[os.path.join(context["big"], "first.png")]
    second = rows[os.path.join(context["big"], "second.png")]
    written = len(os.listdir(os.path.join(out, "first")))
    expect(0 < written < BIG_CELLS, f"{written} slices of the first image were written: {first!r}")
    expect(f"写出 {written} 个文件" in first and "已取消" in first, f"the summary of the first image reads {first!r}")
    expect("未开始：批量导出已停止" in second, f"the summary of the second image reads {second!r}")
    expect(os.listdir(out) == ["first"], f"the output folder holds {os.listdir(out)}")
    page.screenshot(context, "batch-stop-summary.png")
    page.click(page.button("关闭", within=f"{DIALOG}/footer"))


TESTS = [
    test_dropping_a_folder_opens_the_batch_with_its_images,
    test_grid_template_cuts_three_sizes,
    test_fixed_rects_skip_another_size,
    test_stop_ends_the_running_image_and_starts_no_other,
]


def main():
    import harness

    return harness.main(__doc__, TESTS, "batch", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
