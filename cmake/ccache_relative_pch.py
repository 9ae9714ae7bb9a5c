#!/usr/bin/env python3
"""Runs a compile through ccache with the precompiled-header paths made relative.

CMake hands clang its precompiled header as `-Xclang -include -Xclang <path>` and
`-Xclang -include-pch -Xclang <path>`. ccache rewrites absolute paths under
CCACHE_BASEDIR into relative ones only in the options it understands, not behind
-Xclang, so those absolute paths would make a build in another folder (a fresh clone)
miss the cache for every source that uses the header. This rewrites exactly those
arguments, relative to the compile's working folder (which is where the compiler
resolves them too), and runs the rest of the command unchanged.
"""
import os
import sys


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit("usage: ccache_relative_pch.py <ccache> <compiler> <arguments...>")
    base = os.environ.get("CCACHE_BASEDIR", "").rstrip("/")
    rewritten = []
    previous = None
    for argument in command:
        if base and previous == "-Xclang" and argument.startswith(base + "/"):
            argument = os.path.relpath(argument)
        rewritten.append(argument)
        previous = argument
    os.execvp(rewritten[0], rewritten)


if __name__ == "__main__":
    main()
