#!/usr/bin/python3
"""Prints the summary of a full-chain run of the example basin from its statistics files.

  summary.py [output folder, default out_year/] [observed series SVG]

With the observed series (the routing's observed file of the run) and an SVG file name it
also draws the hydrograph: the simulated and observed outlet discharge (mm per step) with
the basin's precipitation hanging from the top on an inverted axis.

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
import math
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
    ice = rows("ice.stat", 7)  # subbasin 4: the glacier
    print("ice melt on the glacier (subbasin 4): %.0f mm water equivalent per glacier cell over the run,"
          " at most %.1f mm a step, on %d steps" % (sum(ice), max(ice), sum(1 for v in ice if v > 0)))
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


def dated_rows(name, column):
    """(year, month, day, hour) and the value of the given column, per step."""
    result = []
    with open(name) as f:
        for line in f:
            fields = line.split()
            if len(fields) > column and fields[0].isdigit() and len(fields[0]) == 4:
                result.append((tuple(int(v) for v in fields[:4]), float(fields[column])))
    return result


def hydrograph(observed_path, svg_path):
    """Writes the SVG of simulated against observed discharge, precipitation on top."""
    sim = dated_rows(out + "/routed.stat", 4)
    dates = [d for d, _ in sim]
    q = [v for _, v in sim]
    obs_by_date = dict(dated_rows(observed_path, 4))
    obs = [obs_by_date.get(d) for d in dates]
    p = rows("precipitation.stat")[:len(q)]
    hourly = step_seconds() == 3600
    w, h, left, right, top = 960, 460, 64, 20, 40
    p_h, gap, q_h = 110, 30, 230  # heights of the precipitation and discharge panels
    n = len(q)
    x = lambda i: left + (w - left - right) * (i + 0.5) / n
    qmax = nice(max(q + [v for v in obs if v is not None]))
    pmax = nice(max(p + [0.1]))
    yq = lambda v: top + p_h + gap + q_h * (1 - v / qmax)
    yp = lambda v: top + p_h * v / pmax  # inverted: the bars hang from the top
    e = []
    e.append('<text x="%d" y="22" font-size="15">%s</text>' % (left, escape(
        "Outlet discharge of the example basin, %s, and basin precipitation" %
        ("hourly steps" if hourly else "daily steps"))))
    # Panels and grid lines.
    for y0, y1 in ((top, top + p_h), (top + p_h + gap, top + p_h + gap + q_h)):
        e.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>' %
                 (left, y0, w - left - right, y1 - y0))
    for k in range(5):
        v = qmax * k / 4
        e.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>' % (left, w - right, yq(v), yq(v)))
        e.append('<text x="%d" y="%.1f" font-size="11" text-anchor="end">%g</text>' % (left - 4, yq(v) + 4, round(v, 3)))
    for k in range(3):
        v = pmax * k / 2
        e.append('<text x="%d" y="%.1f" font-size="11" text-anchor="end">%g</text>' % (left - 4, yp(v) + 4, round(v, 3)))
    e.append('<text transform="translate(16,%d) rotate(-90)" font-size="12" text-anchor="middle">P (mm)</text>'
             % (top + p_h / 2))
    e.append('<text transform="translate(16,%d) rotate(-90)" font-size="12" text-anchor="middle">Q (mm per step)</text>'
             % (top + p_h + gap + q_h / 2))
    # Time axis: a tick at every month start (daily) or every day at 0 h (hourly).
    bottom = top + p_h + gap + q_h
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    for i, (yy, mm, dd, hh) in enumerate(dates):
        if hourly and hh == 1:
            label = "%d %s" % (dd, months[mm - 1])
        elif not hourly and dd == 1:
            label = months[mm - 1]
        else:
            continue
        xi = x(i) - 0.5 * (w - left - right) / n
        e.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#ddd"/>' % (xi, xi, top + p_h + gap, bottom))
        e.append('<text x="%.1f" y="%d" font-size="11">%s</text>' % (xi + 2, bottom + 15, label))
    # Precipitation bars, then the two discharge series.
    bar = max(0.5, (w - left - right) / n * 0.8)
    for i, v in enumerate(p):
        if v > 0:
            e.append('<rect x="%.1f" y="%d" width="%.1f" height="%.1f" fill="#5b8fd6"/>' % (x(i) - bar / 2, top, bar, yp(v) - top))
    runs, run = [], []
    for i, v in enumerate(obs):
        if v is None or v < 0:
            if run:
                runs.append(run)
            run = []
        else:
            run.append("%.1f,%.1f" % (x(i), yq(v)))
    if run:
        runs.append(run)
    for r in runs:
        e.append('<polyline fill="none" stroke="#222" stroke-width="1" points="%s"/>' % " ".join(r))
    e.append('<polyline fill="none" stroke="#d62728" stroke-width="1.5" points="%s"/>' %
             " ".join("%.1f,%.1f" % (x(i), yq(v)) for i, v in enumerate(q)))
    # Legend.
    lx, ly = w - right - 300, top + p_h + gap + 16
    for k, (colour, text) in enumerate((("#d62728", "simulated (routed.stat, subbasin 1)"),
                                        ("#222", "observed (" + observed_path.split("/")[-1] + ")"))):
        e.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="%s" stroke-width="2"/>' %
                 (lx, lx + 24, ly + 16 * k, ly + 16 * k, colour))
        e.append('<text x="%d" y="%d" font-size="11">%s</text>' % (lx + 30, ly + 16 * k + 4, escape(text)))
    e.append('<text x="%d" y="%d" font-size="11">efficiency (linear R-square) %.3f</text>' %
             (lx + 30, ly + 36, efficiency()))
    with open(svg_path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
                'font-family="sans-serif">\n' % (w, h, w, h))
        f.write('<rect width="100%" height="100%" fill="white"/>\n')
        f.write("\n".join(e) + "\n</svg>\n")
    print("hydrograph: " + svg_path)


def nice(v):
    """The smallest of 1, 2, 2.5, 5 x 10^k at or above v (an axis maximum)."""
    k = 10.0 ** math.floor(math.log10(v)) if v > 0 else 1.0
    for f in (1, 2, 2.5, 5, 10):
        if f * k >= v:
            return f * k
    return 10 * k


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


main()
if len(sys.argv) > 3:
    hydrograph(sys.argv[2], sys.argv[3])
