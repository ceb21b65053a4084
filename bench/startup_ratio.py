#!/usr/bin/env python3
"""Medians of a program's and a bare window's start times, and their ratio.
Usage: startup_ratio.py HEADING PROGRAM_NAME "PROGRAM_MS..." "BARE_MS..." """
import statistics
import sys

heading, name = sys.argv[1], sys.argv[2]
program = [float(x) for x in sys.argv[3].split()]
bare = [float(x) for x in sys.argv[4].split()]
p, b = statistics.median(program), statistics.median(bare)
print(f"{heading}, medians of {len(program)} alternating pairs:")
print(f"  {name} {p:.1f} ms, bare window with one button {b:.1f} ms, ratio {p / b:.2f} (goal at most 1.15)")
print(f"  ranges: {name} {min(program):.1f} to {max(program):.1f} ms,"
      f" bare window {min(bare):.1f} to {max(bare):.1f} ms")
