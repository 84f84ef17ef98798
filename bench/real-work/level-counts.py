# Lines per level (the third field) and the ten most frequent messages.
import collections
import sys
levels = collections.Counter()
messages = collections.Counter()
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        level, message = line[20:].rstrip("\n").split(" ", 1)
        levels[level] += 1
        messages[message] += 1
for level in sorted(levels):
    print(level, levels[level])
for message, count in messages.most_common(10):
    print(count, message)
