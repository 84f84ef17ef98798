#!/usr/bin/env bash
# Everyday jobs at real sizes, each as a script author writes it (the
# scripts in bench/real-work/) against the tool a user would otherwise take:
# copy a tree (cp -a), copy the changed files (rsync -a), replace a word in
# every file (sed -i), the lines of a log holding a text (grep -F, python3),
# lines per level and the top 10 messages (awk, python3), a CSV into SQLite
# and a grouped query (sqlite3 .import), sort lines (sort), change 1,000
# INI keys (python3 configparser). Each pair runs alternately RUNS times
# (default 3) on one pinned core, every run's output checked equal to the
# peer's; prints the medians of the wall time and the peak memory, and the
# ratios program/peer. Not part of ./test.sh or CI.
#   bench/real-work.sh [--quick] [RUNS]   --quick: a tenth of each size
#   CPU=n         the core to pin to (default: the last one)
#   TESSALOOM=p   times that program instead of building the release tree
#   WORK=dir      where inputs and outputs go (default build/real-work; a
#                 disk, not tmpfs, so that flushes cost what they cost)
#   JOBS=n        the build's parallelism (default 4)
#   ONLY=regex    runs only the jobs whose names match
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
size=full
if [ "${1:-}" = --quick ]; then size=quick; shift; fi
runs=${1:-3}
cpu=${CPU:-$(($(nproc) - 1))}
work="${WORK:-$here/build/real-work}"
jobs_re="${ONLY:-.}"
scripts="$here/bench/real-work"

# ---- peers
missing=()
command -v rsync >/dev/null || missing+=(rsync)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
command -v python3 >/dev/null || missing+=(python3)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ---- the release program
program="${TESSALOOM:-$here/build/bench/tessaloom}"
if [ -z "${TESSALOOM:-}" ]; then
    cmake -S "$here" -B "$here/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTL_BENCH=ON -DTL_TESTS=OFF >/dev/null
    cmake --build "$here/build/bench" -j "${JOBS:-4}" --target tessaloom >&2
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

# ---- inputs, made once per size and kept while inputs.py stays as it is
in="$work/in-$size"
stamp="$(sha1sum "$scripts/inputs.py" | cut -c1-12)"
if [ "$(cat "$in/.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$in"
    echo "making the $size inputs in $in ..." >&2
    python3 "$scripts/inputs.py" "$in" $([ $size = quick ] && echo quick)
    # The changed files: a copy of the tree as it was, then one file in 50
    # of the tree grows a line and an hour.
    cp -a "$in/tree" "$in/stale"
    python3 - "$in/tree" <<'EOF'
import os, sys
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(sys.argv[1]) for f in fs)
for name in files[::50]:
    with open(name, "a") as f:
        f.write("changed\n")
    st = os.stat(name)
    os.utime(name, (st.st_atime, st.st_mtime + 3600))
EOF
    echo "$stamp" >"$in/.stamp"
