#!/usr/bin/env bash
# Builds and runs every test: once as released, once under AddressSanitizer and UBSan
# (with float-to-int overflow, built by clang where it is installed).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_TESTS=ON -DQUILM_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
if [ "${QUILM_SKIP_SANITIZE:-0}" != 1 ]; then
  # clang when it is there: its UBSan also reports float-to-int conversions out of range.
  sanitize_cxx=()
  if command -v clang++ >/dev/null; then sanitize_cxx=(-DCMAKE_CXX_COMPILER=clang++); fi
  cmake -S . -B build-asan "${sanitize_cxx[@]}" -DCMAKE_BUILD_TYPE=Debug -DQUILM_SANITIZE=ON -DQUILM_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"
fi
# Replays the fuzz corpus through every harness (a clang build of its own).
if [ "${QUILM_SKIP_FUZZ:-0}" != 1 ]; then
  tests/fuzz/replay.sh
fi
