#!/usr/bin/env python3
"""Checks rules of the source tree that the compiler does not enforce, or enforces with
a less helpful message.

1. Layers: a file under src/ includes only its own layer and the layers that layer
   links (directly or through them); tools/ include nothing from src/. The table of
   layers is read from the build's own targets (the orvo_layer calls and the links added
   to them in src/CMakeLists.txt), so it cannot drift from what the compiler sees: each
   target's include root holds only its own folder.
2. `co_await` stands only as a statement (`co_await f();`), an initializer
   (`auto v = co_await f();`, or `v = co_await f();` on an existing variable), or in
   `co_return co_await f();`; never inside a larger expression, a condition or an
   argument, where the order of evaluation around the suspension is easy to get wrong.
3. Screens render: a screen is any QWidget subclass declared under src/features or
   src/app (and, by name, a screen, dialog, sheet, modal or page file, or a file in a
   widgets/ or modals/ folder, under src/features or src/ui). A screen's files include
   no store, API or engine header (src/database apart from its entity value types,
   src/api/apis, src/engine), and its code, wherever it is defined, neither names a
   class those headers declare nor calls a holder's accessor that hands one out, nor
   calls a helper of the features whose own code reaches one (a class's out-of-line
   member, or a free function of a file that holds no screen and no holder): it takes
   its data and actions from a holder.
4. Route names: a route's name is written once, where the route is defined (a
   `RouteHandle` beside the code that binds its builder, or a `RouteName` beside the
   screen or dialog that pushes itself). Code under src/ pushes, pops to and compares
   routes through those, never through a string of its own: a `RouteSettings` whose
   name is a string literal, a `popUntilRouteName` given one, or a route's name
   compared with one.

Prints one line per violation (file:line: what and why) and exits with 1 if any.
Usage: check_layers.py [source root]   (default: the repository holding this script)
"""

import os
import re
import sys

# The layer table, folder under src/ -> (CMake target, the folders of the layers it
# links), read from src/CMakeLists.txt by load_layers().
LAYERS = {}

LAYER_CALL = re.compile(r"\borvo_layer\(\s*(\w+)\s+([\w/]+)([^)]*)\)")
LINK_CALL = re.compile(r"\btarget_link_libraries\(\s*(\w+)([^)]*)\)")
EXECUTABLE_CALL = re.compile(r"\badd_executable\(\s*(\w+)\s+main\.cpp\s*\)")


def load_layers(root):
    """The layer table of the build: every orvo_layer(<target> <folder> LINKS ...) of
    src/CMakeLists.txt, the project targets it links there or in a later
    target_link_libraries, and the executable built from src/main.cpp as the row "".
    Links through generator expressions ($<LINK_ONLY:...>) are not the layer's own."""
    path = os.path.join(root, "src", "CMakeLists.txt")
    with open(path, encoding="utf-8") as listing:
        text = re.sub(r"#[^\n]*", "", listing.read())
    folders = {}
    links = {}
    for match in LAYER_CALL.finditer(text):
        folders[match.group(1)] = match.group(2)
        links[match.group(1)] = match.group(3).split()
    for match in EXECUTABLE_CALL.finditer(text):
        folders[match.group(1)] = ""
        links[match.group(1)] = []
    for match in LINK_CALL.finditer(text):
        if match.group(1) in links:
            links[match.group(1)].extend(match.group(2).split())
    table = {}
    for target, folder in folders.items():
        linked = [folders[name] for name in links[target] if name in folders and name != target]
        table[folder] = (target, sorted(set(linked)))
    return table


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
KNOWN_SCREEN_READS = {}
# Screens whose code still names a store, API or engine class, or calls a holder's
# accessor that hands one out, with exactly what each reaches, for their owners to move
# behind a holder: a file may not gain one, and one it no longer reaches leaves here too.
KNOWN_SCREEN_CALLS = {}
# Holder headers that still include a store, API or engine header, for their owners
# to forward-declare: a header may not gain one, and one it drops leaves here too.
KNOWN_HOLDER_INCLUDES = {}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".h.in")
TABLE_NAME = "src/CMakeLists.txt (orvo_layer)"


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


LEXEME = re.compile(r"""//[^\n]*|/\*.*?(?:\*/|\Z)|R"|"(?:\\.|[^"\\\n])*(?P<string>")?|'(?:\\.|[^'\\\n])*(?P<char>')?""",
                    re.S)


