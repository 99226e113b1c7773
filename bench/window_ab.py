#!/usr/bin/python3
"""Two builds side by side in the real window, with window_view.py's own
machinery, for a machine that is rarely quiet: both windows stay open, each
image is opened in one and then the other (the order alternating by run),
each open after waiting for quiet (at most --patience seconds), so that both
builds meet the same load; then the memory with the 8192² picture open in
each. A folder holds a build's vantilo and vantilo-cli.

    xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 bench/window_ab.py \
        --a BEFORE_DIR --b AFTER_DIR --images DIR --out bench/results/NAME.md
"""
import argparse, datetime, json, os, shutil, statistics, sys, tempfile, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_view as wv

p = argparse.ArgumentParser()
p.add_argument("--a", required=True); p.add_argument("--b", required=True)
p.add_argument("--images", required=True); p.add_argument("--runs", type=int, default=3)
p.add_argument("--patience", type=float, default=30)
p.add_argument("--out", required=True)
p.add_argument("--only", nargs="*", help="these of the generated images (by file name); the 8192² one is always opened for the memory")
o = p.parse_args()
inputs = wv.make_inputs(os.path.abspath(o.images))
all_inputs = inputs
if o.only:
    inputs = [i for i in inputs if os.path.basename(i[0]) in o.only]
small = os.path.join(os.path.abspath(o.images), wv.SMALL)
driver = shutil.which("WebKitWebDriver")
wins, works = {}, []
for label, folder in (("before", o.a), ("after", o.b)):
    work = tempfile.mkdtemp(prefix="vantilo-ab-"); works.append(work)
    ns = argparse.Namespace(binary=os.path.join(folder, "vantilo"), cli=os.path.join(folder, "vantilo-cli"), driver=driver)
    wins[label] = wv.Window(ns, work)
results = {label: {os.path.basename(pth): [] for pth, _, _ in inputs} for label in wins}
decodes = {os.path.basename(pth): [] for pth, _, _ in inputs}
busy = []
memory = {}
try:
    time.sleep(2)
    for w in wins.values():
        w.open(small, 300, 200); w.settle(1.0)
    for run in range(o.runs):
        for path, width, height in inputs:
            name = os.path.basename(path)
            order = ["before", "after"] if run % 2 == 0 else ["after", "before"]
            for label in order:
                w = wins[label]
                busy.append(wv.wait_for_quiet(patience=o.patience, sample=0.5))
                w.settle(1.0)
                if label == order[0]:
                    decodes[name].append(wv.decode_time(os.path.join(o.b, "vantilo-cli"), path, width, height))
                r = w.open(path, width, height)
                r["disturbed"] = wv.disturbed()
                results[label][name].append(r)
                wv.log(f"run {run+1} {label:6} {name:24} look {wv.fmt_s(r.get('look'))} picture {wv.fmt_s(r['picture'])}"
                       f" status {wv.fmt_s(r['status'])} reply {wv.fmt_s(r.get('reply'))} reply->tile {wv.fmt_s(r.get('reply_to_tile'))}"
                       f" first tile {wv.fmt_s(r['first_tile'])} last {wv.fmt_s(r['last_tile'])} {'(build/test running)' if r['disturbed'] else ''} {r['problem'] or ''}")
                w.open(small, 300, 200)
    big = next(i for i in all_inputs if os.path.basename(i[0]) == wv.BIG)
    for label, w in wins.items():
        w.open(*big); w.settle(3.0)
        rss, pss, names = w.memory()
        memory[label] = (rss, pss, names)
        w.open(small, 300, 200)
finally:
    for w in wins.values():
        w.close()
    for work in works:
        shutil.rmtree(work, ignore_errors=True)
json.dump({"results": results, "decodes": decodes, "memory": memory, "busy": busy}, open(o.out + ".json", "w"), default=str)
lines = [f"A/B in the real window, {datetime.datetime.now():%Y-%m-%d %H:%M}. Machine: {wv.machine_line()}.",
         f"before: {o.a}, after: {o.b}. Median of {o.runs} runs, the two windows in turn (order alternating).",
         "Share of the cores busy before each open: median " + f"{statistics.median(busy):.0%}, max {max(busy):.0%}" +
         f"; opens during which a build or test of someone else ran: " +
         str(sum(r['disturbed'] for lab in results for n in results[lab] for r in results[lab][n])) + f" of {sum(len(results[lab][n]) for lab in results for n in results[lab])}.",
         "", "| image | decode (CLI) | before: picture | after: first look | after: picture | before / after: open's reply → first tile asked | target 0.3 s + 1.3 × decode |",
         "|---|---|---|---|---|---|---|"]
med = lambda runs, key: wv.median_of(runs, key)
for path, width, height in inputs:
    name = os.path.basename(path)
    d = statistics.median(decodes[name]) if decodes[name] else None
    b, a = results["before"][name], results["after"][name]
    bound = 0.3 + 1.3 * d if d is not None else None
    pa = med(a, "picture")
    verdict = f"{wv.fmt_s(bound)}: {'met' if pa is not None and bound is not None and pa <= bound else 'not met'}"
    ms = lambda v: "—" if v is None else f"{v*1000:.0f} ms"
    lines.append(f"| {name} ({width} × {height}) | {wv.fmt_s(d)} | {wv.fmt_s(med(b, 'picture'))} | {wv.fmt_s(med(a, 'look'))} | {wv.fmt_s(pa)}"
                 f" | — / {ms(med(a, 'reply_to_tile'))} | {verdict} |")
lines += ["", "| memory, 8192² RGBA PNG open and fitted | RSS, all the window's processes | per process |", "|---|---|---|"]
for label, (rss, pss, names) in memory.items():
    lines.append(f"| {label} | {rss / wv.MIB:.0f} MiB | {', '.join(names)} |")
text = "\n".join(lines) + "\n"
print(text)
open(o.out, "w").write(text)
