#!/usr/bin/env python3
"""End-to-end tests of slicing workflows in the real desktop window.

Each test is a whole task as people do it (open, slice, crop, rename,
duplicate, detect, export) and checks the files written on disk: names,
count and pixel sizes as the program reads them back.

    xvfb-run -a /usr/bin/python3 tests/e2e/slicing_test.py --binary build/vantilo \
        --cli build/vantilo-cli --artifacts build/artifacts

Uses the Python standard library and PIL (Debian's python3-pil) to draw the
test pictures.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interface_test import answer_dialog, cli_image  # noqa: E402
from webdriver_test import expect  # noqa: E402

from PIL import Image, ImageDraw  # noqa: E402

SIDE_TABS = "//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"
PANEL = "//div[contains(@class,'slices')]"
DIALOG = "//div[@role='dialog']"
CONTROL = "\ue009"
DELETE = "\ue017"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def make_photo(path, width, height):
    """An opaque picture of coloured blocks."""
    image = Image.new("RGB", (width, height), (240, 236, 228))
    draw = ImageDraw.Draw(image)
    for i in range(12):
        x, y = (i % 4) * width // 4, (i // 4) * height // 3
        draw.rectangle([x + 5, y + 5, x + width // 4 - 5, y + height // 3 - 5], fill=(40 + 17 * i, 200 - 13 * i, 90 + 11 * i))
    image.save(path)


def make_noise(path, width, height):
    """A large opaque picture that takes the program a moment to crop."""
    Image.effect_noise((width, height), 60).convert("RGB").save(path, compress_level=1)


def make_sheet(path):
    """A 200 × 100 transparent sheet with five separate sprites: an L shape
    with a small sprite inside its bounding box (the boxes overlap, the
    pixels never touch) and three squares in a row."""
    image = Image.new("RGBA", (200, 100), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rectangle([10, 10, 19, 59], fill=(200, 40, 40, 255))
    draw.rectangle([10, 50, 59, 59], fill=(200, 40, 40, 255))
    draw.rectangle([35, 25, 44, 34], fill=(40, 40, 200, 255))
    for x in (100, 130, 160):
        draw.rectangle([x, 20, x + 19, 39], fill=(40, 160, 40, 255))
    image.save(path)


def make_tiles(path):
    """A 64 × 64 sheet of 4 × 4 cells of 16 pixels where only the diagonal
    cells hold a sprite; the other twelve are fully transparent."""
    image = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    for i in range(4):
        draw.ellipse([i * 16 + 2, i * 16 + 2, i * 16 + 13, i * 16 + 13], fill=(250, 180, 20, 255))
    image.save(path)


def press(page, *keys):
    """Key presses through WebDriver's input actions, like a keyboard: each
    key of `keys` is held down in turn, then all are released in reverse."""
    down = [{"type": "keyDown", "value": key} for key in keys]
    up = [{"type": "keyUp", "value": key} for key in reversed(keys)]
    page.session.request(
        "POST", page._path("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]}
    )
    page.session.request("DELETE", page._path("/actions"))


def open_picture(page, path):
    """Opens `path` through the toolbar's Open button and the (answered) file dialog."""
    answer_dialog(page.session, "dialog.open", path)
    page.click(page.button("打开", within="//nav[contains(@class,'toolbar')]"))
    name = os.path.basename(path)
    page.until(
        "const s = document.querySelector('.statusbar .file'); return s && s.textContent.trim() === arguments[0];",
        name,
        what=f"{name} to open",
    )


def tab(page, label):
    page.click(page.button(label, within=SIDE_TABS))


def status_has(page, text, what):
    page.until("return document.querySelector('.statusbar').textContent.includes(arguments[0]);", text, what=what)


def open_section(page, label):
    """Opens one of the slice panel's generator sections (a no-op when it is open)."""
    page.wait_for(".slices")
    found = page.find_all(f"{PANEL}//button[contains(@class,'fold')][contains(normalize-space(.), '{label}')]", using="xpath")
    # A panel whose sections do not fold shows them all.
    if found and page.session.execute("return arguments[0].getAttribute('aria-expanded');", {ELEMENT: found[0]}) != "true":
        page.click(found[0])


def make_grid(page, columns, rows):
    tab(page, "切片")
    open_section(page, "网格切片")
    page.click(page.button("按行列数", within=PANEL))
    fields = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)
    page.type_into(fields[0], str(columns))
    page.type_into(fields[1], str(rows))
    page.until(
        "return document.querySelector('.slices').textContent.includes(arguments[0]);",
        f"将生成 {columns * rows} 个切片",
        what="the grid's count",
    )
    page.click(page.button("替换现有切片", within=PANEL))
    page.until(
        "return (document.querySelector('.slices .section-title .muted')?.textContent ?? '').startsWith(arguments[0]);",
        f"共 {columns * rows} 个切片",
        what=f"{columns * rows} slices in the list",
    )


