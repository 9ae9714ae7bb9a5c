#!/usr/bin/env python3
"""Checks two rules of the source tree that the compiler does not enforce.

1. Layers: a file under src/ includes only its own layer and the layers that layer
   links (directly or through them); tools/ include nothing from src/.
2. `co_await` stands only as a statement (`co_await f();`), an initializer
   (`auto v = co_await f();`, or `v = co_await f();` on an existing variable), or in
   `co_return co_await f();`; never inside a larger expression, a condition or an
   argument, where the order of evaluation around the suspension is easy to get wrong.
3. Screens render: a screen, dialog, sheet, modal or page file, or a file in a widgets/
   or modals/ folder, under src/features or src/ui, includes no store, API or engine
   header (src/database apart from its entity value types, src/api/apis, src/engine):
   it takes its data and actions from a holder.

Prints one line per violation (file:line: what and why) and exits with 1 if any.
Usage: check_layers.py [source root]   (default: the repository holding this script)
"""

import os
import re
import sys

# The one layer table: folder under src/ -> (CMake target, the layers it links).
# Mirror of the LINKS in src/CMakeLists.txt; a new layer gets a row here too.
LAYERS = {
    "foundation": ("orvo_foundation", []),
    "domain": ("orvo_domain", ["foundation"]),
    "platform": ("orvo_platform", ["foundation"]),
    "api": ("orvo_api", ["domain"]),
    "database": ("orvo_database", ["domain", "api"]),
    "messaging": ("orvo_messaging", ["database", "api"]),
    "engine": ("orvo_engine", ["messaging"]),
    "auth": ("orvo_auth", ["engine"]),
    "vcclient": ("orvo_vcclient", ["foundation", "domain", "api"]),
    "ui": ("orvo_ui", ["domain", "foundation"]),
    "features/shell": ("orvo_shell", ["ui", "auth"]),
    "features/security": ("orvo_security", ["auth", "ui"]),
    "features/widgets": ("orvo_feature_widgets", ["database", "ui"]),
    "features/app_services": ("orvo_app_services", ["database", "platform", "ui"]),
    "features/startup": ("orvo_startup", ["engine", "ui"]),
    "features/chat_list": ("orvo_chat_list", ["features/startup", "features/app_services", "features/shell", "auth",
                                              "ui"]),
    "features/calls": ("orvo_calls", ["features/shell", "features/startup", "features/app_services", "features/widgets",
                                      "auth", "ui"]),
    "features/conversation": ("orvo_conversation", ["features/visit_path", "features/calls", "features/chat_list",
                                                    "features/startup", "features/audio", "auth", "ui"]),
    "features/contacts": ("orvo_contacts", ["features/conversation", "features/calls", "features/chat_list", "features/shell", "features/startup", "features/app_services", "features/widgets", "auth", "ui"]),
    "features/visit_path": ("orvo_visit_path", ["features/app_services", "engine", "database", "platform", "ui"]),
    "features/files": ("orvo_files", ["features/audio", "features/app_services", "engine", "ui", "database", "platform"]),
    "features/audio": ("orvo_audio", ["engine", "ui"]),
    "features/settings": ("orvo_settings", ["features/conversation", "features/contacts", "features/visit_path",
                                            "features/startup", "features/app_services", "features/shell", "auth",
                                            "ui"]),
    "features/ombrix": ("orvo_ombrix", ["features/conversation", "vcclient", "auth", "ui"]),
    "app": ("orvo_app", ["features/calls", "features/shell", "features/security", "features/startup", "features/contacts", "features/app_services",
                         "features/visit_path", "features/conversation", "features/files", "features/settings",
                         "features/ombrix", "engine", "platform", "ui", "auth"]),
    # The executable's main.cpp sits at the top of src/.
    "": ("orvo", ["app"]),
}

# Awaits inside larger expressions that predate this check, per file, for their
# owners to take apart: a file may not gain one, and a fixed one lowers its count.
KNOWN_CO_AWAIT = {
}

SCREEN_NAME = re.compile(r"(?:^|_)(?:screen|screens|dialog|dialogs|sheet|sheets|modal|modals|page|pages)"
                         r"(?:_[a-z0-9_]+)?\.(?:h|cpp)$")
SCREEN_FORBIDDEN = re.compile(r"^(?:database|api/apis|engine)/")
# Value types a holder hands to its screens.
SCREEN_DATA = re.compile(r"^database/(?:entities/|app/[a-z_]*entity\.h$)")
# Screens that still reach a store, an API or the engine, with exactly what each
# includes, for their owners to move behind a holder: a file may not gain one, and a
# removed include must leave this table too.
KNOWN_SCREEN_READS = {
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".h.in")
TABLE_NAME = "LAYERS in scripts/check_layers.py"


def allowed_layers(layer):
    """The layer itself and everything it links, transitively."""
    seen = set()
    stack = [layer]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(LAYERS[current][1])
    return seen


