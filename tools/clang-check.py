"""Compiles the sources of a CMake build with clang, syntax and warnings only.

Called by tools/clang-check.sh: python3 tools/clang-check.py BUILD-DIR JOBS
Each command of BUILD-DIR/compile_commands.json runs again with clang and
-fsyntax-only -Werror, after a header precompiled for its flags (see
STD_PREFIX). A unit of a unity build (TL_UNITY) is checked as the sources it
includes, each alone, so that a source that lacks an include still fails.
The fuzz targets come in with the tests, which replay their inputs. Exits 1
when a source fails; a source that passed is checked again only once it
changed.
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

build, jobs = sys.argv[1], int(sys.argv[2])
entries = json.load(open(os.path.join(build, "compile_commands.json")))
scratch = tempfile.mkdtemp(prefix="clang-check.")
# What every C++ source parses first, precompiled once for each set of flags:
# the build's precompiled header (gcc's, made again for clang), then the
# standard and runtime headers nearly every source includes. A source that
# lacked one of these would still fail gcc's build, but for one that a unit
# of a unity build includes after another: that one takes the build's
# precompiled header alone.
STD_PREFIX = """
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
"""
RTL_PREFIX = """
#include "Rtl/Strings.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Types.h"
#include "Rtl/Object.h"
#include "Rtl/Interfaces.h"
"""
# gcc's own options, which clang refuses.
GCC_ONLY = {"-Wno-subobject-linkage", "-fno-tree-pta"}
lock = threading.Lock()
pchs = {}  # (header text, flags) -> clang's precompiled header, made by the first source that needs it


def clang_command(entry):
    """The source's command for clang, and the text of the header it takes first."""
    args = shlex.split(entry["command"])
    while args and os.path.basename(args[0]) == "ccache":
        args.pop(0)
    c = entry["file"].endswith(".c")
    out = ["clang" if c else "clang++", "-fsyntax-only", "-Werror"]
    header = ""
    i = 1
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MT", "-MF"):
            i += 2
            continue
        if a in ("-c", "-MD", "-Winvalid-pch") or a in GCC_ONLY or a == entry["unit"]:
            i += 1
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            with open(os.path.join(entry["directory"], args[i + 1])) as f:
                header = f.read().replace("#pragma GCC system_header", "")
            i += 2
            continue
        out.append(a)
        i += 1
    if c or not entry["first"]:
        return out, header
    rtl = "-I" + os.path.join(os.getcwd(), "src") in out
    return out, header + STD_PREFIX + (RTL_PREFIX if rtl else "")


def search_free(flags):
    """The flags but the header search paths, which a precompiled header need not share."""
    out, skip = [], False
    for f in flags:
        if skip:
            skip = False
        elif f == "-isystem":
            skip = True
        elif not f.startswith("-I"):
            out.append(f)
    return tuple(out)


def precompiled(header, flags, cwd):
    """clang's precompiled header of this text for sources of these flags; (path or None, messages)."""
    with lock:
        entry = pchs.setdefault((header, search_free(flags)), {"lock": threading.Lock()})
        name = os.path.join(scratch, str(len(pchs)))
    with entry["lock"]:
        if "result" not in entry:
            with open(name + ".hxx", "w") as f:
                f.write(header)
            cmd = [f for f in flags if f != "-fsyntax-only"] + ["-x", "c++-header", name + ".hxx", "-o", name + ".pch"]
            r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            entry["result"] = (name + ".pch" if r.returncode == 0 else None, r.stdout)
    return entry["result"]


def expanded(e):
    """The entry, or for a unit of a unity build one entry for each source it includes."""
    e["unit"] = e["file"]
    e["first"] = True
    if not re.search(r"/Unity/unity_[^/]*\.cxx$", e["file"]):
        return [e]
    with open(os.path.join(e["directory"], e["file"])) as f:
        included = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
    return [dict(e, file=path, first=i == 0) for i, path in enumerate(included)]


sources = [s for e in entries for s in expanded(e) if s["file"].endswith((".c", ".cpp")) and "cmake_pch" not in s["file"]]
if not any("/fuzz/" in e["file"] for e in sources):
    sys.exit("clang-check: the fuzz targets are not in the build (configure it with TL_TESTS=ON)")

# A source passed before is not checked again while its object file (which
# the build makes again whenever the source or a header it reads changes),
# its command and this checker stay as they were.
passed_file = os.path.join(build, "clang-check.passed")
with open(__file__, "rb") as me:
    checker = hashlib.sha256(me.read()).hexdigest()


def object_file(e):
    args = shlex.split(e["command"])
    return os.path.join(e["directory"], args[args.index("-o") + 1]) if "-o" in args[:-1] else None


def signature(e):
    try:
        made = os.stat(e["object"]).st_mtime_ns
    except (TypeError, OSError):
        return None
    return hashlib.sha256(f"{checker}\0{e['command']}\0{made}".encode()).hexdigest()


try:
    with open(passed_file) as f:
        passed = json.load(f)
except (OSError, ValueError):
    passed = {}
# Keyed by object file and source: a source may be built in several targets,
# and a unit of a unity build holds several sources.
for e in sources:
    e["object"] = object_file(e)
    e["key"] = f"{e['object']}\0{e['file']}" if e["object"] else e["file"]
signatures = {e["key"]: signature(e) for e in sources}
jobs_list = [(e["key"], e["file"], *clang_command(e), e["directory"]) for e in sources
             if signatures[e["key"]] is None or passed.get(e["key"]) != signatures[e["key"]]]


def run(job):
    key, f, cmd, header, cwd = job
    if header:
        pch, text = precompiled(header, cmd, cwd)
        if pch is None:
            return key, 1, text
        cmd = cmd + ["-include-pch", pch]
    r = subprocess.run(cmd + [f], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return key, r.returncode, r.stdout


failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for key, rc, text in pool.map(run, jobs_list):
        if rc != 0 or text.strip():
            failed += 1
            sys.stdout.write(text)
            passed.pop(key, None)
        elif signatures[key]:
            passed[key] = signatures[key]
shutil.rmtree(scratch)
with open(passed_file + ".new", "w") as out:
    json.dump(passed, out)
os.replace(passed_file + ".new", passed_file)
print(f"clang-check: {len(jobs_list)} of {len(sources)} sources checked, {failed} failed")
sys.exit(1 if failed else 0)