def strip_code(text):
    """The text with comments, string and character literals blanked (newlines kept),
    so line numbers stay and nothing inside them is mistaken for code."""
    out = []
    i = 0
    n = len(text)
    while True:
        match = LEXEME.search(text, i)
        if match is None:
            out.append(text[i:])
            break
        start = match.start()
        out.append(text[i:start])
        lexeme = match.group(0)
        before = text[start - 1] if start > 0 else ""
        if lexeme.startswith("//"):
            out.append(" " * len(lexeme))
            i = match.end()
        elif lexeme.startswith("/*"):
            out.append(re.sub(r"[^\n]", " ", lexeme))
            i = match.end()
        elif lexeme == 'R"':
            if before.isalnum() or before == "_":
                out.append("R")
                i = start + 1
                continue
            paren = text.find("(", start + 2)
            delimiter = text[start + 2 : paren]
            end = text.find(")" + delimiter + '"', paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[start + 2 : end]))
            i = end
        else:
            quote = lexeme[0]
            closed = match.group("string" if quote == '"' else "char") is not None
            # A digit separator (1'000) is not a character literal.
            if quote == "'" and before.isalnum() and (not closed or len(lexeme) > 4):
                out.append(quote)
                i = start + 1
                continue
            end = match.end()
            if not closed:
                out.append(quote + " " * (len(lexeme) - 1))
                # The newline that ends an open literal is kept as a quote: the line ends there.
                if end < n:
                    out.append(quote)
                    end += 1
                i = end
            else:
                out.append(quote + " " * (len(lexeme) - 2) + quote)
                i = end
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
        problems.append(f"src/{inside}:1: src/{folder} is no layer's folder in {TABLE_NAME}")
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
                                f"is no layer's folder in {TABLE_NAME}")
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


def forbidden_include(target):
    return SCREEN_FORBIDDEN.match(target) is not None and SCREEN_DATA.match(target) is None


def stale_entry(relative, known, known_name, what, problems):
    """An entry of an allow-list for a file that no longer holds what the list is about."""
    if relative in known:
        problems.append(f"{relative}:1: holds no {what} any more: take it out of {known_name} "
                        "of scripts/check_layers.py")


def check_screen_reads(relative, text, code, problems, screen_file=False):
    if not (screen_file or is_screen(relative)):
        stale_entry(relative, KNOWN_SCREEN_READS, "KNOWN_SCREEN_READS", "screen's code", problems)
        return
    check_forbidden_includes(relative, text, code, KNOWN_SCREEN_READS, "KNOWN_SCREEN_READS", problems,
                             lambda target: f"includes \"{target}\": a screen renders its holder's state and "
                             "calls its actions; it reaches no store, API or engine (DESIGN.md section 8)")


def check_forbidden_includes(relative, text, code, allowed, known_name, problems, problem):
    """Reports each store, API or engine include of `relative` that its entry in `allowed`
    (the allow-list called `known_name`) does not name, and each entry it no longer includes."""
    known = allowed.get(relative, set())
    found = set()
    for match in includes(text, code):
        target = match.group(2)
        if not forbidden_include(target):
            continue
        found.add(target)
        if target not in known:
            line = text.count("\n", 0, match.start()) + 1
            problems.append(f"{relative}:{line}: {problem(target)}")
    for gone in sorted(known - found):
        problems.append(f"{relative}:1: no longer includes \"{gone}\": take it out of {known_name} "
                        "of scripts/check_layers.py")


