#!/usr/bin/python3
"""Times commands in alternation, so that a change in the machine's load during the run
weighs on each of them alike (timing one command's runs, then the other's, does not).

  interleave.py OUT.json ROUNDS NAME=COMMAND [NAME=COMMAND ...]

Each command runs directly (no shell), with its output discarded, once per round after three
warm-up rounds, the commands of a round in a fresh random order; a command that fails ends the
benchmark with its status and error output. OUT.json gets, per command, its median and mean
wall time in seconds, and "ratio": the median over the rounds of its time divided by the first
command's time in the same round (the first command's own is 1). A ratio of medians taken
over a whole run would let a burst of load on a few rounds weigh on one side only.
"""

import json
import random
import shlex
import statistics
import subprocess
import sys
import time


def once(name, argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write("interleave: %s failed with status %d: %s\n"
                         % (name, done.returncode, done.stderr.decode(errors="replace")[-2000:]))
        sys.exit(1)
    return elapsed


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, rounds = sys.argv[1], int(sys.argv[2])
    commands = [(name, shlex.split(cmd)) for name, cmd in (a.split("=", 1) for a in sys.argv[3:])]
    for _ in range(3):
        for name, argv in commands:
            once(name, argv)
    times = {name: [] for name, _ in commands}
    order = list(commands)
    for _ in range(rounds):
        random.shuffle(order)
        for name, argv in order:
            times[name].append(once(name, argv))
    base = times[commands[0][0]]
    results = [{"command": name, "median": statistics.median(t), "mean": statistics.mean(t),
                "min": min(t), "max": max(t),
                "ratio": statistics.median(x / b for x, b in zip(t, base))}
               for name, t in times.items()]
    with open(out, "w") as f:
        json.dump({"rounds": rounds, "results": results}, f)
    for r in results:
        print("%-14s median %.1f ms, mean %.1f ms (min %.1f, max %.1f), per-round ratio %.3f"
              % (r["command"], r["median"] * 1e3, r["mean"] * 1e3, r["min"] * 1e3,
                 r["max"] * 1e3, r["ratio"]))


if __name__ == "__main__":
    main()
