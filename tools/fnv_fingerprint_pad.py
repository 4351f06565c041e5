#!/usr/bin/env python3
"""Gives a text file a chosen length and 64-bit FNV-1a hash.

The file's last line must start with a comment marker (default "// "). That
line is rewritten: the marker, filler to reach the length, then 22 bytes found
by tools/fnv_meet.cpp, then a newline. Everything before the line is kept
byte for byte. The result is checked before the file is replaced.

  tools/fnv_fingerprint_pad.py shader.fx --fnv 0x6B7926F9747C6933 --length 6292
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

PRIME = 0x100000001B3
BASIS = 0xCBF29CE484222325
MASK = (1 << 64) - 1
FREE_BYTES = 22
FILLER = b"="


def fnv1a64(data, state=BASIS):
    for byte in data:
        state = ((state ^ byte) * PRIME) & MASK
    return state


def unwind(state, data):
    """The state before `data` that hashes over it to `state`."""
    inverse = pow(PRIME, -1, 1 << 64)
    for byte in reversed(data):
        state = ((state * inverse) & MASK) ^ byte
    return state


def build_meet(work):
    source = pathlib.Path(__file__).with_name("fnv_meet.cpp")
    binary = pathlib.Path(work) / "fnv_meet"
    compiler = os.environ.get("CXX", "c++")
    subprocess.run([compiler, "-std=c++20", "-O2", "-pthread", "-o", str(binary), str(source)], check=True)
    return binary


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", type=pathlib.Path)
    parser.add_argument("--fnv", required=True, type=lambda text: int(text, 0), help="wanted FNV-1a 64 hash")
    parser.add_argument("--length", type=int, help="wanted length in bytes (default: as short as possible)")
    parser.add_argument("--marker", default="// ", help="start of the last line that is rewritten")
    parser.add_argument("--threads", type=int, default=4)
    args = parser.parse_args()

    data = args.file.read_bytes()
    marker = args.marker.encode()
    cut = data.rfind(b"\n" + marker)
    if cut < 0 and data.startswith(marker):
        cut = -1
    elif cut < 0:
        sys.exit(f"{args.file}: no last line starting with {args.marker!r}")
    prefix = data[: cut + 1] + marker
    suffix = b"\n"
    room = (args.length if args.length is not None else len(prefix) + FREE_BYTES + len(suffix)) - len(prefix) - len(suffix)
    if room < FREE_BYTES:
        sys.exit(f"{args.file}: {len(prefix) + len(suffix)} bytes before padding; "
                 f"the length must be at least {len(prefix) + len(suffix) + FREE_BYTES}")
    head = prefix + FILLER * (room - FREE_BYTES)
    start = fnv1a64(head)
    end = unwind(args.fnv & MASK, suffix)

    with tempfile.TemporaryDirectory() as work:
        meet = build_meet(work)
        found = subprocess.run([str(meet), f"{start:016x}", f"{end:016x}", str(args.threads)],
                               check=True, stdout=subprocess.PIPE).stdout.strip()
    result = head + found + suffix
    if len(found) != FREE_BYTES or fnv1a64(result) != args.fnv & MASK:
        sys.exit("fnv_meet returned bytes that do not give the hash")

    temporary = args.file.with_name(args.file.name + ".tmp")
    temporary.write_bytes(result)
    os.replace(temporary, args.file)
    print(f"{args.file}: {len(result)} bytes, FNV-1a 0x{fnv1a64(result):016X}")


if __name__ == "__main__":
    main()