# Qt's widget classes: a class deriving from one, directly or through the project's own
# classes, is a widget.
QT_WIDGETS = {
    "QWidget", "QFrame", "QLabel", "QAbstractButton", "QPushButton", "QToolButton", "QCheckBox",
    "QRadioButton", "QAbstractScrollArea", "QScrollArea", "QAbstractItemView", "QListView", "QListWidget",
    "QTableView", "QTableWidget", "QTreeView", "QTreeWidget", "QColumnView", "QHeaderView", "QLineEdit",
    "QTextEdit", "QPlainTextEdit", "QTextBrowser", "QDialog", "QMessageBox", "QFileDialog", "QInputDialog",
    "QProgressDialog", "QMainWindow", "QStackedWidget", "QTabWidget", "QTabBar", "QSplitter", "QMenu",
    "QMenuBar", "QToolBar", "QStatusBar", "QComboBox", "QAbstractSpinBox", "QSpinBox", "QDoubleSpinBox",
    "QDateTimeEdit", "QAbstractSlider", "QSlider", "QScrollBar", "QDial", "QProgressBar", "QGroupBox",
    "QToolBox", "QCalendarWidget", "QGraphicsView", "QOpenGLWidget", "QRubberBand", "QSizeGrip",
    "QSplashScreen", "QDockWidget", "QMdiArea", "QKeySequenceEdit", "QLCDNumber", "QCommandLinkButton",
    "QFocusFrame", "QPdfView", "QVideoWidget", "QSvgWidget", "QWizard", "QWizardPage", "QDialogButtonBox",
}
CLASS_HEAD = re.compile(r"\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(:[^;{()]*)?\{")
DEFINITION_NAME = re.compile(r"\b(\w+)::(~?\w+)\s*\(")
WORD = re.compile(r"\b[A-Za-z_]\w*\b")


BRACKET = re.compile(r"[()\[\]{}]")


