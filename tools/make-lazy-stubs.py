#!/usr/bin/env python3
"""Writes the stubs through which a program calls shared libraries that it
loads only when it first needs them (src/cli/lazy/loader.h explains the
mechanism), for Linux on x86-64.

    make-lazy-stubs.py --functions LIST --library KEY=FILE [--library ...]
                       --readelf READELF [--nm NM --used-by ARCHIVE ...]
                       --assembly OUT.S --tables OUT.cpp [--sonames OUT.txt]
    make-lazy-stubs.py --functions LIST --library KEY=FILE [--library ...]
                       --readelf READELF --check-program PROGRAM

LIST names the functions the program calls, in sections headed [KEY], one
name a line; '#' starts a comment. Each KEY is given the library file the
build found (--library png=/usr/lib/x86_64-linux-gnu/libpng16.so), from which
the soname that is loaded at run time and the version of each function are
read, so that the program finds at run time what the static linker would
have bound it to.

The list cannot drift from the code without a failure. The program is linked
without the libraries, so a function that the code calls and the list leaves
out is an undefined reference, and the link fails. The other way round,
every listed function must be exported by its library as a function, and,
when --used-by names the archives that hold the program's code, must still
be called by one of them; otherwise this script fails and says what to
remove or correct.

--sonames writes the libraries' sonames, one a line, for the package test:
dpkg-shlibdeps sees only what a program needs at start, so the package's
Depends must be checked against these by other means.

The outputs are rewritten only when their text changes, so that a rebuild
of the archives that changes no call compiles nothing again.

--check-program checks a linked program instead: it fails when the program
still needs one of the libraries at start (a DT_NEEDED entry, which would
bring back the cost this avoids) or when one of the listed functions is in
its dynamic symbol table, where the libraries could bind to a stub instead
of to one another.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
KEY = re.compile(r"^\[([a-z0-9_]+)\]$")
# One symbol of `readelf --dyn-syms --wide`:
#   Num: Value Size Type Bind Vis Ndx Name[@[@]VERSION]
DYNSYM = re.compile(r"^\s*\d+:\s+[0-9a-f]+\s+\d+\s+(\S+)\s+(\S+)\s+\S+\s+(\S+)\s+(\S+)")
SONAME = re.compile(r"\(SONAME\)\s+Library soname: \[(.+)\]")


class Failure(Exception):
    pass


def read_list(path):
    """The sections of LIST as (key, [function, ...]) in file order."""
    sections = []
    seen = {}
    for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{path}:{number}"
        header = KEY.match(line)
        if header:
            key = header.group(1)
            if any(key == existing for existing, _ in sections):
                raise Failure(f"{where}: the section [{key}] appears twice")
            sections.append((key, []))
            continue
        if not NAME.match(line):
            raise Failure(f"{where}: \"{line}\" is not a function name")
        if not sections:
            raise Failure(f"{where}: {line} comes before any [library] section")
        if line in seen:
            raise Failure(f"{where}: {line} is listed already, at line {seen[line]}")
        seen[line] = number
        sections[-1][1].append(line)
    for key, functions in sections:
        if not functions:
            raise Failure(f"{path}: the section [{key}] lists no function")
    return sections


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def library_soname(readelf, path):
    match = SONAME.search(run([readelf, "--dynamic", "--wide", path]))
    if not match:
        raise Failure(f"{path} has no soname: it is not a shared library, and cannot be loaded by name")
    return match.group(1)


def library_functions(readelf, path):
    """The functions the library defines: name -> version (None for an
    unversioned one), each the version a static link would bind."""
    defined = {}
    hidden_versions = set()
    data = set()
    for line in run([readelf, "--dyn-syms", "--wide", path]).splitlines():
        match = DYNSYM.match(line)
        if not match:
            continue
        kind, binding, section, name = match.groups()
        if section == "UND" or binding not in ("GLOBAL", "WEAK"):
            continue
        if "@@" in name:
            name, version = name.split("@@", 1)
        elif "@" in name:
            # An older version kept for programs linked long ago: a new link
            # never binds it.
            hidden_versions.add(name.split("@", 1)[0])
            continue
        else:
            version = None
        if kind in ("FUNC", "IFUNC"):
            defined[name] = version
        else:
            data.add(name)
    return defined, data, hidden_versions


def undefined_in(nm, archives):
    """The names that the archives' objects call but do not define."""
    undefined = set()
    defined = set()
    for archive in archives:
        for line in run([nm, "--format=posix", archive]).splitlines():
            fields = line.split()
            if len(fields) < 2:
                continue
            name, kind = fields[0], fields[1]
            if kind == "U":
                undefined.add(name)
            elif kind not in ("w", "v"):
                defined.add(name)
    return undefined - defined


