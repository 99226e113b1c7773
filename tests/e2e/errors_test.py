#!/usr/bin/env python3
"""End-to-end tests of how the interface reports files it cannot use.

In the real desktop window, driven as in interface_test.py: a recent list with
a missing and a damaged file, a truncated picture that the web view draws in
part but the program cannot decode, and a single export into a folder that
does not exist. The native open and save dialogs are answered by the test.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/errors_test.py \
        --binary build/vantilo --cli build/vantilo-cli --artifacts build/artifacts

Only the Python standard library is used, plus PIL (Debian's python3-pil) to
draw the test pictures.
"""

import importlib.util
import io
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from interface_test import answer_dialog, make_image  # noqa: E402
from webdriver_test import expect  # noqa: E402

TOOLBAR = "//nav[contains(@class,'toolbar')]"
DIALOG = "//div[@role='dialog']"
DAMAGED_TITLE = "图片已损坏，无法打开"


def cli_failure(context, command, args):
    """The program's own failure text for a command, as the CLI gives it."""
    result = subprocess.run([context["cli"], "invoke", command, json.dumps(args)], capture_output=True, text=True)
    expect(result.returncode == 1, f"{command} {args} did not fail: {result.stdout}")
    return json.loads(result.stdout)


def truncated_picture(path, kind):
    """A 600 × 400 picture of coloured squares cut off after 60 % of its bytes:
    the web view draws the part that is there, the program's decoders stop
    at the missing end."""
    from PIL import Image, ImageDraw

    image = Image.new("RGB", (600, 400), (240, 236, 228))
    draw = ImageDraw.Draw(image)
    for i in range(24):
        x, y = (i % 6) * 100, (i // 6) * 100
        draw.rectangle([x + 8, y + 8, x + 91, y + 91], fill=((i * 53) % 256, (i * 97) % 256, (i * 151) % 256))
    buffer = io.BytesIO()
    image.save(buffer, "PNG" if kind == "png" else "JPEG", quality=90)
    data = buffer.getvalue()
    with open(path, "wb") as file:
        file.write(data[: len(data) * 6 // 10])


def error_notices(page):
    return page.session.execute(
        "return [...document.querySelectorAll('.notices .notice.error')].map(n => ({"
        " title: (n.querySelector('.title') || {}).textContent || '', text: n.querySelector('.text').textContent}));"
    )


def dismiss_notices(page):
    page.session.execute("document.querySelectorAll('.notices .notice .x').forEach(x => x.click());")
    page.until("return !document.querySelector('.notices .notice');", what="the notices to close")


def open_with_dialog(page, path):
    answer_dialog(page.session, "dialog.open", path)
    page.click(page.wait_for(f"{TOOLBAR}//button[starts-with(@title,'打开')]", using="xpath"))


def wait_for_open(page, path, width, height):
    """Waits until the status bar shows the file's name and size."""
    page.until(
        "const s = document.querySelector('.statusbar'); const f = s && s.querySelector('.file');"
        " return !!f && f.textContent === arguments[0] && s.textContent.includes(arguments[1]);",
        os.path.basename(path),
        f"{width} × {height}",
        what=f"the status bar to show {os.path.basename(path)}, {width} × {height}",
    )


def close_dialog(page):
    page.click(page.button("取消", within=f"{DIALOG}/footer"))
    page.until("return !document.querySelector('div[role=dialog]');", what="the dialog to close")


def test_recent_list_tells_missing_from_damaged(page, context):
    """A file that is gone and a file that is there but is no picture are
    marked differently, each with the program's own text in its tooltip."""
    page.wait_for(".recent-card .recent .item", count=3)
    entries = page.until(
        "const items = [...document.querySelectorAll('.recent-card .recent .item')];"
        # The list checks its files one after another: wait for both bad ones.
        " if (items.filter(i => i.classList.length > 1).length < 2) return null;"
        " return items.map(i => ({classes: [...i.classList].filter(c => c !== 'item'),"
        "  detail: i.querySelector('.dir').textContent, title: i.querySelector('.open').title}));",
        what="the recent list's check of its files",
    )
    missing, damaged, sound = entries
    gone_text = cli_failure(context, "open_image", {"path": context["gone"]})
    broken_text = cli_failure(context, "open_image", {"path": context["broken"]})
    expect(missing["classes"] == ["missing"] and missing["detail"] == "文件不存在", f"the missing file shows {missing}")
    expect(damaged["classes"] == ["damaged"] and damaged["detail"] == "文件已损坏", f"the damaged file shows {damaged}")
    expect(gone_text in missing["title"], f"the missing file's tooltip {missing['title']!r} lacks {gone_text!r}")
    expect(broken_text in damaged["title"], f"the damaged file's tooltip {damaged['title']!r} lacks {broken_text!r}")
    expect(sound["classes"] == [] and sound["detail"] == os.path.dirname(context["image"]), f"the sound file shows {sound}")
    page.screenshot(context, "errors-recent-list.png")


def test_open_failure_names_the_file(page, context):
    """Opening the damaged recent entry fails with a notice that names it
    before the program's text."""
    page.click(page.wait_for(
        "//section[contains(@class,'recent-card')]//button[contains(@class,'open')][.//span[@class='name' and .='broken.png']]",
        using="xpath",
    ))
    # The picture is decoded when it opens: the load step's own text.
    expected = "broken.png: " + cli_failure(context, "crop_image", {"sourcePath": context["broken"], "x": 0, "y": 0, "width": 1, "height": 1})
    found = page.until("return [...document.querySelectorAll('.notices .notice.error .text')].map(e => e.textContent);",
                       what="the failure notice")
    expect(found == [expected], f"the notices read {found}, expected {[expected]}")
    page.screenshot(context, "errors-open-failure.png")
    dismiss_notices(page)


def test_truncated_picture_reported_when_opened(page, context):
    """A truncated PNG and a truncated JPEG are reported when they are opened,
    with a notice naming each and the program's own decoding text, and the
    picture shown before stays; a sound file opened next opens without a word."""
    dismiss_notices(page)
    open_with_dialog(page, context["image"])
    wait_for_open(page, context["image"], 300, 200)
    for kind in ("png", "jpg"):
        path = context[f"truncated_{kind}"]
        name = os.path.basename(path)
        decode_text = cli_failure(context, "crop_image", {"sourcePath": path, "x": 0, "y": 0, "width": 1, "height": 1})
        open_with_dialog(page, path)
        found = page.until(
            "const n = [...document.querySelectorAll('.notices .notice.error')];"
            " return n.length ? n.map(e => ({title: e.querySelector('.title')?.textContent || '',"
            "  text: e.querySelector('.text').textContent})) : null;",
            what=f"the damaged-file notice for {name}",
        )
        expect(found == [{"title": DAMAGED_TITLE, "text": f"{name}: {decode_text}"}], f"the notices read {found}")
        shown = page.session.execute("return document.querySelector('.statusbar .file').textContent.trim();")
        expect(shown == os.path.basename(context["image"]), f"the status bar names {shown!r} after the failed open")
        page.screenshot(context, f"errors-damaged-{kind}.png")
        dismiss_notices(page)

    open_with_dialog(page, context["image"])
    wait_for_open(page, context["image"], 300, 200)
    expect(error_notices(page) == [], f"notices after opening the sound file: {error_notices(page)}")


def test_export_into_missing_folder(page, context):
    """The single export does not create folders: a target in a folder that
    does not exist is refused with a text naming the folder, and nothing is
    written."""
    open_with_dialog(page, context["image"])
    wait_for_open(page, context["image"], 300, 200)
    folder = os.path.join(context["work"], "no-such-folder", "inner")
    target = os.path.join(folder, "image.png")
    page.click(page.button("导出", within=TOOLBAR))
    page.click(page.button("PNG", within=DIALOG))
    answer_dialog(page.session, "dialog.save", target)
    page.click(page.button("导出…", within=DIALOG))
    shown = page.text(page.wait_for("div[role=dialog] p.error"))
    expected = f"文件夹不存在：{folder}。导出单张图片时不会自动创建文件夹，请先创建它或另选位置。"
    expect(shown == expected, f"the export failure reads {shown!r}")
    expect(not os.path.exists(os.path.join(context["work"], "no-such-folder")), "the missing folder was created")
    page.screenshot(context, "errors-missing-folder.png")
    close_dialog(page)


TESTS = [
    test_recent_list_tells_missing_from_damaged,
    test_open_failure_names_the_file,
    test_truncated_picture_reported_when_opened,
    test_export_into_missing_folder,
]


def prepare(context):
    """A sound picture, a missing one, bytes of no format under a picture's
    name and two truncated pictures; the first three in the recent list."""
    if importlib.util.find_spec("PIL") is None:
        return "PIL (python3-pil) is needed to draw the truncated pictures"
    pictures = os.path.join(context["work"], "pictures")
    image = os.path.join(pictures, "image.png")
    make_image(image)
    gone = os.path.join(pictures, "gone.png")
    broken = os.path.join(pictures, "broken.png")
    with open(broken, "wb") as file:
        file.write(bytes((i * 89 + 7) & 0xFF for i in range(400)))  # bytes of no format, with a picture's name
    context.update({"image": image, "gone": gone, "broken": broken, "config": {"recentFiles": [gone, broken, image]}})
    for kind in ("png", "jpg"):
        context[f"truncated_{kind}"] = os.path.join(pictures, f"truncated.{kind}")
        truncated_picture(context[f"truncated_{kind}"], kind)
    return None


def main():
    import harness

    return harness.main(__doc__, TESTS, "errors", prepare=prepare)


if __name__ == "__main__":
    sys.exit(main())