def layer_of(path):
    """The longest folder of the table that holds `path` (relative to src/)."""
    best = None
    for folder in LAYERS:
        if folder and (path == folder or path.startswith(folder + "/")):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def strip_code(text):
    """The text with comments, string and character literals blanked (newlines kept),
    so line numbers stay and nothing inside them is mistaken for code."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            paren = text.find("(", i + 2)
            delimiter = text[i + 2 : paren]
            end = text.find(")" + delimiter + '"', paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and (j >= n or text[j] != c or j - i > 3):
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (j - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">]+)[">]', re.M)


def includes(text, code):
    """The include directives of `text` that are code (not inside a comment)."""
    for match in INCLUDE.finditer(text):
        if code[match.start() : match.end()].lstrip().startswith("#"):
            yield match


def check_includes(root, relative, text, code, problems):
    """Layer rule for one file; `relative` is the path from the repository root."""
    if relative.startswith("tools/"):
        for match in includes(text, code):
            target = match.group(2)
            if layer_of(target) is not None:
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{relative}:{line}: includes \"{target}\": the tools stand apart from src/ "
                                "and include none of its layers")
        return
    inside = relative[len("src/") :]
    own = layer_of(inside)
    if own is None:
        own = "" if "/" not in inside else None
    if own is None:
        folder = os.path.dirname(inside)
        problems.append(f"src/{inside}:1: src/{folder} has no row in {TABLE_NAME} "
                        "(add one mirroring its target's LINKS in src/CMakeLists.txt)")
        return
    allowed = allowed_layers(own)
    for match in includes(text, code):
        target = match.group(2)
        line = text.count("\n", 0, match.start()) + 1
        target_layer = layer_of(target)
        if match.group(1) == "<":
            if target_layer is None:
                continue  # a system or library header
            problems.append(f"src/{inside}:{line}: #include <{target}> names a project header: "
                            f"write \"{target}\"")
        if target_layer is None:
            top = target.split("/")[0]
            if os.path.isdir(os.path.join(root, "src", top)) and "/" in target:
                problems.append(f"src/{inside}:{line}: includes \"{target}\": src/{os.path.dirname(target)} "
                                f"has no row in {TABLE_NAME}")
            elif "/" not in target or target.startswith("."):
                problems.append(f"src/{inside}:{line}: includes \"{target}\": project includes are rooted "
                                "at src/ and name their layer")
            continue
        if target_layer not in allowed:
            own_target = LAYERS[own][0]
            problems.append(f"src/{inside}:{line}: includes \"{target}\" of {LAYERS[target_layer][0]} "
                            f"(src/{target_layer}), which {own_target} (src/{own or 'main.cpp'}) does not link: "
                            f"it may include only {', '.join(sorted(l or 'main' for l in allowed))}")


def is_screen(relative):
    parts = relative.split("/")
    if len(parts) < 3 or parts[0] != "src" or parts[1] not in ("features", "ui"):
        return False
    return (SCREEN_NAME.search(parts[-1]) is not None or "widgets" in parts[2:-1] or "modals" in parts[2:-1]
            or relative.startswith("src/features/widgets/"))


def check_screen_reads(relative, text, code, problems):
    if not is_screen(relative):
        return
    known = KNOWN_SCREEN_READS.get(relative, set())
    found = set()
    for match in includes(text, code):
        target = match.group(2)
        if not SCREEN_FORBIDDEN.match(target) or SCREEN_DATA.match(target):
            continue
        found.add(target)
        if target not in known:
            line = text.count("\n", 0, match.start()) + 1
            problems.append(f"{relative}:{line}: includes \"{target}\": a screen renders its holder's state and "
                            "calls its actions; it reaches no store, API or engine (DESIGN.md section 3)")
    for gone in sorted(known - found):
        problems.append(f"{relative}:1: no longer includes \"{gone}\": take it out of KNOWN_SCREEN_READS "
                        "of scripts/check_layers.py")


CO_AWAIT = re.compile(r"\bco_await\b")
# What may stand between a statement's start and `co_await`: a declaration or an
# existing variable (names, members, subscripts, calls such as std::tie) and `=`.
INITIALIZER = re.compile(r"^(?:[\w:.\s*&,\[\]]|->|\(\)|<[^;=(){}]*>)+?\s*=$")
# The declaration of a range-for over the awaited value.
RANGE_DECLARATION = re.compile(r"^(?:[\w:.\s*&,\[\]]|<[^;=(){}]*>)+?\s*:$")
# The operand: a name with scopes, members, template arguments and calls, nothing more
# (bracketed groups are already collapsed to their brackets).
OPERAND = re.compile(r"^\*?(?:[\w:.\s]|->|<[^;=(){}?]*>|\(\)|\[\]|\{\})+$")
CONTROL_HEAD = re.compile(r"^(?:else\b|do\b|(?:if|while|for|switch)\s*(?:constexpr\s*)?\(\)|"
                          r"case\b(?:[^;:]|::)*:(?!:)|default\s*:|\w+\s*:(?!:))\s*")
CONDITION_KEYWORD = re.compile(r"\b(?:if|while|for|switch)\s*(?:constexpr\s*)?$")


def collapse(text):
    """Bracketed groups reduced to their empty brackets: "f(a, g(b)).x" -> "f().x"."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    out = []
    depth = []
    for c in text:
        if c in pairs:
            if not depth:
                out.append(c)
            depth.append(pairs[c])
        elif depth and c == depth[-1]:
            depth.pop()
            if not depth:
                out.append(c)
        elif not depth:
            out.append(c)
    return "".join(out)


