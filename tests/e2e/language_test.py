#!/usr/bin/env python3
"""End-to-end tests of the interface's two languages in the real window.

The window is started twice in the same folder, once with Chinese and once
with English stored as the user's choice (app_data/page/interface.json, the
page's own store). Each time a picture of coloured shapes is opened and cut
into a 3 × 2 grid, and the test checks that the toolbar, the slices panel, the
export dialogs and the settings pages speak the language chosen; that every
character on those screens is drawn with a real glyph of some font; and it
takes a picture of the main window for docs/screenshots. The Chinese run
switches to English in the settings (the page reloads, the picture and its
slices come back); the English run sets the choice back to following the
system.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/language_test.py \\
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

The glyph check draws each character on a canvas in its element's font and
compares the drawing with that of a code point no font has (U+10FFFD): a
character drawn exactly like it has no glyph anywhere. Run with fontconfig
limited to Latin fonts (FONTCONFIG_FILE naming a configuration that lists
only /usr/share/fonts/truetype/dejavu) the Chinese screens fail that check.

Only the Python standard library is used, plus PIL (Debian's python3-pil) to
draw the picture; without PIL a plain pattern is written instead.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import clipped_texts, run_tests, store_language_choice  # noqa: E402
from interface_test import ELEMENT, Page  # noqa: E402
from webdriver_test import ROOT, WebDriverError, expect, png_bytes  # noqa: E402

TOOLBAR = "//nav[contains(@class,'toolbar')]"
TABS = "//aside[contains(@class,'side')]//div[contains(@class,'tabs')]"
DIALOG = "//div[@role='dialog']"
PAGES = "//div[contains(@class,'pages')]"

PICTURE_WIDTH, PICTURE_HEIGHT = 960, 640
CJK = re.compile("[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")

# What each language shows, for the screens the test visits.
TEXTS = {
    "zh-CN": {
        "drop": "拖入图片，或点击打开",
        "damaged_title": "图片已损坏，无法打开",
        "damaged_label": "文件已损坏",
        "toolbar": ["打开", "多图批量导出…", "导出"],
        "tools": ["抓手", "裁剪", "切片"],
        "tabs": {"crop": "裁剪", "slices": "切片", "resize": "尺寸"},
        "grid": "网格切片",
        "preview": "将生成 6 个切片",
        "replace": "替换现有切片",
        "count": "共 6 个切片",
        "restored": "已恢复上次对这张图片的编辑（6 个切片）",
        "social_preset": "方图 1:1",
        "slice_export": "批量导出切片",
        "scope": "全部已启用的切片（6 个）",
        "whole": "改为导出整张图片…",
        "export": "导出图片",
        "cancel": "取消",
        "settings": "设置",
        "language": "语言",
        "choices": ["跟随系统", "中文", "English"],
        "chosen": "中文",
        "back": "返回",
        "shortcuts": "快捷键",
        "about": "关于",
    },
    "en": {
        "drop": "Drop an image here, or click to open one",
        "damaged_title": "The image is damaged and cannot be opened",
        "damaged_label": "File is damaged",
        "toolbar": ["Open", "Batch export…", "Export"],
        "tools": ["Hand", "Crop", "Slice"],
        "tabs": {"crop": "Crop", "slices": "Slices", "resize": "Resize"},
        "grid": "Grid",
        "preview": "Creates 6 slices",
        "replace": "Replace slices",
        "count": "6 slices",
        "restored": "Restored your last edits to this image (6 slices)",
        "social_preset": "Square 1:1",
        "slice_export": "Export Slices",
        "scope": "All enabled slices (6)",
        "whole": "Export the whole image instead…",
        "export": "Export Image",
        "cancel": "Cancel",
        "settings": "Settings",
        "language": "Language",
        "choices": ["Follow system", "Chinese", "English"],
        "chosen": "English",
        "back": "Back",
        "shortcuts": "Shortcuts",
        "about": "About",
    },
}


def stored_language_choice(work):
    with open(os.path.join(work, "app_data", "page", "interface.json"), encoding="utf-8") as file:
        return json.load(file)


# Every piece of text a person can see now: text nodes laid out on screen,
# and what visible fields and drop-down lists show. Each with the font its
# element draws it in. A text's own box is not required to have a size: the
# web view gives characters without a glyph no width, so a text made only of
# them has an empty box, and it is exactly such texts that must be found.
VISIBLE_TEXTS = """
const shown = [];
const onScreen = (r) => r.right >= 0 && r.bottom >= 0 && r.left <= innerWidth && r.top <= innerHeight;
const fontOf = (el) => { const s = getComputedStyle(el); return {font: `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`, size: parseFloat(s.fontSize), visible: s.visibility === 'visible'}; };
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const el = node.parentElement;
  if (!el || !node.nodeValue.trim() || el.closest('script, style, option')) continue;
  const range = document.createRange();
  range.selectNodeContents(node);
  if (![...range.getClientRects()].some(onScreen) || ![...el.getClientRects()].some((r) => r.width > 0 && onScreen(r))) continue;
  const f = fontOf(el);
  if (f.visible) shown.push({text: node.nodeValue, ...f});
}
for (const el of document.querySelectorAll('input, textarea, select')) {
  if (el.tagName === 'INPUT' && !['text', 'number', 'search'].includes(el.type)) continue;
  if (![...el.getClientRects()].some((r) => r.width > 0 && r.height > 0 && onScreen(r))) continue;
  const text = el.tagName === 'SELECT' ? (el.selectedOptions[0]?.textContent || '') : (el.value || el.placeholder || '');
  const f = fontOf(el);
  if (text.trim() && f.visible) shown.push({text, ...f});
}
return shown;
"""

# Draws every character of the visible texts in its font and compares the
# drawing with that of U+10FFFD, which no font has. Two controls make sure the
# comparison can tell: another missing code point (U+10FFFC) must draw the
# same as U+10FFFD, and "A" must not.
GLYPH_CHECK = (
    "const shown = (() => {" + VISIBLE_TEXTS + "})();"
    + """
