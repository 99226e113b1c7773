#!/usr/bin/env python3
"""The command-line contract of the Windows build, under Wine.

Runs one table of vantilo-cli invocations through the Linux executable and
through the cross-built vantilo-cli.exe (wine64), each copy alone in a fresh
folder whose name has Chinese characters and a space, with the same
arguments, input files and working folder. The replies (stdout), exit
statuses and every file written must be the same bytes; only the system's
own words of an "(os error N)" text may differ. A second table holds what
differs on Windows by design: device names and reserved characters in slice
names, backslashes as separators, a read-only target.

Usage: tests/windows/contract.py --linux build/vantilo-cli
           --windows build-windows/build/vantilo-cli.exe [--wine wine64]
The environment should name a private WINEPREFIX (tools/windows-test.sh).
"""

import argparse
import json
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

OS_ERROR = re.compile(r'[^:"]*\(os error \d+\)')


def png(width, height, seed):
    """An RGBA PNG whose pixels depend on the position and `seed`."""
    rows = b"".join(
        b"\0" + b"".join(bytes(((x * 7 + seed) % 256, (y * 13) % 256, (x * y + seed) % 256, 255 - x % 7))
                          for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def slices_args(source, out, names, fmt="png", extra=None):
    slices = []
    for index, name in enumerate(names):
        slices.append({"name": name, "rect": {"x": (index % 3) * 20, "y": (index // 3) * 15, "width": 20,
                                              "height": 15}, "enabled": True})
    args = {"sourcePath": source, "outputDir": out, "slices": slices, "defaultFormat": fmt, "defaultQuality": 90,
            "conflictStrategy": "overwrite"}
    if extra:
        args.update(extra)
    return json.dumps(args, ensure_ascii=False)


# Cases run by both executables: (name, argv after the program, stdin).
SAME = [
    ("load_config defaults", ["invoke", "load_config"], ""),
    ("save then load", ["invoke", "save_config", '{"config":{"theme":"dark","recentFiles":["图 片.png"]}}'], ""),
    ("load what was saved", ["invoke", "load_config"], ""),
    ("unknown command", ["invoke", "nope"], ""),
    ("args not JSON", ["invoke", "load_config", "{nope"], ""),
    ("args from stdin", ["invoke", "load_config", "-"], " \n"),
    ("open a Chinese name", ["invoke", "open_image", '{"path":"源 图片/图片 😀.png"}'], ""),
    ("open a missing file", ["invoke", "open_image", '{"path":"源 图片/没有.png"}'], ""),
    ("read a missing file", ["invoke", "read_image_bytes", '{"path":"源 图片/没有.png"}'], ""),
    ("read a folder", ["invoke", "read_image_bytes", '{"path":"源 图片"}'], ""),
    ("info", ["info", "源 图片/图片 😀.png"], ""),
    ("export slices into Chinese folders",
     ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "输出 目录/切片",
                                             ["切片 一", "emoji 😀", "子目录/第三", "a b", "Ünï", "六"])], ""),
    ("slices with coordinates",
     ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "坐标 输出", ["甲", "乙"],
                                             extra={"coordinates": {"file": "坐标 文件.json", "css": True}})], ""),
    ("slices as JPEG", ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "jpeg 输出", ["甲", "乙"], "jpeg")], ""),
    ("slices as WebP", ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "webp 输出", ["甲", "乙"], "webp")], ""),
    ("slices as TIFF", ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "tiff 输出", ["甲", "乙"], "tiff")], ""),
    ("slices as GIF", ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "gif 输出", ["甲", "乙"], "gif")], ""),
    ("slices as BMP", ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "bmp 输出", ["甲", "乙"], "bmp")], ""),
    ("slice verb", ["slice", "源 图片/图片 😀.png", "--grid", "3x2", "--out", "网格 切片/"], ""),
    ("slice verb as WebP", ["slice", "源 图片/图片 😀.png", "--grid", "2x2", "--format", "webp", "--out", "网格 webp/"], ""),
    ("crop verb", ["crop", "源 图片/图片 😀.png", "--rect", "3,4,30,20", "--out", "裁剪 结果.png"], ""),
    ("resize verb", ["resize", "源 图片/图片 😀.png", "--longest", "25", "--out", "缩放 结果.jpg"], ""),
    ("convert verb", ["convert", "源 图片/图片 😀.png", "--format", "tiff", "--out", "转换 结果/"], ""),
    ("slice name outside the folder",
     ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "外面", ["../逃出"])], ""),
]

# What Windows does differently, checked on the Windows executable alone:
# (name, argv, expected exit status, expected stdout fragment, files that must exist).
WINDOWS_ONLY = [
    ("device names and reserved characters are refused",
     ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "保留 名称",
                                             ["nul", "COM1", "aux.tar", "a|b", "问?号", "好 名字"])],
     0,
     ['"failedCount":5', "切片文件名不能用于此系统: nul.png", "切片文件名不能用于此系统: COM1.png",
      "切片文件名不能用于此系统: aux.tar.png", "切片文件名不能用于此系统: a|b.png",
      "切片文件名不能用于此系统: 问?号.png", '"successCount":1'],
     ["保留 名称/好 名字.png"]),
    ("backslashes separate folders",
     ["slice", "源 图片\\图片 😀.png", "--grid", "3x2", "--out", "反斜杠\\子 目录"], 0, [],
     ["反斜杠/子 目录"]),
    ("a backslash cannot lead outside",
     ["invoke", "export_slices", slices_args("源 图片/图片 😀.png", "外面 2", ["..\\逃出"])], 0,
     ["切片文件名指向输出目录之外: ..\\\\逃出.png"], []),
]


