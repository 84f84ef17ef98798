#!/bin/sh
# Writes the dynamic list of what a program exports to its modules:
#   module-exports.sh OUTPUT MODULE.so... -- ARCHIVE.a...
# the names the modules leave undefined (the program's functions and data
# they call and read) and the data of vague linkage they share with the
# program (class descriptions, type information, static locals, so that
# both use the program's one copy), as far as the program's own libraries
# (the archives) define them. A module calling what only another module
# defines fails here, naming the call: modules cannot see one another.
set -eu
out=${1:?usage: module-exports.sh OUTPUT MODULE.so... -- ARCHIVE.a...}
shift
modules=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do modules="$modules $1"; shift; done
[ $# -gt 0 ] && shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C
nm -P --defined-only "$@" 2>/dev/null | awk 'NF >= 2 && $2 != "U" { print $1 }' | sort -u > "$tmp/defined"
: > "$tmp/wanted"
for m in $modules; do
    nm -D -P "$m" | awk '($2 == "U" || $2 == "V" || $2 == "u") && $1 !~ /@/ { print $2, $1 }' > "$tmp/wants"
    awk '{ print $2 }' "$tmp/wants" >> "$tmp/wanted"
    # What it calls that the program does not define, against what each
    # other module defines.
    awk '$1 == "U" { print $2 }' "$tmp/wants" | sort -u | comm -23 - "$tmp/defined" > "$tmp/unresolved"
    for other in $modules; do
        [ "$other" = "$m" ] && continue
        nm -D -P --defined-only "$other" | awk '{ print $1 }' | sort -u | comm -12 "$tmp/unresolved" - |
            c++filt | while IFS= read -r name; do
                echo "module-exports.sh: $(basename "$m") calls $name, which only $(basename "$other") defines" >&2
                echo x >> "$tmp/crossed"
            done
    done
done
if [ -s "$tmp/crossed" ]; then
    echo "module-exports.sh: modules cannot call one another; move what they share into the program" >&2
    exit 1
fi
{
    echo '{'
    sort -u "$tmp/wanted" | comm -12 - "$tmp/defined" | awk '{ printf "  \"%s\";\n", $1 }'
    echo '};'
} > "$out"
