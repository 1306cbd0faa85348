#!/usr/bin/env bash
# Builds and runs every test: once as released, once under AddressSanitizer and UBSan
# (with float-to-int overflow, built by clang where it is installed).
set -euo pipefail
cd "$(dirname "$0")"
# Build and test jobs: JOBS when it is set (a machine shared with other work), else one per core.
jobs=${JOBS:-$(nproc)}
# One line per phase with its wall time.
phase_start=$SECONDS
phase() { echo "test.sh: $1 in $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }
# ccache when it is installed (never needed): the builds of another clone of the same
# sources hit the same cache.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
# The sources as clang-format writes them (.clang-format), when clang-format is installed.
if command -v clang-format >/dev/null; then
  .ci/format-check --all
  phase "format check"
fi
cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_TESTS=ON -DQUILM_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
phase "release build"
ctest --test-dir build --output-on-failure -j"$jobs"
phase "release tests"
if [ "${QUILM_SKIP_SANITIZE:-0}" != 1 ]; then
  # clang when it is there: its UBSan also reports float-to-int conversions out of range.
  # Line tables only (no types or variables): the reports keep their files and lines at a
  # fraction of the compile and link work of full debug information.
  sanitize_cxx=()
  debug_info=-g1
  if command -v clang++ >/dev/null; then sanitize_cxx=(-DCMAKE_CXX_COMPILER=clang++); debug_info=-gline-tables-only; fi
  # With clang's libFuzzer runtime the same build holds the fuzz harnesses (replayed
  # below), which saves a third build of the whole program. A replay needs no coverage
  # instrumentation, which would double the cost of the tests in this build.
  fuzzer_rt=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
  if [ "${QUILM_SKIP_FUZZ:-0}" != 1 ] && [ ${#sanitize_cxx[@]} -gt 0 ] && [ -f "$fuzzer_rt" ]; then
    sanitize_cxx+=(-DQUILM_FUZZ=ON -DQUILM_FUZZ_COVERAGE=OFF)
    export QUILM_FUZZ_BUILD="$PWD/build-asan"
  else
    sanitize_cxx+=(-DQUILM_FUZZ=OFF)
  fi
  # Optimised (-O1) with line information: the reports keep their lines, the tests run in
  # a fraction of a Debug build's time. The tests built here run the short forms of the
  # whole-year runs (a month or two of the year basin; the year itself runs in the pass
  # above).
  cmake -S . -B build-asan "${sanitize_cxx[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 $debug_info" -DQUILM_SANITIZE=ON -DQUILM_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  phase "sanitizer build"
  # The runtime settings quilmrun would set for itself (it then needs no second start of
  # the program, which costs a tenth of a second under the sanitizers at each of its runs).
  OMP_WAIT_POLICY=passive GLIBC_TUNABLES=glibc.malloc.hugetlb=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
  phase "sanitizer tests"
fi
# With QUILM_TSAN=1: the end-to-end runs with 4 OpenMP threads under ThreadSanitizer
# (a third full build, so not part of the default pass): clang with LLVM's
# OpenMP runtime and its TSan tool (libarcher), which tells TSan about the runtime's own
# synchronisation (without it libgomp/libomp give false reports). The runs under a
# memory limit (ulimit -v) are left out: TSan's shadow memory cannot live under one.
archer=""
if command -v clang++ >/dev/null; then archer="$(dirname "$(readlink -f "$(command -v clang++)")")/../lib/libarcher.so"; fi
if [ "${QUILM_TSAN:-0}" = 1 ] && [ -f "$archer" ]; then
  cmake -S . -B build-tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_e2e quilmrun
  OMP_NUM_THREADS=4 OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1" \
    build-tsan/tests/test_e2e --gtest_filter='-HostileInput.EachCaseEndsWithItsMessageAndCode:HostileInput.GridLargerThanTheMemory'
fi
# Replays the fuzz corpus through every harness (in the sanitizer build, or a clang
# build of its own).
if [ "${QUILM_SKIP_FUZZ:-0}" != 1 ]; then
  tests/fuzz/replay.sh
  phase "fuzz replay"
fi
