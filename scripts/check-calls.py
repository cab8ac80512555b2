#!/usr/bin/env python3
"""Checks that no call runs from a room into a room ranked above it.

The include check keeps a file from naming a header of a higher room, but the map hub's part
headers and the hub itself are declared in map/, while many of their member bodies are written
in rooms ranked above it. A call through the hub (`map.edit().x()`, `state()._loadPath(...)`)
then reaches code above the caller without any include showing it. This check finds, for each
such call, the folder that defines the member called, and fails when that folder ranks above
the caller's. The calls known today are listed in scripts/upward-calls.txt; the list may only
shrink: a new upward call fails, and so does a listed call that is gone. `--list` prints every
call found, in the list's form.

What it reads: calls through the hub's part accessors (`edit()`, `panels()`, ...), through the
hub's own part pointers inside the hub (`_edit->`), qualified calls of the hub's and the parts'
members (`MapRenderPart::_decodeRaw(...)`), and calls of the hub's own functions whose names no
other class of the App declares (through any object, or bare inside hub bodies).
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOWED = os.path.join("scripts", "upward-calls.txt")
HUB_HEADER = "app/features/map/map_view_state.h"


def room_order():
    text = open(os.path.join(ROOT, "scripts/check-includes.sh"), encoding="utf-8").read()
    body = re.search(r"^ORDER=\((.*?)^\)", text, re.S | re.M).group(1)
    words = []
    for line in body.splitlines():
        words += line.split("#", 1)[0].split()
    return {name: i for i, name in enumerate(words)}


def tier_of(path):
    """The room of a file: "x" under app/features/x/, "screen/x" under app/screen/x/; None
    elsewhere."""
    if path.startswith("app/screen/"):
        return "screen/" + path[len("app/screen/"):].split("/")[0]
    if not path.startswith("app/features/"):
        return None
    return path[len("app/features/"):].split("/")[0]


def sources():
    for top, _dirs, files in (w for d in ("app/features", "app/screen")
                              for w in os.walk(os.path.join(ROOT, d))):
        for name in files:
            if name.endswith((".cpp", ".h")):
                full = os.path.join(top, name)
                yield os.path.relpath(full, ROOT), open(full, encoding="utf-8").read()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main():
    os.chdir(ROOT)
    rank = room_order()
    files = {path: strip_comments(text) for path, text in sources()}

    hub = files[HUB_HEADER]
    # The part accessors: `MapEditPart& edit() { return *_edit; }`.
    accessors = {}
    for cls, acc, member in re.findall(
        r"(\w+)&\s+(\w+)\(\)\s*(?:const\s*)?\{\s*return\s+\*(_\w+);", hub):
        accessors[acc] = cls
        accessors["->" + member] = cls
    parts = set(accessors.values())

    # Where each member of the hub and of its parts is defined: the folder of the .cpp with its
    # body (the highest, when overloads lie in several).
    defined = {}
    definition = re.compile(r"^[^\s#/][^;{}]*?\b(" + "|".join(sorted(parts | {"MapViewState"})) +
                            r")::(~?\w+)\s*\(", re.M)
    for path, text in files.items():
        if not path.endswith(".cpp"):
            continue
        tier = tier_of(path)
        for cls, member in definition.findall(text):
            key = (cls, member)
            if key not in defined or rank[tier] > rank[defined[key]]:
                defined[key] = tier

    # The hub's own functions whose names no other class declares.
    hub_names = set(re.findall(r"^\s+(?:static\s+)?[\w:<>,\s\*&]+?\b(_\w+)\s*\(", hub, re.M))
    declared_elsewhere = set()
    for path, text in files.items():
        if path.endswith(".h") and path != HUB_HEADER:
            declared_elsewhere |= set(re.findall(r"\b(_\w+)\s*\(", text))
    hub_names -= declared_elsewhere
    hub_names = {n for n in hub_names if ("MapViewState", n) in defined}

    part_call = re.compile(r"\b(" + "|".join(a for a in accessors if not a.startswith("->")) +
                           r")\(\)\s*(?:\.|->)\s*(\w+)")
    pointer_call = re.compile(r"\b(" + "|".join(a[2:] for a in accessors if a.startswith("->")) +
                              r")->(\w+)")
    hub_call = re.compile(r"(\.|->|::|\b)(" + "|".join(sorted(hub_names)) + r")\s*\(") \
        if hub_names else None

    qualified_call = re.compile(r"(?<![\w:])(" + "|".join(sorted(parts | {"MapViewState"})) +
                                r")::(~?\w+)\s*\(")

    found = set()
    for path, text in files.items():
        tier = tier_of(path)
        if tier not in rank:
            continue
        calls = []
        for acc, member in part_call.findall(text):
            calls.append((accessors[acc], member))
        if "MapViewState::" in text:
            for ptr, member in pointer_call.findall(text):
                calls.append((accessors["->" + ptr], member))
        # Qualified calls (`MapRenderPart::_decodeRaw(...)`) inside bodies; a line that starts in
        # the first column is a definition.
        for line in text.splitlines():
            if re.match(r"[^\s#]", line):
                continue
            for cls, member in qualified_call.findall(line):
                calls.append((cls, member))
        if hub_call:
            in_hub_bodies = "MapViewState::" in text
            for lead, name in hub_call.findall(text):
                if lead == "::":
                    continue  # a definition or a qualified name, not a call through an object
                if lead == "" and not in_hub_bodies:
                    continue
                calls.append(("MapViewState", name))
        for cls, member in calls:
            where = defined.get((cls, member))
            if where and rank[where] > rank[tier]:
                found.add(f"{path} -> {cls}::{member} ({where})")

    if "--list" in sys.argv[1:]:  # prints every call found, in the list's form
        print("\n".join(sorted(found)))
        return 0

    allowed = set()
    if os.path.exists(ALLOWED):
        for line in open(ALLOWED, encoding="utf-8"):
            line = line.strip()
            if line and not line.startswith("#"):
                allowed.add(line)

    status = 0
    new = sorted(found - allowed)
    gone = sorted(allowed - found)
    if new:
        print("check-calls: calls into a room ranked above the caller:", file=sys.stderr)
        for line in new:
            print("  " + line, file=sys.stderr)
        status = 1
    if gone:
        print(f"check-calls: {ALLOWED} lists calls that are gone; delete these lines:",
              file=sys.stderr)
        for line in gone:
            print("  " + line, file=sys.stderr)
        status = 1
    print(f"check-calls: {len(found)} known calls run into a higher room "
          f"({len({l.split(' -> ')[0] for l in found})} files)")
    return status


if __name__ == "__main__":
    sys.exit(main())
