"""The frame every window test suite shares: its command line, a folder with
copies of the two programs and their app_data (a configuration made from the
program's defaults, and the interface's language), one window driven over
WebDriver, and the run of the suite's tests with a screenshot of each failure.

A suite's own main is then:

    def main():
        return harness.main(__doc__, TESTS, "slicing", prepare=make_pictures, config={"theme": "light"})
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

from webdriver_test import Session, Skip, WebDriverError


def parse_options(description):
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", help="run only the tests whose name contains this text")
    return parser.parse_args()


def store_language_choice(work, choice):
    """Stores the interface's language choice ("auto", "zh-CN" or "en") for
    the program copied into `work`, as the settings page keeps it."""
    folder = os.path.join(work, "app_data", "page")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "interface.json"), "w", encoding="utf-8") as file:
        json.dump({"language": choice}, file)


def write_config(work, cli, updates):
    """app_data/config.json: the program's defaults with `updates`."""
    os.makedirs(os.path.join(work, "app_data"), exist_ok=True)
    defaults = subprocess.run([cli, "invoke", "load_config"], capture_output=True, text=True, check=True)
    config = json.loads(defaults.stdout)
    config.update(updates)
    with open(os.path.join(work, "app_data", "config.json"), "w", encoding="utf-8") as file:
        json.dump(config, file)


def prepare_work(prefix, options, language="zh-CN"):
    """A new folder with copies of the programs, a pictures/ folder and the
    interface's language stored; returns the suite's context."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(options.artifacts, exist_ok=True)
    binary = shutil.copy2(options.binary, os.path.join(work, "vantilo"))
    cli = shutil.copy2(options.cli, os.path.join(work, "vantilo-cli"))
    os.makedirs(os.path.join(work, "pictures"))
    # The suites find buttons by their Chinese texts, whatever the system's language.
    if language:
        store_language_choice(work, language)
    return {"work": work, "artifacts": options.artifacts, "cli": cli, "binary": binary, "driver": options.driver}


def run_tests(tests, context, name, open_page):
    """Runs each test with (page, context) in one window; a test may replace
    the window by putting a new page in context["page"]. Returns the number
    of failures."""
    failures = 0
    with open(os.path.join(context["artifacts"], f"{name}-webdriver.log"), "wb") as log:
        context["log"] = log
        context["page"] = open_page(Session(context["driver"], context["binary"], log))
        try:
            for test in tests:
                test_name = test.__name__[len("test_"):]
                try:
                    test(context["page"], context)
                    print(f"PASS {test_name}", flush=True)
                except Skip as reason:
                    print(f"SKIP {test_name}: {reason}", flush=True)
                except Exception:
                    failures += 1
                    print(f"FAIL {test_name}", flush=True)
                    traceback.print_exc()
                    try:
                        context["page"].screenshot(context, f"{name}-failed-{test_name}.png")
                        # A dialog left open by the failure would block the next test.
                        context["page"].session.execute("document.querySelector('div[role=dialog] header button.x')?.click();")
                    except (WebDriverError, OSError):
                        pass
        finally:
            context["page"].session.close()
    return failures


def main(description, tests, name, prepare=None, config=None, language="zh-CN"):
    """The whole run of a suite: options, folder, window, tests, summary; the exit status."""
    from interface_test import Page

    options = parse_options(description)
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        print("no display: run under xvfb-run (ctest does)", file=sys.stderr)
        return 1
    context = prepare_work(f"vantilo-{name}-", options, language)
    if prepare:
        skip = prepare(context)
        if skip:
            print(f"SKIP: {skip}")
            shutil.rmtree(context["work"], ignore_errors=True)
            return 0
    write_config(context["work"], context["cli"], {"theme": "light", **(config or {}), **context.pop("config", {})})
    chosen = [t for t in tests if not options.only or options.only in t.__name__]
    started = time.monotonic()
    failures = run_tests(chosen, context, name, Page)
    shutil.rmtree(context["work"], ignore_errors=True)
    print(f"{len(chosen)} tests, {failures} failed ({time.monotonic() - started:.0f} s)")
    return 1 if failures else 0


# Texts cut short on screen: a control or text element whose text reaches
# beyond its own box while that box hides what overflows, or beyond the box
# of an ancestor that hides what overflows (a dialog, a button row).
CLIPPED_TEXTS = """
const hides = (e) => { const s = getComputedStyle(e); return s.overflowX !== 'visible' || s.overflowY !== 'visible'; };
const clipped = [];
for (const e of document.querySelectorAll(arguments[0] + ' :is(button, label, span, strong, h2, h3, p, th, td, option)')) {
  if (!e.getClientRects().length || !e.textContent.trim()) continue;
  if (![...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())) continue;
  const range = document.createRange();
  range.selectNodeContents(e);
  const text = range.getBoundingClientRect();
  let box = e.getBoundingClientRect();
  let cut = hides(e) && (e.scrollWidth > e.clientWidth + 1 || text.right > box.right + 1 || text.left < box.left - 1);
  for (let a = e.parentElement; !cut && a && a !== document.body; a = a.parentElement) {
    if (!hides(a)) continue;
    const r = a.getBoundingClientRect();
    cut = text.right > r.right + 1 || text.left < r.left - 1;
  }
  if (cut) clipped.push(e.textContent.trim());
}
return clipped;
"""


def clipped_texts(page, within="div[role=dialog]"):
    """The texts inside `within` that the window shows cut short."""
    return page.session.execute(CLIPPED_TEXTS, within)
