#!/usr/bin/env python3
"""The layer check on a small tree with planted faults (tests/tools/check_layers): it
reports each of them, at its line, and nothing else."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")

# (file, line, what the report says)
EXPECTED = {
    # An upward include in a lower layer, judged by the links CMake gives it.
    ("src/database/contact_lookup.h", 4, "which orvo_database (src/database) does not link"),
    # A holder's header that hands the engine to its screens.
    ("src/features/demo/demo_cubit.h", 6, "a holder's header includes \"engine/chat_manager.h\""),
    # A screen by its file's name: the store's include and its call.
    ("src/features/demo/demo_screen.cpp", 3, "includes \"database/repositories/chat_repository.h\""),
    ("src/features/demo/demo_screen.cpp", 10, "names ChatRepository"),
    # A screen by its type only: a store include, and an engine call with no include of the engine.
    ("src/features/demo/detail_rows.cpp", 3, "includes \"database/repositories/chat_repository.h\""),
    ("src/features/demo/detail_rows.cpp", 11, "names ChatManager"),
    # A widget's header by its type only: an engine include.
    ("src/features/demo/member_panel.h", 4, "includes \"engine/chat_manager.h\""),
    # A mixin's member, which runs as the screen's, a store through a holder's accessor, and
    # one through a helper that is neither a screen nor a holder.
    ("src/features/demo/lookup_mixin.h", 9, "names ChatManager"),
    ("src/features/demo/member_panel.cpp", 10, "calls repository(), which hands out ChatRepository"),
    ("src/features/demo/member_panel.cpp", 16, "calls ConversationStarter, which reaches ChatRepository"),
    # A thread of its own where the shared worker would do.
    ("src/features/demo/demo_cubit.cpp", 10, "`std::thread`: work leaves the interface thread through `runOnWorker`"),
    # Coroutine returns that move out a value the coroutine does not own.
    ("src/features/demo/demo_returns.cpp", 5, "returns a member"),
    ("src/features/demo/demo_returns.cpp", 9, "returns a member"),
    ("src/features/demo/demo_returns.cpp", 13, "returns a static"),
    ("src/features/demo/demo_returns.cpp", 18, "returns a static"),
    ("src/features/demo/demo_returns.cpp", 22, "returns a dereferenced call's result"),
    ("src/features/demo/demo_returns.cpp", 27, "returns what a reference reaches"),
    ("src/features/demo/demo_returns.cpp", 32, "returns a container's element"),
    ("src/features/demo/demo_returns.cpp", 56, "returns a member"),
    ("src/features/demo/demo_returns.cpp", 65, "returns what a reference reaches"),
}


def reports(root):
    run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    found = set()
    for line in run.stdout.splitlines():
        path, number, text = line.split(":", 2)
        found.add((path, int(number), text))
    return run.returncode, found


def main():
    failures = []
    code, found = reports(os.path.join(HERE, "check_layers"))
    if code != 1:
        failures.append(f"the planted tree exits with {code}, not 1")
    for path, line, what in sorted(EXPECTED):
        if not any(p == path and n == line and what in text for p, n, text in found):
            failures.append(f"not reported: {path}:{line}: {what}")
    for path, line, text in sorted(found):
        if not any(p == path and n == line and what in text for p, n, what in EXPECTED):
            failures.append(f"reported, not planted: {path}:{line}:{text}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
