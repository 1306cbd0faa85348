#!/usr/bin/python3
"""Writes the observed discharge of the example basin as a twin experiment: the outlet
discharge that quilmrun itself computes with the reference parameters below, with a
multiplicative measurement error.

  make_observed.py [quilmrun, default ../../build/quilmrun]

For each run (runoff.ctl, year.ctl, week.ctl) the script copies the example's inputs into
a scratch folder, sets the soil model's parameters of subbasins 1 to 3 to the reference
values, runs quilmrun there and takes the routed discharge of subbasin 1 (the outlet, mm
per step, the first column of routed.stat). Each value is multiplied by
exp(SIGMA * e - SIGMA^2 / 2): a lognormal error of about 15 % whose mean is 1. Like the
error of a gauge it changes over hours, not from one reading to the next: e is a
first-order autoregressive series of unit variance, e' = r e + sqrt(1 - r^2) n with n
standard normal from a generator with a fixed seed and r = exp(-step / 6 hours), so that
the error of one hour is much like that of the next, while the errors of two days are
as good as independent. The example's control files keep the other
values, so its efficiency table shows how far a calibration that is off in two parameters
stays from the truth:

  parameter                                   reference   example's control files
  m, recession of the saturated zone (m)      0.02        0.03
  k_ELS_QI, recession of the interflow (h)    25          40

The observed files hold the values with three decimals. Run it in examples/basin after
the inputs change (it needs the built quilmrun); the outputs are committed.
"""
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

SIGMA = 0.15
MEMORY = 6 * 3600.0  # s: the correlation time of the error
REFERENCE = [  # (the example's line, the reference line) in [soil_model]
    (r"^0\.03 0\.04", "0.02 0.04"),
    (r"^40 60", "25 60"),
]
RUNS = [  # control file, observed file it reads, its first header line, seed
    ("runoff.ctl", "observed.txt", "observed discharge at the outlet of the example basin (mm per day)", 1),
    ("year.ctl", "daily_observed.txt", "observed discharge at the outlet (mm per step, synthetic)", 2),
    ("week.ctl", "hourly_observed.txt", "observed discharge at the outlet (mm per step, synthetic)", 3),
]


def reference(control):
    head, soil = control.split("[soil_model]", 1)
    soil, rest = soil.split("[routing_model]", 1)
    for pattern, value in REFERENCE:
        soil, n = re.subn(pattern, value, soil, count=1, flags=re.M)
        assert n == 1, pattern
    return head + "[soil_model]" + soil + "[routing_model]" + rest


def outlet(routed):
    rows = []
    with open(routed) as f:
        for line in f.read().splitlines()[3:]:
            fields = line.split()
            if len(fields) < 5 or not fields[0].isdigit():
                break
            rows.append(([int(v) for v in fields[:4]], float(fields[4])))
    return rows


def main():
    quilmrun = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "../../build/quilmrun")
    for control, observed, title, seed in RUNS:
        with tempfile.TemporaryDirectory() as scratch:
            for name in os.listdir("."):
                if name.endswith((".asc", ".txt", ".ctl")) and not name.endswith("_console.txt"):
                    shutil.copy(name, scratch)
            with open(os.path.join(scratch, control)) as f:
                text = reference(f.read())
            with open(os.path.join(scratch, control), "w") as f:
                f.write(text)
            out = re.search(r"^\$set \$outdir = (\S+)", text, re.M).group(1)
            os.makedirs(os.path.join(scratch, out), exist_ok=True)
            subprocess.run([quilmrun, control], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
            rows = outlet(os.path.join(scratch, out, "routed.stat"))
        rnd = random.Random(seed)
        hourly = len(rows) > 1 and rows[1][0][3] != rows[0][0][3]
        r = math.exp(-(3600.0 if hourly else 86400.0) / MEMORY)
        e = rnd.gauss(0, 1)
        with open(observed, "w") as f:
            f.write(title + "\nYY MM DD HH outlet\n")
            for (y, m, d, h), q in rows:
                noisy = q * math.exp(SIGMA * e - SIGMA * SIGMA / 2)
                e = r * e + math.sqrt(1 - r * r) * rnd.gauss(0, 1)
                f.write("%d %d %d %d %.3f\n" % (y, m, d, h, noisy))
        print("%s: %d steps from %s with the reference parameters" % (observed, len(rows), control))


main()
