#!/usr/bin/python3
"""Prints the summary of a full-chain run of the example basin from its statistics files.

  summary.py [output folder, default out_year/]

Basin totals over the run, in mm over the basin: the zone columns weighted by the area
shares of the third line (the soil model's own total column is the plain mean of its
subbasins, so it is not used), and the outlet discharge of the routing (subbasin 1,
the first column of routed.stat) with the efficiency against the observed series.
Water balance: precipitation reaching the ground (rain + snow after the undercatch
correction) = real evapotranspiration + runoff + change of the storages the statistics
files hold.
"""
import sys

out = sys.argv[1] if len(sys.argv) > 1 else "out_year/"


def rows(name, column=None):
    """One value per step: the given column of a statistics file, or the area-weighted
    mean of its zone columns."""
    values = []
    with open(out + "/" + name) as f:
        lines = f.read().splitlines()
    zones = len([c for c in lines[0].split("\t")[4:] if c.startswith('"')])
    weights = [float(w) for w in lines[2].split()[4:4 + zones]]
    for line in lines[3:]:
        fields = line.split()
        if len(fields) < 5 or not fields[0].isdigit():
            break  # the efficiency block of routed.stat follows the steps
        if column is not None:
            values.append(float(fields[column]))
        else:
            values.append(sum(w * float(v) for w, v in zip(weights, fields[4:4 + zones])))
    return values


def efficiency():
    with open(out + "/routed.stat") as f:
        for line in f:
            if line.startswith("LIN. R-SQUARE"):
                return float(line.split()[3])
    return float("nan")


def main():
    q = rows("routed.stat", 4)
    print("outlet discharge: %.1f mm over %d steps, mean %.3f mm per step, peak %.3f" %
          (sum(q), len(q), sum(q) / len(q), max(q)))
    print("efficiency (linear R-square) against the observed series: %.3f" % efficiency())
    p = sum(rows("rain.stat")) + sum(rows("snow.stat"))
    et = sum(rows("etr.stat"))
    runoff = sum(rows("runoff.stat"))
    change = 0.0
    for name in ("storage.stat", "si.stat", "suz.stat", "sif.stat"):
        s = rows(name)
        change += s[-1] - s[0]
    sd = rows("sd.stat")
    change -= sd[-1] - sd[0]  # a growing saturation deficit is water lost from the soil
    print("basin water balance (mm): precipitation %.1f = evapotranspiration %.1f + runoff %.1f"
          " + storage change %.1f; residual %.1f" % (p, et, runoff, change, p - et - runoff - change))


main()