def statement_around(code, position):
    """(start, end, in_condition) of the innermost statement around `position`: a
    statement ends at `;`; the head of an if, while, for or switch counts as one
    (its declaration may take an awaited initializer). None when the position sits
    in an argument list, a subscript or a brace initializer."""
    depth = 0
    start = position
    opener = None
    while start > 0:
        c = code[start - 1]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                opener = start - 1
                break
            depth -= 1
        elif c in ";{}" and depth == 0:
            break
        start -= 1
    in_condition = False
    if opener is not None:
        if code[opener] != "(" or not CONDITION_KEYWORD.search(code[:opener]):
            return None
        in_condition = True
        start = opener + 1
        # `if (init; condition)` and the clauses of a classic for: the innermost clause.
        head = code[start:position]
        if ";" in collapse(head):
            start = position
            while code[start - 1] != ";":
                start -= 1
    depth = 0
    end = position
    while end < len(code):
        c = code[end]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return (start, end, True) if in_condition and c == ")" else None
            depth -= 1
        elif c == ";" and depth == 0:
            return start, end, in_condition
        end += 1
    return None


def check_co_await(relative, code, problems):
    found = []
    for match in CO_AWAIT.finditer(code):
        line_start = code.rfind("\n", 0, match.start()) + 1
        if code[line_start : match.start()].lstrip().startswith("#"):
            continue  # a macro's text
        if re.search(r"\boperator\s*$", code[: match.start()]):
            continue  # the declaration of an awaitable's operator
        line = code.count("\n", 0, match.start()) + 1
        where = f"{relative}:{line}: co_await inside a larger expression"
        span = statement_around(code, match.start())
        if span is None:
            found.append(f"{where} (an argument, a subscript or a brace initializer): "
                            "await into a variable first")
            continue
        start, end, in_condition = span
        raw_prefix = code[start : match.start()].strip()
        prefix = collapse(raw_prefix)
        previous = None
        while prefix != previous and not in_condition:
            previous = prefix
            prefix = CONTROL_HEAD.sub("", prefix, count=1).strip()
        operand = collapse(code[match.end() : end]).strip()
        if in_condition:
            prefix_ok = bool(INITIALIZER.match(prefix) or RANGE_DECLARATION.match(prefix))
        else:
            # `(void)` only says that the result is dropped on purpose.
            prefix_ok = (prefix in ("", "co_return") or "".join(raw_prefix.split()) == "(void)"
                         or bool(INITIALIZER.match(prefix)))
        operand_ok = bool(OPERAND.match(operand)) and not CO_AWAIT.search(operand)
        if not prefix_ok or not operand_ok:
            shown = " ".join(code[start:end].split())
            if len(shown) > 110:
                shown = shown[:107] + "..."
            kind = " (a condition)" if in_condition and not raw_prefix else ""
            found.append(f"{where}{kind}: `{shown}`: it may stand only as `co_await f();`, "
                         "`auto v = co_await f();` or `co_return co_await f();`")
    known = KNOWN_CO_AWAIT.get(relative, 0)
    if len(found) > known:
        problems.extend(found)
        if known:
            problems.append(f"{relative}:1: {len(found)} awaits inside larger expressions, "
                            f"{known} known in KNOWN_CO_AWAIT of scripts/check_layers.py: take the new ones apart")
    elif len(found) < known:
        print(f"check_layers: {relative} has {len(found)} of its {known} known awaits inside expressions left: "
              "lower its count in KNOWN_CO_AWAIT", file=sys.stderr)


# `co_return m_x;` (or `*m_x`) hands a member to QCoro's forwarding return_value, which
# moves from it: the member is left empty. Such a return must copy on purpose.
CO_RETURN_MEMBER = re.compile(r"\bco_return\s+\*?(?:this->)?m_\w+\s*;")


def check_co_return(relative, code, problems):
    for match in CO_RETURN_MEMBER.finditer(code):
        line = code.count("\n", 0, match.start()) + 1
        problems.append(f"{relative}:{line}: `co_return` of a member moves it out: return a copy "
                        "(`co_return T(m_x);`)")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    for top in ("src", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                code = strip_code(text)
                check_includes(root, relative, text, code, problems)
                check_co_await(relative, code, problems)
                check_screen_reads(relative, text, code, problems)
                check_co_return(relative, code, problems)
    def location(problem):
        path, line, _ = problem.split(":", 2)
        return path, int(line)

    for problem in sorted(problems, key=location):
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s): layering (DESIGN.md section 2), co_await "
              "placement (DESIGN.md section 4) or screens that reach a store", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