def matching(code, start):
    """The index just past the bracket that closes the one at `start`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    depth = []
    for match in BRACKET.finditer(code, start):
        c = match.group(0)
        if c in pairs:
            depth.append(pairs[c])
        elif depth and c == depth[-1]:
            depth.pop()
            if not depth:
                return match.end()
    return len(code)


def base_names(clause):
    """The unqualified class names of a base clause (": public A<B>, private ns::C")."""
    if not clause:
        return []
    text = clause[1:]
    while True:
        reduced = re.sub(r"<[^<>]*>", "", text)
        if reduced == text:
            break
        text = reduced
    names = []
    for part in text.split(","):
        words = [w for w in re.findall(r"[\w:]+", part) if w not in ("public", "protected", "private", "virtual")]
        if words:
            names.append(words[-1].split("::")[-1])
    return names


def classes_of(code):
    """(name, bases, body start, body end) of every class or struct defined in `code`."""
    found = []
    for match in CLASS_HEAD.finditer(code):
        if re.search(r"\benum\s*$", code[max(0, match.start() - 16) : match.start()]):
            continue
        open_brace = match.end() - 1
        found.append((match.group(2), base_names(match.group(3)), open_brace, matching(code, open_brace)))
    return found


def member_definitions(code):
    """(class, start, end) of every out-of-line member definition (`X::f(...) ... { ... }`),
    its initializer list and body included."""
    found = []
    for match in DEFINITION_NAME.finditer(code):
        close = matching(code, match.end() - 1)
        i = close
        n = len(code)
        # Qualifiers, a trailing return type, then an initializer list or the body.
        while i < n and code[i] not in "{;:=,)":
            i += 1
        if i < n and code[i] == ":" and not code.startswith("::", i):
            i += 1
            while i < n:
                while i < n and (code[i].isspace() or code[i] == ","):
                    i += 1
                item = re.match(r"[\w:]+(?:<[^;{}()]*>)?\s*", code[i:])
                if not item:
                    break
                i += item.end()
                if i < n and code[i] in "({":
                    i = matching(code, i)
                    while i < n and code[i].isspace():
                        i += 1
                    if i < n and code[i] == ",":
                        continue
                break
        if i < n and code[i] == "{":
            found.append((match.group(1), match.start(), matching(code, i)))
    return found


NAMESPACE_OPENING = re.compile(r"(?:\bnamespace(?:\s+[\w:]+)?|\bextern\s*\"\s*\"\s*)\s*$")
FREE_CALL = re.compile(r"(?<![\w:.>])(\w+)\s*\(")
# A call by name, with the namespaces (or the class) it names.
QUALIFIED_CALL = re.compile(r"(?<![\w:.>])((?:\w+\s*::\s*)*)(\w+)\s*\(")
# What may stand between a function's parameter list and its body.
FUNCTION_TAIL = re.compile(r"(?:\s|\bconst\b|\bnoexcept\b|->\s*[\w:<>,*&\s]+?)*\{")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert",
                 "catch", "operator", "co_return", "co_await", "throw", "defined", "alignas", "noexcept"}


def free_functions(code):
    """(name, start, end) of every function defined at namespace scope (not a class's
    member, not qualified), its body included."""
    found = []
    # Namespace-scope stretches: the text outside every brace but a namespace's.
    stack = []
    outside = []
    segment = 0
    for match in BRACKET.finditer(code):
        c = match.group(0)
        if c == "{":
            if not stack or all(kind == "namespace" for kind in stack):
                outside.append((segment, match.start()))
            head = code[max(0, match.start() - 80) : match.start()]
            stack.append("namespace" if NAMESPACE_OPENING.search(head) else "block")
            if all(kind == "namespace" for kind in stack):
                segment = match.end()
        elif c == "}" and stack:
            stack.pop()
            if all(kind == "namespace" for kind in stack):
                segment = match.end()
    outside.append((segment, len(code)))
    for begin, finish in outside:
        for match in FREE_CALL.finditer(code, begin, finish):
            name = match.group(1)
            if name in NOT_FUNCTIONS or name[0].isdigit():
                continue
            close = matching(code, match.end() - 1)
            tail = FUNCTION_TAIL.match(code, close)
            if tail is None or tail.end() - 1 != finish:
                continue
            found.append((name, match.start(), matching(code, tail.end() - 1)))
    return found


class SourceIndex:
    """What the screen rule needs to know of the whole tree: which classes are widgets,
    which names the store, API and engine headers declare, and which accessors of other
    headers hand one of them out."""

    def __init__(self, files):
        self.bases = {}
        self.declared_in = {}
        for relative, (_, code) in files.items():
            for name, bases, _, _ in classes_of(code):
                self.bases.setdefault(name, set()).update(bases)
                self.declared_in.setdefault(name, set()).add(relative)
        self.widgets = self.derived_from(QT_WIDGETS)
        self.holders = self.derived_from({"StateHolderBase"})
        # A widget's own classes and what it derives from in the project (a mixin's members
        # run as the screen's): the screen's code.
        self.screen_parts = set()
        pending = [name for name in self.widgets - QT_WIDGETS
                   if any(p.startswith(("src/features/", "src/app/")) for p in self.declared_in.get(name, ()))]
        while pending:
            name = pending.pop()
            if name in self.screen_parts or name in QT_WIDGETS or name not in self.declared_in:
                continue
            self.screen_parts.add(name)
            pending.extend(self.bases.get(name, ()))
        self.forbidden = {}
        allowed = set()
        for name, places in self.declared_in.items():
            for place in places:
                if place.endswith(".h") and forbidden_include(place[len("src/") :]):
                    self.forbidden.setdefault(name, place)
                else:
                    allowed.add(name)
        # A name the lower layers or the holders declare too is not the store's alone.
        for name in allowed:
            self.forbidden.pop(name, None)
        self.accessors = {}
        if self.forbidden:
            handed = re.compile(r"\b(" + "|".join(sorted(self.forbidden)) + r")\b[\s*&>]*(?:const\b[\s*&>]*)?(\w+)\s*\(")
            for relative, (_, code) in files.items():
                inside = relative[len("src/") :]
                if not relative.endswith(".h") or forbidden_include(inside):
                    continue
                for match in handed.finditer(code):
                    if match.group(2) not in ("operator", "const"):
                        self.accessors.setdefault(match.group(2), match.group(1))

        # Helpers of the features that are neither screens nor holders and whose own code
        # reaches a store, an API or the engine: a screen that calls one reaches it too.
        self.helpers = {}
        for relative, (_, code) in files.items():
            if not relative.startswith(("src/features/", "src/app/")):
                continue
            # What they do, not the fields they hold: their member functions defined out of line.
            for name, start, end in member_definitions(code):
                if name in self.widgets or name in self.holders or name in self.screen_parts:
                    continue
                if len(self.declared_in.get(name, ())) != 1:
                    continue  # a name several classes share says nothing of which one is called
                for word in WORD.finditer(code, start, end):
                    if word.group(0) in self.forbidden:
                        self.helpers.setdefault(name, word.group(0))
                        break

        # Free functions of the features' other files (neither a screen's code nor a holder's)
        # whose own code reaches a store, an API or the engine, directly, through a helper
        # above or through another such function: a screen that calls one reaches it too.
        definitions = {}
        member_names = set()
        for relative, (_, code) in files.items():
            definitions_here = member_definitions(code)
            member_names.update(code[start:end].split("::", 1)[1].split("(", 1)[0].strip()
                                for _, start, end in definitions_here)
            if not relative.startswith(("src/features/", "src/app/")):
                continue
            named = {name for name, _, _, _ in classes_of(code)} | {name for name, _, _ in definitions_here}
            if named & (self.screen_parts | self.holders):
                continue
            for name, start, end in free_functions(code):
                definitions.setdefault(name, []).append((relative, code[start:end]))
        # A name several files define, or a class's member shares, says nothing of which one is called.
        bodies = {name: places[0] for name, places in definitions.items()
                  if len({relative for relative, _ in places}) == 1 and name not in member_names
                  and name not in self.declared_in}
        self.free_helpers = {}
        changed = True
        while changed:
            changed = False
            for name, (relative, body) in bodies.items():
                if name in self.free_helpers:
                    continue
                for word in WORD.finditer(body):
                    reached = word.group(0)
                    if reached in self.forbidden or reached in self.helpers:
                        self.free_helpers[name] = (relative, reached)
                    elif reached in self.free_helpers and reached != name:
                        self.free_helpers[name] = (relative, self.free_helpers[reached][1])
                    else:
                        continue
                    changed = True
                    break

    def derived_from(self, roots):
        found = set(roots)
        changed = True
        while changed:
            changed = False
            for name, bases in self.bases.items():
                if name not in found and bases & found:
                    found.add(name)
                    changed = True
        return found

    def screens_under(self, relative):
        return relative.startswith(("src/features/", "src/app/"))


def screen_code(relative, code, index):
    """The code of `relative` that belongs to its screens: the whole file but for the
    classes that are no widgets and their members defined here, when the file declares
    or defines a member of a widget of src/features or src/app; else None."""
    if not index.screens_under(relative):
        return None
    classes = classes_of(code)
    definitions = member_definitions(code)
    own = [(start, end) for name, _, start, end in classes if name in index.screen_parts]
    own += [(start, end) for name, start, end in definitions if name in index.screen_parts]
    if not own:
        return None
    kept = list(code)
    for name, _, start, end in classes:
        if name not in index.screen_parts:
            kept[start:end] = re.sub(r"[^\n]", " ", code[start:end])
    for name, start, end in definitions:
        if name not in index.screen_parts:
            kept[start:end] = re.sub(r"[^\n]", " ", code[start:end])
    return "".join(kept)


def check_holder_header(relative, text, code, index, problems):
    """A holder's header, which its screens include, forward-declares the stores, APIs and
    engine parts its holder uses: including their headers would hand them to every screen."""
    if not (relative.startswith("src/features/") and relative.endswith(".h")):
        return
    if not any(name in index.holders for name, _, _, _ in classes_of(code)):
        stale_entry(relative, KNOWN_HOLDER_INCLUDES, "KNOWN_HOLDER_INCLUDES", "holder", problems)
        return
    check_forbidden_includes(relative, text, code, KNOWN_HOLDER_INCLUDES, "KNOWN_HOLDER_INCLUDES", problems,
                             lambda target: f"a holder's header includes \"{target}\": its screens include "
                             "it, so forward-declare what the holder uses and include it in the holder's source")


CALL_AFTER = re.compile(r"(?:\.|->|::)\s*(\w+)\s*\(")


def check_screen_calls(relative, code, index, problems):
    """What a screen's code names and calls: no class of a store, an API or the engine,
    and no accessor of a holder that hands one out. Returns whether `relative` holds a
    screen's code."""
    mine = screen_code(relative, code, index)
    if mine is None:
        stale_entry(relative, KNOWN_SCREEN_CALLS, "KNOWN_SCREEN_CALLS", "screen's code", problems)
        return False
    known = KNOWN_SCREEN_CALLS.get(relative, set())
    found = {}
    for match in WORD.finditer(mine):
        name = match.group(0)
        if name in index.forbidden:
            found.setdefault(name, (match.start(), f"names {name} of {index.forbidden[name]}"))
        elif name in index.helpers:
            found.setdefault(name, (match.start(), f"calls {name}, which reaches {index.helpers[name]}"))
    own_functions = {name for name, _, _ in free_functions(code)}
    for match in QUALIFIED_CALL.finditer(mine):
        qualifiers, name = match.group(1), match.group(2)
        scope = qualifiers.replace(" ", "").rstrip(":").split("::")[-1]
        if scope in index.declared_in:
            continue  # a class's static member, not the free function
        if name in index.free_helpers and name not in own_functions:
            where, reached = index.free_helpers[name]
            found.setdefault(name, (match.start(), f"calls {name}() of {where}, which reaches {reached}"))
    for match in CALL_AFTER.finditer(mine):
        name = match.group(1)
        if name in index.accessors:
            reached = index.accessors[name]
            found.setdefault(name + "()", (match.start(), f"calls {name}(), which hands out {reached} "
                                           f"of {index.forbidden[reached]}"))
    for name, (position, what) in sorted(found.items()):
        if name in known:
            continue
        line = mine.count("\n", 0, position) + 1
        problems.append(f"{relative}:{line}: a screen's code {what}: it renders its holder's state and "
                        "calls the holder's actions (DESIGN.md section 8)")
    for gone in sorted(known - set(found)):
        problems.append(f"{relative}:1: no longer reaches {gone}: take it out of KNOWN_SCREEN_CALLS "
                        "of scripts/check_layers.py")
    return True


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
        if re.search(r"\boperator\s*$", code[max(0, match.start() - 64) : match.start()]):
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


