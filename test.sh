#!/usr/bin/env bash
# Installs what is missing, builds with assertions and sanitizers, checks every
# source with clang too, runs every test (the fuzz targets' saved inputs among them).
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
jobs=$(nproc)
# ccache may serve precompiled headers too.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# -g1 keeps the line tables the sanitizers' reports need, at a third less build time than -g.
# A compiler warning fails the build. Each target's sources are compiled in
# groups (TL_UNITY), in about half the time; the clang check takes them one by one.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DTL_SANITIZE=ON -DTL_TESTS=ON -DTL_BENCH=ON -DTL_PCH=ON -DTL_TEST_CXX_FLAGS=-O0 -DTL_WERROR=ON -DTL_UNITY=ON >/dev/null
cmake --build build/test -j "$jobs"
# Every source again with clang, syntax and warnings only: what either compiler refuses fails.
JOBS=$jobs tools/clang-check.sh build/test
export LC_ALL=C TZ=UTC QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
