#!/usr/bin/env python3
"""Checks docs/site-rules.schema.json: it is a valid draft 2020-12 schema, every
complete example rule of docs/site-rules.md and every fixture rule passes it,
and rule files the loader refuses for a reason a schema can state fail it."""
import json
import pathlib
import re
import sys

import jsonschema

root = pathlib.Path(sys.argv[1])
schema = json.loads((root / "docs/site-rules.schema.json").read_text(encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

failures = []
good = []
doc = (root / "docs/site-rules.md").read_text(encoding="utf-8")
for block in re.findall(r"```json\n(.*?)```", doc, re.S):
    if block.startswith("{") and '"site"' in block:
        good.append(("docs/site-rules.md", json.loads(block)))
for path in sorted((root / "tests/fixtures/rules").glob("*.json")):
    if "_" not in path.name:
        good.append((path.name, json.loads(path.read_text(encoding="utf-8"))))
for path in sorted((root / "resources/sites").glob("*.json")):
    good.append((f"resources/sites/{path.name}", json.loads(path.read_text(encoding="utf-8"))))
for name, rule in good:
    for error in validator.iter_errors(rule):
        failures.append(f"{name}: {'/'.join(map(str, error.path))}: {error.message}")

base = {"site": {"name": "s", "base": "https://t.test"},
        "contents": {"list": "li", "name": "a", "address": "a"},
        "chapter": {"content": "#c"}}
bad = {
    "unknown top field": {**base, "chapters": {}},
    "misspelt field": {**base, "chapter": {"contnet": "#c"}},
    "site missing": {k: v for k, v in base.items() if k != "site"},
    "base of another scheme": {**base, "site": {"name": "s", "base": "file:///home/"}},
    "unknown charset": {**base, "site": {"name": "s", "base": "https://t.test", "charset": "latin1"}},
    "gap as text": {**base, "site": {"name": "s", "base": "https://t.test", "pace": {"gapMs": "500"}}},
    "too many at once": {**base, "site": {"name": "s", "base": "https://t.test", "pace": {"perHost": 50}}},
    "header with line break": {**base, "site": {"name": "s", "base": "https://t.test", "headers": {"Referer": "a\r\nX: 1"}}},
    "header of the program": {**base, "site": {"name": "s", "base": "https://t.test", "headers": {"Host": "a"}}},
    "status out of range": {**base, "site": {"name": "s", "base": "https://t.test", "block": {"status": [99]}}},
    "name with slash": {**base, "site": {"name": "a/b", "base": "https://t.test"}},
    "empty selector": {**base, "contents": {"list": "", "name": "a", "address": "a"}},
    "selector of two kinds": {**base, "chapter": {"content": {"css": "#c", "xpath": "//p"}}},
    "bad pick": {**base, "chapter": {"content": {"css": "#c", "pick": "value"}}},
    "group on css": {**base, "chapter": {"content": {"css": "#c", "group": 1}}},
    "post without body": {**base, "search": {"page": "/s", "method": "POST", "list": "li", "name": "a", "address": "a"}},
    "body with get": {**base, "search": {"page": "/s?q={key}", "body": "q={key}", "list": "li", "name": "a", "address": "a"}},
    "template without page": {**base, "books": {"list": "li", "name": "a", "address": "a", "pageTemplate": "/list_2.html"}},
    "next page and template": {**base, "books": {"list": "li", "name": "a", "address": "a", "nextPage": "a", "pageTemplate": "{page}"}},
    "newest first as text": {**base, "contents": {"list": "li", "name": "a", "address": "a", "newestFirst": "yes"}},
    "empty phrase": {**base, "clean": {"title": {"remove": [""]}}},
    "drop in titles": {**base, "clean": {"title": {"drop": ["p"]}}},
    "format 2": {**base, "format": 2},
}
for name, rule in bad.items():
    if validator.is_valid(rule):
        failures.append(f"the schema passes a bad rule: {name}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(good)} example rules pass the schema; {len(bad)} bad rules fail it")
