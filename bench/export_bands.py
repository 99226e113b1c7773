#!/usr/bin/python3
"""export_image with a crop, a crop and a scaling, or a scaling alone, of the
8192² RGBA PNG and the 6000 x 4000 JPEG of run.py (the same generated
pictures, cached in bench/work/inputs), by two vantilo-cli builds in turn:
wall time and peak memory, medians, and a check that both builds wrote the
same bytes.

    /usr/bin/python3 bench/export_bands.py --before OLD/vantilo-cli \\
        [--after build/vantilo-cli] [--runs 5] [--only png-crop,jpeg-crop]

Each run is one process, measured from outside by /usr/bin/time (%e, %M).
The table goes to stdout and to bench/results/<date>-export-bands.md.
"""

import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run as workloads  # noqa: E402  (the inputs and the measuring of run.py)

OUT = os.path.join(workloads.WORK, "export-bands")


def scale(percent, kernel="lanczos3"):
    return {"resizeEnabled": True, "resizeMode": "percent", "resizeValue": percent, "resizeFilter": kernel}


def crop(x, y, width, height):
    return {"x": x, "y": y, "width": width, "height": height}


# name, source, what is asked, output format and its settings
CASES = [
    ("png-crop", "photo", "2000² crop of the 8192² PNG → PNG, 300 DPI",
     {"crop": crop(3000, 3000, 2000, 2000), "format": "png", "dpi": 300, "pngCompression": 6}),
    ("png-crop-scale", "photo", "6144² crop of the 8192² PNG → 50 % Lanczos-3 → JPEG q85",
     {"crop": crop(1024, 1024, 6144, 6144), "resize": scale(50), "format": "jpeg", "quality": 85}),
    ("png-scale", "photo", "the 8192² PNG → 25 % Lanczos-3 → JPEG q85",
     {"resize": scale(25), "format": "jpeg", "quality": 85}),
    ("jpeg-crop", "jpeg", "2000² crop of the 6000 × 4000 JPEG → PNG, 300 DPI (W6)",
     {"crop": crop(*workloads.CROP), "format": "png", "dpi": 300, "pngCompression": 6}),
    ("jpeg-crop-scale", "jpeg", "5000 × 3000 crop of the JPEG → 50 % Lanczos-3 → JPEG q85",
     {"crop": crop(500, 500, 5000, 3000), "resize": scale(50), "format": "jpeg", "quality": 85}),
    ("jpeg-scale", "jpeg", "the JPEG → 50 % Lanczos-3 → JPEG q85 (W5)",
     {"resize": scale(50), "format": "jpeg", "quality": 85}),
]


def argv_for(cli, source, settings, out_dir):
    config = {"sourcePath": source, "outputPath": os.path.join(out_dir, "out." + settings["format"])}
    config.update(settings)
    return [cli, "invoke", "export_image", json.dumps({"config": config})]


def output_bytes(out_dir):
    files = sorted(os.listdir(out_dir))
    if len(files) != 1:
        return None
    with open(os.path.join(out_dir, files[0]), "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True, help="the vantilo-cli to compare with")
    parser.add_argument("--after", default=os.path.join(ROOT, "build", "vantilo-cli"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="", help="comma-separated case names")
    options = parser.parse_args()
    inputs = workloads.make_inputs()
    cases = [c for c in CASES if not options.only or c[0] in options.only.split(",")]
    builds = [("before", os.path.abspath(options.before)), ("after", os.path.abspath(options.after))]

    rows = []
    for name, source, description, settings in cases:
        cells = {label: {"walls": [], "peaks": [], "bytes": None} for label, _ in builds}
        for run_index in range(options.runs):
            # Alternate the order, so that neither build always runs first.
            order = builds if run_index % 2 == 0 else builds[::-1]
            for label, cli in order:
                out_dir = os.path.join(OUT, label)
                wall, peak, failure = workloads.run_cell(argv_for(cli, inputs[source], settings, out_dir), out_dir)
                if failure:
                    sys.exit(f"{name} {label}: {failure}")
                cells[label]["walls"].append(wall)
                cells[label]["peaks"].append(peak)
                cells[label]["bytes"] = output_bytes(out_dir)
                workloads.log(f"{name:16} {label:6} {wall:7.3f} s {peak:8.1f} MiB")
        same = cells["before"]["bytes"] is not None and cells["before"]["bytes"] == cells["after"]["bytes"]
        before, after = cells["before"], cells["after"]
        rows.append(
            f"| {description} | {statistics.median(before['walls']):.3f} s / "
            f"{statistics.median(before['peaks']):.0f} MiB | {statistics.median(after['walls']):.3f} s / "
            f"{statistics.median(after['peaks']):.0f} MiB | {len(after['bytes'] or b''):,} B | "
            f"{'yes' if same else '**no**'} |")
    shutil.rmtree(OUT, ignore_errors=True)

    lines = [f"Median of {options.runs} interleaved run(s) a build; wall time / peak RSS.", "",
             "| export_image | before | after | output | same bytes |", "|---|---|---|---|---|"] + rows
    table = "\n".join(lines) + "\n"
    print(table)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y-%m-%d-%H%M%S")
    with open(os.path.join(HERE, "results", f"{stamp}-export-bands.md"), "w") as f:
        f.write(table)


if __name__ == "__main__":
    main()
