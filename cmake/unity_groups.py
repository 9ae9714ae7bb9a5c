#!/usr/bin/env python3
"""Splits one target's sources into unity batches whose file-local names never meet.

A unity batch is one translation unit, so the file-local names of its sources share a
scope: two helpers named alike either fail to compile (a redefinition) or, worse, one
file's call quietly binds to the other file's overload. This reads each source's
file-local names (declarations in anonymous namespaces, file-scope statics and
constants, macros the source defines) and puts two sources in one batch only when they
share none. A source with a namespace-scope `using namespace` would change name lookup
in the sources after it, so it closes its batch (sources keep their order in a batch).

The reading is a scan of the text (comments, strings and preprocessor lines removed,
braces tracked), not a C++ parser: a name it misses shows up as a compile error in the
batch, and a name it invents only makes a batch smaller.

Usage: unity_groups.py <batch size> <source>...
Prints one batch number per source, in the order given.
"""
import re
import sys

IDENT = r"[A-Za-z_]\w*"


def strip(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", "''", text)
    return re.sub(r"^[ \t]*#[^\n]*(\\\n[^\n]*)*", "", text, flags=re.M)


def read(path):
    """Returns (file-local names, whether a namespace-scope using-directive appears)."""
    with open(path, encoding="utf-8", errors="replace") as source:
        raw = source.read()
    names = set(re.findall(r"^[ \t]*#[ \t]*define[ \t]+(" + IDENT + ")", raw, flags=re.M))
    text = strip(raw)
    scopes = []  # "anon", "ns" or "other", innermost last
    uses_namespace = False
    last = 0
    pattern = r"\bnamespace\s*(" + IDENT + r"(?:::" + IDENT + r")*)?\s*\{|[{};]"
    for match in re.finditer(pattern, text):
        statement = " ".join(text[last:match.start()].split())
        token = match.group(0)
        last = match.end()
        if token.startswith("namespace"):
            scopes.append("ns" if match.group(1) else "anon")
            continue
        at_namespace_scope = all(kind != "other" for kind in scopes)
        if at_namespace_scope and statement:
            local = "anon" in scopes or re.match(r"(static|constexpr|const)\b", statement)
            if re.match(r"using\s+namespace\b", statement):
                if not statement.rstrip().endswith("literals"):
                    uses_namespace = True
            elif local:
                name = declared_name(statement, token)
                if name:
                    names.add(name)
        if token == "{":
            scopes.append("ns" if statement.endswith('extern ""') else "other")
        elif token == "}" and scopes:
            scopes.pop()
    return names, uses_namespace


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
    # A variable: the name before its initializer, with no call before it.
    variable = re.search(r"(" + IDENT + r")\s*(\[[^\]]*\])?\s*(=|\{|$)", statement + ("{" if token == "{" else ""))
    if variable and "(" not in statement[:variable.start()] and not statement.startswith("return"):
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


def main():
    size = int(sys.argv[1])
    sources = sys.argv[2:]
    batches = []  # [names, member count]
    for path in sources:
        names, uses_namespace = read(path)
        for index, (taken, count) in enumerate(batches):
            if count < size and not (names & taken):
                break
        else:
            index = len(batches)
            batches.append([set(), 0])
        batches[index][0] |= names
        batches[index][1] = size if uses_namespace else batches[index][1] + 1
        print(index)


if __name__ == "__main__":
    main()
