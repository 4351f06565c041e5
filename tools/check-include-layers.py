#!/usr/bin/env python3
"""Lists includes inside src/native_graphics that point up the layers.

The renderer's folders, from the top: hooks/, the full frame's passes
(passes/), the guest's effects (effects/), the guest bridge (bridge/)
and the diagnostics fed by the hooks, the native models, the renderer's
shared state (the files directly in src/native_graphics/), presentation/ and
ui/, effect compilation (shaders/), the back ends (backend/), and the options, caches and hook timing. A file may include its own layer and the layers
below it. Exit code 1 when an include points up.
"""

import pathlib
import re
import sys

LAYERS = [
    # The hook timing instruments and the timed bridge locks need only the
    # options, and the renderer's shared state takes its locks through them.
    ("options", "cache", "bridge/hook_timing"),
    ("backend",),
    # Effect compilation: the compositor and the UI renderer compile through it.
    ("shaders",),
    ("presentation", "ui"),
    ("",),  # the renderer's shared state and start-up
    ("resources", "scene", "materials", "world", "post", "upscaler"),
    ("bridge", "diagnostics"),
    # The guest's effects: built from guest memory through the bridge's
    # reader, for the passes the hooks run.
    ("effects",),
    # The full frame's passes: over the bridge's scene records and the
    # guest's effects.
    ("passes",),
    ("hooks",),
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"native_graphics/([^"]+)"', re.M)


def level_of(relative: pathlib.PurePosixPath) -> int:
    folders = relative.parts[:-1]
    # The deepest folder that has a layer of its own decides.
    for depth in range(len(folders), 0, -1):
        folder = "/".join(folders[:depth])
        if folder in LEVEL:
            return LEVEL[folder]
    if folders:
        raise SystemExit(f"{relative}: folder {folders[0]!r} has no layer; add it to {__file__}")
    return LEVEL[""]


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent / "src" / "native_graphics"
    upward = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if level_of(pathlib.PurePosixPath(target)) > level_of(relative):
                upward.append(f"src/native_graphics/{relative} -> native_graphics/{target}")
    for line in upward:
        print(line)
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
