#!/usr/bin/env python3
"""The jobs of the size benchmarks done by python3, at the same two sizes:
text keys in a dict (HashIndexBench, IndexBench), an INI file through
configparser (IniFileBench) and a deque as a queue (ObjectListBench). Prints
the best of RUNS (default 3) wall times in milliseconds per job and size.
    bench/peer-sizes.py [RUNS]      pin it as the benchmarks are: taskset -c 2 ...
"""
import collections
import configparser
import itertools
import os
import random
import sys
import tempfile
import time


def numbered(prefix, n):
    return [f"{prefix}{i}" for i in range(1, n + 1)]


def map_then_find(keys):
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    for k in keys:
        d[k]


def map_then_find_made_keys(n):
    # As a script does it: the key is composed in each pass of the loop.
    d = {}
    for i in range(1, n + 1):
        d["key" + str(i)] = i
    for i in range(1, n + 1):
        d["key" + str(i)]


def anagrams(n):
    return ["".join(p) for p in itertools.islice(itertools.permutations("abcdefghij"), n)]


def randoms(n):
    r = random.Random(37)
    return ["".join(r.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(10)) for _ in range(n)]


def ini(n, one_section, path):
    sections = numbered("Section", 1 if one_section else n)
    keys = numbered("Key", n if one_section else 1)
    values = numbered("Value", n)

    def job():
        out = configparser.ConfigParser(interpolation=None)
        for i in range(n):
            s = sections[0 if one_section else i]
            if not out.has_section(s):
                out.add_section(s)
            out.set(s, keys[i if one_section else 0], values[i])
        with open(path, "w") as f:
            out.write(f)
        back = configparser.ConfigParser(interpolation=None)
        back.read(path)
        for i in range(n):
            if back.get(sections[0 if one_section else i], keys[i if one_section else 0]) != values[i]:
                raise SystemExit("a key read back wrong")

    return job


def queue(n):
    items = [object() for _ in range(min(n, 100000))]
    q = collections.deque()
    for i in range(n):
        q.append(items[i % len(items)])
    for _ in range(n):
        q.popleft()


def best(runs, job):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        job()
        times.append((time.perf_counter() - start) * 1000)
    return min(times)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.ini")
        jobs = []
        for n in (256000, 1024000):
            keys = numbered("key", n)
            jobs.append((f"numbered keys mapped and found/{n}", lambda keys=keys: map_then_find(keys)))
            jobs.append((f"numbered keys composed, mapped and found/{n}", lambda n=n: map_then_find_made_keys(n)))
        for n in (20000, 80000):
            a, r = anagrams(n), randoms(n)
            jobs.append((f"anagram keys mapped and found/{n}", lambda a=a: map_then_find(a)))
            jobs.append((f"random keys mapped and found/{n}", lambda r=r: map_then_find(r)))
        for n in (8000, 32000):
            jobs.append((f"INI sections written, saved, loaded and read/{n}", ini(n, False, path)))
            jobs.append((f"INI keys of one section written, saved, loaded and read/{n}", ini(n, True, path)))
        for n in (80000, 320000):
            jobs.append((f"queue pushes then pops/{n}", lambda n=n: queue(n)))
        for name, job in jobs:
            print(f"{name:60} {best(runs, job):10.1f} ms")


main()