fi
sections=$(grep -c '^\[' "$in/settings.ini")
out="$work/out"
mkdir -p "$out"
cd "$out"
export LC_ALL=C TZ=UTC
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# Runs a command pinned, its standard output into FILE; sets ms and kb.
ms=0 kb=0
timed() {
    local file=$1 start end status=0
    shift
    start=$EPOCHREALTIME
    taskset -c "$cpu" /usr/bin/time -f %M -o "$out/peak.txt" "$@" >"$file" 2>"$out/err.txt" || status=$?
    end=$EPOCHREALTIME
    if ((status != 0)); then
        echo "failed (exit status $status): $*" >&2
        cat "$out/err.txt" >&2
        exit 1
    fi
    ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", (e - s) * 1000 }')
    kb=$(tail -n 1 "$out/peak.txt")
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
same() {   # A B: the files, or trees, are equal
    if ! diff -r -q "$1" "$2" >/dev/null; then
        echo "outputs differ: $1 $2" >&2
        diff -r "$1" "$2" | head -n 20 >&2
        exit 1
    fi
}
run=(-Execute -CloseOnTerminate)

# pair NAME GOAL PEER SETUP CHECK -- PROGRAM... -- PEER...
#   SETUP runs untimed before each run of either (with "mine" or "theirs"),
#   then sync; CHECK compares the two outputs after each pair of runs.
pair() {
    local name=$1 goal=$2 label=$3 setup=$4 check=$5
    shift 6
    local mine=() theirs=() mkb=() tkb=() i peer=()
    while [ "$1" != -- ]; do mine+=("$1"); shift; done
    shift
    peer=("$@")
    [[ $name =~ $jobs_re ]] || return 0
    local a=() b=()
    for ((i = 0; i < runs; i++)); do
        $setup mine; sync
        timed "$out/mine.txt" "${mine[@]}"; a+=("$ms"); mkb+=("$kb")
        $setup theirs; sync
        timed "$out/theirs.txt" "${peer[@]}"; b+=("$ms"); tkb+=("$kb")
        $check
    done
    local am bm
    am=$(median "${a[@]}")
    bm=$(median "${b[@]}")
    printf '%-22s %10.1f %10.1f %7.2f %6s %9.1f %9.1f   %s\n' "$name" "$am" "$bm" \
        "$(awk -v a="$am" -v b="$bm" 'BEGIN { print a / b }')" "$goal" \
        "$(awk -v k="$(median "${mkb[@]}")" 'BEGIN { print k / 1024 }')" \
        "$(awk -v k="$(median "${tkb[@]}")" 'BEGIN { print k / 1024 }')" "$label"
}

# Setups: each side gets its own output, made fresh.
fresh_copy() { rm -rf "$out/copy-$1"; }
check_copy() { same "$out/copy-mine" "$in/tree"; same "$out/copy-theirs" "$in/tree"; }
stale_copy() { rm -rf "$out/copy-$1"; cp -a "$in/stale" "$out/copy-$1"; }
fresh_words() { rm -rf "$out/words-$1"; cp -a "$in/words" "$out/words-$1"; }
check_words() { same "$out/words-mine" "$out/words-theirs"; }
fresh_ini() { cp "$in/settings.ini" "$out/settings-$1.ini"; }
check_ini() { python3 "$scripts/ini-same.py" "$out/settings-mine.ini" "$out/settings-theirs.ini" || { echo "INI files differ" >&2; exit 1; }; }
fresh_db() { rm -f "$out/rows-$1.db" "$out/rows.csv"; ln -s "$in/rows.csv" "$out/rows.csv"; }
check_out() { same "$out/mine.txt" "$out/theirs.txt"; }
check_sorted() { same "$out/sorted-mine.txt" "$out/sorted-theirs.txt"; }
none() { :; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; pinned to core $cpu; $size sizes; $runs runs each, alternating"
printf '%-22s %10s %10s %7s %6s %9s %9s   %s\n' job "program ms" "peer ms" ratio goal "prog MB" "peer MB" peer
pair copy-tree 2 "cp -a" fresh_copy check_copy -- \
    "$program" "$scripts/copy-tree.xml" "${run[@]}" -Var Source "$in/tree" -Var Target "$out/copy-mine" -- \
    cp -a "$in/tree" "$out/copy-theirs"
pair copy-changed 2 "rsync -a" stale_copy check_copy -- \
    "$program" "$scripts/copy-changed.xml" "${run[@]}" -Var Source "$in/tree" -Var Target "$out/copy-mine" -- \
    rsync -a "$in/tree/" "$out/copy-theirs/"
pair replace-word 2 "sed -i" fresh_words check_words -- \
    "$program" "$scripts/replace-word.xml" "${run[@]}" -Var Folder "$out/words-mine" -- \
    sh -c 'exec sed -i s/alpha/omega/g "$0"/*.txt' "$out/words-theirs"
for piece in 65536 4194304; do
    pair "log-search/$((piece / 1024))K" 2 python3 none check_out -- \
        "$program" "$scripts/log-search.xml" "${run[@]}" -Var Log "$in/app.log" -Var Needle timeout -Var Piece $piece -- \
        python3 "$scripts/log-search.py" "$in/app.log" timeout
done
pair log-search/grep - "grep -F" none check_out -- \
    "$program" "$scripts/log-search.xml" "${run[@]}" -Var Log "$in/app.log" -Var Needle timeout -Var Piece 65536 -- \
    grep -F timeout "$in/app.log"
pair level-counts 2 python3 none check_out -- \
    "$program" "$scripts/level-counts.xml" "${run[@]}" -Var Log "$in/levels.log" -- \
    python3 "$scripts/level-counts.py" "$in/levels.log"
pair level-counts/awk - awk none check_out -- \
    "$program" "$scripts/level-counts.xml" "${run[@]}" -Var Log "$in/levels.log" -- \
    awk -f "$scripts/level-counts.awk" "$in/levels.log"
pair csv-sqlite 2 "sqlite3 .import" fresh_db check_out -- \
    "$program" "$scripts/csv-sqlite.xml" "${run[@]}" -Var Csv "$in/rows.csv" -Var Database "$out/rows-mine.db" -- \
    sh -c 'exec sqlite3 "$0" <"$1"' "$out/rows-theirs.db" "$scripts/csv-sqlite.sql"
pair sort-lines 2 sort none check_sorted -- \
    "$program" "$scripts/sort-lines.xml" "${run[@]}" -Var In "$in/lines.txt" -Var Out "$out/sorted-mine.txt" -- \
    sort "$in/lines.txt" -o "$out/sorted-theirs.txt"
pair ini-keys 3 "python3 configparser" fresh_ini check_ini -- \
    "$program" "$scripts/ini-keys.xml" "${run[@]}" -Var Ini "$out/settings-mine.ini" -Var Sections "$sections" -- \
    python3 "$scripts/ini-keys.py" "$out/settings-theirs.ini" "$sections"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
