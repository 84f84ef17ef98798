# The lines of a log that hold a text, read in pieces of 64 KiB.
import sys
needle = sys.argv[2].encode()
rest = b""
out = sys.stdout.buffer
with open(sys.argv[1], "rb") as f:
    while True:
        piece = f.read(65536)
        if not piece:
            break
        lines = (rest + piece).split(b"\n")
        rest = lines.pop()
        for line in lines:
            if needle in line:
                out.write(line + b"\n")
if needle in rest:
    out.write(rest + b"\n")
