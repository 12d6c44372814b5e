#!/usr/bin/env python3
"""Paired timing of two commands, printed in the ratio convention of the benchmarks.

  paired.py GOAL DESCRIPTION OURS PEER [--rounds N] [--runs N] [--warmup N]
      runs both commands with hyperfine in every round (alternating which goes first,
      so a change of load hits both), takes the median of each side per round and
      prints "ratio R goal G DESCRIPTION" with R the median of the rounds' ratios.
  paired.py --memory GOAL DESCRIPTION SCRIPT OURS_SHELL PEER_SHELL [--rounds N]
      runs SCRIPT under both shells and compares their peak resident memory, which
      each shell reads from its own /proc/self/status at the end of the script.
"""
import json
import statistics
import subprocess
import sys
import tempfile


def option(args, name, default):
    if name in args:
        i = args.index(name)
        value = int(args[i + 1])
        del args[i:i + 2]
        return value
    return default


def timed_ratio(goal, description, ours, peer, rounds, runs, warmup):
    ratios = []
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        for r in range(rounds):
            order = [ours, peer] if r % 2 == 0 else [peer, ours]
            subprocess.run(["hyperfine", "-N", "--output=pipe", "--warmup", str(warmup),
                            "--runs", str(runs), "--export-json", out.name] + order,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            results = json.load(open(out.name))["results"]
            median = {x["command"]: x["median"] for x in results}
            ratios.append(median[ours] / median[peer])
    print("ratio %.2f goal %s %s" % (statistics.median(ratios), goal, description))


def peak_memory(shell, script):
    # VmHWM of the shell's own memory, from its start: the launcher does not count.
    tail = '; while read -r k v u; do case $k in VmHWM:) echo "$v";; esac; done </proc/self/status'
    out = subprocess.run([shell, "-c", script + tail], stdout=subprocess.PIPE, check=True).stdout
    return int(out.split()[-1])


def memory_ratio(goal, description, script, ours, peer, rounds):
    # Where the binary and the C library land moves from run to run, and with it how
    # many pages the kernel maps around each fault: take the median of many runs.
    a, b = [], []
    for _ in range(rounds):
        a.append(peak_memory(ours, script))
        b.append(peak_memory(peer, script))
    print("ratio %.2f goal %s %s (%d KiB vs %d KiB)"
          % (statistics.median(a) / statistics.median(b), goal, description,
             statistics.median(a), statistics.median(b)))


def main():
    args = sys.argv[1:]
    rounds = option(args, "--rounds", 5)
    runs = option(args, "--runs", 5)
    warmup = option(args, "--warmup", 1)
    if args and args[0] == "--memory":
        goal, description, script, ours, peer = args[1:6]
        memory_ratio(goal, description, script, ours, peer, rounds)
    else:
        goal, description, ours, peer = args[:4]
        timed_ratio(goal, description, ours, peer, rounds, runs, warmup)


if __name__ == "__main__":
    main()
