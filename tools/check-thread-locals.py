#!/usr/bin/env python3
"""Fails on a thread_local whose type has a destructor.

MinGW's thread_local storage is freed by the thread library before the C++
destructors registered for it run at the thread's end, so such a destructor
works on freed memory (seen as crashes in the heap at a guest thread's end
under load). Per-thread objects with a destructor go in a
kuv::thread::ThreadSlot; a thread_local may hold only a scalar, a pointer, a
character array or an optional scalar.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ("src", "runtime", "share", "generated", "tests", "bench")
SUFFIXES = {".cpp", ".h", ".hpp", ".cc", ".inl"}

SCALAR = (r"(?:bool|char|wchar_t|short|int|long|long long|unsigned(?: int| char| long| long long| short)?|"
          r"signed char|float|double|std::u?int(?:8|16|32|64)_t|u?int(?:8|16|32|64)_t|std::size_t|size_t|"
          r"std::ptrdiff_t|std::uintptr_t|u8|u16|u32|u64|s32|s64)")
QUALIFIERS = r"(?:(?:static|const|constexpr|inline|volatile)\s+)*"
ALLOWED = [
    # A scalar, or an array of scalars.
    re.compile(rf"^{QUALIFIERS}{SCALAR}\s+(?:const\s+)?\w+\s*(?:\[[^\]]*\])?\s*(?:=|\{{|;)"),
    # A pointer of any type.
    re.compile(rf"^{QUALIFIERS}[\w:<>, ]+?\s*\*\s*(?:const\s*)?\w+\s*(?:=|\{{|;)"),
    re.compile(rf"^{QUALIFIERS}std::optional<\s*{SCALAR}\s*>\s+\w+\s*(?:=|\{{|;)"),
]
DECLARATION = re.compile(r"\bthread_local\b(.*)$")


def offending_lines(path: pathlib.Path):
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        code = line.split("//", 1)[0]
        found = DECLARATION.search(code)
        if not found:
            continue
        rest = found.group(1).strip()
        if not rest:
            continue
        if not any(pattern.search(rest) for pattern in ALLOWED):
            yield number, line.strip()


def main(argv):
    roots = [pathlib.Path(a) for a in argv[1:]] or [ROOT / folder for folder in FOLDERS]
    failures = []
    for root in roots:
        files = [root] if root.is_file() else sorted(p for p in root.rglob("*") if p.suffix in SUFFIXES)
        for path in files:
            for number, text in offending_lines(path):
                failures.append(f"{path}:{number}: thread_local of a type with a destructor "
                                f"(use kuv::thread::ThreadSlot): {text}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
