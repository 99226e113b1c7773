#!/usr/bin/env python3
"""End-to-end tests of saved slice templates and the batch export's
coordinates file and trim, in the real desktop window.

A 4 × 2 grid laid on a 128 × 64 picture is saved as a template; a 256 × 128
picture is opened, the template applied in one click (8 slices of 64 × 64,
named after the new picture), and exported with the coordinates file and
trimming on. The files on disk are the sprites cut to their content, and the
coordinates file records, for each, where its pixels lie in the picture and
in the slice as drawn. The program keeps the template in its own file. The
window is then started again in English, where the template is still there
and the panel and the dialog show no text cut short.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/templates_test.py \\
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

Uses the Python standard library and PIL (Debian's python3-pil) to draw the
pictures and read the files back.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import clipped_texts, store_language_choice  # noqa: E402
from interface_test import Page, answer_dialog  # noqa: E402
from slicing_test import DIALOG, PANEL, close_dialog, make_grid, open_picture  # noqa: E402
from webdriver_test import Session, expect  # noqa: E402

from PIL import Image, ImageDraw  # noqa: E402

TOOLBAR = "//nav[contains(@class,'toolbar')]"
TEMPLATE = "图标 4×2"
CELL = 64
# Where each sprite's pixels lie inside its 64 × 64 cell of the second picture.
SPRITE = (8, 12, 40, 30)


def make_pictures(context):
    pictures = os.path.join(context["work"], "pictures")
    first = Image.new("RGBA", (128, 64), (40, 90, 200, 255))
    ImageDraw.Draw(first).rectangle([10, 10, 50, 40], fill=(240, 200, 40, 255))
    first.save(os.path.join(pictures, "icons.png"))
    # Sprites on a transparent sheet, each in the same place of its cell.
    second = Image.new("RGBA", (4 * CELL, 2 * CELL), (0, 0, 0, 0))
    draw = ImageDraw.Draw(second)
    for row in range(2):
        for column in range(4):
            x, y = column * CELL + SPRITE[0], row * CELL + SPRITE[1]
            draw.rectangle([x, y, x + SPRITE[2] - 1, y + SPRITE[3] - 1], fill=(30 * column, 100 + 60 * row, 200, 255))
    second.save(os.path.join(pictures, "sheet.png"))


def slice_count(page):
    return page.session.execute("return (document.querySelector('.slices .section-title .muted')?.textContent ?? '').trim();")


def template_row(page, name):
    return page.wait_for(f"{PANEL}//li[@data-template='{name}']", using="xpath")


def show_templates(page):
    """Scrolls the side panel down to the templates, for the screenshots."""
    page.session.execute("document.querySelector('.slices .templates').scrollIntoView({block: 'end'});")


def test_save_apply_and_export_with_coordinates(page, context):
    """Save a grid as a template, apply it to a picture of another size and
    export with a coordinates file and trimming."""
    open_picture(page, os.path.join(context["work"], "pictures", "icons.png"))
    make_grid(page, 4, 2)
    page.click(page.wait_for(f"{PANEL}//button[@data-template-new]", using="xpath"))
    field = page.wait_for(f"{PANEL}//input[@data-template-name]", using="xpath")
    page.type_into(field, TEMPLATE, then="")
    page.click(page.wait_for(f"{PANEL}//button[@data-template-save and not(@disabled)]", using="xpath"))
    template_row(page, TEMPLATE)
    show_templates(page)
    page.screenshot(context, "templates-saved-zh.png")

    # The program keeps it in its own file, as rules: they fit a picture of any size.
    stored_path = os.path.join(context["work"], "app_data", "templates.json")
    expect(os.path.exists(stored_path), "no templates.json beside the configuration")
    with open(stored_path, encoding="utf-8") as file:
        stored = json.load(file)
    expect(stored["format"] == "vantilo-templates" and stored["version"] == 1, f"the store's header {stored}")
    kept = [t for t in stored["templates"] if t["name"] == TEMPLATE]
    expect(len(kept) == 1 and kept[0].get("rules", {}).get("grid", {}).get("across") == 4, f"the template kept {kept}")

    open_picture(page, os.path.join(context["work"], "pictures", "sheet.png"))
    expect(slice_count(page).startswith("共 0 个切片"), f"the new picture starts with {slice_count(page)!r}")
    template_row(page, TEMPLATE)
    page.click(page.button("套用", within=f"{PANEL}//li[@data-template='{TEMPLATE}']"))
    page.until(
        "return (document.querySelector('.slices .section-title .muted')?.textContent ?? '').startsWith(arguments[0]);",
        "共 8 个切片",
        what="the template's 8 slices",
    )
    names = page.session.execute("return [...document.querySelectorAll('.slices .list .item .nm')].map(e => e.textContent.trim());")
    expect(names[:2] == ["sheet_01_01", "sheet_01_02"], f"the slices are named {names[:2]}")
    show_templates(page)
    page.screenshot(context, "templates-applied-zh.png")
    cut = clipped_texts(page, ".side")
    expect(not cut, f"texts cut short in the panel: {cut}")

    page.click(page.button("导出", within=TOOLBAR))
    page.wait_for("div[role=dialog] [data-choice='coordinates']")
    page.click(page.wait_for("div[role=dialog] [data-choice='coordinates']"))
    page.click(page.wait_for("div[role=dialog] [data-choice='css']"))
    page.click(page.wait_for("div[role=dialog] [data-choice='trim']"))
    file_field = page.wait_for("div[role=dialog] [data-choice='coordinates-file']")
    expect(page.property(file_field, "value") == "{name}.json", "the coordinates file's name does not start as {name}.json")
    page.screenshot(context, "templates-export-dialog-zh.png")
    cut = clipped_texts(page)
    expect(not cut, f"texts cut short in the dialog: {cut}")

    folder = os.path.join(context["work"], "pictures", "out")
    os.makedirs(folder)
    answer_dialog(page.session, "dialog.open", folder)
    page.click(page.button("选择…", within=DIALOG))
    page.click(page.button("开始导出", within=DIALOG))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '导出完成';",
        what="the export to finish",
        timeout=60,
    )
    shown = page.text(page.wait_for("div[role=dialog] [data-coordinates-file]"))
    coordinates = os.path.join(folder, "sheet.json")
    expect(shown == coordinates, f"the summary names {shown!r} as the coordinates file")
    page.screenshot(context, "templates-export-done-zh.png")
    close_dialog(page)

    files = sorted(os.listdir(folder))
    sprites = [f"sheet_0{r}_0{c}.png" for r in (1, 2) for c in (1, 2, 3, 4)]
    expect(files == sorted(sprites + ["sheet.css", "sheet.json"]), f"the folder holds {files}")
    for name in sprites:
        with Image.open(os.path.join(folder, name)) as sprite:
            expect(sprite.size == SPRITE[2:], f"{name} is {sprite.size}, not trimmed to {SPRITE[2:]}")
    with open(coordinates, encoding="utf-8") as file:
        data = json.load(file)
    expect(data["meta"]["image"] == "sheet.png" and data["meta"]["size"] == {"w": 256, "h": 128}, f"meta {data['meta']}")
    expect(sorted(data["frames"]) == sorted(n[:-4] for n in sprites), f"frames {sorted(data['frames'])}")
    for r in (1, 2):
        for c in (1, 2, 3, 4):
            frame = data["frames"][f"sheet_0{r}_0{c}"]
            x, y = (c - 1) * CELL, (r - 1) * CELL
            want = {
                "file": f"sheet_0{r}_0{c}.png",
                "frame": {"x": x + SPRITE[0], "y": y + SPRITE[1], "w": SPRITE[2], "h": SPRITE[3]},
                "sourceRect": {"x": x, "y": y, "w": CELL, "h": CELL},
                "trimmed": True,
                "spriteSourceSize": {"x": SPRITE[0], "y": SPRITE[1], "w": SPRITE[2], "h": SPRITE[3]},
                "sourceSize": {"w": CELL, "h": CELL},
            }
            expect(frame == want, f"frame sheet_0{r}_0{c}: {frame}")
    with open(os.path.join(folder, "sheet.css"), encoding="utf-8") as file:
        css = file.read()
    expect(css.count("url(") == 8, f"the style sheet has {css.count('url(')} rules")


def test_english_window_keeps_the_template(page, context):
    """Started again in English: the template is listed, and neither the
    panel nor the export dialog cuts a text short."""
    page.session.close()
    store_language_choice(context["work"], "en")
    page = Page(Session(context["driver"], context["binary"], context["log"]))
    context["page"] = page
    answer_dialog(page.session, "dialog.open", os.path.join(context["work"], "pictures", "sheet.png"))
    page.click(page.button("Open", within=TOOLBAR))
    page.wait_for(".statusbar .file")
    page.click(page.button("Slices", within="//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"))
    page.click(page.button("Apply", within=f"{PANEL}//li[@data-template='{TEMPLATE}']"))
    page.until(
        "return (document.querySelector('.slices .section-title .muted')?.textContent ?? '').startsWith('8 slices');",
        what="the template's 8 slices",
    )
    show_templates(page)
    page.screenshot(context, "templates-applied-en.png")
    cut = clipped_texts(page, ".side")
    expect(not cut, f"texts cut short in the panel: {cut}")
    page.click(page.button("Export", within=TOOLBAR))
    # The choices made in the other window are not kept: they last a session.
    box = page.wait_for("div[role=dialog] [data-choice='coordinates']")
    expect(not page.property(box, "checked"), "the coordinates file is on in a new session")
    page.click(box)
    page.click(page.wait_for("div[role=dialog] [data-choice='trim']"))
    page.screenshot(context, "templates-export-dialog-en.png")
    cut = clipped_texts(page)
    expect(not cut, f"texts cut short in the dialog: {cut}")
    page.click(page.button("Cancel", within=f"{DIALOG}/footer"))


TESTS = [
    test_save_apply_and_export_with_coordinates,
    test_english_window_keeps_the_template,
]


def main():
    import harness

    return harness.main(__doc__, TESTS, "templates", prepare=make_pictures)


if __name__ == "__main__":
    sys.exit(main())
