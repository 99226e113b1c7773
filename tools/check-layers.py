#!/usr/bin/env python3
"""Checks the #include lines under src/ against the layer tables of
docs/architecture.md: which folders each folder may include, which system
libraries only some folders may include, and the few named exceptions.

The tables in that document are the rules; this script holds none of its
own. It fails, naming the file, the line and the rule, when a file includes
what its folder may not, when the allowed folders form a cycle, when a
folder under src/ has no row, or when an exception is no longer needed.

Usage: tools/check-layers.py [--root DIR]   (DIR defaults to the repository)
"""

import argparse
import re
import sys
from pathlib import Path

DOC = "docs/architecture.md"
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CODE = re.compile(r"`([^`]+)`")


class TableError(Exception):
    pass


def table_rows(text, name, allow_empty=False):
    """The body rows of the table between <!-- layers: NAME --> and
    <!-- end layers -->, each a list of cell texts."""
    begin = f"<!-- layers: {name} -->"
    start = text.find(begin)
    if start < 0:
        raise TableError(f"{DOC}: no table marked {begin}")
    end = text.find("<!-- end layers -->", start)
    if end < 0:
        raise TableError(f"{DOC}: the table marked {begin} has no <!-- end layers -->")
    rows = []
    for line in text[start + len(begin):end].splitlines():
        line = line.strip()
        if not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if all(set(cell) <= set("-: ") for cell in cells):
            continue  # the separator row
        rows.append(cells)
    if not rows:
        raise TableError(f"{DOC}: the table marked {begin} has no header row")
    if len(rows) < 2 and not allow_empty:
        raise TableError(f"{DOC}: the table marked {begin} has no rows")
    return rows[1:]  # the first row is the header


def codes(cell):
    """The `code` spans of a cell: folder names, header patterns, paths."""
    return CODE.findall(cell)


def pattern_matches(pattern, header):
    """`dir/` matches everything below dir, `dir/*.h` the .h files directly
    in dir, anything else exactly that header."""
    if pattern.endswith("/"):
        return header.startswith(pattern)
    if "*" in pattern:
        expression = "[^/]*".join(re.escape(part) for part in pattern.split("*"))
        return re.fullmatch(expression, header) is not None
    return header == pattern


def pattern_folder(pattern):
    return pattern.split("/", 1)[0]


class Rules:
    def __init__(self, text):
        self.allowed = {}  # folder -> include patterns
        for cells in table_rows(text, "src"):
            names = codes(cells[0])
            if len(names) != 1 or "/" in names[0]:
                raise TableError(f"{DOC}: layer table row {cells[0]!r} must name one folder of src/")
            self.allowed[names[0]] = codes(cells[1])
        self.libraries = []  # (library, header patterns, folders that may include them)
        for cells in table_rows(text, "system"):
            self.libraries.append((cells[0], codes(cells[1]), codes(cells[2])))
        self.exceptions = {}  # (file, header) -> reason
        for cells in table_rows(text, "exceptions", allow_empty=True):
            files, headers = codes(cells[0]), codes(cells[1])
            if len(files) != 1 or len(headers) != 1:
                raise TableError(f"{DOC}: exception row {cells[0]!r} must name one file and one header")
            self.exceptions[(files[0], headers[0])] = cells[2]
        for folder, patterns in self.allowed.items():
            for pattern in patterns:
                if pattern_folder(pattern) not in self.allowed:
                    raise TableError(f"{DOC}: row {folder} allows {pattern}, which is in no folder of the table")

    def folder_cycle(self):
        """A cycle of distinct folders through the allowed edges, or None."""
        edges = {
            folder: sorted({pattern_folder(p) for p in patterns} - {folder})
            for folder, patterns in self.allowed.items()
        }
        state = {}
        path = []

        def visit(folder):
            state[folder] = "open"
            path.append(folder)
            for target in edges[folder]:
                if state.get(target) == "open":
                    return path[path.index(target):] + [target]
                if target not in state:
                    found = visit(target)
                    if found:
                        return found
            path.pop()
            state[folder] = "done"
            return None

        for folder in sorted(edges):
            if folder not in state:
                found = visit(folder)
                if found:
                    return found
        return None


def check(root):
    """The rule breaches under root/src, as lines for people."""
    text = (root / DOC).read_text(encoding="utf-8")
    rules = Rules(text)
    problems = []
    cycle = rules.folder_cycle()
    if cycle:
        problems.append(f"{DOC}: the layer table lets folders include each other in a cycle: "
                        + " -> ".join(cycle))
    src = root / "src"
    used_exceptions = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        folder = pattern_folder(relative)
        if folder not in rules.allowed:
            problems.append(f"src/{relative}: folder src/{folder}/ has no row in the layer table of {DOC}")
            continue
        allowed = rules.allowed[folder]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, header = match.groups()
            where = f"src/{relative}:{number}"
            if quote == '"':
                if "/" not in header:
                    continue  # beside the including file: its own folder
                if any(pattern_matches(p, header) for p in allowed):
                    continue
                if (relative, header) in rules.exceptions:
                    used_exceptions.add((relative, header))
                    continue
                problems.append(f'{where}: includes "{header}", but {folder}/ may include only '
                                f"{', '.join(allowed)} (layer table, {DOC})")
                continue
            for library, patterns, places in rules.libraries:
                if not any(pattern_matches(p, header) for p in patterns):
                    continue
                if any(relative.startswith(place) for place in places):
                    continue
                problems.append(f"{where}: includes <{header}> ({library}), which only "
                                f"{', '.join('src/' + place for place in places)} may include "
                                f"(system library table, {DOC})")
    for (relative, header), reason in rules.exceptions.items():
        if (relative, header) not in used_exceptions:
            problems.append(f'src/{relative}: no longer includes "{header}"; remove its row from the '
                            f"exceptions table of {DOC}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    arguments = parser.parse_args()
    try:
        problems = check(arguments.root)
    except TableError as error:
        print(f"Layers: {error}", file=sys.stderr)
        return 1
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"Layers: {len(problems)} rule breaches in src/.", file=sys.stderr)
        return 1
    print("Layers: src/ keeps the rules of docs/architecture.md.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