def batch_export(page, folder=None):
    """Runs the open batch export dialog (into `folder` when given, else its
    default) and returns the counts of its summary and the folder it wrote to."""
    if folder:
        answer_dialog(page.session, "dialog.open", folder)
        page.click(page.button("选择…", within=DIALOG))
        field = page.wait_for("div[role=dialog] input.field:not([type])")
        page.until("return arguments[0].value === arguments[1];", {ELEMENT: field}, folder, what="the chosen folder")
    page.click(page.button("开始导出", within=DIALOG))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '导出完成';",
        what="the batch export to finish",
        timeout=60,
    )
    counts = page.session.execute("return [...document.querySelectorAll('div[role=dialog] .count strong')].map(e => e.textContent.trim());")
    written_to = page.text(page.wait_for("div[role=dialog] .summary .path"))
    return counts, written_to


def close_dialog(page):
    page.click(page.button("关闭", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def sizes_on_disk(context, folder):
    """{file name: (width, height)} of every file in `folder`, as the program reads them."""
    found = {}
    for name in sorted(os.listdir(folder)):
        meta = cli_image(context, os.path.join(folder, name))
        found[name] = (meta["width"], meta["height"])
    return found


def test_crop_after_a_grid_moves_and_clips_the_slices(page, context):
    """A 3 × 3 grid on a 600 × 400 photo, then a crop to its left 400 × 400:
    the right column is left outside (disabled, marked), the export writes the
    six slices the user sees, each its full size, into <name>_slices."""
    photo = os.path.join(context["work"], "pictures", "photo.png")
    make_photo(photo, 600, 400)
    open_picture(page, photo)
    make_grid(page, 3, 3)
    title = page.session.execute("return document.querySelector('.titlebar').textContent;")
    expect("（已修改）" in title, f"slices do not mark the document modified: {title!r}")

    tab(page, "裁剪")
    x, y, width, height = page.wait_for(".side .grid2 input.field[type=number]", count=4)
    page.type_into(width, "400")
    page.type_into(height, "400")
    page.type_into(x, "0")
    page.type_into(y, "0")
    page.click(page.button("应用裁剪", within="//aside"))
    status_has(page, "400 × 400", "the cropped picture")

    tab(page, "切片")
    marks = page.until(
        "const m = [...document.querySelectorAll('.slices .list .item .mark')].map(e => e.textContent.trim()); return m.length && m;",
        what="marked slices",
    )
    expect(marks == ["超出图片"] * 3, f"the list marks {marks}")
    page.screenshot(context, "slicing-crop-after-grid.png")

    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == "批量导出切片", f"Export with slices opened {heading!r}")
    folder_field = page.wait_for("div[role=dialog] input.field:not([type])")
    expected_folder = os.path.join(context["work"], "pictures", "photo_slices")
    expect(page.property(folder_field, "value") == expected_folder, f"default folder {page.property(folder_field, 'value')!r}")
    check = page.text(page.wait_for("div[role=dialog] .check > div.small"))
    expect(check == "6 个文件名，没有发现问题", f"the name check reads {check!r}")
    counts, written_to = batch_export(page)
    expect(written_to == expected_folder and counts[:3] == ["6", "0", "0"], f"summary {counts} into {written_to}")
    found = sizes_on_disk(context, expected_folder)
    expected = {f"photo_{r:02}_{c:02}.png": (200, 133 if r < 3 else 134) for r in (1, 2, 3) for c in (1, 2)}
    expect(found == expected, f"files on disk {found}")
    close_dialog(page)


def test_nothing_can_be_edited_while_a_crop_is_applied(page, context):
    big = os.path.join(context["work"], "pictures", "big.png")
    make_noise(big, 4000, 3000)
    open_picture(page, big)
    tab(page, "裁剪")
    x, y, width, height = page.wait_for(".side .grid2 input.field[type=number]", count=4)
    page.type_into(width, "2000")
    page.type_into(height, "2000")
    page.click(page.button("应用裁剪", within="//aside"))
    seen = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        busy, locked = page.session.execute(
            "return [!!document.querySelector('.busy'), !!document.querySelector('aside fieldset.body')?.disabled];"
        )
        if busy:
            seen.append(locked)
        elif seen:
            break
    expect(seen, "the crop never showed as running")
    expect(all(seen), f"the side panel stayed editable while the crop ran ({seen.count(False)} of {len(seen)} looks)")
    status_has(page, "2000 × 2000", "the cropped picture")


def test_rename_keeps_rows_and_columns(page, context):
    sheet = os.path.join(context["work"], "pictures", "grid.png")
    make_photo(sheet, 256, 256)
    open_picture(page, sheet)
    make_grid(page, 8, 8)
    naming = f"{PANEL}/div[contains(@class,'section')][div[contains(@class,'section-title')][normalize-space(.)='命名模板']]"
    page.type_into(page.wait_for(f"{naming}//input", using="xpath"), "sprite_{row:2}_{col:2}")
    page.click(page.button("按模板重命名全部", within=naming))
    page.until(
        "return document.querySelector('.slices .list .item:nth-child(2) .nm')?.textContent.trim() === 'sprite_01_02';",
        what="the renamed list",
    )
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    folder = os.path.join(context["work"], "renamed")
    os.makedirs(folder)
    counts, _ = batch_export(page, folder)
    expect(counts[:3] == ["64", "0", "0"], f"summary {counts}")
    names = sorted(os.listdir(folder))
    expected = sorted(f"sprite_{r:02}_{c:02}.png" for r in range(1, 9) for c in range(1, 9))
    expect(names == expected, f"files {names[:10]}…")
    close_dialog(page)


def test_duplicate_is_a_slice_of_its_own(page, context):
    """Continues on the 8 × 8 grid: Ctrl+D on the first slice makes one more,
    selected alone; Delete then removes the copy only."""
    page.click(page.wait_for(".slices .list .item:nth-child(1) .nm"))
    page.until("return document.querySelector('.slices .section-title .muted').textContent.includes('已选 1 个');", what="one selected slice")
    press(page, CONTROL, "d")
    page.until(
        "return document.querySelector('.slices .section-title .muted').textContent.trim() === '共 65 个切片，已选 1 个';",
        what="the copy, selected alone",
    )
    page.screenshot(context, "slicing-duplicate.png")
    press(page, DELETE)
    page.until(
        "return document.querySelector('.slices .section-title .muted').textContent.trim() === '共 64 个切片';",
        what="only the copy to go",
    )
    page.session.execute("document.querySelector('.slices .list').scrollTop = 0;")
    first = page.until(
        "const row = [...document.querySelectorAll('.slices .list .item')].find(e => e.querySelector('.n').textContent.trim() === '1');"
        " return row && row.querySelector('.nm').textContent.trim();",
        what="the list's first row",
    )
    expect(first == "sprite_01_01", f"the first slice is now {first!r}")
    # A leftover selection never narrows the export by itself.
    page.click(page.wait_for(".slices .list .item:nth-child(3) .nm"))
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    scope = page.wait_for("//div[@role='dialog']//label[contains(.,'全部已启用的切片')]/input", using="xpath")
    expect(page.property(scope, "checked") is True, "the export did not default to every enabled slice")
    page.click(page.button("取消", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def test_detection_keeps_each_island(page, context):
    sheet = os.path.join(context["work"], "pictures", "sprites.png")
    make_sheet(sheet)
    open_picture(page, sheet)
    tab(page, "切片")
    open_section(page, "自动识别")
    select = page.wait_for("//div[contains(@class,'section')][.//button[contains(.,'自动识别')]]//select", using="xpath")
    expect(page.property(select, "value") == "alpha", "a transparent sheet did not start in the alpha mode")
    page.click(page.button("识别", within=PANEL))
    page.until("return document.querySelector('.slices').textContent.includes('识别出 5 个区域');", what="five regions")
    page.screenshot(context, "slicing-detected.png")
    page.click(page.button("替换现有切片", within=PANEL))
    page.until("return document.querySelector('.slices .section-title .muted').textContent.trim() === '共 5 个切片';", what="five slices")

    photo = os.path.join(context["work"], "pictures", "photo.png")
    open_picture(page, photo)
    tab(page, "切片")
    open_section(page, "自动识别")
    select = page.wait_for("//div[contains(@class,'section')][.//button[contains(.,'自动识别')]]//select", using="xpath")
    expect(page.property(select, "value") == "color", "an opaque photo did not start in the background-colour mode")


def test_grid_skips_transparent_cells(page, context):
    tiles = os.path.join(context["work"], "pictures", "tiles.png")
    make_tiles(tiles)
    open_picture(page, tiles)
    tab(page, "切片")
    open_section(page, "网格切片")
    page.click(page.button("按单元尺寸", within=PANEL))
    fields = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)
    page.type_into(fields[0], "16")
    page.type_into(fields[1], "16")
    page.click(page.wait_for("//label[contains(.,'跳过全透明的单元格')]/input", using="xpath"))
    page.until("return document.querySelector('.slices').textContent.includes('将生成 4 个切片（跳过 12 个全透明的单元格）');", what="four cells")
    # The grid's fields keep their values across tabs.
    tab(page, "尺寸")
    tab(page, "切片")
    open_section(page, "网格切片")
    fields = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)
    expect([page.property(f, "value") for f in fields[:2]] == ["16", "16"], "the grid fields lost their values")
    page.click(page.button("替换现有切片", within=PANEL))
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    counts, folder = batch_export(page)
    expect(counts[:3] == ["4", "0", "0"], f"summary {counts}")
    expect(sorted(sizes_on_disk(context, folder).values()) == [(16, 16)] * 4, "the four sprite cells")
    close_dialog(page)


def test_presets_and_social_grid(page, context):
    photo = os.path.join(context["work"], "pictures", "photo.png")
    open_picture(page, photo)
    zoom_labels = page.session.execute("return [...document.querySelectorAll('.zoombar button')].map(e => e.textContent.trim());")
    expect("1:1" not in zoom_labels, f"the zoom bar still reads {zoom_labels}")

    # A square preset gives a square.
    tab(page, "尺寸")
    page.click(page.wait_for("//button[contains(@class,'chip')][contains(.,'方图 1:1')]", using="xpath"))
    page.click(page.button("应用缩放", within="//aside"))
    status_has(page, "1080 × 1080", "a 1080 × 1080 square")
    page.click(page.button("恢复原图", within="//nav[contains(@class,'toolbar')]"))
    status_has(page, "600 × 400", "the original back")
    # A percentage.
    page.click(page.button("百分比", within="//aside"))
    page.type_into(page.wait_for(".side .grid2 input.field[type=number]"), "50")
    page.click(page.button("应用缩放", within="//aside"))
    status_has(page, "300 × 200", "half the size")
    page.click(page.button("恢复原图", within="//nav[contains(@class,'toolbar')]"))
    status_has(page, "600 × 400", "the original back")

    # Any typed ratio.
    tab(page, "裁剪")
    page.type_into(page.wait_for("//label[contains(@class,'custom-ratio')]/input", using="xpath"), "4:5")
    fields = page.wait_for(".side .grid2 input.field[type=number]", count=4)
    w, h = int(page.property(fields[2], "value")), int(page.property(fields[3], "value"))
    expect(abs(w * 5 - h * 4) <= 5 and h == 400, f"the 4:5 crop is {w} × {h}")
    page.click(page.button("清除", within="//aside"))

    # The social grid, one click: 3 × 3 squares of 133 pixels, in posting order.
    tab(page, "切片")
    open_section(page, "社交平台九宫格")
    page.click(page.button("生成九宫格切片", within=PANEL))
    page.until("return document.querySelector('.slices .section-title .muted').textContent.trim() === '共 9 个切片';", what="nine tiles")
    page.screenshot(context, "slicing-social-grid.png")
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    folder = os.path.join(context["work"], "social")
    os.makedirs(folder)
    counts, _ = batch_export(page, folder)
    expect(counts[:3] == ["9", "0", "0"], f"summary {counts}")
    found = sizes_on_disk(context, folder)
    expect(found == {f"photo_{n:02}.png": (133, 133) for n in range(1, 10)}, f"files {found}")
    # The first to post is the bottom-right tile: a block of the photo's last row.
    with Image.open(os.path.join(folder, "photo_01.png")) as first, Image.open(photo) as source:
        expect(first.convert("RGB").getpixel((66, 66)) == source.convert("RGB").getpixel((100 + 2 * 133 + 66, 1 + 2 * 133 + 66)), "photo_01 is not the bottom-right tile")
    close_dialog(page)


TESTS = [
    test_crop_after_a_grid_moves_and_clips_the_slices,
    test_nothing_can_be_edited_while_a_crop_is_applied,
    test_rename_keeps_rows_and_columns,
    test_duplicate_is_a_slice_of_its_own,
    test_detection_keeps_each_island,
    test_grid_skips_transparent_cells,
    test_presets_and_social_grid,
]


def main():
    import harness

    return harness.main(__doc__, TESTS, "slicing")


if __name__ == "__main__":
    sys.exit(main())
