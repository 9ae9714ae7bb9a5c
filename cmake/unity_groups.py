#!/usr/bin/env python3
"""Splits each target's sources into unity batches whose file-local names never meet.

A unity batch is one translation unit, so the file-local names of its sources share a
scope with each other and with every header the batch includes. Two helpers named alike
either fail to compile (a redefinition, an ambiguity) or, worse, a call quietly binds to
the other one's overload. This reads each source's file-local names (declarations in
anonymous namespaces, file-scope statics and constants, macros the source defines) and
the names the project's headers declare at namespace scope, and then:
- two sources share a batch only when they share no file-local name;
- a source with a file-local name that unqualified lookup would find beside a header's
  function of the same name (both in one namespace, or the header's brought in by a
  using-directive) compiles alone (a header's inline code, or the source itself, could
  take the wrong overload); one in another namespace hides the header's or is hidden;
- a source with another file-local name that a header declares, or with a
  namespace-scope `using namespace`, comes last in its batch (one such per batch), so no
  header first included after it sees the name.

The reading is a scan of the text (comments, strings and preprocessor lines removed,
braces tracked), not a C++ parser: a name it misses shows up as a compile error in the
batch (list the source in ORVO_UNITY_ALONE), and a name it invents only makes a batch
smaller.

Usage: unity_groups.py <batch size> <source root> <list file>
The list file has one "<target> <source path>" per line; prints "<source path> <batch>"
for each, the batch named <target>_<n>, in the order the batch includes them.
"""
import glob
import os
import re
import sys

IDENT = r"[A-Za-z_]\w*"
NAMESPACE_OR_BRACE = r"\bnamespace\s*(" + IDENT + r"(?:::" + IDENT + r")*)?\s*\{|[{};]"


# Comments and literals in one left-to-right pass: a "//" inside a string (an address)
# starts no comment, and a quote inside a comment starts no string.
LITERAL_OR_COMMENT = re.compile(r'R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/',
                                flags=re.S)


def blank(match):
    token = match.group(0)
    if token.startswith("/"):
        return ""
    return "''" if token.startswith("'") else '""'


def strip(text):
    text = LITERAL_OR_COMMENT.sub(blank, text)
    # Empty braces in a default argument or an initializer ("= {}", "Type{}") would read
    # as a scope; they change nothing here.
    text = re.sub(r"=\s*\{\s*\}", "= _", text)
    text = re.sub(r"(\w|>)\{\s*\}", r"\1()", text)
    return re.sub(r"^[ \t]*#[^\n]*(\\\n[^\n]*)*", "", text, flags=re.M)


def read(path):
    """Returns (file-local names, names of namespace-scope using-declarations, whether a
    namespace-scope using-directive appears, the places where a header's function of the
    same name would meet a file-local name: (namespace, name) pairs, a macro as (None, name),
    and the namespaces its using-directives bring in)."""
    with open(path, encoding="utf-8", errors="replace") as source:
        raw = source.read()
    names = set(re.findall(r"^[ \t]*#[ \t]*define[ \t]+(" + IDENT + ")", raw, flags=re.M))
    meets = {(None, name) for name in names}
    text = strip(raw)
    scopes = []  # ("anon" | "ns" | "other", namespace path), innermost last
    used = set()
    directives = set()  # namespaces a using-directive brings in, with the path it stands in
    local_names = []  # (namespace path, name)
    uses_namespace = False
    last = 0
    for match in re.finditer(NAMESPACE_OR_BRACE, text):
        statement = " ".join(text[last:match.start()].split())
        token = match.group(0)
        last = match.end()
        path_here = scopes[-1][1] if scopes else ""
        if token.startswith("namespace"):
            if match.group(1):
                scopes.append(("ns", path_here + "::" + match.group(1) if path_here else match.group(1)))
            else:
                scopes.append(("anon", path_here))
            continue
        kinds = [kind for kind, _ in scopes]
        at_namespace_scope = all(kind != "other" for kind in kinds)
        if at_namespace_scope and statement:
            local = "anon" in kinds or re.match(r"(static|constexpr|const)\b", statement)
            if local and "anon" not in kinds and token == "{" and statement.startswith("const ") \
                    and function_name(statement):
                local = False  # a function returning a const value or reference: external
            directive = re.match(r"using\s+namespace\s+(?:::)?(" + IDENT + r"(?:::" + IDENT + r")*)$", statement)
            if re.match(r"using\s+namespace\b", statement):
                if not statement.rstrip().endswith("literals"):
                    uses_namespace = True
                if directive:
                    directives.add(directive.group(1))
                    if path_here:
                        directives.add(path_here + "::" + directive.group(1))
            elif local and token == ";" and re.match(r"using\s+[\w:]+::(" + IDENT + r")$", statement):
                used.add(statement.rsplit("::", 1)[1])  # the same using-declaration twice is fine
            elif local:
                name = declared_name(statement, token)
                if name:
                    names.add(name)
                    local_names.append((path_here, name))
        if token == "{":
            scopes.append(("ns", path_here) if statement.endswith('extern ""') else ("other", path_here))
        elif token == "}" and scopes:
            scopes.pop()
    # Unqualified lookup meets a header's function beside a file-local name only in the
    # namespace that holds both, or in one that a using-directive brings in.
    for path_of, name in local_names:
        meets.add((path_of, name))
        meets.update((namespace, name) for namespace in directives)
    return names, used, uses_namespace, meets, directives


