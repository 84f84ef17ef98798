#!/usr/bin/env bash
# Builds the release program and runs it: ./run.sh PROGRAM.xml [options]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/deps.sh" >&2
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTL_TESTS=OFF >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" >&2
exec "$here/build/release/tessaloom" "$@"
