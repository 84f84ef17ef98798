#!/usr/bin/env bash
# Compiles every source of a CMake build again with clang, syntax and
# warnings only, with the build's own flags and -Werror, and the fuzz
# targets with them, so that what clang refuses or warns of fails as a gcc
# warning does:
#   tools/clang-check.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/clang-check.sh BUILD-DIR}
exec python3 tools/clang-check.py "$build" "${JOBS:-$(nproc)}"
