#!/usr/bin/env python3
"""Keeps the virtual-conversation .proto files equal to the schema tables.

Usage:
  vc_schema_check.py <schema docs folder>            compare, exit 1 on any difference
  vc_schema_check.py <schema docs folder> --write    rewrite src/vcclient/proto

The schema is read from the Markdown files of the folder: every message is a
line starting with its backticked full name followed by a table with the columns
"No. | JSON name | Type | Notes", every enumeration the same with "Number | Name",
and the reply envelopes come from the table "Reply message | Shape | Record".
One .proto file is written per package; field names are the snake_case form of
the JSON names (which the proto3 JSON reader also accepts) with json_name set to
the JSON name, every singular field is `optional` so presence is kept.
"""

import pathlib
import re
import sys

ROOT = "orvo_protobuf"
PROTO_DIR = pathlib.Path(__file__).resolve().parent.parent / "src" / "vcclient" / "proto"

HEADING = re.compile(r"^(?:Enum )?`" + ROOT + r"\.([A-Za-z0-9_.]+)`")
MESSAGE_HEADER = re.compile(r"^\|\s*No\.\s*\|\s*JSON name\s*\|\s*Type\s*\|\s*Notes\s*\|")
ENUM_HEADER = re.compile(r"^\|\s*Number\s*\|\s*Name\s*\|")
ENVELOPE_HEADER = re.compile(r"^\|\s*Reply message\s*\|\s*Shape\s*\|\s*Record\s*\|")
ONEOF = re.compile(r"oneof: fields (\d+) (?:to|and) (\d+)")
SCALARS = {"int32", "uint32", "string", "bool", "bytes"}


class Schema:
    def __init__(self):
        self.messages = {}  # full name (without root) -> list of fields
        self.enums = {}  # full name -> list of (number, name)
        self.order = []  # (kind, name) in document order

    def add_message(self, name, fields):
        if name in self.messages:
            raise SystemExit(f"message {name} defined twice")
        self.messages[name] = fields
        self.order.append(("message", name))

    def add_enum(self, name, values):
        if name in self.enums:
            raise SystemExit(f"enum {name} defined twice")
        self.enums[name] = values
        self.order.append(("enum", name))


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def unquote(text):
    return text.strip().strip("`").strip()


def read_table(lines, start):
    rows = []
    i = start + 2  # header and separator
    while i < len(lines) and lines[i].startswith("|"):
        rows.append(cells(lines[i]))
        i += 1
    return rows


def parse(folder):
    schema = Schema()
    files = sorted(pathlib.Path(folder).glob("*.md"))
    for path in files:
        lines = path.read_text(encoding="utf-8").split("\n")
        current = None
        for i, line in enumerate(lines):
            heading = HEADING.match(line)
            if heading:
                current = heading.group(1)
                continue
            if line.startswith("#"):
                current = None
                continue
            if MESSAGE_HEADER.match(line) and current:
                fields = []
                for row in read_table(lines, i):
                    number, json_name, type_text, notes = row[0], unquote(row[1]), row[2], row[3]
                    oneof = ONEOF.search(notes)
                    fields.append(
                        {
                            "number": int(number),
                            "json": json_name,
                            "type": type_text.strip(),
                            "oneof": (int(oneof.group(1)), int(oneof.group(2))) if oneof else None,
                        }
                    )
                schema.add_message(current, fields)
                current = None
            elif ENUM_HEADER.match(line) and current:
                values = [(int(r[0]), unquote(r[1])) for r in read_table(lines, i)]
                schema.add_enum(current, values)
                current = None
            elif ENVELOPE_HEADER.match(line):
                for row in read_table(lines, i):
                    name = unquote(row[0])
                    if not name.startswith(ROOT + "."):
                        continue
                    name = name[len(ROOT) + 1 :]
                    record = re.match(r"`([A-Za-z0-9_.]+)`", row[2]).group(1)
                    if row[1] == "list":
                        fields = [
                            {"number": 1, "json": "data", "type": f"repeated message {record}", "oneof": None},
                            {"number": 2, "json": "meta", "type": "message response.Pagination", "oneof": None},
                        ]
                    else:
                        fields = [{"number": 1, "json": "data", "type": f"message {record}", "oneof": None}]
                    schema.add_message(name, fields)
    return schema


def snake(json_name):
    return re.sub(r"[A-Z]", lambda m: "_" + m.group(0).lower(), json_name)


def split_name(schema, full):
    """(package, nested path) of a message or enum name."""
    parts = full.split(".")
    # Packages are lower case; the first capitalised part starts the type path.
    for index, part in enumerate(parts):
        if part[0].isupper():
            return ".".join(parts[:index]), parts[index:]
    raise SystemExit(f"cannot tell the package of {full}")