const canvas = document.createElement('canvas');
const ctx = canvas.getContext('2d', {willReadFrequently: true});
function draw(font, size, ch) {
  const width = Math.ceil(size * 3) + 8, height = Math.ceil(size * 2) + 8;
  canvas.width = width;
  canvas.height = height;
  ctx.font = font;
  ctx.fillStyle = '#000';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(ch, 4, Math.ceil(size * 1.4) + 2);
  return {width: ctx.measureText(ch).width, pixels: ctx.getImageData(0, 0, width, height).data, font: ctx.font};
}
const same = (a, b) => a.width === b.width && a.pixels.length === b.pixels.length && a.pixels.every((v, i) => v === b.pixels[i]);
const missingOf = new Map();
function isMissing(font, size, ch) {
  if (!missingOf.has(font)) missingOf.set(font, draw(font, size, String.fromCodePoint(0x10FFFD)));
  return same(draw(font, size, ch), missingOf.get(font));
}
const body = shown[0] || {font: getComputedStyle(document.body).font, size: 13};
const controls = {
  missing: isMissing(body.font, body.size, String.fromCodePoint(0x10FFFC)),
  present: !isMissing(body.font, body.size, 'A'),
  fontApplied: draw(body.font, body.size, 'A').font.includes(`${body.size}px`),
};
const seen = new Set();
const missing = [];
for (const {text, font, size} of shown) {
  for (const ch of text) {
    if (/\\s|\\p{Cf}/u.test(ch)) continue;
    const key = font + '\\u0000' + ch;
    if (seen.has(key)) continue;
    seen.add(key);
    if (isMissing(font, size, ch)) missing.push({ch, code: 'U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0'), text: text.trim().slice(0, 60), font});
  }
}
return {checked: seen.size, missing, controls, texts: shown.map((s) => s.text.trim())};
"""
)


def check_screen(page, context, screen):
    """The glyph check on what is shown now; in English also that nothing
    Chinese is left on screen. Problems are collected, not raised, so that one
    run reports every screen."""
    result = page.session.execute(GLYPH_CHECK)
    controls = result["controls"]
    expect(controls["fontApplied"], f"{screen}: the canvas did not take the page's font")
    expect(controls["missing"] and controls["present"], f"{screen}: the glyph comparison cannot tell missing glyphs here ({controls})")
    expect(result["checked"] >= 10, f"{screen}: only {result['checked']} characters to check")
    problems = context["problems"]
    if result["missing"]:
        chars = "".join(sorted({m["ch"] for m in result["missing"]}))
        examples = "; ".join(f"{m['code']} in {m['text']!r}" for m in result["missing"][:5])
        problems.append(f"{screen}: {len(result['missing'])} characters have no glyph in any font: {chars!r} ({examples})")
    cut = clipped_texts(page, "body")
    if cut:
        problems.append(f"{screen}: texts cut short: {cut[:8]}")
    if context["lang"] == "en":
        left = [text for text in result["texts"] if CJK.search(text)]
        if left:
            problems.append(f"{screen}: Chinese text in the English interface: {left[:8]}")
    context["checked"] += result["checked"]
    print(f"    {screen}: {result['checked']} characters checked, {len(result['missing'])} without a glyph")


def settle(page):
    page.session.execute_async("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));")


def dismiss_notices(page):
    page.session.execute("document.querySelectorAll('.notices .notice .x').forEach(x => x.click());")
    page.until("return !document.querySelector('.notices .notice');", what="the notices to close")


def open_tab(page, name, texts):
    page.click(page.button(texts["tabs"][name], within=TABS))


def test_start_screen(page, context):
    """The empty window in the chosen language, with the damaged picture in
    the recent list marked so."""
    texts = context["texts"]
    page.until("return document.documentElement.lang === arguments[0];", context["lang"], what=f"the page's language {context['lang']}")
    headline = page.text(page.wait_for(".start .zone .headline"))
    expect(headline == texts["drop"], f"the start screen reads {headline!r}")
    detail = page.until(
        "const item = [...document.querySelectorAll('.recent-card .recent .item')].find(i => i.classList.contains('damaged'));"
        " return item && item.querySelector('.dir').textContent;",
        what="the damaged picture marked in the recent list",
    )
    expect(detail == texts["damaged_label"], f"the damaged picture is marked {detail!r}")
    settle(page)
    check_screen(page, context, "start screen")


def test_failure_text(page, context):
    """Opening the damaged picture: the notice names it, with the program's
    text in the interface's language and its cause unchanged."""
    texts = context["texts"]
    page.click(page.wait_for(
        "//section[contains(@class,'recent-card')]//button[contains(@class,'open')][.//span[@class='name' and .='bad.png']]",
        using="xpath",
    ))
    found = page.until(
        "const n = [...document.querySelectorAll('.notices .notice.error')];"
        " return n.length ? n.map(e => ({title: e.querySelector('.title')?.textContent || '', text: e.querySelector('.text').textContent})) : null;",
        what="the failure notice",
    )
    wire = cli_failure(context, "crop_image", {"sourcePath": context["bad"], "x": 0, "y": 0, "width": 1, "height": 1})
    expect(len(found) == 1 and found[0]["title"] == texts["damaged_title"], f"the notices read {found}")
    text = found[0]["text"]
    if context["lang"] == "zh-CN":
        expect(text == f"bad.png: {wire}", f"the notice reads {text!r}, the program said {wire!r}")
    else:
        expect(text.startswith("bad.png: ") and not CJK.search(text), f"the notice reads {text!r} for {wire!r}")
        if ": " in wire:
            cause = wire.split(": ", 1)[1]
            expect(text.endswith(": " + cause), f"the notice {text!r} lost the cause {cause!r}")
        expect(text != f"bad.png: {wire}", f"the program's text {wire!r} was not translated")
    check_screen(page, context, "failure notice")
    dismiss_notices(page)


