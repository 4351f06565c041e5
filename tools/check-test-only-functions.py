#!/usr/bin/env python3
"""Lists free functions declared under src/ whose only callers are tests.

A function a header under src/ declares at namespace scope counts as
called by the program when its name appears in src/, generated/ or bench/
other than where it is declared or defined. One that only tests name is
either work the program does through a copy of its own, or left over:
give it its caller or remove it. Names ending in "ForTest" or "ForTesting"
are the tests' own hooks. The few kept on purpose are EXCEPTIONS, each
with its reason; those still waiting for their caller are listed in
test-only-functions.txt beside this script, which may only shrink. Exit
code 1 when another such function exists or an exception is stale; a
listed function the program calls now (or that is gone) is reported, to
be taken off the list.
"""

import pathlib
import re
import sys
from collections import Counter

ROOT = pathlib.Path(__file__).resolve().parent.parent

NESTED_HOST_FORM = "a nested step of the utility draw's host forms, run inside their undo log"

# name: why it stays with tests as its only callers.
EXCEPTIONS = {
    "FindNativeStaticWalkList": "the walk-list lookup nothing needs yet; the visibility gather walks its plans",
    "ComputeNativeMovieScreenBounds": "the movie's screen bounds, kept beside the XUI bounds for a draw that "
    "decides by them",
    "SameNativeFullFrameModelItemState": "the item draw-state equality; the models build keeps its draw states "
    "inside its captured materials and has none of this shape to compare yet",
    "CurrentDumpFolder": "the dump folder's locked read; the crash path reads the unlocked text",
    "AdoptNativeD3D11Texture": "for callers holding Direct3D 11 views of their own; the renderer has none",
    "AdoptNativeD3D11RenderTarget": "for callers holding Direct3D 11 views of their own; the renderer has none",
    "ResetNativeCoverage": "where the coverage reset is offered is still open",
    "RunGuestBody8213E950": NESTED_HOST_FORM,
    "RunGuestBody8213E800": NESTED_HOST_FORM,
    "RunGuestBody8213EB68": NESTED_HOST_FORM,
    "RunGuestBody8213D750": NESTED_HOST_FORM,
    "WriteNativeGuestStateBlock": "a model hook service no model hook uses yet",
    "ClearNativeSceneObjects": "the store is dropped whole; nothing empties it in place",
    "AcquireNativeSceneInstances": "the draws take their instances one by one",
    "FindPublishedSceneObject": "the draws find published instances by source, not by object key",
    "SetNativeShaderCompilerIdentity": "the program keys shaders by the loaded compiler; runs that fix it set this",
    "NativeFsrQualityMode": "the upscaler sizes by the scale factor and passes no quality mode",
}
PENDING = pathlib.Path(__file__).resolve().parent / "test-only-functions.txt"

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")
IDENTIFIER = re.compile(r"\b[A-Za-z_]\w*\b")
# A declaration or definition: a type before the name, then "(". The
# statement keywords that may stand before a call are not types.
DECLARATION = re.compile(
    r"^\s*(?:template\s*<[^;{]*>\s*)?(?:(?:inline|static|constexpr|virtual|explicit|friend|extern|"
    r"\[\[[\w:]+\]\])\s+)*(?P<type>[\w:<>,\*&~ ]*[\w>\*&])[\s\*&]+(?:\w+::)*(?P<name>[A-Z]\w*)\s*\("
)
NOT_TYPES = {"return", "co_return", "throw", "else", "case", "delete", "new", "do", "goto", "sizeof", "typeid"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def source_files(folder: str):
    base = ROOT / folder
    if not base.exists():
        return []
    return sorted(p for p in base.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())


def code_of(path: pathlib.Path) -> str:
    text = path.read_text(encoding="utf-8", errors="replace")
    return STRING.sub('""', COMMENT.sub(" ", text))


def declared_names(line: str):
    match = DECLARATION.match(line)
    if not match:
        return None
    type_words = match.group("type").split()
    if not type_words or type_words[-1] in NOT_TYPES or type_words[0] in NOT_TYPES:
        return None
    return match.group("name")


def main() -> int:
    declared = {}
    program_uses = Counter()
    for folder in ("src", "generated", "bench"):
        for path in source_files(folder):
            relative = path.relative_to(ROOT).as_posix()
            for line in code_of(path).splitlines():
                own = declared_names(line)
                # Free functions: declared at namespace scope, which is not
                # indented. Members (a class's accessors the tests read) are
                # the class's to judge.
                if own is not None and folder == "src" and path.suffix in (".h", ".hpp", ".inl") and line[:1] != " ":
                    declared.setdefault(own, relative)
                for name in IDENTIFIER.findall(line):
                    if name != own:
                        program_uses[name] += 1
    test_uses = Counter()
    for path in source_files("tests"):
        test_uses.update(IDENTIFIER.findall(code_of(path)))

    pending = set()
    if PENDING.exists():
        for line in PENDING.read_text(encoding="utf-8").splitlines():
            line = line.split("#", 1)[0].strip()
            if line:
                pending.add(line)
    test_only = {
        name
        for name in declared
        if program_uses[name] == 0 and test_uses[name] > 0 and not name.endswith(("ForTest", "ForTesting"))
    }
    found = sorted((declared[name], name) for name in test_only - set(EXCEPTIONS) - pending)
    stale_exceptions = sorted(name for name in EXCEPTIONS if name not in test_only)
    done = sorted(name for name in pending if name not in test_only)
    for where, name in found:
        print(f"{where}: {name} is called only by tests")
    for name in stale_exceptions:
        print(f"{name}: an exception that is no longer test-only: take it out of EXCEPTIONS")
    for name in done:
        print(f"{name}: no longer test-only (called by the program, or gone): take it off {PENDING.name}")
    return 1 if found or stale_exceptions else 0


if __name__ == "__main__":
    sys.exit(main())
