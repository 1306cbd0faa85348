#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each once over its corpus folder
# (corpus/<harness>/: seeds and every input that once failed). Seconds, not a fuzzing run.
# A corpus folder without a harness is skipped; so is everything when clang is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUILM_FUZZ_BUILD:-$root/build-fuzz}"
corpus="$root/tests/fuzz/corpus"
fuzzer_rt=$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
if ! command -v clang++ >/dev/null || [ ! -f "$fuzzer_rt" ]; then
  echo "fuzz replay: skipped (clang++ with the libFuzzer runtime not found)"
  exit 0
fi
# QUILM_FUZZ_BUILD names a build folder configured with -DQUILM_FUZZ=ON already (test.sh's
# sanitizer build): its harnesses are brought up to date, nothing is configured anew.
if [ -z "${QUILM_FUZZ_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILM_FUZZ=ON -DQUILM_TESTS=OFF -DQUILM_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
for dir in "$corpus"/*/; do
  name=$(basename "$dir")
  bin="$build/fuzz/$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz replay: $name skipped (no harness)"
    continue
  fi
  # libFuzzer runs the given files once each and exits; any crash, leak or sanitizer
  # report makes it exit non-zero.
  # TMPDIR: the harnesses' private folders go into $work, which is removed at the end.
  # One OpenMP thread: the runtime's worker threads make the sanitizers slow and noisy.
  if (cd "$work" && TMPDIR="$work" OMP_NUM_THREADS=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin" -rss_limit_mb=4096 -timeout=10 "$dir"* >"$work/$name.log" 2>&1); then
    echo "fuzz replay: $name ok ($(ls "$dir" | wc -l) inputs)"
    passed=$((passed + 1))
  else
    echo "fuzz replay: $name FAILED"
    tail -n 40 "$work/$name.log"
    failed=$((failed + 1))
  fi
done
echo "fuzz-replay: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
