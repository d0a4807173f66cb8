#!/usr/bin/env python3
"""Fails when a source file includes a subsystem that ARCHITECTURE.md's table does not allow.

The table under "## Subsystems" names each folder (or top-level file) in its first column and
what it may include in its last: "nothing of ours", "everything above", or a list of names in
backticks. A folder may always include itself, and a unit test (`*_test.cpp`) may also include
`testing`. The table is the layering: a row may name only rows above it, so no include climbs to
a folder that composes it and no two folders include each other. Usage: layering.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
src = root / "src"


def read_rules(problems):
    text = (root / "ARCHITECTURE.md").read_text(encoding="utf-8")
    section = text.split("## Subsystems", 1)[1].split("\n## ", 1)[0]
    rules, order = {}, []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        name = cells[0].strip("`").rstrip("/")
        allowed = cells[-1]
        if allowed == "nothing of ours":
            rules[name] = set()
        elif allowed == "everything above":
            rules[name] = set(order)
        else:
            rules[name] = {n.rstrip("/") for n in re.findall(r"`([^`]+)`", allowed)}
            for below in sorted(rules[name] - set(order)):
                problems.append(f"ARCHITECTURE.md: {name} may include {below}, which is not above it")
        order.append(name)
    return rules


def owner(path, rules):
    rel = path.relative_to(src)
    if len(rel.parts) == 1:
        return rel.name
    return rel.parts[0]


def main():
    problems = []
    rules = read_rules(problems)
    if not rules:
        print("layering: no subsystem table found in ARCHITECTURE.md", file=sys.stderr)
        return 1
    include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        unit = owner(path, rules)
        if unit not in rules:
            problems.append(f"{path.relative_to(root)}: {unit} is not in ARCHITECTURE.md's table")
            continue
        allowed = rules[unit] | {unit}
        if path.name.endswith("_test.cpp"):
            allowed |= {"testing"}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(line)
            if m and m.group(1) not in allowed:
                problems.append(
                    f"{path.relative_to(root)}:{number}: {unit} may not include {m.group(1)}/")
    for p in problems:
        print(f"layering: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
