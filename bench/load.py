#!/usr/bin/python3
"""Load runs of export_slices: many small slices, and one very large source.

    /usr/bin/python3 bench/load.py [--cli build/vantilo-cli] [--only many,large]

Two calls of `vantilo-cli invoke export_slices -` (arguments on stdin):

  many   10,000 slices of 20 x 20 from a 2000 x 2000 RGBA PNG, half of them
         named "dup", under the numbered-name strategy ("rename"): the first
         is dup.png, the others dup (1).png ... dup (4999).png.
  large  256 tiles of 512 x 512 from an 8192 x 8192 RGBA PNG.

The inputs are generated once (deterministic, cached in bench/work/load/).
For each call: wall time, peak resident memory of the CLI (through GNU
time), the files written (every planned name there with the planned size,
nothing else; pixels of a few tiles against the source), the summary and the
progress lines, and the
memory bound "one row of slices + 64 MiB + 4 slices": the export reads the
source in bands of rows and holds the rows of the slices being cut, and it
may hold a few slices at once, so one slice at a time is not assumed. Exits 1 when a check
fails or a run exceeds its bound.

Debian's /usr/bin/python3 is meant: it has Pillow (python3-pil).
"""

import argparse
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work", "load")
INPUT_VERSION = "1"  # bump when the generators change

sys.path.insert(0, HERE)
from run import photo_like, rgba_equal  # noqa: E402  (same generator as the peer benchmark)

MIB = 1024 * 1024
SLACK = 64 * MIB
SLICES_IN_FLIGHT = 4
TIME = "/usr/bin/time"  # GNU time (Debian package "time", installed by bench/deps.sh)


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- inputs


def make_inputs():
    os.makedirs(WORK, exist_ok=True)
    stamp = os.path.join(WORK, "version")
    names = {"many": os.path.join(WORK, "photo-2000.png"), "large": os.path.join(WORK, "photo-8192.png")}
    if os.path.exists(stamp) and open(stamp).read() == INPUT_VERSION and all(map(os.path.exists, names.values())):
        return names
    log("generating inputs (once; cached in bench/work/load)")
    photo_like(2000, 2000, 21).save(names["many"], compress_level=6)
    photo_like(8192, 8192, 22).save(names["large"], compress_level=6)
    with open(stamp, "w") as f:
        f.write(INPUT_VERSION)
    return names


# ---------------------------------------------------------------- the two calls


