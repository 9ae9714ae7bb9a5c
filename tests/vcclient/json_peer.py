"""Reads proto3 JSON fixtures with protobuf's own json_format, as the peer of the client's reader.

stdin: a JSON list of {"type", "input", "skip"}; stdout: a JSON list of {"ok", "output"} or {"ok": false}.
argv[1]: the folder of the generated *_pb2.py modules.
"""

import importlib
import json
import pathlib
import sys

from google.protobuf import json_format, symbol_database

root = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(root))
for path in sorted(root.rglob("*_pb2.py")):
    importlib.import_module(".".join(path.relative_to(root).with_suffix("").parts))

results = []
for case in json.load(sys.stdin):
    cls = symbol_database.Default().GetSymbol(case["type"])
    message = cls()
    try:
        json_format.Parse(json.dumps(case["input"]), message, ignore_unknown_fields=case["skip"])
        results.append({"ok": True, "output": json_format.MessageToDict(message)})
    except Exception:  # noqa: BLE001 - any refusal counts as an error
        results.append({"ok": False})
print(json.dumps(results))