def test_open_picture(page, context):
    """The picture opens; where its slices were kept, they come back with a
    notice in the interface's language."""
    texts = context["texts"]
    page.click(page.wait_for(
        "//section[contains(@class,'recent-card')]//button[contains(@class,'open')][.//span[@class='name' and .='shapes.png']]",
        using="xpath",
    ))
    page.until(
        "const s = document.querySelector('.statusbar'); return s && s.textContent.includes(arguments[0]);",
        f"{PICTURE_WIDTH} × {PICTURE_HEIGHT}",
        what="the status bar to show the picture's size",
    )
    if context.get("restores"):
        notices = page.until(
            "const n = [...document.querySelectorAll('.notices .notice .text')].map(e => e.textContent); return n.length ? n : null;",
            what="the notice of restored slices",
        )
        expect(notices == [texts["restored"]], f"the notices read {notices}")
    labels = page.session.execute(
        "const bar = document.querySelector('nav.toolbar');"
        " return {buttons: [...bar.querySelectorAll(':scope > .split > button, :scope > button')].map(b => b.textContent.trim()).filter(Boolean),"
        " tools: [...bar.querySelectorAll('.tools .tool span')].map(s => s.textContent.trim())};"
    )
    expect(labels["buttons"] == texts["toolbar"], f"the toolbar's buttons read {labels['buttons']}")
    expect(labels["tools"] == texts["tools"], f"the tools read {labels['tools']}")
    tabs = page.session.execute("return [...document.querySelectorAll('aside.side .tabs button')].map(b => b.textContent.trim());")
    expect(tabs == [texts["tabs"][k] for k in ("crop", "slices", "resize")], f"the side panel's tabs read {tabs}")


