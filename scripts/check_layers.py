#!/usr/bin/env python3
"""Lists the units of caps/ that each unit includes, and fails on a cycle among them.

A unit is a header with its source; file_io_posix.cpp, file_io_windows.cpp and file_io_detail.h
belong to file_io, open_folder_posix.cpp and open_folder_windows.cpp to open_folder. Each unit
may use only units below it, so no unit may reach itself through its includes.
Usage: scripts/check_layers.py [REPOSITORY] [--list]
"""
import pathlib
import re
import sys

root = pathlib.Path(next((a for a in sys.argv[1:] if not a.startswith("--")), "."))
UNITS_WITH_PARTS = ("file_io", "open_folder")


def unit_of(stem):
    return next((u for u in UNITS_WITH_PARTS if stem.startswith(u + "_")), stem)


uses = {}
for path in sorted((root / "caps").glob("*.[ch]*")):
    unit = unit_of(path.stem)
    found = uses.setdefault(unit, set())
    for name in re.findall(r'#include "caps/(\w+)\.h"', path.read_text(encoding="utf-8")):
        if unit_of(name) != unit:
            found.add(unit_of(name))

if "--list" in sys.argv:
    for unit in sorted(uses):
        print(f"{unit}: {' '.join(sorted(uses[unit]))}")


def path_back(start):
    """A chain of includes from `start` back to itself, or None."""
    stack, seen = [(start, [start])], set()
    while stack:
        unit, chain = stack.pop()
        for used in sorted(uses.get(unit, ())):
            if used == start:
                return chain + [start]
            if used not in seen:
                seen.add(used)
                stack.append((used, chain + [used]))
    return None


cycles = [chain for chain in map(path_back, sorted(uses)) if chain]
for chain in cycles:
    print("a cycle of includes: " + " -> ".join(chain))
sys.exit(1 if cycles else 0)
