#!/usr/bin/env python3
"""Names the sections of the client's executable that its resident pages hold.

    scripts/resident_sections.py <pages file> <executable>

The pages file is what client_memory_bench writes with ORVO_BENCH_MEMORY_PAGES=<file>: each
mapping of the executable and one digit per page (1 resident). Prints, per loaded section, its
size and the KiB of it resident (a page shared by two sections counts to each in proportion),
and per mapping the resident total.
"""

import re
import subprocess
import sys

PAGE = 4096


def sections(executable):
    """(name, file offset, size) of each section that occupies the file."""
    output = subprocess.run(["readelf", "-SW", executable], check=True, capture_output=True, text=True).stdout
    found = []
    for line in output.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m and m.group(2) != "NOBITS" and m.group(1) != "NULL":
            size = int(m.group(5), 16)
            if size:
                found.append((m.group(1), int(m.group(4), 16), size))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    lines = open(sys.argv[1]).read().split("\n")
    table = sections(sys.argv[2])
    resident = {name: 0.0 for name, _, _ in table}
    for header, pages in zip(lines[0::2], lines[1::2]):
        if not header:
            continue
        span, perms, offset = header.split()
        offset = int(offset, 16)
        total = pages.count("1")
        print(f"mapping {span} {perms}: {len(pages) * 4} KiB, {total * 4} KiB resident")
        for index, flag in enumerate(pages):
            if flag != "1":
                continue
            low, high = offset + index * PAGE, offset + (index + 1) * PAGE
            for name, start, size in table:
                overlap = min(high, start + size) - max(low, start)
                if overlap > 0:
                    resident[name] += overlap / 1024
    print(f"{'section':<24}{'KiB':>10}{'resident KiB':>14}")
    for name, _, size in table:
        if resident[name] or size > 64 * 1024:
            print(f"{name:<24}{size / 1024:>10.0f}{resident[name]:>14.0f}")


if __name__ == "__main__":
    main()