# Work leaves the interface thread through `runOnWorker` (foundation/async/run_on_worker.h),
# which rethrows the worker's exception unchanged on the caller's thread. A thread or a pool
# of its own, or a future that is watched or streamed, is kept to these files, each for the
# reason given.
KNOWN_WORKER_THREADS = {
    "src/foundation/async/run_on_worker.h": "the helper itself",
    "src/database/sqlite/sqlite_worker.h": "each database connection lives on one thread of its own",
    "src/database/sqlite/sqlite_database.cpp": "the connection's thread; the key derivation on its own "
                                                "thread while the pool is busy with the start",
    "src/foundation/crypto/aes_file_worker.cpp": "one file cipher thread fed a block at a time",
    "src/foundation/platform/secret_service_storage.cpp": "the keyring's calls on one thread of their own",
    "src/messaging/catchup/orvo_sip_catch_up_processor.cpp": "the catch-up's bounded pool of decryptions",
    "src/engine/media/media_file_manager.cpp": "decryption and its checksum run side by side",
    "src/features/files/xlsx/xlsx_workbook.cpp": "a streamed decode reports its first rows through a promise",
    "src/features/files/file_preview_csv.cpp": "a large table is freed off the interface thread, unawaited",
    "src/features/files/thumbnail_tiles.cpp": "a watcher owned by the tile drops the result with it",
    "src/features/app_services/avatar_picture_loader.cpp": "a watcher owned by the loader drops the result with it",
    "src/features/conversation/widgets/conversation_message_model.cpp":
        "a watcher owned by the model; a newer diff replaces the pending one",
    "src/app/startup_preload.cpp": "the font configuration and the translations are read beside the "
                                   "start, before the event loop runs",
}
WORKER_THREAD = re.compile(r"\bQtConcurrent::run\b|\bstd::j?thread\b|\bQThread::create\b")


