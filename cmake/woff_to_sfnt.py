#!/usr/bin/env python3
"""Writes a WOFF 1.0 font as the OpenType (sfnt) file it wraps: each table inflated and laid
out after a table directory, as a font reader does in memory when it opens the WOFF file. The
client compiles the result in, so a start maps its fonts instead of inflating them.

Usage: woff_to_sfnt.py INPUT.woff OUTPUT
"""
import struct
import sys
import zlib


def sfnt_of(woff: bytes) -> bytes:
    if len(woff) < 44 or woff[:4] != b"wOFF":
        raise ValueError("not a WOFF 1.0 file")
    flavor, length, count, _, total = struct.unpack(">IIHHI", woff[4:20])
    if length != len(woff):
        raise ValueError("the header's length is not the file's")
    tables = []
    for i in range(count):
        tag, offset, packed, size, checksum = struct.unpack(">4sIIII", woff[44 + 20 * i:64 + 20 * i])
        data = woff[offset:offset + packed]
        if len(data) != packed:
            raise ValueError(f"table {tag!r} runs past the end of the file")
        table = zlib.decompress(data) if packed < size else data
        if len(table) != size:
            raise ValueError(f"table {tag!r} does not inflate to its stated size")
        tables.append((tag, checksum, table))
    tables.sort(key=lambda t: t[0])
    # The directory's binary-search fields.
    selector = count.bit_length() - 1
    search_range = (1 << selector) * 16
    out = bytearray(struct.pack(">IHHHH", flavor, count, search_range, selector, count * 16 - search_range))
    body = bytearray()
    start = 12 + 16 * count
    for tag, checksum, table in tables:
        out += struct.pack(">4sIII", tag, checksum, start + len(body), len(table))
        body += table + b"\0" * (-len(table) % 4)
    out += body
    if len(out) != total:
        raise ValueError("the font is not the size the header states")
    return bytes(out)


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, target = sys.argv[1:]
    try:
        with open(source, "rb") as f:
            font = sfnt_of(f.read())
    except (OSError, ValueError, zlib.error) as error:
        print(f"woff_to_sfnt: {source}: {error}", file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(font)
    return 0


if __name__ == "__main__":
    sys.exit(main())