def resolve(sections, libraries, readelf, nm, used_by, list_path):
    """Each section as (key, soname, [(function, version), ...]), checked
    against its library and, with --used-by, against the program's code."""
    problems = []
    called = undefined_in(nm, used_by) if used_by else None
    resolved = []
    for key, functions in sections:
        if key not in libraries:
            raise Failure(f"{list_path}: no --library given for the section [{key}]")
        path = libraries[key]
        soname = library_soname(readelf, path)
        defined, data, hidden_versions = library_functions(readelf, path)
        entries = []
        for function in functions:
            if function in data:
                problems.append(f"{function} [{key}]: {soname} exports it as data; only functions can have stubs")
            elif function not in defined:
                if function in hidden_versions:
                    problems.append(f"{function} [{key}]: {soname} exports it only in an old version: remove it")
                else:
                    problems.append(f"{function} [{key}]: {soname} does not export it: correct or remove it")
            elif called is not None and function not in called:
                problems.append(f"{function} [{key}]: the program no longer calls it: remove it")
            else:
                entries.append((function, defined[function]))
        resolved.append((key, soname, entries))
    unused_keys = sorted(set(libraries) - {key for key, _ in sections})
    if unused_keys:
        problems.append(f"libraries given without a section in the list: {', '.join(unused_keys)}")
    if problems:
        raise Failure(f"{list_path}:\n  " + "\n  ".join(problems))
    return resolved


def assembly(resolved, list_name):
    """The stubs, their slots and the first-call path, in GNU assembler
    syntax for x86-64 (System V ABI)."""
    out = [
        f"/* Generated by tools/make-lazy-stubs.py from {list_name}; do not edit. */",
        "",
        "/* A stub jumps through its slot. Until its library is loaded the slot",
        "   holds the stub's own first-call path, which names the stub in %r11 and",
        "   its library in %r10 (neither carries an argument) and goes on to",
        "   .Lfirst_call. That saves every register that can carry an argument:",
        "   %rdi, %rsi, %rdx, %rcx, %r8, %r9, %xmm0-%xmm7, and %rax, which holds",
        "   the number of vector registers a variadic call uses. It calls",
        "   vantilo_lazy_load on a 16-byte aligned stack, puts the registers back",
        "   and enters the stub again, whose slot now holds the real function.",
        "   The caller's stack is left as it found it, so the function sees the",
        "   call exactly as it was made, return address and stacked arguments",
        "   included. */",
        "",
        "        .text",
        "        .p2align 4",
        ".Lfirst_call:",
        "        .cfi_startproc",
        "        pushq %rbp",
        "        .cfi_def_cfa_offset 16",
        "        .cfi_offset %rbp, -16",
        "        movq %rsp, %rbp",
        "        .cfi_def_cfa_register %rbp",
        "        andq $-16, %rsp",
        "        subq $192, %rsp",
    ]
    # The vector registers go to the bottom of the frame. A variadic
    # function's register save area lies where the top of this frame was,
    # so copies of %xmm0-%xmm7 left there could hide a lost %al from a test.
    registers = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "r11"]
    for index in range(8):
        out.append(f"        movaps %xmm{index}, {16 * index}(%rsp)")
    for index, register in enumerate(registers):
        out.append(f"        movq %{register}, {128 + 8 * index}(%rsp)")
    out += [
        "        movq %r10, %rdi",
        "        call vantilo_lazy_load@PLT",
    ]
    for index in range(8):
        out.append(f"        movaps {16 * index}(%rsp), %xmm{index}")
    for index, register in enumerate(registers):
        out.append(f"        movq {128 + 8 * index}(%rsp), %{register}")
    out += [
        "        movq %rbp, %rsp",
        "        popq %rbp",
        "        .cfi_def_cfa %rsp, 8",
        "        jmp *%r11",
        "        .cfi_endproc",
    ]
    for key, _soname, entries in resolved:
        out += ["", f"/* [{key}] */", "        .data", "        .p2align 3"]
        out.append(f"        .globl vantilo_lazy_slots_{key}")
        out.append(f"        .hidden vantilo_lazy_slots_{key}")
        out.append(f"vantilo_lazy_slots_{key}:")
        for index in range(len(entries)):
            out.append(f"        .quad .Lfirst_{key}_{index}")
        out += ["", "        .text"]
        out += [
            "        .p2align 4",
            f".Lload_{key}:",
            "        .cfi_startproc",
            f"        leaq vantilo_lazy_library_{key}(%rip), %r10",
            "        jmp .Lfirst_call",
            "        .cfi_endproc",
        ]
        for index, (function, _version) in enumerate(entries):
            out += [
                "        .p2align 4",
                f"        .globl {function}",
                f"        .hidden {function}",
                f"        .type {function}, @function",
                f"{function}:",
                f".Lstub_{key}_{index}:",
                "        .cfi_startproc",
                f"        jmp *vantilo_lazy_slots_{key}+{8 * index}(%rip)",
                f".Lfirst_{key}_{index}:",
                f"        leaq .Lstub_{key}_{index}(%rip), %r11",
                f"        jmp .Lload_{key}",
                "        .cfi_endproc",
                f"        .size {function}, .-{function}",
            ]
    out += ["", '        .section .note.GNU-stack,"",@progbits', ""]
    return "\n".join(out)