def declared_name(statement, token):
    if statement.startswith(("namespace ", "using ")) and " = " not in statement:
        return None
    if statement.startswith("namespace "):
        return None  # an alias; the same alias twice is allowed
    kind = re.match(r"(?:template\s*<.*>\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(" + IDENT + ")",
                    statement)
    if kind:
        return kind.group(1)
    alias = re.match(r"using\s+(" + IDENT + r")\s*=", statement)
    if alias:
        return alias.group(1)
    if token == "{":
        name = function_name(statement)
        if name:
            return name
    if token == ";" and function_name(statement):
        return function_name(statement)  # a constant built by a constructor call, or a declaration
    # A variable: the name before its initializer, with no call before it.
    variable = re.search(r"(" + IDENT + r")\s*(\[[^\]]*\])?\s*(=|\{|$)", statement + ("{" if token == "{" else ""))
    # A qualified name ("routes::kList") defines what a header declared: never file-local.
    if variable and "(" not in statement[:variable.start()] and not statement.startswith("return") \
            and not statement[:variable.start()].rstrip().endswith("::"):
        name = variable.group(1)
        if not name.isupper() and name not in ("const", "constexpr", "static", "inline"):
            return name
    return None


def function_name(statement):
    """The name of a function definition's head: the identifier before the parameter
    list that closes the statement (earlier macro lines may share the statement)."""
    head = re.sub(r"\s*(const|noexcept|override|final|->\s*[\w:<>,\s*&]+)\s*$", "", statement)
    while head != statement:
        statement = head
        head = re.sub(r"\s*(const|noexcept|override|final|->\s*[\w:<>,\s*&]+)\s*$", "", statement)
    if not head.endswith(")"):
        return None
    depth = 0
    for at in range(len(head) - 1, -1, -1):
        if head[at] == ")":
            depth += 1
        elif head[at] == "(":
            depth -= 1
            if depth == 0:
                break
    else:
        return None
    before = re.search(r"(" + IDENT + r")\s*$", head[:at])
    if not before or "=" in head[:at]:
        return None
    name = before.group(1)
    if name.isupper() or name in ("if", "for", "while", "switch", "return", "operator", "catch"):
        return None  # a macro such as TEST_F(...) { or a statement
    return name


def header_names(root):
    """Names declared at namespace scope in the project's headers: (functions as
    (namespace, name) pairs, other names)."""
    functions, others = set(), set()
    for folder in ("src", "tests", "tools"):
        for path in glob.glob(os.path.join(root, folder, "**", "*.h"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as header:
                text = strip(header.read())
            scopes = []  # ("ns" | "other", namespace path)
            last = 0
            for match in re.finditer(NAMESPACE_OR_BRACE, text):
                statement = " ".join(text[last:match.start()].split())
                token = match.group(0)
                last = match.end()
                path_here = scopes[-1][1] if scopes else ""
                if token.startswith("namespace"):
                    name = match.group(1) or ""  # an unnamed one: its names are its parent's
                    scopes.append(("ns", path_here + "::" + name if path_here and name else path_here or name))
                    continue
                if statement and all(kind == "ns" for kind, _ in scopes):
                    declaration = re.search(r"(" + IDENT + r")\s*\(", statement)
                    if token == "{" and function_name(statement):
                        functions.add((path_here, function_name(statement)))
                    elif token == ";" and declaration and "=" not in statement[:declaration.start()] \
                            and not declaration.group(1).isupper():
                        functions.add((path_here, declaration.group(1)))
                    else:
                        name = declared_name(statement, token)
                        if name:
                            others.add(name)
                if token == "{":
                    scopes.append(("other", path_here))
                elif token == "}" and scopes:
                    scopes.pop()
    return functions, others


def main():
    size = int(sys.argv[1])
    header_functions, header_others = header_names(sys.argv[2])
    header_function_names = {name for _, name in header_functions}
    targets = {}
    with open(sys.argv[3], encoding="utf-8") as listing:
        for line in listing:
            if line.strip():
                target, path = line.rstrip("\n").split(" ", 1)
                targets.setdefault(target, []).append(path)
    for target, sources in targets.items():
        batches = []  # [file-local names, using-declared names, member count, has a closing source]
        lines, last_lines = [], []
        for path in sources:
            names, used, uses_namespace, meets, directives = read(path)
            # A header's function that a using-directive brings in meets the file-local
            # names of the batch's other sources as a using-declaration's name would.
            used = used | {name for namespace, name in header_functions if namespace in directives}
            alone = any(name != "PrintTo" and ((namespace, name) in header_functions or
                                               (namespace is None and name in header_function_names))
                        for namespace, name in meets)
            closes = uses_namespace or bool(names & header_others)
            for index, (taken, taken_used, count, closed) in enumerate(batches):
                if (not alone and count < size and not (closes and closed) and not (names & (taken | taken_used))
                        and not (used & taken)):
                    break
            else:
                index = len(batches)
                batches.append([set(), set(), 0, False])
            batches[index][0] |= names
            batches[index][1] |= used
            batches[index][2] = size if alone else batches[index][2] + 1
            batches[index][3] = batches[index][3] or closes
            (last_lines if closes else lines).append(f"{path} {target}_{index}")
        # A closing source is the last of its batch: its batch lists it after the others.
        for line in lines + last_lines:
            print(line)

if __name__ == "__main__":
    main()
