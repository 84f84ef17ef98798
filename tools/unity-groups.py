"""Groups each target's sources for a unity build so that no two sources of a group clash.

Called by CMakeLists.txt when TL_UNITY is on:
  python3 tools/unity-groups.py SIZE LIST OUT
LIST holds a line "TARGET<tab>SOURCE" for each source, in the target's
order; OUT becomes CMake code that sets each source's UNITY_GROUP, at most
SIZE sources a group.

In one unit a source sees what the sources before it declared, and their
using-directives. Only what lies at namespace scope matters; this code
base writes it in the first column (namespaces' contents are not
indented). Two sources clash, and go to different groups, when
- one declares a name of its own (a type, a variable, an enumerator, a
  function of an anonymous namespace, a static one or one that no header
  declares) that the other names or one of its headers declares: in one unit
  it would be a second entity of that name, or an overload that could win a
  call meant for another function;
- both declare a name, unless by the same using-declaration or alias;
- one defines a macro whose name the other uses;
- the first has a using-directive that the second lacks, and the second
  or a header it includes names, without qualification, a name of that
  namespace that it does not find first in its own namespaces.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE_DIRS = [os.path.join(ROOT, d) for d in ("src", "tests", "tools/reference", "fuzz", "bench")]
KEYWORDS = {
    "alignas", "auto", "bool", "case", "char", "char16_t", "char32_t", "char8_t", "class", "concept", "const",
    "consteval", "constexpr", "constinit", "decltype", "do", "double", "else", "enum", "explicit", "extern",
    "float", "for", "friend", "if", "inline", "int", "long", "namespace", "noexcept", "operator", "requires",
    "return", "short", "signed", "static", "static_assert", "struct", "switch", "template", "thread_local",
    "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
}
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\S")
WORD = re.compile(r"[A-Za-z_]\w*")


def clean(text):
    """The text without comments, string and character literals; its lines are kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "'" and re.search(r"(?<![\w'])\d[\w']*$", text[max(0, i - 40):i]):  # a digit separator
            i += 1
        elif c in "\"'":
            m = re.match(r'"([^()\\\s]{0,16})\(', text[i:]) if text[max(0, i - 1):i] == "R" else None
            if m:  # a raw string
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(c + "\n" * text.count("\n", i, j) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_brackets(toks, k):
    """The index after the bracketed run that starts at toks[k]."""
    opening, closing, depth = toks[k], {"<": ">", "(": ")", "[": "]"}[toks[k]], 0
    while k < len(toks):
        depth += (toks[k] == opening) - (toks[k] == closing)
        k += 1
        if depth == 0:
            break
    return k


def declared(line):
    """(name, how) of what a line at namespace scope declares, or None.

    how is "type", "function", "variable", or "using ..."/"alias ..." with
    what the name stands for."""
    toks = TOKEN.findall(line)
    k = 0
    while k < len(toks):  # [[attributes]], template <...>, alignas(...)
        if toks[k] == "[":
            k = skip_brackets(toks, k)
        elif toks[k] in ("template", "alignas") and toks[k + 1:k + 2] in (["<"], ["("]):
            k = skip_brackets(toks, k + 1)
        elif toks[k] == "template":
            k += 1
        else:
            break
    toks = toks[k:]
    if not toks or not WORD.fullmatch(toks[0]):
        return None
    if toks[0] == "namespace":
        return (toks[1], "alias " + " ".join(toks[3:])) if "=" in toks[:3] else None
    if toks[0] == "using":
        if toks[1:2] in (["namespace"], ["enum"]):
            return None
        if toks[2:3] == ["="]:
            return toks[1], "alias " + " ".join(toks[3:])
        names = [t for t in toks[1:] if WORD.fullmatch(t) and t != "typename"]
        return (names[-1], "using " + " ".join(toks[1:])) if names else None
    if toks[0] == "typedef":
        names = [t for t in toks if WORD.fullmatch(t)]
        return names[-1], "alias " + " ".join(toks[1:])
    if toks[0] in ("class", "struct", "union", "enum"):
        rest = toks[1:]
        while rest:
            if rest[0] in ("class", "struct"):
                rest = rest[1:]
            elif rest[0] == "[":
                rest = rest[skip_brackets(rest, 0):]
            elif rest[0] == "alignas" and rest[1:2] == ["("]:
                rest = rest[skip_brackets(rest, 1):]
            else:
                break
        if rest and WORD.fullmatch(rest[0]) and rest[1:2] != ["::"]:
            return rest[0], "type"
        return None
    # A function or a variable: the last unqualified name before its parameters or initialiser.
    depth, name, qualified, kind = 0, None, False, None
    for k, t in enumerate(toks):
        if t == "<":
            depth += 1
        elif t == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and t in ("(", "=", "{", "[", ";"):
            kind = "function" if t == "(" else "variable"
            break
        elif depth == 0 and t == "operator":
            name, kind = "operator" + "".join(toks[k + 1:k + 3]).split("(")[0], "function"
            qualified = k > 0 and toks[k - 1] == "::"
            break
        elif depth == 0 and WORD.fullmatch(t) and t not in KEYWORDS:
            name = t
            qualified = k > 0 and (toks[k - 1] == "::" or toks[k - 1] == "~" and k > 1 and toks[k - 2] == "::")
    if not name or not kind or qualified:
        return None
    if name == toks[0] and re.fullmatch(r"[A-Z][A-Z0-9_]+", name):
        return None  # a macro's call: TEST(...), RTL_CLASS(...)
    return name, kind


class Unit:
    """What a source or header holds at namespace scope.

    names: name -> how it is declared; spaces: namespace -> names declared in
    it; local: the names declared where only this file sees them (static or
    in an anonymous namespace); directives: (namespace, nominated namespace)
    of each using-directive; words: every word; loose: namespace -> the words
    written in it without qualification; includes: the project headers it
    includes."""

    def __init__(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        text = clean(raw)
        self.names, self.spaces, self.local = {}, {}, set()
        self.macros, self.directives, self.loose, self.includes = set(), set(), {}, []
        for header in re.findall(r'^\s*#\s*include\s*"([^"]+)"', raw, re.M):
            for d in [os.path.dirname(path)] + INCLUDE_DIRS:
                if os.path.isfile(os.path.join(d, header)):
                    self.includes.append(os.path.normpath(os.path.join(d, header)))
                    break
        self.words = set(WORD.findall(text))
        self.kinds = {}
        scopes = []  # a namespace's name, "" for an anonymous one, "extern" for a linkage block, None for another brace
        lines = text.split("\n")
        directive = False  # within a preprocessor line and its continuations
        for k, line in enumerate(lines):
            space = "::".join(s for s in scopes if s and s != "extern")
            if directive or line.startswith("#"):
                m = re.match(r"#\s*define\s+(\w+)", line)
                if m:
                    self.macros.add(m.group(1))
                directive = line.endswith("\\")
                continue
            toks = TOKEN.findall(line)
            loose = self.loose.setdefault(space, set())
            for i, t in enumerate(toks):
                if WORD.fullmatch(t) and (i == 0 or toks[i - 1] not in ("::", ".", "->")):
                    loose.add(t)
            at_namespace_scope = None not in scopes
            m = re.match(r"\s*using\s+namespace\s+([\w:]+)", line)
            if at_namespace_scope and m:
                self.directives.add((space, m.group(1)))
            if at_namespace_scope and line and not line[0].isspace():
                d = declared(line)
                if d:
                    self.names.setdefault(d[0], set()).add(d[1])
                    self.spaces.setdefault(space, set()).add(d[0])
                    self.kinds[d[0]] = (space, d[1])
                    if "" in scopes or re.match(r"(\w+\s+)*static\b", line):
                        self.local.add(d[0])
                # An unscoped enumeration's values are names of the namespace.
                if re.match(r"(?:typedef\s+)?enum\s+(?!class\b|struct\b)[^{;]*\{", line):
                    body = "\n".join(lines[k:])
                    body = body[body.index("{") + 1:body.index("}")] if "}" in body else ""
                    for e in re.findall(r"(?:^|,)\s*([A-Za-z_]\w*)", body):
                        self.names.setdefault(e, set()).add("variable")
                        self.spaces.setdefault(space, set()).add(e)
                        self.kinds[e] = (space, "variable")
            opener = None
            m = re.match(r"\s*(?:inline\s+)?namespace\b\s*([\w:]*)\s*\{", line)
            if m:
                opener = m.group(1)
            elif re.match(r'\s*extern\s+"', line):
                opener = "extern"
            for c in line:
                if c == "{":
                    scopes.append(opener)
                    opener = None
                elif c == "}" and scopes:
                    scopes.pop()


class Index:
    """The project's headers, read once."""

    def __init__(self):
        self.units = {}
        self.spaces = {}  # namespace -> names its headers declare in it
        self.nominated = {}  # namespace -> namespaces its headers' using-directives name
        self.aliases = {}  # (namespace, name) -> what the alias stands for
        self.brought = {}  # namespace -> what a using-directive of it brings
        for folder in INCLUDE_DIRS:
            for d, _, files in os.walk(folder):
                for f in files:
                    if f.endswith(".h"):
                        u = self.unit(os.path.join(d, f))
                        for space, names in u.spaces.items():
                            self.spaces.setdefault(space, set()).update(names)
                        for space, target in u.directives:
                            self.nominated.setdefault(space, set()).add(target)
                        for name, (space, how) in u.kinds.items():
                            if how.startswith(("alias ", "using ")):
                                self.aliases[(space, name)] = how
        self.nominated = {space: {self.resolve(space, t) for t in targets} for space, targets in self.nominated.items()}

    def unit(self, path):
        if path not in self.units:
            self.units[path] = Unit(path)
        return self.units[path]

    def resolve(self, space, target):
        """The namespace a using-directive in namespace space names."""
        parts = space.split("::") if space else []
        while parts:
            candidate = "::".join(parts + [target])
            if candidate in self.spaces:
                return candidate
            parts.pop()
        return target.lstrip(":")

    def names(self, space):
        """(namespace, name) of what a using-directive of space brings, with what the namespaces it nominates bring."""
        if space not in self.brought:
            out, todo, seen = set(), [space], set()
            while todo:
                s = todo.pop()
                if s not in seen:
                    seen.add(s)
                    out |= {self.origin(s, name) for name in self.spaces.get(s, ())}
                    todo.extend(self.nominated.get(s, ()))
            self.brought[space] = out
        return self.brought[space]

    def origin(self, space, name):
        """(namespace, name) of the entity a name of a namespace stands for; ("=...", name) for an alias."""
        for _ in range(8):
            how = self.aliases.get((space, name))
            if not how:
                break
            if how.startswith("alias "):
                return "=" + how, name
            target = how[len("using "):].rstrip(" ;").replace(" ", "")
            space, _, name = target.rpartition("::")
            space = space.lstrip(":")
        return space, name

    def alias(self, target, depth=0):
        """What a using-declaration's target stands for when a header makes it an alias."""
        space, _, name = target.rpartition("::")
        how = self.aliases.get((space.lstrip(":"), name))
        if how and how.startswith("using ") and depth < 8:
            return self.alias(how[len("using "):].rstrip(" ;").replace(" ", ""), depth + 1)
        return how

    def finds(self, space, unit, visible):
        """Whether a file names, without qualification, a name that a using-directive of space would
        make another entity than the one it finds alone (visible: what it finds through its own)."""
        leaked = self.names(space) - visible
        if not leaked:
            return False
        for where, words in unit.loose.items():
            if where == space or where.startswith(space + "::"):
                continue
            hits = {(o, n) for o, n in leaked if n in words}
            # What its own namespaces declare is found there first; what their
            # using-directives bring is found as well.
            parts = where.split("::") if where else []
            while parts and hits:
                enclosing = "::".join(parts)
                declared = self.spaces.get(enclosing, set()) | unit.spaces.get(enclosing, set())
                hits = {(o, n) for o, n in hits if n not in declared}
                for other in self.nominated.get(enclosing, ()):
                    hits -= self.names(other)
                parts.pop()
            if hits:
                return True
        return False

    def closure(self, path):
        """The project headers a file includes, directly or not."""
        out, todo = [], list(self.units[path].includes)
        while todo:
            h = todo.pop()
            if h not in out:
                out.append(h)
                todo.extend(self.unit(h).includes)
        return out


class Source:
    def __init__(self, index, path):
        self.unit = u = index.unit(path)
        self.headers = [index.units[h] for h in index.closure(path)]
        self.parsed = set(self.headers)
        # What its headers declare: name -> namespaces.
        self.declared = {}
        for h in self.headers:
            for space, names in h.spaces.items():
                for name in names:
                    self.declared.setdefault(name, set()).add(space)
        # Its own names, with their namespaces: all but aliases, and functions
        # and types that a header declares in their namespace (the same ones).
        self.own = {}
        for name, (space, how) in u.kinds.items():
            if how.startswith(("using ", "alias ")):
                continue
            if how in ("function", "type") and name not in u.local and name in index.spaces.get(space, ()):
                continue
            self.own[name] = space
        # The using-directives in force at its end, its headers' too.
        self.directives = {index.resolve(space, target) for space, target in u.directives}
        for h in self.headers:
            self.directives |= {index.resolve(space, target) for space, target in h.directives if not space}
        # What it sees alone of the namespaces other sources' using-directives nominate.
        self.visible = set()
        for space in self.directives:
            self.visible |= index.names(space)
        # Its declarations, a using-declaration of an alias as the alias.
        self.names = {}
        for name, hows in u.names.items():
            for how in hows:
                if how.startswith("using "):
                    target = how[len("using "):].rstrip(" ;").replace(" ", "")
                    space, _, target_name = target.rpartition("::")
                    self.visible.add(index.origin(space.lstrip(":"), target_name))
                    how = index.alias(target) or how
                if how.startswith("alias "):
                    self.visible.add(("=" + how, name))
                self.names.setdefault(name, set()).add(how)
        self.index = index
        self.seen = {}

    def sees_without(self, leaked, parsed):
        """Whether this source, or one of its headers but those parsed before, would find a name of the namespaces leaked."""
        return any(self.finds(space, h) for space in leaked for h in [self.unit] + self.headers if h not in parsed)

    def finds(self, space, unit):
        key = (space, id(unit))
        if key not in self.seen:
            self.seen[key] = self.index.finds(space, unit, self.visible)
        return self.seen[key]


def hides(a, b):
    """Whether a name of a's own is one that b names, or that b's headers declare where a's would hide it or clash."""
    for name, space in a.own.items():
        if name in b.unit.words:
            return True
        for other in b.declared.get(name, ()):
            if not other or other == space or space.startswith(other + "::"):
                return True
    return False


def clash(a, b):
    """Whether source b clashes with source a, which comes before it."""
    if hides(a, b) or hides(b, a):
        return True
    for name in a.names.keys() & b.names.keys():
        if len(a.names[name] | b.names[name]) > 1 or not next(iter(a.names[name])).startswith(("using ", "alias ")):
            return True
    if a.unit.macros & b.unit.words or b.unit.macros & a.unit.words:
        return True
    return b.sees_without(a.directives - b.directives, a.parsed)


def main():
    size, listing, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    index = Index()
    targets = {}
    with open(listing) as f:
        for line in f:
            target, path = line.rstrip("\n").split("\t")
            targets.setdefault(target, []).append(os.path.normpath(path))
    lines = []
    for target, paths in targets.items():
        sources = [Source(index, p) for p in paths]
        n = len(sources)
        # A unit includes its sources in the target's order.
        pairs = {(i, j) for i in range(n) for j in range(i + 1, n) if clash(sources[i], sources[j])}
        degree = [sum(1 for p in pairs if i in p) for i in range(n)]
        # First fit, the sources that clash with the most first.
        groups = []  # the indexes of each group's sources
        group_of = [0] * n
        for i in sorted(range(n), key=lambda i: -degree[i]):
            for g, members in enumerate(groups):
                if len(members) < size and not any((min(i, m), max(i, m)) in pairs for m in members):
                    members.append(i)
                    break
            else:
                g = len(groups)
                groups.append([i])
            group_of[i] = g
        for path, g in zip(paths, group_of):
            lines.append(f'set_source_files_properties("{path}" PROPERTIES UNITY_GROUP "{target}_{g}")\n')
    with open(out, "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