def test_grid_slices(page, context):
    """A 3 × 2 grid made in the slices panel, its texts in the language."""
    texts = context["texts"]
    open_tab(page, "slices", texts)
    grid = "//div[contains(@class,'slices')]/div[contains(@class,'section')][1]"
    header = page.wait_for(f"{grid}/button[contains(@class,'fold')]", using="xpath")
    expect(page.text(header).strip().endswith(texts["grid"]), f"the grid section is called {page.text(header)!r}")
    if page.session.execute("return arguments[0].getAttribute('aria-expanded');", {ELEMENT: header}) != "true":
        page.click(header)
    columns, rows = page.wait_for(".slices .grid2.gap input.field[type=number]", count=2)[:2]
    page.type_into(columns, "3")
    page.type_into(rows, "2")
    page.until("return document.querySelector('.slices').textContent.includes(arguments[0]);", texts["preview"], what="the grid preview")
    check_screen(page, context, "slices panel, grid")
    page.click(page.button(texts["replace"], within=grid))
    page.until("return document.querySelectorAll('.slices .list .item').length === 6;", what="six rows in the slice list")
    count = page.session.execute(
        "const title = [...document.querySelectorAll('.slices .section-title')].find(t => t.querySelector('.muted'));"
        " return title && title.querySelector('.muted').textContent.trim();"
    )
    expect(count == texts["count"], f"the slice list counts {count!r}")


def test_main_window(page, context):
    """The main window with its slices: every glyph there, and a picture for the docs."""
    page.click(page.wait_for(f"{TOOLBAR}//button[contains(@class,'tool')][3]", using="xpath"))
    page.session.execute("document.activeElement && document.activeElement.blur();")
    # The notices fade after a few seconds; the picture is taken without them.
    page.until("return !document.querySelector('.notices .notice');", timeout=15, what="the notices to fade")
    settle(page)
    check_screen(page, context, "main window with slices")
    short = "zh" if context["lang"] == "zh-CN" else "en"
    page.screenshot(context, f"language-main-{short}.png")
    if context["docs"]:
        target = os.path.join(ROOT, "docs", "screenshots", f"main-{short}.png")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(context["artifacts"], f"language-main-{short}.png"), target)
        print(f"    copied to {target}")


def test_other_panels(page, context):
    texts = context["texts"]
    open_tab(page, "crop", texts)
    page.wait_for(".side .grid2 input.field[type=number]", count=4)
    check_screen(page, context, "crop panel")
    page.screenshot(context, f"language-crop-{context['lang']}.png")
    open_tab(page, "resize", texts)
    chips = page.until("return [...document.querySelectorAll('.side .chips .chip span:first-child')].map(s => s.textContent.trim());", what="the preset chips")
    expect(texts["social_preset"] in chips, f"the social presets read {chips}")
    check_screen(page, context, "resize panel")
    page.screenshot(context, f"language-resize-{context['lang']}.png")
    open_tab(page, "slices", texts)


