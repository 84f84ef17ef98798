#!/bin/sh
# Checks what the build's hardening flags leave in the binaries:
#   check-hardening.sh [--max-relocations N] PROGRAM... -- MODULE.so...
# every file position independent (a program linked -pie), full RELRO
# (a GNU_RELRO segment and binding now), the stack protector called, and
# in each program FORTIFY's checked functions (a module may call none that
# has one: its count is printed); with --max-relocations, at most N dynamic
# relocations in each program. Prints one line of facts per file;
# exits 1 naming the first fact that is missing.
set -eu
max=
if [ "${1:-}" = "--max-relocations" ]; then max=$2; shift 2; fi
programs=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do programs="$programs $1"; shift; done
[ $# -gt 0 ] && shift
[ -n "$programs" ] || { echo "usage: check-hardening.sh [--max-relocations N] PROGRAM... -- MODULE.so..." >&2; exit 2; }

fail() { echo "$1: $2" >&2; exit 1; }

check() {   # FILE KIND (program or module)
    file=$1
    [ -f "$file" ] || fail "$file" "no such file"
    header=$(readelf -h "$file")
    dynamic=$(readelf -d "$file")
    segments=$(readelf -lW "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    echo "$header" | grep -q 'Type:[[:space:]]*DYN' || fail "$file" "not position independent"
    if [ "$2" = program ]; then
        echo "$dynamic" | grep -q 'FLAGS_1.*PIE' || fail "$file" "not linked -pie"
    fi
    echo "$segments" | grep -q 'GNU_RELRO' || fail "$file" "no RELRO segment"
    echo "$dynamic" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "$file" "partial RELRO (not bound now)"
    echo "$symbols" | grep -q ' __stack_chk_fail' || fail "$file" "no stack protector"
    fortified=$(echo "$symbols" | grep -E ' UND +__[a-z0-9_]+_chk(@|$)' | grep -vc ' __stack_chk_fail' || true)
    if [ "$2" = program ] && [ "$fortified" -eq 0 ]; then fail "$file" "no FORTIFY checked function"; fi
    # Each RELA entry, and each word a packed (RELR) table relocates.
    table=$(readelf -rW "$file")
    relocations=$(( $(echo "$table" | grep -c '^[0-9a-f]\{16\} ' || true) +
                    $(echo "$table" | awk '/^ +[0-9]+ offsets$/ { n += $1 } END { print n + 0 }') ))
    if [ "$2" = program ] && [ -n "$max" ] && [ "$relocations" -gt "$max" ]; then
        fail "$file" "$relocations dynamic relocations, more than $max"
    fi
    kind=PIC
    [ "$2" = module ] || kind=PIE
    echo "$(basename "$file"): $kind, full RELRO, canary, FORTIFY ($fortified checked functions called), $relocations relocations"
}

for f in $programs; do check "$f" program; done
for f in "$@"; do check "$f" module; done