def proto_type(schema, type_text, owner):
    text = type_text
    label = "optional "
    if text.startswith("repeated "):
        label = "repeated "
        text = text[len("repeated ") :]
    if text.replace(" ", "") == "map<string,string>":
        return "", "map<string, string>"
    if text in SCALARS:
        return label, text
    kind, _, name = text.partition(" ")
    if kind == "message" and name in schema.messages:
        return label, "." + ROOT + "." + name
    if kind == "enum" and name in schema.enums:
        return label, "." + ROOT + "." + name
    raise SystemExit(f"{owner}: unknown type {type_text}")


def render(schema):
    """The text of each .proto file, by relative path."""
    packages = {}
    # Parents that only hold nested types are made as empty messages.
    for kind, name in list(schema.order):
        package, path = split_name(schema, name)
        for depth in range(1, len(path)):
            parent = ".".join(([package] if package else []) + path[:depth])
            if parent not in schema.messages:
                schema.add_message(parent, [])
    for kind, name in schema.order:
        package, path = split_name(schema, name)
        packages.setdefault(package, []).append((kind, name, path))

    deps = {}
    for kind, name in schema.order:
        if kind != "message":
            continue
        package, _ = split_name(schema, name)
        for field in schema.messages[name]:
            _, ptype = proto_type(schema, field["type"], name)
            if ptype.startswith("."):
                target_package, _ = split_name(schema, ptype[len(ROOT) + 2 :])
                if target_package != package:
                    deps.setdefault(package, set()).add(target_package)

    def file_of(package):
        return (package.replace(".", "/") if package else "common") + ".proto"

    def full_package(package):
        return ROOT + ("." + package if package else "")

    out = {}
    for package, items in sorted(packages.items()):
        tree = {}
        for kind, name, path in items:
            node = tree
            for part in path[:-1]:
                node = node.setdefault(part, {"kind": "message", "name": None, "children": {}})["children"]
            entry = node.setdefault(path[-1], {"kind": kind, "name": name, "children": {}})
            entry["kind"], entry["name"] = kind, name

        lines = [
            "// Generated by tools/vc_schema_check.py from the schema tables; do not edit.",
            'syntax = "proto3";',
            "",
            f"package {full_package(package)};",
            "",
        ]
        for dep in sorted(deps.get(package, ())):
            lines.append(f'import "vcclient/proto/{file_of(dep)}";')
        if deps.get(package):
            lines.append("")

        def emit(node, indent):
            for short, entry in node.items():
                pad = "  " * indent
                if entry["kind"] == "enum":
                    lines.append(f"{pad}enum {short} {{")
                    for number, value in schema.enums[entry["name"]]:
                        lines.append(f"{pad}  {value} = {number};")
                    lines.append(f"{pad}}}")
                    continue
                lines.append(f"{pad}message {short} {{")
                emit(entry["children"], indent + 1)
                fields = schema.messages[entry["name"]]
                groups = {}
                for field in fields:
                    if field["oneof"]:
                        groups.setdefault(field["oneof"], []).append(field)
                emitted_groups = set()
                for field in sorted(fields, key=lambda f: f["number"]):
                    group = field["oneof"]
                    if group:
                        if group in emitted_groups:
                            continue
                        emitted_groups.add(group)
                        lines.append(f"{pad}  oneof kind {{")
                        for member in sorted(groups[group], key=lambda f: f["number"]):
                            _, ptype = proto_type(schema, member["type"], entry["name"])
                            lines.append(
                                f'{pad}    {ptype} {snake(member["json"])} = {member["number"]}'
                                f' [json_name = "{member["json"]}"];'
                            )
                        lines.append(f"{pad}  }}")
                        continue
                    label, ptype = proto_type(schema, field["type"], entry["name"])
                    lines.append(
                        f'{pad}  {label}{ptype} {snake(field["json"])} = {field["number"]}'
                        f' [json_name = "{field["json"]}"];'
                    )
                lines.append(f"{pad}}}")

        emit(tree, 0)
        out[file_of(package)] = "\n".join(lines) + "\n"
    return out


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    schema = parse(argv[1])
    files = render(schema)
    messages = len(schema.messages)
    enums = len(schema.enums)
    if "--write" in argv:
        for old in PROTO_DIR.rglob("*.proto"):
            old.unlink()
        for rel, text in files.items():
            target = PROTO_DIR / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
        print(f"wrote {len(files)} files: {messages} messages, {enums} enumerations")
        return 0
    differences = 0
    committed = {str(p.relative_to(PROTO_DIR)): p.read_text(encoding="utf-8") for p in PROTO_DIR.rglob("*.proto")}
    for rel in sorted(set(files) | set(committed)):
        if files.get(rel) != committed.get(rel):
            print(f"differs: {rel}")
            differences += 1
    print(f"{messages} messages, {enums} enumerations; {differences} files differ")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
