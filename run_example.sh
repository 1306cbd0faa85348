#!/usr/bin/env bash
# Builds quilmrun and runs the example basin in examples/basin.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quilmrun
cd examples/basin
mkdir -p out
../../build/quilmrun basin.ctl
../../build/quilmrun runoff.ctl
