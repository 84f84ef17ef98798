#!/usr/bin/env python3
"""Inputs of bench/real-work.sh, the same bytes on every run.
   inputs.py DIR [quick]: writes DIR/tree (folders of small files), DIR/words
   (files of 20 KiB), DIR/app.log, DIR/levels.log, DIR/rows.csv,
   DIR/lines.txt and DIR/settings.ini."""
import os
import random
import sys

out = sys.argv[1]
quick = len(sys.argv) > 2 and sys.argv[2] == "quick"
scale = 10 if quick else 1
rnd = random.Random(20261217)
os.makedirs(out, exist_ok=True)
letters = "abcdefghijklmnopqrstuvwxyz"


def fresh(lo, hi):
    return "".join(rnd.choice(letters) for _ in range(rnd.randint(lo, hi)))


# Words are drawn from a vocabulary: drawing letters one at a time is slow.
vocabulary = [fresh(3, 9) for _ in range(20000)]


def word(lo=3, hi=9):
    w = rnd.choice(vocabulary)
    while not lo <= len(w) <= hi:
        w = rnd.choice(vocabulary)
    return w


# 50,000 files of about 200 bytes in 2,040 folders: 40 top folders of 50
# folders each (2,000), the tops themselves and the root hold none.
tree = os.path.join(out, "tree")
files = 50000 // scale
folders = []
for a in range(40):
    for b in range(50 // scale if quick else 50):
        folders.append(os.path.join(tree, "d%02d" % a, "e%02d" % b))
for i in range(files):
    d = folders[i % len(folders)]
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "w") as f:
        f.write(" ".join(word() for _ in range(30))[:199] + "\n")

# 5,000 files of 20 KiB, one word in 50 the one replaced.
words = os.path.join(out, "words")
os.makedirs(words, exist_ok=True)
for i in range(5000 // scale):
    lines, size = [], 0
    while size < 20480 - 80:
        line = " ".join("alpha" if rnd.random() < 0.02 else word() for _ in range(10))
        lines.append(line)
        size += len(line) + 1
    with open(os.path.join(words, "w%04d.txt" % i), "w") as f:
        f.write("\n".join(lines) + "\n")

# A log of 200 MiB; one line in 200 holds "timeout".
with open(os.path.join(out, "app.log"), "w") as f:
    target, size, n = (200 << 20) // scale, 0, 0
    while size < target:
        n += 1
        msg = " ".join(word() for _ in range(8))
        if rnd.random() < 0.005:
            msg += " timeout after %d ms" % rnd.randint(100, 9999)
        line = "2026-12-17T%02d:%02d:%02d.%03d worker-%02d %s\n" % (
            n // 3600000 % 24, n // 60000 % 60, n // 1000 % 60, n % 1000, n % 32, msg)
        f.write(line)
        size += len(line)

# 1,000,000 lines of about 55 bytes: a level and one of 5,000 messages,
# chosen so that the ten most frequent have counts of their own.
levels = ["DEBUG", "INFO", "INFO", "INFO", "WARN", "ERROR"]
messages = ["%s %s %s" % (word(4, 8), word(4, 8), word(2, 6)) for _ in range(5000)]
weights = [1.0 / (k + 1) ** 1.1 for k in range(5000)]
picks = rnd.choices(range(5000), weights=weights, k=1000000 // scale)
with open(os.path.join(out, "levels.log"), "w") as f:
    for n, k in enumerate(picks):
        f.write("2026-12-17 %02d:%02d:%02d %s %s\n" % (
            n // 3600 % 24, n // 60 % 60, n % 60, rnd.choice(levels), messages[k]))

# 1,000,000 rows of CSV: id, name, city, amount.
cities = [word(5, 10).capitalize() for _ in range(50)]
with open(os.path.join(out, "rows.csv"), "w") as f:
    f.write("id,name,city,amount\n")
    for i in range(1000000 // scale):
        f.write("%d,%s,%s,%d\n" % (i + 1, word(4, 10), rnd.choice(cities), rnd.randint(1, 100000)))

# 1,000,000 lines of lower-case letters and digits: the C locale's byte
# order and the program's collation order agree on them.
with open(os.path.join(out, "lines.txt"), "w") as f:
    for _ in range(1000000 // scale):
        f.write(rnd.choice(vocabulary) + "%d" % rnd.randint(0, 99999) + rnd.choice(vocabulary) + "\n")

# 10,000 sections of five keys each, written as configparser writes them.
with open(os.path.join(out, "settings.ini"), "w") as f:
    for s in range(10000 // scale):
        f.write("[section%05d]\n" % s)
        for k in range(5):
            f.write("key%d = %s\n" % (k, word()))
        f.write("\n")