def check_worker_threads(relative, code, problems):
    if not relative.startswith("src/") or relative in KNOWN_WORKER_THREADS:
        return
    for match in WORKER_THREAD.finditer(code):
        line = code.count("\n", 0, match.start()) + 1
        problems.append(f"{relative}:{line}: `{match.group(0)}`: work leaves the interface thread through "
                        "`runOnWorker` (foundation/async/run_on_worker.h)")


# A string literal, bare or wrapped in Qt's string makers, as the code (literals blanked
# to their quotes) shows it.
LITERAL_NAME = (r'(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString(?:::fromLatin1|::fromUtf8)?)'
                r'\s*\(\s*)?(?:u8?|u|U|L)?"')
ROUTE_NAME_LITERAL = re.compile(r"\bRouteSettings\s*[{(]\s*" + LITERAL_NAME +
                                r"|\bpopUntilRouteName\s*\(\s*" + LITERAL_NAME +
                                r"|(?:\bnameOrEmpty\s*\(\s*\)|\bsettings\s*\.\s*name)\s*[!=]=\s*" + LITERAL_NAME)


def check_route_names(relative, code, problems):
    if not relative.startswith("src/"):
        return
    for match in ROUTE_NAME_LITERAL.finditer(code):
        line = code.count("\n", 0, match.start()) + 1
        shown = " ".join(match.group(0).split())
        problems.append(f"{relative}:{line}: `{shown}...` names a route by a string: push, pop to or compare "
                        "the route's handle or its `RouteName` constant, defined once beside its screen")


