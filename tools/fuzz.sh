#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers and runs one:
#   tools/fuzz.sh [TARGET [SECONDS [LIBFUZZER-OPTIONS...]]]
# (default: ExpressionFuzz for 600 s; later options win, e.g. -timeout=30 on a
# busy machine).
# Installs clang through tools/deps.sh when it is missing. New inputs go to a
# scratch directory; the seed corpus in fuzz/corpus/ stays as committed.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-ExpressionFuzz}
seconds=${2:-600}
tools/deps.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DTL_SANITIZE=ON -DTL_FUZZ=ON -DTL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "${JOBS:-8}" --target "fuzz_${target}"
corpus=fuzz/corpus/${target%Fuzz}
corpus=${corpus,,}
scratch=$(mktemp -d)
export LC_ALL=C TZ=UTC
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"
exec build/fuzz/fuzz_${target} "$scratch" "$corpus" -max_len=512 -len_control=0 -timeout=10 -rss_limit_mb=4096 \
  -max_total_time="$seconds" -artifact_prefix=build/fuzz/ "${@:3}"
