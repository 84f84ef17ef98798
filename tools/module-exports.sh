#!/bin/sh
# Writes the dynamic list of what a program exports to its modules:
#   module-exports.sh OUTPUT MODULE.so... -- ARCHIVE.a...
# the names the modules leave undefined (the program's functions and data
# they call and read) and the data of vague linkage they share with the
# program (class descriptions, type information, static locals, so that
# both use the program's one copy), as far as the program's own libraries
# (the archives) define them.
set -eu
out=${1:?usage: module-exports.sh OUTPUT MODULE.so... -- ARCHIVE.a...}
shift
modules=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do modules="$modules $1"; shift; done
[ $# -gt 0 ] && shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2086
nm -D -P $modules | awk '($2 == "U" || $2 == "V" || $2 == "u") && $1 !~ /@/ { print $1 }' | sort -u > "$tmp/wanted"
nm -P --defined-only "$@" 2>/dev/null | awk 'NF >= 2 && $2 != "U" { print $1 }' | sort -u > "$tmp/defined"
{
    echo '{'
    comm -12 "$tmp/wanted" "$tmp/defined" | awk '{ printf "  \"%s\";\n", $1 }'
    echo '};'
} > "$out"
