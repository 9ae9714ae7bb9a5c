#!/usr/bin/env python3
"""The layer check on a small tree with planted faults (tests/tools/check_layers): it
reports each of them, at its line, and nothing else."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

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
    # Free functions of the feature (no class, no holder) that reach a store, one itself and
    # one through another; the one that reaches nothing is no fault.
    ("src/features/demo/member_panel.cpp", 22, "calls archiveChat() of src/features/demo/chat_actions.cpp, "
                                               "which reaches ChatRepository"),
    ("src/features/demo/member_panel.cpp", 27, "calls pinChat() of src/features/demo/chat_actions.cpp, "
                                               "which reaches ChatRepository"),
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
    # Routes named by a string of their own: pushed, popped to and compared.
    ("src/features/demo/demo_routes.cpp", 8, "`RouteSettings{QStringLiteral(\"...` names a route by a string"),
    ("src/features/demo/demo_routes.cpp", 9, "`RouteSettings{QLatin1String(\"...` names a route by a string"),
    ("src/features/demo/demo_routes.cpp", 12, "`RouteSettings{\"...` names a route by a string"),
    ("src/features/demo/demo_routes.cpp", 13, "`popUntilRouteName(QStringLiteral(\"...` names a route"),
    ("src/features/demo/demo_routes.cpp", 14, "`nameOrEmpty() == QStringLiteral(\"...` names a route"),
    ("src/features/demo/demo_routes.cpp", 15, "`settings.name != QString::fromLatin1(\"...` names a route"),
}


def reports(root):
    run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    found = set()
    for line in run.stdout.splitlines():
        path, number, text = line.split(":", 2)
        found.add((path, int(number), text))
    return run.returncode, found


def stale_rows():
    """A known-table row whose file now holds no screen (or no holder) is reported, not
    skipped: the planted tree gains, at a path the real tables list, a file with neither."""
    spec = importlib.util.spec_from_file_location("check_layers", CHECK)
    check = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check)
    cases = [(table, name, next(iter(getattr(check, name)), None))
             for table, name in (("screen's code", "KNOWN_SCREEN_CALLS"), ("holder", "KNOWN_HOLDER_INCLUDES"))]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        tree = os.path.join(root, "tree")
        shutil.copytree(os.path.join(HERE, "check_layers"), tree)
        for _, name, path in cases:
            if path is None:
                continue
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w", encoding="utf-8") as plain:
                plain.write("#pragma once\n\nnamespace orvo {\nint answer();\n}\n")
        _, found = reports(tree)
        for what, name, path in cases:
            if path is not None and not any(p == path and n == 1 and f"holds no {what} any more: take it out of {name}"
                                            in text for p, n, text in found):
                failures.append(f"not reported: {path}:1: a stale row of {name}")
    return failures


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
    failures += stale_rows()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