def tables(resolved, list_name):
    """The libraries' descriptions that vantilo_lazy_load reads."""
    out = [
        f"// Generated by tools/make-lazy-stubs.py from {list_name}; do not edit.",
        '#include "cli/lazy/loader.h"',
        "",
        "// The slots live beside the stubs, in the assembly file.",
        'extern "C" {',
    ]
    for key, _soname, _entries in resolved:
        out.append(f'[[gnu::visibility("hidden")]] extern void* vantilo_lazy_slots_{key}[];')
    out += ["}", "", "namespace {", ""]
    for key, _soname, entries in resolved:
        out.append(f"constexpr const char* kNames_{key}[] = {{")
        out += [f'    "{function}",' for function, _ in entries]
        out.append("};")
        out.append(f"constexpr const char* kVersions_{key}[] = {{")
        out += [f'    "{version}",' if version else "    nullptr," for _, version in entries]
        out.append("};")
        out.append("")
    out += ["}  // namespace", "", 'extern "C" {', ""]
    for key, soname, entries in resolved:
        out.append(f'[[gnu::visibility("hidden")]] vantilo::cli::LazyLibrary vantilo_lazy_library_{key}{{')
        out.append(f'    "{soname}", kNames_{key}, kVersions_{key}, vantilo_lazy_slots_{key}, {len(entries)}, {{}}}};')
        out.append("")
    out += ["}", ""]
    return "\n".join(out)


def check_program(readelf, program, sections, libraries):
    sonames = {library_soname(readelf, libraries[key]) for key, _ in sections}
    listed = {function for _, functions in sections for function in functions}
    problems = []
    for line in run([readelf, "--dynamic", "--wide", program]).splitlines():
        match = re.search(r"\(NEEDED\)\s+Shared library: \[(.+)\]", line)
        if match and match.group(1) in sonames:
            problems.append(f"it needs {match.group(1)} at start")
    for line in run([readelf, "--dyn-syms", "--wide", program]).splitlines():
        match = DYNSYM.match(line)
        if match and match.group(4).split("@", 1)[0] in listed:
            problems.append(f"{match.group(4)} is in its dynamic symbol table")
    if problems:
        raise Failure(f"{program}:\n  " + "\n  ".join(problems))


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--functions", required=True, help="the list of functions, by library")
    parser.add_argument("--library", action="append", default=[], metavar="KEY=FILE")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--used-by", action="append", default=[], metavar="ARCHIVE")
    parser.add_argument("--assembly")
    parser.add_argument("--tables")
    parser.add_argument("--sonames")
    parser.add_argument("--check-program", metavar="PROGRAM")
    parser.add_argument("--list-name", help="how the generated files name the list (default: its path)")
    args = parser.parse_args()

    try:
        libraries = {}
        for item in args.library:
            key, separator, path = item.partition("=")
            if not separator or not key or not path:
                raise Failure(f"--library {item}: expected KEY=FILE")
            if key in libraries:
                raise Failure(f"--library {key} is given twice")
            libraries[key] = path
        sections = read_list(args.functions)
        if args.check_program:
            check_program(args.readelf, args.check_program, sections, libraries)
            return 0
        if not args.assembly or not args.tables:
            raise Failure("--assembly and --tables are needed")
        resolved = resolve(sections, libraries, args.readelf, args.nm, args.used_by, args.functions)
        list_name = args.list_name or args.functions
        write_if_changed(args.assembly, assembly(resolved, list_name))
        write_if_changed(args.tables, tables(resolved, list_name))
        if args.sonames:
            write_if_changed(args.sonames, "".join(f"{soname}\n" for _, soname, _ in resolved))
    except Failure as failure:
        print(f"make-lazy-stubs.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
