#!/usr/bin/env python3
"""Writes about SIZE bytes of log-like text lines (fixed seed) to PATH: gen_text.py PATH SIZE."""
import random
import sys

WORDS = ("kernel eth0 eth1 br0 wlan0 link up down dhcp lease renew route added removed "
         "packet dropped firewall accept reject tcp udp icmp port interface address timeout "
         "retry daemon started stopped config loaded reading writing flash partition mtd "
         "watchdog ping reply request from to via gateway dns query answer cache miss hit").split()


def main():
    path, size = sys.argv[1], int(sys.argv[2])
    rng = random.Random(1)
    lines, total = [], 0
    with open(path, "w") as out:
        while total < size:
            n = rng.randint(3, 14)
            line = "%05d %s:%s\n" % (rng.randint(0, 99999), rng.choice(WORDS),
                                     " ".join(rng.choice(WORDS) for _ in range(n)))
            if rng.random() < 0.002:
                line = line[:-1] + " segfault at 0000dead\n"
            lines.append(line)
            total += len(line)
            if len(lines) >= 10000:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))


if __name__ == "__main__":
    main()