def test_export_dialogs(page, context):
    texts = context["texts"]
    page.click(page.button(texts["toolbar"][2], within=TOOLBAR))
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == texts["slice_export"], f"Export with slices opened {heading!r}")
    scope = page.session.execute("return [...document.querySelectorAll('div[role=dialog] label')].map(l => l.textContent.trim());")
    expect(texts["scope"] in scope, f"the export scope reads {scope}")
    check_screen(page, context, "batch export dialog")
    page.screenshot(context, f"language-slice-export-{context['lang']}.png")
    page.click(page.button(texts["whole"], within=f"{DIALOG}/footer"))
    page.wait_for("div[role=dialog] .summary strong")
    heading = page.text(page.wait_for("div[role=dialog] h2"))
    expect(heading == texts["export"], f"the single export dialog is called {heading!r}")
    check_screen(page, context, "export dialog")
    page.screenshot(context, f"language-export-{context['lang']}.png")
    page.click(page.button(texts["cancel"], within=f"{DIALOG}/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def open_settings(page, texts):
    page.click(page.wait_for(f"{TOOLBAR}//button[starts-with(@title,'{texts['settings']}')]", using="xpath"))
    page.wait_for("div.settings h1")


def language_buttons(page):
    return page.session.execute(
        "const row = [...document.querySelectorAll('.settings .setting')].find(s => s.classList.contains('language'));"
        " return row ? [...row.querySelectorAll('.seg button')].map(b => ({text: b.textContent.trim(), on: b.classList.contains('on')})) : null;"
    )


def test_pages(page, context):
    """Settings, shortcuts and about, with the language choice offered."""
    texts = context["texts"]
    open_settings(page, texts)
    title = page.text(page.wait_for("div.settings h1"))
    expect(title == texts["settings"], f"the settings page is called {title!r}")
    label = page.session.execute("return document.querySelector('.settings .setting.language > span').firstChild.textContent.trim();")
    expect(label == texts["language"], f"the language setting is called {label!r}")
    buttons = language_buttons(page)
    expect([b["text"] for b in buttons] == texts["choices"], f"the language choices read {buttons}")
    expect([b["text"] for b in buttons if b["on"]] == [texts["chosen"]], f"the chosen language shows as {buttons}")
    check_screen(page, context, "settings page")
    page.screenshot(context, f"language-settings-{context['lang']}.png")
    for name in ("shortcuts", "about"):
        page.click(page.button(texts[name], within=f"{PAGES}/nav"))
        page.wait_for(f"div.{name}")
        check_screen(page, context, f"{name} page")
        page.screenshot(context, f"language-{name}-{context['lang']}.png")
    page.click(page.button(texts["settings"], within=f"{PAGES}/nav"))
    page.wait_for("div.settings h1")


def test_switch_to_english(page, context):
    """Choosing English in the settings keeps the choice and reloads the
    window in English with the picture and its slices back."""
    page.click(page.button("English", within="//div[contains(@class,'setting') and contains(@class,'language')]"))
    deadline = time.monotonic() + 30
    while True:
        try:
            if page.session.execute("return document.documentElement.lang === 'en' && !!document.querySelector('.statusbar .file');"):
                break
        except WebDriverError:
            pass  # the page is being replaced
        if time.monotonic() > deadline:
            raise AssertionError("the window did not come back in English with the picture open")
        time.sleep(0.2)
    expect(stored_language_choice(context["work"]) == {"language": "en"}, f"stored {stored_language_choice(context['work'])}")
    en = TEXTS["en"]
    notices = page.until(
        "const n = [...document.querySelectorAll('.notices .notice .text')].map(e => e.textContent); return n.length ? n : null;",
        what="the notice of restored slices",
    )
    expect(notices == [en["restored"]], f"after the reload the notices read {notices}")
    open_tab(page, "slices", en)
    page.until("return document.querySelectorAll('.slices .list .item').length === 6;", what="the six slices after the reload")
    headline = page.session.execute("return document.querySelector('nav.toolbar .tools .tool span').textContent.trim();")
    expect(headline == en["tools"][0], f"after the reload the first tool reads {headline!r}")


def test_follow_system(page, context):
    """Back to following the system: kept at once; the window reloads only
    when the system's language differs from the one shown."""
    texts = context["texts"]
    page.click(page.button(texts["choices"][0], within="//div[contains(@class,'setting') and contains(@class,'language')]"))
    deadline = time.monotonic() + 15
    while stored_language_choice(context["work"]) != {"language": "auto"}:
        expect(time.monotonic() < deadline, f"stored {stored_language_choice(context['work'])}")
        time.sleep(0.2)
    system = page.session.execute("return navigator.language;")
    expected = "zh-CN" if re.match(r"(?i)zh($|[-_])", system or "") else "en"
    page.until(
        "return document.documentElement.lang === arguments[0] && !!document.querySelector('.statusbar .file');",
        expected,
        what=f"the interface in {expected} (the system says {system!r})",
    )
    print(f"    the system's language is {system!r}: the interface shows {expected}")
    # The settings page shows the choice kept, also when it is opened again.
    shown = TEXTS[expected]
    page.click(page.button(shown["back"], within=f"{PAGES}/nav"))
    page.until("return !document.querySelector('.pages');", what="the settings page to close")
    open_settings(page, shown)
    buttons = language_buttons(page)
    expect([b["text"] for b in buttons if b["on"]] == [shown["choices"][0]], f"the language choices read {buttons}")


def cli_failure(context, command, args):
    """The program's own failure text for a command, as the CLI gives it."""
    result = subprocess.run([context["cli"], "invoke", command, json.dumps(args)], capture_output=True, text=True)
    expect(result.returncode == 1, f"{command} {args} did not fail: {result.stdout}")
    return json.loads(result.stdout)


def make_picture(path):
    """Coloured shapes on a light ground, one in each cell of a 3 × 2 grid."""
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        with open(path, "wb") as file:
            file.write(png_bytes(PICTURE_WIDTH, PICTURE_HEIGHT))
        return
    image = Image.new("RGB", (PICTURE_WIDTH, PICTURE_HEIGHT), (244, 241, 234))
    draw = ImageDraw.Draw(image)
    cell = PICTURE_WIDTH // 3
    colours = [(226, 87, 76), (245, 166, 35), (76, 175, 120), (58, 134, 222), (142, 94, 205), (236, 99, 160)]
    for i, colour in enumerate(colours):
        x, y = (i % 3) * cell, (i // 3) * cell
        box = [x + 50, y + 50, x + cell - 50, y + cell - 50]
        shape = i % 3
        if shape == 0:
            draw.ellipse(box, fill=colour)
        elif shape == 1:
            draw.rounded_rectangle(box, radius=36, fill=colour)
        else:
            draw.polygon([(x + cell // 2, y + 44), (x + cell - 44, y + cell - 56), (x + 44, y + cell - 56)], fill=colour)
        inner = [x + cell // 2 - 34, y + cell // 2 - 34, x + cell // 2 + 34, y + cell // 2 + 34]
        draw.ellipse(inner, fill=(255, 255, 255))
    image.save(path)


# (language stored before the start, whether kept slices come back, the steps)
RUNS = [
    ("zh-CN", False, [test_start_screen, test_failure_text, test_open_picture, test_grid_slices, test_main_window,
                      test_other_panels, test_export_dialogs, test_pages, test_switch_to_english]),
    ("en", True, [test_start_screen, test_failure_text, test_open_picture, test_grid_slices, test_main_window,
                  test_other_panels, test_export_dialogs, test_pages, test_follow_system]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--docs", action="store_true", help="also copy the main window's pictures to docs/screenshots (for the README)")
    options = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("no display: run under xvfb-run (ctest does)", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="vantilo-language-")
    os.makedirs(options.artifacts, exist_ok=True)
    binary = shutil.copy2(options.binary, os.path.join(work, "vantilo"))
    cli = shutil.copy2(options.cli, os.path.join(work, "vantilo-cli"))
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    picture = os.path.join(pictures, "shapes.png")
    make_picture(picture)
    bad = os.path.join(pictures, "bad.png")
    with open(bad, "wb") as file:
        file.write(bytes((i * 89 + 7) & 0xFF for i in range(400)))  # no format at all, under a picture's name
    os.makedirs(os.path.join(work, "app_data"))
    defaults = subprocess.run([cli, "invoke", "load_config"], capture_output=True, text=True, check=True)
    config = json.loads(defaults.stdout)
    config.update({"recentFiles": [picture, bad], "theme": "light"})
    with open(os.path.join(work, "app_data", "config.json"), "w", encoding="utf-8") as file:
        json.dump(config, file)

    failures = 0
    steps = 0
    started = time.monotonic()
    for lang, restores, tests in RUNS:
        store_language_choice(work, lang)
        context = {
            "work": work, "artifacts": options.artifacts, "cli": cli, "binary": binary, "driver": options.driver,
            "bad": bad, "lang": lang, "texts": TEXTS[lang], "restores": restores, "docs": options.docs,
            "problems": [], "checked": 0,
        }
        print(f"{lang}:")
        steps += len(tests) + 1
        failures += run_tests(tests, context, f"language-{lang}", Page)
        if context["problems"]:
            failures += 1
            print(f"FAIL {lang}.glyphs ({context['checked']} characters checked)")
            for problem in context["problems"]:
                print(f"    {problem}")
        else:
            print(f"PASS {lang}.glyphs ({context['checked']} characters checked)")
    shutil.rmtree(work, ignore_errors=True)
    print(f"{steps} tests, {failures} failed ({time.monotonic() - started:.0f} s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
