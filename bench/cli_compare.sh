#!/usr/bin/env bash
# Two builds of musterly-cli side by side, as a change is judged against the commit before it:
# show and set (three caps, one in each file) on the same synthetic mods of 1, 10 and 100 MB.
# The four commands take turns, run after run, so a slow spell of a shared machine hits both
# builds alike; medians of RUNS runs each (30 unless set), the ratio new / old, and the peak
# memory of each set.
# Usage: [RUNS=N] bench/cli_compare.sh MUSTERLY_BENCH OLD_CLI NEW_CLI
set -euo pipefail
bench=$(realpath "$1")
old=$(realpath "$2")
new=$(realpath "$3")
base=/dev/shm
[[ -d $base ]] || base=${TMPDIR:-/tmp}
root=$(mktemp -d "$base/musterly-cli-compare.XXXXXX")
trap 'rm -rf "$root"' EXIT

printf '| mod | show old | show new | show new / old | set old | set new | set new / old | set peak old |'
printf ' set peak new |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for mb in 1 10 100; do
  "$bench" --make-mod "$root/pristine-$mb" $((mb << 20)) >/dev/null
  python3 - "$root" "$mb" "$old" "$new" "${RUNS:-30}" <<'PY'
import shutil, statistics, subprocess, sys, time
root, mb, old, new, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
pristine, work = f"{root}/pristine-{mb}", f"{root}/work-{mb}"
edits = ["planet_cap=40", "empire_space=50", "underworld_space=38"]
commands = {f"{verb}-{name}": [cli, verb, work] + (edits if verb == "set" else [])
            for verb in ("show", "set") for name, cli in (("old", old), ("new", new))}
times = {name: [] for name in commands}
peaks = {}

def run(argv):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000

for turn in range(2 + runs):  # two rounds to warm up
    names = list(commands) if turn % 2 == 0 else list(reversed(commands))
    for name in names:
        elapsed = run(commands[name])
        if turn >= 2:
            times[name].append(elapsed)
for name in ("set-old", "set-new"):
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + commands[name], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    peaks[name] = int(out.stderr.split()[-1]) / 1024
t = {name: statistics.median(values) for name, values in times.items()}
print(f"| {mb} MB | {t['show-old']:.1f} ms | {t['show-new']:.1f} ms | {t['show-new'] / t['show-old']:.2f} | "
      f"{t['set-old']:.1f} ms | {t['set-new']:.1f} ms | {t['set-new'] / t['set-old']:.2f} | "
      f"{peaks['set-old']:.1f} MB | {peaks['set-new']:.1f} MB |")
PY
done
