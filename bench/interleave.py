#!/usr/bin/python3
"""Times commands in alternation, so that a change in the machine's load during the run
weighs on each of them alike (timing one command's runs, then the other's, does not).

  interleave.py OUT.json ROUNDS NAME=COMMAND [NAME=COMMAND ...]

Each command runs directly (no shell), with its output discarded, once per round after three
warm-up rounds; a command that fails ends the benchmark. OUT.json gets, per command, its
median and mean wall time in seconds, in the shape hyperfine exports.
"""

import json
import shlex
import statistics
import subprocess
import sys
import time


def once(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    out, rounds = sys.argv[1], int(sys.argv[2])
    commands = [(name, shlex.split(cmd)) for name, cmd in (a.split("=", 1) for a in sys.argv[3:])]
    for _ in range(3):
        for _, argv in commands:
            once(argv)
    times = {name: [] for name, _ in commands}
    for _ in range(rounds):
        for name, argv in commands:
            times[name].append(once(argv))
    results = [{"command": name, "median": statistics.median(t), "mean": statistics.mean(t),
                "min": min(t), "max": max(t)} for name, t in times.items()]
    with open(out, "w") as f:
        json.dump({"results": results}, f)
    for r in results:
        print("%-8s median %.1f ms, mean %.1f ms (min %.1f, max %.1f)"
              % (r["command"], r["median"] * 1e3, r["mean"] * 1e3, r["min"] * 1e3, r["max"] * 1e3))


if __name__ == "__main__":
    main()
