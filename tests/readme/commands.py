#!/usr/bin/env python3
"""Prints every command of README.md's sh code blocks, one a line: continuation lines joined,
comments and surrounding blanks removed."""
import re
import sys

commands = []
block = None
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if block is None:
        if line.strip() == "```sh":
            block = ""
        continue
    if line.strip() == "```":
        block = None
        continue
    line = re.sub(r"(^|\s+)#.*$", "", line).strip()
    if line.endswith("\\"):
        block += line[:-1].strip() + " "
        continue
    line = (block + line).strip()
    block = ""
    if line:
        commands.append(line)
print("\n".join(commands))