def many_case(source):
    """10,000 slices of 20 x 20 in a 100 x 100 grid; even positions are all
    named "dup", odd ones have names of their own."""
    side, per_row = 20, 100
    slices, planned = [], []
    dups = 0
    for i in range(per_row * per_row):
        rect = {"x": (i % per_row) * side, "y": (i // per_row) * side, "width": side, "height": side}
        if i % 2 == 0:
            name = "dup"
            file_name = "dup.png" if dups == 0 else f"dup ({dups}).png"
            dups += 1
        else:
            name = f"s{i:05d}"
            file_name = name + ".png"
        slices.append({"name": name, "rect": rect, "enabled": True})
        planned.append((file_name, rect, name + ".png"))
    args = {"sourcePath": source, "outputDir": os.path.join(WORK, "out-many"), "slices": slices,
            "defaultFormat": "png", "defaultQuality": None, "defaultPngCompression": 6,
            "conflictStrategy": "rename"}
    return args, planned, (2000, 2000), (side, side)


def large_case(source):
    side, per_row = 512, 16
    slices, planned = [], []
    for i in range(per_row * per_row):
        row, col = divmod(i, per_row)
        rect = {"x": col * side, "y": row * side, "width": side, "height": side}
        name = f"tile_{row:02d}_{col:02d}"
        slices.append({"name": name, "rect": rect, "enabled": True})
        planned.append((name + ".png", rect, name + ".png"))
    args = {"sourcePath": source, "outputDir": os.path.join(WORK, "out-large"), "slices": slices,
            "defaultFormat": "png", "defaultQuality": None, "defaultPngCompression": 6,
            "conflictStrategy": "overwrite"}
    return args, planned, (8192, 8192), (side, side)


def run_cli(cli, args, name):
    """Runs one export under GNU time; returns (wall seconds, peak RSS bytes,
    exit status, stdout text, stderr text).

    The peak comes from /usr/bin/time, not from this process's own wait4: a
    child forked from this Python process (which has held a decoded source
    image) starts with its parent's resident pages counted, and Linux keeps
    that figure as the child's maximum across exec."""
    stdin_path = os.path.join(WORK, f"{name}.args.json")
    stdout_path = os.path.join(WORK, f"{name}.stdout")
    stderr_path = os.path.join(WORK, f"{name}.stderr")
    time_path = os.path.join(WORK, f"{name}.time")
    with open(stdin_path, "w") as f:
        json.dump(args, f)
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout, open(stderr_path, "wb") as stderr:
        start = time.monotonic()
        status = subprocess.run([TIME, "-f", "%M", "-o", time_path, cli, "invoke", "export_slices", "-"],
                                stdin=stdin, stdout=stdout, stderr=stderr).returncode
        wall = time.monotonic() - start
    with open(stdout_path, encoding="utf-8") as f:
        out = f.read()
    with open(stderr_path, encoding="utf-8") as f:
        err = f.read()
    with open(time_path) as f:
        # GNU time notes a non-zero exit status on a line of its own first.
        peak_kib = int(f.read().split()[-1])
    return wall, peak_kib * 1024, status, out, err


# ---------------------------------------------------------------- checks


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check(args, planned, slice_size, out_text, err_text, source_path):
    """The problems found, as a list of texts (empty when all is right)."""
    from PIL import Image

    problems = []
    out_dir = args["outputDir"]
    written = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else []
    expected = sorted(name for name, _, _ in planned)
    if len(set(expected)) != len(expected):
        problems.append("the plan itself repeats a file name")
    if written != expected:
        missing = sorted(set(expected) - set(written))
        extra = sorted(set(written) - set(expected))
        problems.append(f"files differ from the plan: {len(missing)} missing (e.g. {missing[:3]}), "
                        f"{len(extra)} unexpected (e.g. {extra[:3]})")
    total = 0
    wrong_size = []
    for name in written:
        path = os.path.join(out_dir, name)
        total += os.path.getsize(path)
        if name in expected and png_size(path) != slice_size:
            wrong_size.append(name)
    # The numbered names on their own: exactly "dup (1).png" up to the last
    # planned number, with no gap and nothing beyond.
    numbered_plan = sorted(name for name, _, _ in planned if name.endswith(").png"))
    numbered_written = sorted(name for name in written if name.endswith(").png"))
    if numbered_written != numbered_plan:
        problems.append(f"numbered names: {len(numbered_written)} written, {len(numbered_plan)} planned; "
                        f"unplanned e.g. {sorted(set(numbered_written) - set(numbered_plan))[:3]}")
    if wrong_size:
        problems.append(f"{len(wrong_size)} files are not {slice_size[0]} x {slice_size[1]} PNGs, e.g. {wrong_size[:3]}")

    try:
        summary = json.loads(out_text)
    except ValueError:
        summary = None
    want = {"successCount": len(planned), "failedCount": 0, "skippedCount": 0, "outputDir": out_dir,
            "totalSize": total, "failures": []}
    if summary != want:
        problems.append(f"summary {out_text.strip()[:300]}, expected {json.dumps(want)}")

    events = [json.loads(line) for line in err_text.splitlines() if line.strip()]
    want_events = [{"event": "slice-export-progress",
                    "payload": {"current": i + 1, "total": len(planned), "fileName": before_numbering}}
                   for i, (_, _, before_numbering) in enumerate(planned)]
    if events != want_events:
        problems.append(f"{len(events)} progress lines, not the {len(want_events)} planned ones in order")

    # Pixels of a few slices: the first, the last, and some in between
    # (numbered ones among them in the many-slice run).
    Image.MAX_IMAGE_PIXELS = None
    source = Image.open(source_path)
    source.load()
    picks = sorted({0, 1, 2, len(planned) // 3, len(planned) // 2, len(planned) // 2 + 1, len(planned) - 2,
                    len(planned) - 1})
    for index in picks:
        name, rect, _ = planned[index]
        path = os.path.join(out_dir, name)
        if not os.path.exists(path):
            continue
        want_tile = source.crop((rect["x"], rect["y"], rect["x"] + rect["width"], rect["y"] + rect["height"]))
        if not rgba_equal(Image.open(path), want_tile):
            problems.append(f"{name}: pixels differ from the source at {rect}")
    return problems, len(written), len(numbered_plan)


def run_case(cli, name, make, source):
    args, planned, (width, height), (slice_w, slice_h) = make(source)
    shutil.rmtree(args["outputDir"], ignore_errors=True)
    log(f"{name}: {len(planned)} slices from {width} x {height}")
    wall, peak, status, out_text, err_text = run_cli(cli, args, name)
    bound = width * slice_h * 4 + SLACK + SLICES_IN_FLIGHT * slice_w * slice_h * 4
    problems = []
    if status != 0:
        problems.append(f"exit status {status}: {out_text.strip()[:300]}")
    found, count, numbered = check(args, planned, (slice_w, slice_h), out_text, err_text, source)
    problems += found
    within = peak <= bound
    return {"name": name, "slices": len(planned), "source": f"{width} x {height}", "slice": f"{slice_w} x {slice_h}",
            "wall": wall, "peak": peak, "bound": bound, "within": within, "files": count, "numbered": numbered,
            "bytes": sum(os.path.getsize(os.path.join(args["outputDir"], f))
                         for f in (os.listdir(args["outputDir"]) if os.path.isdir(args["outputDir"]) else [])),
            "problems": problems}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "vantilo-cli"))
    parser.add_argument("--only", default="many,large", help="comma-separated: many, large")
    options = parser.parse_args()
    cli = os.path.abspath(options.cli)
    if not os.access(TIME, os.X_OK):
        log(f"{TIME} is missing: run bench/deps.sh (Debian package \"time\")")
        return 2
    if not os.access(cli, os.X_OK):
        log(f"no vantilo-cli at {cli} (build it, or pass --cli)")
        return 2
    cases = {"many": many_case, "large": large_case}
    chosen = [c.strip() for c in options.only.split(",") if c.strip()]
    for c in chosen:
        if c not in cases:
            log(f"unknown run {c!r}; known: {', '.join(cases)}")
            return 2

    inputs = make_inputs()
    results = [run_case(cli, c, cases[c], inputs[c]) for c in chosen]

    print(f"load runs, {datetime.date.today().isoformat()}, {os.cpu_count()} cores, load average "
          f"{os.getloadavg()[0]:.1f}, {cli}")
    print()
    print("| run | slices of | slices | wall | peak RSS | bound | memory | files | bytes | checks |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    failed = False
    for r in results:
        verdict = "PASS" if r["within"] else "FAIL"
        checks = "PASS" if not r["problems"] else "FAIL"
        failed |= not r["within"] or bool(r["problems"])
        print(f"| {r['name']} | {r['slice']} from {r['source']} | {r['slices']:,} | {r['wall']:.2f} s "
              f"| {r['peak'] / MIB:.0f} MiB | {r['bound'] / MIB:.0f} MiB | {verdict} | {r['files']:,} "
              f"| {r['bytes']:,} B | {checks} |")
    for r in results:
        if r["numbered"]:
            right = not any(problem.startswith("numbered names") for problem in r["problems"])
            print(f"- {r['name']}: {r['numbered']:,} numbered names planned, "
                  f"{'all written as planned' if right else 'NOT as planned'}")
    for r in results:
        for problem in r["problems"]:
            print(f"- {r['name']}: {problem}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
