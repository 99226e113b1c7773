#!/usr/bin/env python3
"""End-to-end tests of keeping the user's work in the real desktop window:
the slice layout survives a killed process, a batch export can be stopped
midway with honest counts and whole files, and a damaged layout file is
refused without touching the layout on the canvas.

    xvfb-run -a /usr/bin/python3 tests/e2e/worksafety_test.py --binary build/vantilo \
        --cli build/vantilo-cli --artifacts build/artifacts
"""

import glob
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interface_test import Page, answer_dialog  # noqa: E402
from slicing_test import DIALOG, PANEL, make_grid, make_noise, make_photo, open_picture  # noqa: E402
from webdriver_test import Session, expect  # noqa: E402

from PIL import Image  # noqa: E402


def list_names(page):
    """The names in the slice list as far as it is drawn (the top rows)."""
    page.session.execute("document.querySelector('.slices .list') && (document.querySelector('.slices .list').scrollTop = 0);")
    return page.session.execute(
        "return [...document.querySelectorAll('.slices .list .item')]"
        ".sort((a, b) => a.offsetTop - b.offsetTop).map(e => e.querySelector('.nm').textContent.trim());"
    )


def count_text(page):
    return page.session.execute("return document.querySelector('.slices .section-title .muted')?.textContent.trim() ?? '';")


def start_window(context, log):
    return Page(Session(context["driver"], context["binary"], log))


def test_layout_survives_a_killed_window(page, context):
    photo = os.path.join(context["work"], "pictures", "kept.png")
    make_photo(photo, 600, 400)
    open_picture(page, photo)
    make_grid(page, 3, 2)
    # Rename the first slice by hand.
    page.click(page.wait_for(".slices .list .item .nm"))
    name_field = page.wait_for("//div[contains(@class,'details')]//label[span='名称']/input", using="xpath")
    page.type_into(name_field, "hero")
    page.until("return [...document.querySelectorAll('.slices .list .item .nm')].some(e => e.textContent.trim() === 'hero');", what="the renamed slice")
    # The work is written a moment after the last change.
    saved = os.path.join(context["work"], "app_data", "page")
    deadline = time.monotonic() + 10
    found = []
    while time.monotonic() < deadline:
        found = [f for f in glob.glob(os.path.join(saved, "autosave-*.json")) if "hero" in open(f, encoding="utf-8").read()]
        if found:
            break
        time.sleep(0.2)
    expect(found, f"no saved work in {saved}: {os.listdir(saved) if os.path.isdir(saved) else 'no folder'}")

    # Kill the window's process as a crash would, then start again.
    pids = subprocess.run(["pgrep", "-f", context["binary"]], capture_output=True, text=True).stdout.split()
    expect(pids, "the window's process was not found")
    for pid in pids:
        os.kill(int(pid), signal.SIGKILL)
    page.session.close()
    fresh = start_window(context, context["log"])
    context["page"] = fresh
    open_picture(fresh, photo)
    fresh.click(fresh.button("切片", within="//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"))
    fresh.until("return (document.querySelector('.slices .section-title .muted')?.textContent ?? '').startsWith('共 6 个切片');", what="the six slices back")
    names = list_names(fresh)
    expect("hero" in names, f"the renamed slice is not back: {names}")
    fresh.screenshot(context, "worksafety-restored.png")


def test_stopping_an_export_midway(page, context):
    page = context["page"]
    # Noise in lossless WebP is slow enough to stop by hand.
    sheet = os.path.join(context["work"], "pictures", "many.png")
    make_noise(sheet, 4000, 4000)
    open_picture(page, sheet)
    page.click(page.button("切片", within="//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"))
    make_grid(page, 25, 25)  # 625 slices of 160 × 160
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    folder = os.path.join(context["work"], "stopped")
    os.makedirs(folder)
    answer_dialog(page.session, "dialog.open", folder)
    page.click(page.button("选择…", within=DIALOG))
    page.until("return document.querySelector('div[role=dialog] input.field:not([type])').value === arguments[0];", folder, what="the folder")
    page.click(page.button("WebP", within=DIALOG))
    page.click(page.button("开始导出", within=DIALOG))
    page.until(
        "const f = document.querySelector('div[role=dialog] .progress .mono'); return f && parseInt(f.textContent) >= 20;",
        what="twenty slices written",
    )
    page.click(page.button("停止", within=f"{DIALOG}/footer"))
    page.until("const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === '导出完成';", what="the export to stop", timeout=60)
    counts = page.session.execute("return [...document.querySelectorAll('div[role=dialog] .count strong')].map(e => e.textContent.trim());")
    written, skipped, failed = (int(c) for c in counts[:3])
    expect(written + skipped + failed == 625, f"the counts do not add up: {counts}")
    expect(20 <= written < 625 and failed > 0, f"the export did not stop midway: {counts}")
    cause = page.session.execute("return [...document.querySelectorAll('div[role=dialog] .failures .why')].map(e => e.textContent.trim());")
    expect(cause == [f"{failed} 个切片因同一原因失败：已取消"], f"the failures read {cause}")
    files = sorted(os.listdir(folder))
    expect(len(files) == written, f"{len(files)} files on disk, the summary says {written}")
    for name in files:
        with Image.open(os.path.join(folder, name)) as image:
            image.load()
            expect(image.size == (160, 160), f"{name} is {image.size}")
    page.screenshot(context, "worksafety-stopped.png")
    page.click(page.button("关闭", within=f"{DIALOG}/footer"))


def test_damaged_layout_file_is_refused(page, context):
    page = context["page"]
    before = count_text(page)
    broken = os.path.join(context["work"], "broken.slices.json")
    with open(broken, "w", encoding="utf-8") as file:
        file.write('{"format": "vantilo-layout", "version": 1, "slices": [{"name": 1}]}')
    answer_dialog(page.session, "dialog.open", broken)
    page.click(page.button("载入布局…", within=PANEL))
    text = page.until(
        "const n = [...document.querySelectorAll('.notices .notice.error .text')].map(e => e.textContent); return n.length && n;",
        what="the refusal",
    )
    expect(any("布局文件已损坏" in t for t in text), f"the notice reads {text}")
    expect(count_text(page) == before, f"the layout changed: {before!r} → {count_text(page)!r}")

    # A good file written by the program itself comes back whole.
    target = os.path.join(context["work"], "good.slices.json")
    answer_dialog(page.session, "dialog.save", target)
    page.click(page.button("保存布局…", within=PANEL))
    deadline = time.monotonic() + 10
    while not os.path.exists(target) and time.monotonic() < deadline:
        time.sleep(0.1)
    with open(target, encoding="utf-8") as file:
        saved = json.load(file)
    expect(saved["format"] == "vantilo-layout" and len(saved["slices"]) == 625, f"saved layout {str(saved)[:200]}")


TESTS = [
    test_layout_survives_a_killed_window,
    test_stopping_an_export_midway,
    test_damaged_layout_file_is_refused,
]


def main():
    import harness

    return harness.main(__doc__, TESTS, "worksafety")


if __name__ == "__main__":
    sys.exit(main())