# QCoro's return_value takes its value by forwarding reference and moves from it, so
# `co_return x;` empties any non-const lvalue that outlives the coroutine: a member, a
# static, or what a dereference reaches (a kept optional, a reference, a container's
# element through its mutable iterator). Such a return must copy (`co_return T(x);`), or
# say `std::move` when the value is the coroutine's own.
CO_RETURN = re.compile(r"\bco_return\s+(\*+\s*)?((?:this->)?\w+(?:::\w+)*)((?:\s*(?:\.|->)\s*\w+)*)"
                       r"\s*(\([^;]*\))?\s*;")
FUNCTION_END = re.compile(r"^}", re.M)
MUTABLE_ITERATOR = r"=\s*[^;]*(?:\.|->|\b)(?:find|begin|end|lowerBound|upperBound|find_if|lower_bound|upper_bound)\s*\("


def co_return_problem(code, match):
    """What `match` hands to the task that it must not move, or None."""
    deref, name, chain, call = match.group(1), match.group(2), match.group(3), match.group(4)
    if call is not None:
        return "a dereferenced call's result" if deref and not chain else None
    bare = name[len("this->"):] if name.startswith("this->") else name
    if "::" in bare:
        return None  # an enumerator, std::nullopt, a class's constant
    if re.fullmatch(r"[ms]_\w+", bare):
        return "a member" if bare.startswith("m_") else "a static"
    # Declarations of the name before the return, within its function.
    body = code[max((m.end() for m in FUNCTION_END.finditer(code, 0, match.start())), default=0) : match.start()]
    word = re.escape(bare)
    static = r"\bstatic\b[^;{}()]*\b" + word + r"\s*[;={(]"
    if re.search(static, body) or re.search(r"^" + static, code[: match.start()], re.M):
        return "a static"
    for declaration in re.finditer(r"([^;{}()]*)&\s*" + word + r"\s*[={(]", body):
        if not re.search(r"\bconst\b", declaration.group(1)):
            return "what a reference reaches"
    if (deref or chain) and re.search(r"\b" + word + r"\s*" + MUTABLE_ITERATOR, body):
        return "a container's element"
    return None


def check_co_return(relative, code, problems):
    if not relative.startswith("src/"):
        return
    for match in CO_RETURN.finditer(code):
        what = co_return_problem(code, match)
        if what is None:
            continue
        line = code.count("\n", 0, match.start()) + 1
        shown = " ".join(match.group(0).split())
        problems.append(f"{relative}:{line}: `{shown}` returns {what}, which the task's return moves "
                        "out: return a copy (`co_return T(x);`)")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    LAYERS.clear()
    LAYERS.update(load_layers(root))
    problems = []
    if not LAYERS:
        problems.append("src/CMakeLists.txt:1: no orvo_layer target found: the layer table is read from it")
    files = {}
    for top in ("src", "tools"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                files[relative] = (text, strip_code(text))
    index = SourceIndex({relative: entry for relative, entry in files.items() if relative.startswith("src/")})
    for relative, (text, code) in sorted(files.items()):
        check_includes(root, relative, text, code, problems)
        check_co_await(relative, code, problems)
        screen_file = check_screen_calls(relative, code, index, problems)
        check_screen_reads(relative, text, code, problems, screen_file)
        check_holder_header(relative, text, code, index, problems)
        check_co_return(relative, code, problems)
        check_worker_threads(relative, code, problems)
        check_route_names(relative, code, problems)

    def location(problem):
        path, line, _ = problem.split(":", 2)
        return path, int(line)

    for problem in sorted(problems, key=location):
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s): layering (DESIGN.md section 2), co_await "
              "placement (DESIGN.md section 4), screens that reach a store or route names written as strings "
              "(DESIGN.md section 8)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
