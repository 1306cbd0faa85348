#!/bin/sh
# Rewrites the golden outputs of the example basin from a fresh run of the built
# quilmrun. Use it when the example or the outputs change on purpose, then review
# `git diff tests/data/golden` before committing.
#   tests/data/golden/regenerate.sh [build folder, default: build]
set -e
build=${1:-build}
cmake --build "$build" -j3 --target test_e2e quilmrun
QUILM_UPDATE_GOLDEN=1 "$build/tests/test_e2e" --gtest_filter='ExampleBasin.OutputsMatchTheGoldenFiles'
"$build/tests/test_e2e" --gtest_filter='ExampleBasin.*'
