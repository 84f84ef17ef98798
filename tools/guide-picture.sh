#!/usr/bin/env bash
# Takes the guide's picture of the window, docs/guide/window.png, from a run
# in the window on a virtual display of its own (Xvfb with openbox): the
# test WindowProgram.TheGuidesPictureShowsARunInTheWindow, told where to
# write it. Build the tests first (./test.sh, or cmake --build of a tree
# with TL_TESTS):
#   tools/guide-picture.sh [BUILD-DIR]      (default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
export LC_ALL=C TZ=UTC QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp"
export TL_GUIDE_PICTURE="$PWD/docs/guide/window.png"
exec "$build/test_Loomhall" --gtest_filter=WindowProgram.TheGuidesPictureShowsARunInTheWindow
