#!/usr/bin/env python3
"""End-to-end tests of the interface in the real desktop window.

Drives the page as a person does — clicks and typing through WebDriver element
commands — and checks the files the program writes. JavaScript is used only
where WebDriver cannot act: to read state, to count events, and to answer the
native save and folder dialogs (`dialog.save` / `dialog.open` are answered for
that one call below the frozen `window.vantilo`, at its message channel; every
other call goes to the real shell).

    xvfb-run -a /usr/bin/python3 tests/e2e/interface_test.py --binary build/vantilo \
        --cli build/vantilo-cli --artifacts build/artifacts

Only the Python standard library is used, plus PIL (Debian's python3-pil) to
draw the test image; without PIL the image is written by hand.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_test import Session, expect, png_bytes  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
KEY_ENTER = "\ue007"
KEY_TAB = "\ue004"

IMAGE_WIDTH, IMAGE_HEIGHT = 300, 200


class Page:
    """Element commands on top of a WebDriver session."""

    def __init__(self, session):
        self.session = session

    def _path(self, suffix):
        return f"/session/{self.session.id}{suffix}"

    def find_all(self, selector, using="css selector"):
        found = self.session.request("POST", self._path("/elements"), {"using": using, "value": selector})
        return [item[ELEMENT] for item in found]

    def wait_for(self, selector, using="css selector", timeout=20, count=1):
        """The first element matching `selector`, once at least `count` exist."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(selector, using)
            if len(found) >= count:
                return found[0] if count == 1 else found
            if time.monotonic() > deadline:
                raise AssertionError(f"no element {selector!r} after {timeout} s")
            time.sleep(0.1)

    def button(self, text, within=""):
        """An enabled button whose text is `text`, inside the XPath `within`."""
        return self.wait_for(
            f"{within}//button[normalize-space(.)='{text}' and not(@disabled)]", using="xpath"
        )

    def click(self, element):
        self.session.request("POST", self._path(f"/element/{element}/click"), {})

    def type_into(self, element, text, then=KEY_TAB):
        """Replaces a field's text as a person would: select all, type, leave."""
        self.click(element)
        self.session.request("POST", self._path(f"/element/{element}/value"), {"text": "\ue009a\ue009" + text + then})

    def text(self, element):
        return self.session.request("GET", self._path(f"/element/{element}/text"))

    def property(self, element, name):
        return self.session.request("GET", self._path(f"/element/{element}/property/{name}"))

    def until(self, script, *args, timeout=30, what="condition"):
        """Waits until `script` (a function body) returns something truthy; returns it."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            value = self.session.execute(script, *args)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what} (last value {value!r})")

    def screenshot(self, context, name):
        # Let transitions and the canvas settle before the picture.
        self.session.execute_async("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")
        time.sleep(0.3)
        image = self.session.screenshot()
        path = os.path.join(context["artifacts"], name)
        with open(path, "wb") as file:
            file.write(image)
        print(f"    saved {path}")


# The bridge object is frozen, so the native save and folder dialogs are
# answered one layer below it: the message channel's postMessage is shadowed,
# a call the test has an answer for is resolved through the bridge's own reply
# entry point, and every other message goes to the shell unchanged. Progress
# events are recorded with whether the batch export dialog was still running
# (its progress bar shown, no summary yet) when they arrived.
INSTALL_WRAPPER = """
if (!window.__e2e) {
  const channel = window.webkit.messageHandlers.vantilo;
  const post = channel.postMessage.bind(channel);
  window.__e2e = {answers: {}, answered: [], progress: []};
  Object.defineProperty(channel, 'postMessage', {configurable: true, value: (text) => {
    const message = JSON.parse(text);
    const e2e = window.__e2e;
    if (!Object.prototype.hasOwnProperty.call(e2e.answers, message.name)) return post(text);
    const answer = e2e.answers[message.name];
    delete e2e.answers[message.name];
    e2e.answered.push({name: message.name, args: message.args});
    setTimeout(() => window.__vantilo_reply(message.id, true, answer), 0);
  }});
  window.vantilo.listen('slice-export-progress', p => {
    const dialog = document.querySelector('div[role=dialog]');
    const running = !!dialog && !!dialog.querySelector('.progress') && !dialog.querySelector('.summary .counts');
    window.__e2e.progress.push({p, pending: running});
  });
}
"""


def answer_dialog(session, name, reply):
    session.execute(INSTALL_WRAPPER + "window.__e2e.answers[arguments[0]] = arguments[1];", name, reply)


def cli_image(context, path):
    result = subprocess.run(
        [context["cli"], "invoke", "open_image", json.dumps({"path": path})], capture_output=True, text=True
    )
    expect(result.returncode == 0, f"open_image {path}: {result.stdout}")
    return json.loads(result.stdout)


def make_image(path):
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        with open(path, "wb") as file:
            file.write(png_bytes(IMAGE_WIDTH, IMAGE_HEIGHT))
        return
    image = Image.new("RGB", (IMAGE_WIDTH, IMAGE_HEIGHT), (240, 236, 228))
    draw = ImageDraw.Draw(image)
    colours = [(214, 69, 65), (242, 153, 74), (88, 160, 92), (52, 120, 200), (130, 86, 190), (40, 40, 48)]
    for i, colour in enumerate(colours):
        x, y = (i % 3) * 100, (i // 3) * 100
        draw.rectangle([x + 10, y + 10, x + 89, y + 89], fill=colour)
        draw.ellipse([x + 35, y + 35, x + 64, y + 64], fill=(250, 250, 250))
    image.save(path)


def test_open_from_recent_list(page, context):
    session = page.session
    item = page.wait_for(".recent-card .recent .item .open")
    expect(context["image"] in (page.property(item, "title") or ""), "the recent entry is not the generated image")
    page.click(item)
    page.until(
        "const s = document.querySelector('.statusbar'); return s && s.textContent.includes(arguments[0]);",
        f"{IMAGE_WIDTH} × {IMAGE_HEIGHT}",
        what="the status bar to show the image size",
    )
    status = session.execute("return document.querySelector('.statusbar .file').textContent;")
    expect(status == "image.png", f"the status bar names {status!r}")
    expect(session.execute("return !!document.querySelector('canvas');"), "no canvas after opening")
    expect(session.execute("return document.documentElement.dataset.theme;") == "light", "the configured light theme is not applied")
    page.screenshot(context, "interface-main-light.png")


def test_crop_and_export_jpeg(page, context):
    session = page.session
    page.click(page.button("裁剪", within="//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"))
    fields = page.wait_for(".side .grid2 input.field[type=number]", count=4)
    expect(len(fields) == 4, f"expected four crop fields, found {len(fields)}")
    x, y, width, height = fields
    # Size first, then place: each field is checked against the image.
    page.type_into(width, "120")
    page.type_into(height, "80")
    page.type_into(x, "30")
    page.type_into(y, "40")
    values = [page.property(field, "value") for field in fields]
    expect(values == ["30", "40", "120", "80"], f"crop fields read {values}")
    page.until(
        "return document.querySelector('.statusbar').textContent.includes('120 × 80');",
        what="the selection size in the status bar",
    )

    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    dialog = "//div[@role='dialog']"
    page.click(page.button("JPEG", within=dialog))
    summary = page.text(page.wait_for("div[role=dialog] .summary strong"))
    expect(summary == "120 × 80", f"the dialog's output size reads {summary!r}")
    page.screenshot(context, "interface-export-dialog.png")

    target = os.path.join(context["work"], "out", "cropped.jpg")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    answer_dialog(session, "dialog.save", target)
    page.click(page.button("导出…", within=dialog))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === arguments[0];",
        "导出完成",
        what="the export to finish",
    )
    asked = session.execute("return window.__e2e.answered;")
    expect([call["name"] for call in asked] == ["dialog.save"], f"dialogs answered: {asked}")
    expect(asked[0]["args"]["defaultPath"].endswith("image-crop.jpg"), f"suggested name {asked[0]['args']}")
    done = page.text(page.wait_for("div[role=dialog] .done"))
    expect(target in done and "120 × 80" in done, f"the summary reads {done!r}")

    with open(target, "rb") as file:
        expect(file.read(3) == b"\xff\xd8\xff", "the exported file is not a JPEG")
    meta = cli_image(context, target)
    expect((meta["width"], meta["height"]) == (120, 80), f"exported size {meta['width']} × {meta['height']}")
    expect(meta["format"] == "jpeg", f"exported format {meta['format']}")
    page.click(page.button("关闭", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")
    page.click(page.button("清除", within="//aside[contains(@class,'side')]"))


SIGNATURES = {
    "png": lambda head: head[:8] == b"\x89PNG\r\n\x1a\n",
    "webp": lambda head: head[:4] == b"RIFF" and head[8:12] == b"WEBP",
}


def check_slice_files(context, folder, names, kind, size):
    """Each file starts with the format's signature and, as the program reads
    it back, has the format and the pixel size given; returns their total bytes."""
    total = 0
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "rb") as file:
            expect(SIGNATURES[kind](file.read(12)), f"{name} is not a {kind} file")
        meta = cli_image(context, path)
        expect(meta["format"] == kind, f"{name} reads as {meta['format']}")
        expect((meta["width"], meta["height"]) == size, f"{name} is {meta['width']} × {meta['height']}")
        total += os.path.getsize(path)
    return total


def format_bytes(count):
    """The size as the export summary writes it."""
    if count < 1024:
        return f"{count} B"
    value, unit = count / 1024, 0
    units = ["KB", "MB", "GB", "TB"]
    while value >= 1024 and unit < len(units) - 1:
        value, unit = value / 1024, unit + 1
    return f"{value:.0f} {units[unit]}" if value >= 100 else f"{value:.{1 if value >= 10 else 2}f} {units[unit]}"


def run_batch_export(page, folder=None, format_label=None, conflict=None):
    """Fills the open batch export form — the folder through the folder
    dialog, the default format, the conflict strategy; each only when given —
    starts it, waits for the summary and returns the counts it shows: written,
    skipped, failed and total size."""
    dialog = "//div[@role='dialog']"
    if folder:
        os.makedirs(folder)
        answer_dialog(page.session, "dialog.open", folder)
        page.click(page.button("选择…", within=dialog))
        field = page.wait_for("div[role=dialog] input.field:not([type])")
        page.until("return arguments[0].value === arguments[1];", {ELEMENT: field}, folder, what="the chosen folder in the field")
    if format_label:
        page.click(page.button(format_label, within=dialog))
    if conflict:
        page.click(page.wait_for(f"div[role=dialog] select.field option[value={conflict}]"))
        select = page.wait_for("div[role=dialog] select.field")
        expect(page.property(select, "value") == conflict, f"the conflict choice did not change to {conflict}")
    page.click(page.button("开始导出", within=dialog))
    page.until(
        "const h = document.querySelector('div[role=dialog] h2'); return h && h.textContent.trim() === arguments[0];",
        "导出完成",
        what="the batch export to finish",
    )
    return page.session.execute("return [...document.querySelectorAll('div[role=dialog] .count strong')].map(e => e.textContent.trim());")


def test_grid_slices_and_batch_export(page, context):
    session = page.session
    page.click(page.button("切片", within="//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"))
    fields = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)
    page.type_into(fields[0], "3")
    page.type_into(fields[1], "2")
    page.until(
        "return document.querySelector('.slices').textContent.includes(arguments[0]);",
        "将生成 6 个切片",
        what="the grid preview count",
    )
    page.click(page.button("替换现有切片", within="//div[contains(@class,'slices')]/div[contains(@class,'section')][1]"))
    page.until(
        "return document.querySelectorAll('.slices .list .item').length === 6;",
        what="six rows in the slice list",
    )
    sizes = session.execute("return [...document.querySelectorAll('.slices .list .item .rc')].map(e => e.textContent.trim());")
    expect(sizes == ["100×100"] * 6, f"slice sizes {sizes}")
    page.click(page.wait_for("//nav[contains(@class,'toolbar')]//button[contains(@title,'切片')]", using="xpath"))
    page.screenshot(context, "interface-slicing.png")

    page.click(page.button("批量导出…"))
    folder = os.path.join(context["work"], "slices")
    counts = run_batch_export(page, folder=folder, format_label="PNG")
    expect(counts[0] == "6", f"the summary says {counts[0]} written")

    events = session.execute("return window.__e2e.progress;")
    expect(len(events) == 6, f"expected 6 progress events, got {len(events)}")
    expect(all(event["pending"] for event in events), "a progress event arrived after the call had ended")
    expect([event["p"]["current"] for event in events] == list(range(1, 7)), f"progress {events}")

    names = sorted(os.listdir(folder))
    expect(len(names) == 6, f"files on disk: {names}")
    check_slice_files(context, folder, names, "png", (100, 100))
    reported = {event["p"]["fileName"] for event in events}
    expect(reported == set(names), f"progress named {sorted(reported)}, disk has {names}")
    page.screenshot(context, "interface-slice-export-summary.png")

    # Again into the same folder, told to skip files that exist: nothing is
    # written and the summary says so.
    before = {name: os.stat(os.path.join(folder, name)).st_mtime_ns for name in names}
    page.click(page.button("再导出一次", within="//div[@role='dialog']/footer"))
    counts = run_batch_export(page, conflict="skip")
    expect(counts[:3] == ["0", "6", "0"], f"written, skipped, failed: {counts}")
    expect(sorted(os.listdir(folder)) == names, f"files after skipping: {sorted(os.listdir(folder))}")
    after = {name: os.stat(os.path.join(folder, name)).st_mtime_ns for name in names}
    expect(after == before, "a skipped file was rewritten")
    page.click(page.button("关闭", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def test_named_padded_slices_png_webp_and_numbered(page, context):
    """A 120 × 100 cell grid over the 300 × 200 image, its last column padded
    red, renamed by a template; the second slice disabled and the bottom right
    one padded blue instead. Exported as PNG, again with numbered names, then
    as WebP: five files each time, every one the full cell size."""
    session = page.session
    panel = "//div[contains(@class,'slices')]"
    grid = f"{panel}/div[contains(@class,'section')][1]"
    # The grid section closes once its slices are made: open it again.
    header = page.wait_for(f"{grid}/button[contains(@class,'fold')]", using="xpath")
    if session.execute("return arguments[0].getAttribute('aria-expanded');", {ELEMENT: header}) != "true":
        page.click(header)
    page.click(page.button("按单元尺寸", within=grid))
    cell_width, cell_height = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)[:2]
    page.type_into(cell_width, "120")
    page.type_into(cell_height, "100")
    page.click(page.wait_for(".slices select.field option[value=pad]"))
    page.type_into(page.wait_for(f"{grid}//label[span='填充颜色']/input", using="xpath"), "#ff0000")
    page.until(
        "return document.querySelector('.slices').textContent.includes(arguments[0]);",
        "将生成 6 个切片",
        what="the padded grid's preview count",
    )
    page.click(page.button("替换现有切片", within=grid))
    page.until(
        "const rows = [...document.querySelectorAll('.slices .list .item .rc')];"
        " return rows.length === 6 && rows.every(e => e.textContent.trim() === '120×100');",
        what="six 120 × 100 slices in the list",
    )

    naming = f"{panel}/div[contains(@class,'section')][div[contains(@class,'section-title')][normalize-space(.)='命名模板']]"
    page.type_into(page.wait_for(f"{naming}//input", using="xpath"), "tile-{index:2}")
    page.click(page.button("按模板重命名全部", within=naming))
    stems = [f"tile-{i:02}" for i in range(1, 7)]
    page.until(
        "return [...document.querySelectorAll('.slices .list .item .nm')].map(e => e.textContent.trim()).join() === arguments[0];",
        ",".join(stems),
        what="the renamed list",
    )

    page.click(page.wait_for(".slices .list .item:nth-child(2) input[type=checkbox]"))
    page.until("return document.querySelector('.slices .list .item:nth-child(2)').classList.contains('off');", what="the second slice to show as disabled")
    page.click(page.wait_for(".slices .list .item:nth-child(6) .nm"))
    details = "//div[contains(@class,'details')]"
    pad = page.wait_for(f"{details}//label[span='填充颜色']/input", using="xpath")
    expect(page.property(pad, "value") == "#ff0000", f"the edge slice's pad colour reads {page.property(pad, 'value')!r}")
    page.type_into(pad, "#0000ff")
    page.click(page.button("取消选择", within=panel))

    exported = [stem for stem in stems if stem != "tile-02"]
    pads = {"tile-03": (255, 0, 0, 255), "tile-06": (0, 0, 255, 255)}
    png, webp = os.path.join(context["work"], "named"), os.path.join(context["work"], "named-webp")
    rounds = [
        # (folder, to choose it; format button; conflict strategy; the files it adds)
        (png, True, "PNG", None, [f"{stem}.png" for stem in exported]),
        (png, False, None, "rename", [f"{stem} (1).png" for stem in exported]),
        (webp, True, "WebP", None, [f"{stem}.webp" for stem in exported]),
    ]
    page.click(page.button("批量导出…"))
    for number, (folder, choose, format_label, conflict, expected) in enumerate(rounds):
        if number:
            page.click(page.button("再导出一次", within="//div[@role='dialog']/footer"))
        page.click(page.wait_for("//div[@role='dialog']//label[contains(.,'全部已启用的切片')]/input", using="xpath"))
        scope = page.text(page.wait_for("//div[@role='dialog']//label[contains(.,'全部已启用的切片')]", using="xpath"))
        expect("（5 个）" in scope, f"the export scope reads {scope!r}")
        check = page.text(page.wait_for("div[role=dialog] .check > div.small"))
        expect(check == "5 个文件名，没有发现问题", f"the name check reads {check!r}")
        before = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        seen = len(session.execute("return window.__e2e.progress;"))
        counts = run_batch_export(page, folder=folder if choose else None, format_label=format_label, conflict=conflict)
        added = sorted(set(os.listdir(folder)) - before)
        expect(added == expected, f"round {number + 1} wrote {added}, expected {expected}")
        kind = os.path.splitext(expected[0])[1][1:]
        total = check_slice_files(context, folder, added, kind, (120, 100))
        expect(counts == ["5", "0", "0", format_bytes(total)], f"round {number + 1}: the summary shows {counts}")
        shown = page.text(page.wait_for("div[role=dialog] .summary .path"))
        expect(shown == folder, f"the summary names the folder {shown!r}")
        events = session.execute("return window.__e2e.progress;")[seen:]
        # Progress names each slice's planned file, before a clash renames it.
        planned = [f"{stem}.{kind}" for stem in exported]
        expect([event["p"]["fileName"] for event in events] == planned, f"round {number + 1} progress: {events}")
        if kind == "png":
            check_pad_colours(folder, added, pads)
    page.screenshot(context, "interface-slice-export-webp-summary.png")
    page.click(page.button("关闭", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def check_pad_colours(folder, names, pads):
    """The part of a padded slice beyond the image's right edge has its pad colour."""
    try:
        from PIL import Image
    except ImportError:
        return
    for name in names:
        colour = next((c for stem, c in pads.items() if name.startswith(stem)), None)
        if colour is None:
            continue
        with Image.open(os.path.join(folder, name)) as image:
            # The slice starts at x = 240, so its columns 60 and on lie past the edge.
            found = image.convert("RGBA").getpixel((100, 50))
        expect(found == colour, f"{name} is padded with {found}, not {colour}")


