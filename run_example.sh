#!/usr/bin/env bash
# Builds quilmrun and runs the example basin in examples/basin: the short interpolation
# and runoff runs (basin.ctl; runoff.ctl with a reservoir and a canal to the lowland),
# then the full chain with every process model over the year 2004 in daily steps
# (year.ctl, with the lake's reservoir and a transfer out of the basin) and a week of
# hourly steps (week.ctl), and the year again in two halves, the second starting warm
# from the state the first left (year_to_june.ctl, year_from_july.ctl). It prints a
# summary of each full-chain run (summary.py reads its statistics files) and writes the
# hydrographs of the year and the week as SVG files.
set -euo pipefail
cd "$(dirname "$0")"
# The build's own output goes to a log file, named when the build fails.
build_log=build/run_example_build.log
mkdir -p build
echo "building quilmrun in build/ (log: $build_log) ..."
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j"${JOBS:-3}" --target quilmrun; } \
  >"$build_log" 2>&1; then
  tail -20 "$build_log"
  echo "the build of quilmrun failed (log: $build_log)"
  exit 1
fi
echo "built build/quilmrun; running the example basin's six runs ..."
cd examples/basin
# The grid is small (10291 cells): a few threads that sleep while waiting beat many
# spinning ones on a busy machine.
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-2} OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
mkdir -p out out_year out_week out_jan_jun out_jul_dec
for control in basin.ctl runoff.ctl year.ctl week.ctl year_to_june.ctl year_from_july.ctl; do
  if ! ../../build/quilmrun "$control" >"${control%.ctl}_console.txt" 2>&1; then
    tail -20 "${control%.ctl}_console.txt"
    echo "run of $control failed (console: examples/basin/${control%.ctl}_console.txt)"
    exit 1
  fi
done
echo "outputs: examples/basin/out (basin.ctl, runoff.ctl), examples/basin/out_year (year.ctl),"
echo "         examples/basin/out_week (week.ctl), examples/basin/out_jan_jun and out_jul_dec (the"
echo "         halves); consoles: examples/basin/*_console.txt"
echo "runoff, January and February 2004 (reservoir balance: out/reservoir1.txt):"
/usr/bin/python3 summary.py out/
echo "year 2004, daily steps:"
/usr/bin/python3 summary.py out_year/ --observed daily_observed.txt --svg out_year/hydrograph.svg \
  --title "The example basin, 2004"
echo "week of 1 to 7 April 2004, hourly steps:"
/usr/bin/python3 summary.py out_week/ --observed hourly_observed.txt --svg out_week/hydrograph.svg \
  --title "The example basin, 1 to 7 April 2004"
echo "July to December 2004, started warm from the first half's state:"
/usr/bin/python3 summary.py out_jul_dec/
echo "hydrographs (simulated and observed discharge, precipitation on top; open them in a browser):"
echo "  examples/basin/out_year/hydrograph.svg (the year), examples/basin/out_week/hydrograph.svg (the week)"