def normalise(text):
    return OS_ERROR.sub("<os error>", text)


def tree(folder):
    """Every file below `folder` but the program and its data: path -> bytes."""
    files = {}
    for path in sorted(Path(folder).rglob("*")):
        relative = path.relative_to(folder).as_posix()
        if path.is_file() and not relative.startswith("app_data/") and not relative.startswith("vantilo-cli"):
            files[relative] = path.read_bytes()
    return files


class Sandbox:
    """A fresh folder with the executable copied alone into a subfolder whose
    name has Chinese characters, and the input files beside it."""

    def __init__(self, root, label, executable, runner):
        self.work = Path(root) / label / "工作 目录"
        self.program_dir = Path(root) / label / "程序 文件夹 😀"
        self.program_dir.mkdir(parents=True)
        self.work.mkdir(parents=True)
        self.program = self.program_dir / Path(executable).name
        shutil.copy2(executable, self.program)
        (self.work / "源 图片").mkdir()
        (self.work / "源 图片" / "图片 😀.png").write_bytes(png(60, 30, 5))
        self.runner = runner

    def run(self, argv, stdin=""):
        result = subprocess.run(self.runner + [str(self.program)] + argv, cwd=self.work, input=stdin.encode(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine", default=shutil.which("wine64") or "/usr/lib/wine/wine64")
    options = parser.parse_args()

    failures = []
    root = tempfile.mkdtemp(prefix="vantilo-windows-contract-")
    try:
        linux = Sandbox(root, "linux", options.linux, [])
        windows = Sandbox(root, "windows", options.windows, [options.wine])
        for name, argv, stdin in SAME:
            expected = linux.run(argv, stdin)
            got = windows.run(argv, stdin)
            problems = []
            if got[0] != expected[0]:
                problems.append(f"exit status {got[0]}, Linux {expected[0]}; stderr: {got[2][-400:]}")
            if normalise(got[1]) != normalise(expected[1]):
                problems.append(f"stdout\n  Windows: {got[1]!r}\n  Linux:   {expected[1]!r}")
            # Events on stderr are the same lines too (the progress of slices).
            if expected[0] != 64 and normalise(got[2]) != normalise(expected[2]):
                problems.append(f"stderr\n  Windows: {got[2][-600:]!r}\n  Linux:   {expected[2][-600:]!r}")
            linux_files, windows_files = tree(linux.work), tree(windows.work)
            if linux_files.keys() != windows_files.keys():
                problems.append(f"files: only on Linux {sorted(linux_files.keys() - windows_files.keys())}, "
                                f"only on Windows {sorted(windows_files.keys() - linux_files.keys())}")
            else:
                for path, content in linux_files.items():
                    if windows_files[path] != content:
                        problems.append(f"{path} differs ({len(windows_files[path])} bytes, Linux {len(content)})")
            linux_config = linux.program_dir / "app_data" / "config.json"
            windows_config = windows.program_dir / "app_data" / "config.json"
            if linux_config.exists() != windows_config.exists() or (
                    linux_config.exists() and linux_config.read_bytes() != windows_config.read_bytes()):
                problems.append("app_data/config.json differs")
            print(("ok   " if not problems else "FAIL ") + name)
            failures += [f"{name}: {problem}" for problem in problems]

        for name, argv, status, fragments, paths in WINDOWS_ONLY:
            got = windows.run(argv)
            problems = []
            if got[0] != status:
                problems.append(f"exit status {got[0]}, wanted {status}; stdout {got[1]!r} stderr {got[2][-400:]!r}")
            problems += [f"stdout lacks {fragment!r}: {got[1]!r}" for fragment in fragments if fragment not in got[1]]
            problems += [f"{path} missing" for path in paths if not (windows.work / path).exists()]
            print(("ok   " if not problems else "FAIL ") + "Windows: " + name)
            failures += [f"Windows: {name}: {problem}" for problem in problems]

        # A read-only target: the export fails and the file keeps its bytes.
        target = windows.work / "只读 目标.png"
        target.write_bytes(b"old content")
        target.chmod(stat.S_IREAD)
        got = windows.run(["crop", "源 图片/图片 😀.png", "--rect", "0,0,10,10", "--out", "只读 目标.png"])
        read_only_problems = []
        if got[0] == 0:
            read_only_problems.append(f"the crop over a read-only file succeeded: {got[1]!r}")
        if target.read_bytes() != b"old content":
            read_only_problems.append("the read-only file was changed")
        target.chmod(stat.S_IREAD | stat.S_IWRITE)
        print(("ok   " if not read_only_problems else "FAIL ") + "Windows: a read-only target is kept")
        failures += [f"Windows: read-only target: {problem}" for problem in read_only_problems]
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"{len(SAME)} invocations gave the same bytes on Windows (Wine) and Linux; "
          f"{len(WINDOWS_ONLY) + 1} Windows cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