def choose_theme(page, label, expected):
    page.click(page.wait_for("//nav[contains(@class,'toolbar')]//button[starts-with(@title,'设置')]", using="xpath"))
    page.click(page.button(label, within="//div[contains(@class,'settings')]"))
    page.until(
        "return document.documentElement.dataset.theme === arguments[0];", expected, what=f"the {expected} theme"
    )
    page.click(page.button("返回", within="//div[contains(@class,'pages')]"))
    page.until("return !document.querySelector('.pages');", what="the settings page to close")


def test_theme_switch(page, context):
    session = page.session
    before = session.execute("return getComputedStyle(document.body).backgroundColor;")
    choose_theme(page, "深色", "dark")
    after = session.execute("return getComputedStyle(document.body).backgroundColor;")
    expect(before != after, f"the page background stayed {before}")
    config_path = os.path.join(context["work"], "app_data", "config.json")
    deadline = time.monotonic() + 20
    saved = None
    while time.monotonic() < deadline:
        with open(config_path, encoding="utf-8") as file:
            saved = json.load(file).get("theme")
        if saved == "dark":
            break
        time.sleep(0.2)
    expect(saved == "dark", f"config.json keeps theme {saved!r}")
    # Back on the slicing screen, dark; then the export dialog, dark.
    page.screenshot(context, "interface-main-dark.png")
    # With slices on the canvas, Export offers the batch export, which leads on to the whole picture.
    page.click(page.button("导出", within="//nav[contains(@class,'toolbar')]"))
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == "批量导出切片", f"Export with slices opened {heading!r}")
    page.screenshot(context, "interface-slice-export-dialog-dark.png")
    page.click(page.button("改为导出整张图片…", within="//div[@role='dialog']/footer"))
    page.wait_for("div[role=dialog] .summary strong")
    page.screenshot(context, "interface-export-dialog-dark.png")
    page.click(page.button("取消", within="//div[@role='dialog']/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")
    choose_theme(page, "浅色", "light")
    expect(session.execute("return getComputedStyle(document.body).backgroundColor;") == before, "the light background did not return")


def test_open_with_starts_with_the_file(page, context):
    """Started with a file as its argument (the desktop's "Open with", given
    a relative path), the window opens it; a reload does not open it again."""
    page.session.close()
    log = context["log"]
    pictures = os.path.join(context["work"], "pictures")
    here = os.getcwd()
    os.chdir(pictures)
    try:
        fresh = Page(Session(context["driver"], context["binary"], log, args=["image.png"]))
    finally:
        os.chdir(here)
    context["page"] = fresh
    fresh.until(
        "const s = document.querySelector('.statusbar .file'); return s && s.textContent.trim() === 'image.png';",
        what="the file named at start-up to open",
    )
    expect(fresh.session.execute("return !!document.querySelector('canvas');"), "no canvas after opening")
    fresh.screenshot(context, "interface-open-with.png")
    again = fresh.session.invoke("app.launch_files")
    expect(again == {"value": []}, f"the start-up files were given out again: {again}")


TESTS = [
    test_open_from_recent_list,
    test_crop_and_export_jpeg,
    test_grid_slices_and_batch_export,
    test_named_padded_slices_png_webp_and_numbered,
    test_theme_switch,
    test_open_with_starts_with_the_file,
]


def prepare(context):
    """The picture the tests open, in the recent list."""
    image = os.path.join(context["work"], "pictures", "image.png")
    make_image(image)
    context["image"] = image
    context["config"] = {"recentFiles": [image]}


def main():
    import harness

    return harness.main(__doc__, TESTS, "interface", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
