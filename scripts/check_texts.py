#!/usr/bin/env python3
"""Checks that every text key the code can look up exists in the English translations.

A key on screen in place of its text means a person read nothing, and the lookup only
logs it; this fails before the build instead.

1. Literal keys: every string literal under src/ that has the form of a key (a top-level
   section of assets/translations/en.json, a dot, then letters, digits, "_" and ".")
   must name a text or plural entry of en.json; one passed straight to a plural lookup
   (a call whose name holds "plural") must name a plural entry, and one passed to a
   text lookup (TEXT_LOOKUPS) a text, since each lookup shows the key for the other kind;
   one passed to pluralString needs its two texts "<key>-0" and "<key>-1".
2. Keys built at run time (a literal that ends in "." or "_", or is followed by "+")
   name their known set where they are built, in a comment the checker reads:

       // Text keys: label.sip.connection_state.{connecting,connected,failed}

   Braces expand as in the shell (several groups multiply); items are separated by
   commas or spaces, and a listing may go on over the following comment lines. Each
   listed key must exist, and each built prefix must be covered by a listed key of the
   same file.

Prints one line per problem (file:line: what) and exits with 1 if any.
Usage: check_texts.py [source root]   (default: the repository holding this script)
"""

import itertools
import json
import os
import re
import sys

PLURAL_CATEGORIES = {"zero", "one", "two", "few", "many", "other"}
SOURCE_SUFFIXES = (".cpp", ".h")
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.S)
LISTING = re.compile(r"Text keys:(.*)")
BRACES = re.compile(r"\{([^{}]*)\}")
# Calls that test a text for a key's form rather than look one up.
NOT_LOOKUPS = {"startsWith", "endsWith"}
# The functions that look a text up (the translations' own `tr` and the local helpers over it).
TEXT_LOOKUPS = {"tr", "uiText", "translated", "translate", "t", "text", "signInText", "lockText"}
# String wrappers looked through when finding the call a literal is passed to.
WRAPPERS = {"QStringLiteral", "fromLatin1", "QLatin1String", "fromUtf8", "QString"}
IDENTIFIER_BEFORE = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*$")


def is_plural(value):
    return (isinstance(value, dict) and "other" in value
            and all(k in PLURAL_CATEGORIES and isinstance(v, str) for k, v in value.items()))


def translation_keys(path):
    """The dotted keys of a translation file, as the client's loader builds them."""
    with open(path, encoding="utf-8") as f:
        root = json.load(f)
    keys, plurals = set(), set()

    def walk(node, prefix):
        for name, value in node.items():
            key = prefix + name
            if isinstance(value, str) or is_plural(value):
                keys.add(key)
                if not isinstance(value, str):
                    plurals.add(key)
            elif isinstance(value, dict):
                walk(value, key + ".")

    walk(root, "")
    return keys, plurals, sorted(root.keys())


def expand(pattern):
    """Shell-style brace expansion: a.{b,c}.{d,e} -> a.b.d, a.b.e, a.c.d, a.c.e."""
    parts = BRACES.split(pattern)
    # split() alternates literal text and brace contents.
    choices = [[part] if i % 2 == 0 else [c.strip() for c in part.split(",")]
               for i, part in enumerate(parts)]
    return ["".join(p) for p in itertools.product(*choices)]


def enclosing_call(text, offset):
    """The name of the function whose argument list holds text[offset], past the string wrappers."""
    depth, i, floor = 0, offset - 1, max(0, offset - 400)
    while i >= floor:
        ch = text[i]
        if ch == ")":
            depth += 1
        elif ch == "(":
            if depth == 0:
                found = IDENTIFIER_BEFORE.search(text, floor, i)
                name = found.group(1) if found else ""
                if name not in WRAPPERS:
                    return name
            else:
                depth -= 1
        elif ch in ";{}" and depth == 0:
            return ""
        i -= 1
    return ""


def split_items(body):
    """Items separated by commas or spaces outside braces."""
    items, depth, current = [], 0, ""
    for ch in body:
        depth += ch == "{"
        depth -= ch == "}"
        if (ch == "," or ch.isspace()) and depth == 0:
            items.append(current)
            current = ""
        elif not ch.isspace():
            current += ch
    items.append(current)
    return [item.rstrip(".;") for item in items if item]


def listings(comments):
    """The keys of each "Text keys:" listing; it may go on over the next comment lines, which
    clang-format makes of a long one, as long as they hold only key patterns."""
    found = []
    for i, (line, comment) in enumerate(comments):
        listing = LISTING.search(comment)
        if not listing:
            continue
        body, last = listing.group(1), line
        for next_line, next_comment in comments[i + 1:]:
            if next_line != last + 1 or not all("." in item or "{" in item for item in split_items(next_comment)):
                break
            body, last = body + " " + next_comment, next_line
        for item in split_items(body):
            found.extend((line, key) for key in expand(item))
    return found


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check_file(relative, text, keys, plurals, key_form, problems):
    listed = []  # (line, key)
    built = []  # (line, prefix)
    comments = []  # (line, text)
    for match in TOKEN.finditer(text):
        token = match.group(0)
        line = line_of(text, match.start())
        if token.startswith("//") or token.startswith("/*"):
            comments.append((line, token.lstrip("/*").rstrip("*/").strip()))
            continue
        value = token[1:-1]
        if not key_form.fullmatch(value):
            continue
        name = enclosing_call(text, match.start())
        if name in NOT_LOOKUPS:
            continue
        followed_by_plus = re.match(r"\s*\)?\s*\+", text[match.end():]) is not None
        if value.endswith((".", "_")) or followed_by_plus:
            built.append((line, value))
        elif "pluralstring" in name.lower():
            # pluralString picks "<key>-0" without a value and "<key>-1" with one.
            for form in (value + "-0", value + "-1"):
                if form not in keys or form in plurals:
                    problems.append(f"{relative}:{line}: text key \"{form}\" (for {name}) is not a text "
                                    f"in en.json")
        elif value not in keys:
            problems.append(f"{relative}:{line}: text key \"{value}\" is not in en.json")
        elif "plural" in name.lower() and value not in plurals:
            problems.append(f"{relative}:{line}: \"{value}\" is passed to {name}() but is a text, "
                            f"not a plural entry, in en.json")
        elif name in TEXT_LOOKUPS and value in plurals:
            problems.append(f"{relative}:{line}: \"{value}\" is passed to {name}() but is a plural "
                            f"entry in en.json")
    listed.extend(listings(comments))
    for line, key in listed:
        if key not in keys:
            problems.append(f"{relative}:{line}: listed text key \"{key}\" is not in en.json")
    for line, prefix in built:
        if not any(key.startswith(prefix) for _, key in listed):
            problems.append(f"{relative}:{line}: text key built from \"{prefix}\" has no "
                            f"\"// Text keys: {prefix}{{...}}\" listing of its known set in this file")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    keys, plurals, sections = translation_keys(os.path.join(root, "assets", "translations", "en.json"))
    key_form = re.compile(r"(?:%s)\.[A-Za-z0-9_.]*" % "|".join(map(re.escape, sections)))
    problems = []
    src = os.path.join(root, "src")
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            check_file(os.path.relpath(path, root), text, keys, plurals, key_form, problems)
    for problem in sorted(problems):
        print(problem)
    if problems:
        print(f"check_texts: {len(problems)} problem(s): a text key the code uses is missing from "
              f"assets/translations/en.json, or a built key's set is not listed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
