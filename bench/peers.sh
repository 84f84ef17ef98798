#!/usr/bin/env bash
# The program against its peers on six inputs (bench/peer-inputs.sh): an
# empty program and one of one report line (Lua), a 10,000,000-pass loop
# (Lua), a 2,000-task chain (Apache Ant), and the loads of two 5 MB programs
# (xmllint), one of lone string literals and one of the expressions real
# scripts hold. Builds the release tree, installs missing peers from Debian,
# runs each pair alternately RUNS times (default 5), checks every run's
# result and prints the medians of the wall time and, with GNU time at hand,
# of the peak resident memory, and the ratios program/peer. Not part of
# ./test.sh or CI.
#   bench/peers.sh [RUNS]        JOBS=n sets the build's parallelism (default 4);
#                                TESSALOOM=path times that program instead (no build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs=${1:-5}
build="$here/build/bench"
program="${TESSALOOM:-$build/tessaloom}"

# ---- peers
missing=()
command -v lua5.4 >/dev/null || missing+=(lua5.4)
command -v xmllint >/dev/null || missing+=(libxml2-utils)
command -v ant >/dev/null || missing+=(ant default-jre-headless)
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ---- the release program
if [ -z "${TESSALOOM:-}" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTL_BENCH=ON -DTL_TESTS=OFF >/dev/null
    cmake --build "$build" -j "${JOBS:-4}" --target tessaloom >&2
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/bench/peer-inputs.sh" "$work/in"
cd "$work"

# Runs one command without a display, its output into out.txt; prints the
# wall time in milliseconds; a non-zero exit status ends the script. With
# GNU time at hand, the peak resident memory in KB goes to peak.txt.
timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f %M -o peak.txt)
timed() {
    rm -rf out peak.txt
    local start=$EPOCHREALTIME status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${timer[@]}" "$@" >out.txt 2>&1 || status=$?
    local end=$EPOCHREALTIME
    if ((status != 0)); then
        echo "failed (exit status $status): $*" >&2
        cat out.txt >&2
        exit 1
    fi
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

check() {   # FILE PATTERN COUNT: the pattern's lines in FILE must number COUNT
    local n
    n=$(grep -o -- "$2" "$1" 2>/dev/null | wc -l)
    if ((n != $3)); then
        echo "wrong result: $n times \"$2\" in $1, expected $3" >&2
        exit 1
    fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

unattended=(-Execute -CloseOnTerminate -ReportPath out)
# name | program check (pattern count in out/Standard.rtf) | peer command | peer check (pattern count in out.txt)
pair() {
    local name=$1 script=$2 pattern=$3 count=$4 peerpattern=$5 peercount=$6
    shift 6
    local mine=() theirs=() minekb=() theirkb=() i
    for ((i = 0; i < runs; i++)); do
        mine+=("$(timed "$program" "in/$script" "${unattended[@]}")")
        minekb+=("$(cat peak.txt 2>/dev/null || echo 0)")
        if [ -n "$pattern" ]; then check out/Standard.rtf "$pattern" "$count"; else [ -f out/Standard.rtf ] || { echo "no report: $name" >&2; exit 1; }; fi
        theirs+=("$(timed "$@")")
        theirkb+=("$(cat peak.txt 2>/dev/null || echo 0)")
        [ -z "$peerpattern" ] || check out.txt "$peerpattern" "$peercount"
    done
    local a b am bm
    a=$(median "${mine[@]}")
    b=$(median "${theirs[@]}")
    am=$(median "${minekb[@]}")
    bm=$(median "${theirkb[@]}")
    printf '%-12s %12.1f %12.1f %9.2f %12.1f %12.1f %9.2f   %s\n' "$name" "$a" "$b" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$(awk -v k="$am" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$bm" 'BEGIN { print k / 1024 }')" "$(awk -v a="$am" -v b="$bm" 'BEGIN { print b ? a / b : 0 }')" "$1"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $runs runs each, alternating"
printf '%-12s %12s %12s %9s %12s %12s %9s   %s\n' "input" "program ms" "peer ms" "ratio" "program MB" "peer MB" "ratio" "peer"
pair empty empty.xml "" 0 "" 0 lua5.4 -e ""
pair oneline oneline.xml "ok" 1 "^ok$" 1 lua5.4 in/oneline.lua
pair loop loop.xml "29999997" 1 "^29999997$" 1 lua5.4 in/loop.lua
pair tasks tasks.xml "Task [0-9]*" 2000 "\[echo\] Task [0-9]*" 2000 ant -f in/build.xml
pair load load.xml "" 0 "" 0 xmllint --noout in/load.xml
pair expressions expressions.xml "" 0 "" 0 xmllint --noout in/expressions.xml
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
