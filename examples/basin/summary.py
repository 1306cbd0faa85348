#!/usr/bin/python3
"""Prints the summary of a full-chain run of the example basin from its statistics files.

  summary.py [output folder, default out_year/]

Basin totals over the run, in mm over the basin: the zone columns weighted by the area
shares of the third line (the soil model's own total column is the plain mean of its
subbasins, so it is not used), and the outlet discharge of the routing (subbasin 1,
the first column of routed.stat) with the efficiency against the observed series.
Water balance: precipitation reaching the snow model (rain + snow after the undercatch
correction) + ice melt = real evapotranspiration + the soil model's runoff + change of
snow, interception, root zone (from the month-end soil_storage grids), drainage and
interflow stores, less the saturation deficit. The routing then takes that runoff to the
outlet: what a transfer (an extern abstraction, transfer*.txt) takes out of the basin and
the change of the reservoirs' volume (V[m3] of their balance files) and the rain on the
lakes less their evaporation are printed, and the rest is the water that the channels
hold at the end more than at the start (and the little that a travel time changing
between steps fills in or overwrites in their translation).
"""
import glob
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


def table(path, column):
    """The given value column (0 = first after the date) of a reservoir or abstraction file."""
    with open(path) as f:
        return [float(line.split()[4 + column]) for line in f.read().splitlines()[3:] if line.strip()]


def main():
    q = rows("routed.stat", 4)
    print("outlet discharge: %.1f mm over %d steps, mean %.3f mm per step, peak %.3f" %
          (sum(q), len(q), sum(q) / len(q), max(q)))
    print("efficiency (linear R-square) against the observed series: %.3f" % efficiency())
    for path in sorted(glob.glob(out + "/lake*.txt") + glob.glob(out + "/reservoir*.txt")):
        v, qout = table(path, 2), table(path, 8)
        print("%s: volume %.3g m3 at the end of the first step, %.3g m3 at the end; outflow mean %.1f m3/s,"
              " peak %.1f m3/s" % (path.split("/")[-1], v[0], v[-1], sum(qout) / len(qout), max(qout)))
    for path in sorted(glob.glob(out + "/transfer*.txt")):
        x = table(path, 0)
        print("%s: %.3g m3 taken out of the basin, mean %.2f m3/s" % (path.split("/")[-1], sum(x) * step_seconds(),
                                                                      sum(x) / len(x)))
    if not glob.glob(out + "/rain.stat"):
        return  # not a full-chain run
    # From 1 February (January warms up) to the end, as the balance test does.
    first = 31
    def total(name):
        return sum(rows(name)[first:])
    def change(name):
        v = rows(name)
        return v[-1] - v[first - 1]
    p = total("rain.stat") + total("snow.stat")
    melt = total("ice.stat")
    et = total("etr.stat")
    runoff = total("runoff.stat")
    store = change("storage.stat") + change("si.stat") + change("suz.stat") + change("sif.stat") - change("sd.stat")
    months = sorted(glob.glob(out + "/soil_storage_2004*"))
    if len(months) < 2:
        print("basin water balance: needs the soil_storage grids of two month ends (the year run)")
        return
    store += root_zone(months[-1]) - root_zone(months[0])
    print("basin water balance from the second month on (mm): precipitation %.1f + ice melt %.1f ="
          " evapotranspiration %.1f + runoff %.1f + storage change %.1f; residual %.2f"
          % (p, melt, et, runoff, store, p + melt - et - runoff - store))
    # The routing over the same steps, in mm over the basin.
    mm = step_seconds() / (basin_area() * 1e3)
    outlet = sum(rows("routed.stat", 4)[first:])
    taken = sum(sum(table(path, 0)[first:]) * mm for path in glob.glob(out + "/transfer*.txt"))
    held = lake = 0.0
    for path in glob.glob(out + "/lake*.txt") + glob.glob(out + "/reservoir*.txt"):
        v = table(path, 2)
        held += (v[-1] - v[first - 1]) / (basin_area() * 1e3)
        # rain on a lake less its evaporation [m3]
        lake += (sum(table(path, 18)[first:]) - sum(table(path, 15)[first:])) / (basin_area() * 1e3)
    print("routing (mm): runoff %.1f + rain on the lakes less their evaporation %.2f = outlet %.1f + transfers"
          " out of the basin %.1f + reservoir change %.2f + channel storage change %.2f"
          % (runoff, lake, outlet, taken, held, runoff + lake - outlet - taken - held))


def step_seconds():
    with open(out + "/routed.stat") as f:
        f.readline()
        f.readline()
        f.readline()
        a = [int(v) for v in f.readline().split()[:4]]
        b = [int(v) for v in f.readline().split()[:4]]
    return 3600 if a[3] != b[3] else 86400


def basin_area():
    """km2: the cells of subbasins.asc with a code."""
    with open("subbasins.asc") as f:
        head = [f.readline().split() for _ in range(6)]
        cells = [v for v in f.read().split() if v != "-9999"]
    return len(cells) * float(head[4][1]) ** 2 / 1e6


def grid(path):
    with open(path) as f:
        return [float(v) for v in f.read().split()[12:]]


def root_zone(path):
    """Mean root-zone water (mm): soil_storage x usable field capacity; glacier cells hold none."""
    cells = grid("subbasins.asc")
    capacity = grid(out + "/soil_types.$fk")
    total, n = 0.0, 0
    for code, c, sb in zip(cells, capacity, grid(path)):
        if code != -9999:
            n += 1
            total += sb * c if code != 4 else 0.0
    return total / n

main()
