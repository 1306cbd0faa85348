#!/usr/bin/python3
"""Summary of a quilmrun output folder: outlet discharge, efficiency, lakes, reservoirs and
transfers, glacier melt, the basin's water balance, and optionally a hydrograph.

usage: summary.py [-h] [--subbasins GRID] [--soil-storage NAME] [--observed FILE]
                  [--svg FILE] [--title TEXT] [OUTPUT_FOLDER] [OBSERVED SVG]

  OUTPUT_FOLDER        the run's output folder (default: out_year/)
  OBSERVED SVG         the observed discharge series and the SVG file to draw the
                       hydrograph into (the same as --observed FILE --svg FILE)
  --subbasins GRID     the soil model's subbasin grid (default: subbasins.asc when it
                       is in the working folder); it gives the basin's area and the
                       cells of the root-zone water
  --soil-storage NAME  the grid file name, without its extension, of the relative
                       soil storage: its dated grids (NAME_YYYYMMDD.NNN, which a write
                       code of 2, 5, 6 or 7 writes) bound the water balance (default:
                       soil_storage)
  --title TEXT         the hydrograph's title (default: the output folder's name)

Everything is read from the statistics files and grids the run wrote, and whatever a run
did not write is left out of the summary with a line that says so: a run without routing
has no outlet discharge, one without the snow model no snow store, one without a glacier
no ice melt. Grids are read in each form the program writes: ASCII (WriteAsciiGrids = 1),
binary doubles (WriteDoubleGrids = 1, as a first run before a warm start writes its
state) and binary floats (neither). Basin values are in mm over the basin: a statistics
file's zone columns weighted by the area shares of its third line.

Water balance: precipitation reaching the ground models (rain + snow of the snow model
after the undercatch correction, else the interpolated precipitation) + ice melt = real
evapotranspiration + the soil model's runoff + the change of the snow, interception,
root-zone, drainage and interflow stores, less the change of the saturation deficit.
The root zone (relative soil storage x usable field capacity, from the dated soil-storage
grids and the "$fk" grid of the output folder) counts only where both grids hold a value
(cells the soil model leaves to the glacier hold none). The balance runs from the first
dated soil-storage grid to the last; without two such grids (or without the subbasin or
the "$fk" grid) it runs from the end of the first step to the end and leaves the root
zone out: its residual is then the root zone's change, and a line says what is missing
(for the dated grids, the write code of the soil_storage line that writes them). The
routing takes the runoff to the outlet; what transfers take out of the basin, the change
of the reservoirs' and lakes' volume and the rain on the lakes less their evaporation are
printed, and the rest is the change of the water in the channels.
"""
import argparse
import array
import glob
import math
import os
import re
import struct
import sys


def read_statistics(path):
    """A statistics file: its header lines, the dates (year, month, day, hour) of its rows
    and their values (the columns after the date), up to the efficiency table."""
    with open(path) as f:
        lines = f.read().splitlines()
    names = lines[0].split("\t")[4:] if lines else []
    shares = lines[2].split()[4:] if len(lines) > 2 else []
    dates, values = [], []
    for line in lines[3:]:
        fields = line.split()
        if len(fields) < 5 or not fields[0].isdigit() or len(fields[0]) != 4:
            break  # the efficiency table of routed.stat follows the steps
        dates.append(tuple(int(v) for v in fields[:4]))
        values.append([float(v) for v in fields[4:]])
    return {"names": names, "title": lines[1] if len(lines) > 1 else "", "shares": shares, "dates": dates,
            "values": values, "lines": lines}


# What each statistics file holds, by the title (second line) its writer gives it: the
# names of the files are the control file's own.
ROLES = {
    "rain": "snow_model_submodel:p_rain",
    "snow": "snow_model_submodel:p_snow",
    "ice": "snow_model_submodel:glacier_melt_from_ice_areas",
    "snow store": "snow_model_submodel:snow_storage_in_mm",
    "evapotranspiration": "evapotranspiration_submodel:total_Evapotranspiration",
    "interception store": "interception_model_submodel:interception_storage_in_mm_layer_0",
    "runoff": "soil_model_submodel:gebildeter Gesamtabfluss",
    "drainage store": "soil_model_submodel:Drainspeicher",
    "interflow store": "soil_model_submodel:Interflowspeicher",
    "saturation deficit": "soil_model_submodel:Saettigungsdefizit",
    "routed": "routing_model_submodel:routed discharge",
    "precipitation": "precipitation interpolated",
}


class Run:
    def __init__(self, folder):
        self.folder = folder
        self.cache = {}
        self.files = {}
        for path in sorted(glob.glob(os.path.join(folder, "*.stat"))):
            with open(path) as f:
                f.readline()
                title = f.readline()
            for role, start in ROLES.items():
                if title.startswith(start) and role not in self.files:
                    self.files[role] = path

    def path(self, name):
        return os.path.join(self.folder, name)

    def has(self, role):
        return role in self.files

    def name(self, role):
        return os.path.basename(self.files[role])

    def stat(self, role):
        if role not in self.cache:
            self.cache[role] = read_statistics(self.files[role])
        return self.cache[role]

    def basin(self, role):
        """One value per step: the area-weighted mean of the zone columns (the total
        column of a file that has no zone columns)."""
        s = self.stat(role)
        zones = [i for i, c in enumerate(s["names"]) if c.startswith('"')]
        if not zones:
            return [row[-1] for row in s["values"]]
        weights = [float(s["shares"][i]) for i in zones]
        return [sum(w * row[i] for w, i in zip(weights, zones)) for row in s["values"]]

    def dates(self):
        for role in ("routed", "runoff", "precipitation"):
            if self.has(role):
                return self.stat(role)["dates"]
        stats = sorted(glob.glob(self.path("*.stat")))
        return read_statistics(stats[0])["dates"] if stats else []


def step_hours(dates):
    """The step length in hours, from the first two rows."""
    if len(dates) < 2:
        return 24
    (y0, m0, d0, h0), (y1, m1, d1, h1) = dates[0], dates[1]
    if (y0, m0, d0) == (y1, m1, d1):
        return h1 - h0
    days = (date_number(y1, m1, d1) - date_number(y0, m0, d0))
    return days * 24 + h1 - h0


def date_number(y, m, d):
    """Days since a fixed origin (proleptic Gregorian calendar)."""
    y, m = (y - 1, m + 12) if m <= 2 else (y, m)
    return 365 * y + y // 4 - y // 100 + y // 400 + (153 * (m - 3) + 2) // 5 + d


def date_text(date):
    return "%04d-%02d-%02d %02d h" % date


def table(path):
    """A reservoir, lake or abstraction file: column names and the rows of each of its
    blocks (the first block, the element's own)."""
    with open(path) as f:
        lines = f.read().splitlines()
    names = lines[0].split("\t") if lines else []
    rows = []
    for line in lines[1:]:
        fields = line.split()
        if fields and fields[0].isdigit() and len(fields[0]) == 4:
            rows.append([float(v) for v in fields])
    return names, rows


def column(names, rows, name):
    k = names.index(name)
    return [r[k] for r in rows]


class GridError(Exception):
    pass


GRID_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")


def read_grid(path):
    """A grid file in any of the three forms quilmrun reads and writes (WriteAsciiGrids,
    WriteDoubleGrids): an ASCII grid, which begins with "ncol" in any case (after a UTF-8
    byte-order mark), or a binary grid of doubles or of floats: twelve header values (the
    six of the ASCII header first), then the rows from the top, in the machine's byte
    order. The two binary forms are told apart by the sixth header value, which is
    exactly -9999 in either. Returns the header as a dictionary (keys in lower case,
    values as numbers) and the values row by row."""
    with open(path, "rb") as f:
        data = f.read()
    text = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    if text[:4].lower() == b"ncol":
        words = text.decode("latin-1").split()
        header, k = {}, 0
        while k + 1 < len(words) and re.match(r"^[A-Za-z_]+$", words[k]):
            header[words[k].lower()] = float(words[k + 1])
            k += 2
        return header, [float(v) for v in words[k:]]
    for code, size in (("d", 8), ("f", 4)):
        if len(data) >= 6 * size and struct.unpack_from("=6" + code, data)[5] == -9999.0:
            if len(data) < 12 * size:
                raise GridError("%s: the binary grid's header is cut short" % path)
            values = struct.unpack_from("=12" + code, data)
            header = dict(zip(GRID_KEYS, values[:6]))
            cells = int(math.floor(values[0])) * int(math.floor(values[1]))
            end = 12 * size + cells * size
            if cells < 0 or len(data) < end:
                raise GridError("%s: the binary grid holds fewer than its %g x %g values" %
                                (path, values[0], values[1]))
            grid = array.array(code)
            grid.frombytes(data[12 * size:end])
            return header, grid.tolist()
    raise GridError("%s is no grid file: neither an ASCII grid nor a binary grid of doubles or floats" % path)


def efficiency(run):
    """The linear R-square of the outlet's series in the efficiency table of routed.stat."""
    for line in run.stat("routed")["lines"]:
        if line.startswith("LIN. R-SQUARE"):
            fields = line.split()
            values = [float(v) for v in fields[3:] if float(v) != -9999]
            return values[0] if values else None
    return None


def outlet_column(run):
    """The routed series with the largest upstream area share (the third line): the outlet."""
    shares = [float(v) for v in run.stat("routed")["shares"]]
    return max(range(len(shares)), key=lambda i: shares[i]) if shares else 0


def routed_unit(run):
    """The unit the header names ("unit of the routed and the observed discharge: ...")."""
    title = run.stat("routed")["title"]
    m = re.search(r"unit of the routed and the observed discharge: (mm per step|m3/s)", title)
    return m.group(1) if m else "mm per step"


def summary(run, args):
    dates = run.dates()
    if not dates:
        print("%s: no statistics file with rows" % run.folder)
        return
    hours = step_hours(dates)
    print("%s: %d steps of %d h, %s to %s" % (run.folder, len(dates), hours, date_text(dates[0]),
                                               date_text(dates[-1])))
    mm_per_m3 = None
    area = basin_area(args.subbasins)
    if area:
        mm_per_m3 = 1.0 / (area * 1e3)  # m3 over the basin (km2) as mm
    if run.has("routed"):
        s = run.stat("routed")
        k = outlet_column(run)
        q = [row[k] for row in s["values"]]
        unit = routed_unit(run)
        print("outlet discharge (subbasin %s, %s): sum %.1f, mean %.3f, peak %.3f %s" %
              (s["names"][k].strip('"'), run.name("routed"), sum(q), sum(q) / len(q), max(q), unit))
        e = efficiency(run)
        if e is not None:
            print("efficiency (linear R-square) against the observed series: %.3f" % e)
    else:
        print("no routed discharge: the run has no routing")
    for path in sorted(glob.glob(run.path("lake*.txt")) + glob.glob(run.path("reservoir*.txt"))):
        names, rows = table(path)
        if not rows:
            continue
        v, qout = column(names, rows, "V[m3]"), column(names, rows, "Qout[m3s]")
        print("%s: volume %.3g m3 at the end of the first step, %.3g m3 at the end; outflow mean %.1f m3/s,"
              " peak %.1f m3/s" % (os.path.basename(path), v[0], v[-1], sum(qout) / len(qout), max(qout)))
    for path in sorted(glob.glob(run.path("transfer*.txt"))):
        names, rows = table(path)
        if rows:
            x = [r[4] for r in rows]
            print("%s: %.3g m3 taken out of the basin, mean %.2f m3/s" % (os.path.basename(path),
                                                                          sum(x) * hours * 3600, sum(x) / len(x)))
    if run.has("ice"):
        s = run.stat("ice")
        for i, name in enumerate(s["names"]):
            if not name.startswith('"'):
                continue
            ice = [row[i] for row in s["values"]]
            if any(v > 0 for v in ice):
                print("ice melt in subbasin %s: %.0f mm water equivalent per glacier cell, at most %.1f mm a step,"
                      " on %d steps" % (name.strip('"'), sum(ice), max(ice), sum(1 for v in ice if v > 0)))
    balance(run, args, dates, hours, mm_per_m3)


def balance(run, args, dates, hours, mm_per_m3):
    if not run.has("runoff"):
        print("no runoff statistics: the run has no soil model (or writes no runoff statistics), so no water balance")
        return
    index = {d: i for i, d in enumerate(dates)}
    bounds = soil_storage_grids(run, args.soil_storage, index)
    without_root_zone = root_zone_left_out(run, args, bounds)
    if not without_root_zone:
        (first_date, first_path), (last_date, last_path) = bounds
        before, last = index[first_date], index[last_date]
        period = "from %s to %s" % (date_text(first_date), date_text(last_date))
    else:
        before, last = 0, len(dates) - 1
        period = "from the end of the first step to the end, without the root zone"
    if last <= before:
        print("water balance: the run is too short")
        return
    missing = []

    def per_step(name):
        """A statistics file of the run with a row per step (one whose rows sum or average
        over several steps cannot be read into a balance per step)."""
        if not run.has(name):
            return False
        if run.stat(name)["dates"] != dates:
            missing.append("%s (%s, not a row per step)" % (name, run.name(name)))
            return False
        return True

    def total(name):
        return sum(run.basin(name)[before + 1:last + 1]) if per_step(name) else None

    def change(name):
        if not per_step(name):
            return None
        v = run.basin(name)
        return v[last] - v[before]

    if run.has("rain") and run.has("snow"):
        p = (total("rain") or 0.0) + (total("snow") or 0.0)
    elif run.has("precipitation"):
        p = total("precipitation") or 0.0
    else:
        print("water balance: no precipitation statistics")
        return
    melt = total("ice") or 0.0
    et = total("evapotranspiration")
    if et is None:
        missing.append("evapotranspiration")
        et = 0.0
    runoff = total("runoff")
    if runoff is None:
        print("water balance: the runoff statistics have no row per step")
        return
    store = 0.0
    for name, sign in (("snow store", 1), ("interception store", 1), ("drainage store", 1), ("interflow store", 1),
                       ("saturation deficit", -1)):
        c = change(name)
        if c is None:
            missing.append(name)
        else:
            store += sign * c
    if not without_root_zone:
        store += root_zone(run, last_path, args.subbasins) - root_zone(run, first_path, args.subbasins)
    print("water balance %s (mm): precipitation %.1f + ice melt %.1f = evapotranspiration %.1f + runoff %.1f"
          " + storage change %.1f; residual %.2f" % (period, p, melt, et, runoff, store, p + melt - et - runoff - store))
    if without_root_zone:
        print("  (the residual holds the change of the root-zone water, which is not in the balance: %s)" %
              without_root_zone)
    if missing:
        print("  (not in the run's output, so not in the balance: %s)" % ", ".join(missing))
    if not run.has("routed"):
        return
    if routed_unit(run) != "mm per step" or mm_per_m3 is None:
        print("routing balance: needs the routed discharge in mm and the subbasin grid (--subbasins)")
        return
    k = outlet_column(run)
    outlet = sum(row[k] for row in run.stat("routed")["values"][before + 1:last + 1])
    seconds = hours * 3600
    taken = 0.0
    for path in glob.glob(run.path("transfer*.txt")):
        _, rows = table(path)
        taken += sum(r[4] for r in rows[before + 1:last + 1]) * seconds * mm_per_m3
    held = lake = 0.0
    for path in glob.glob(run.path("lake*.txt")) + glob.glob(run.path("reservoir*.txt")):
        names, rows = table(path)
        if len(rows) <= last:
            continue
        v = column(names, rows, "V[m3]")
        held += (v[last] - v[before]) * mm_per_m3
        rain, evap = column(names, rows, "PREC[m3]"), column(names, rows, "ETR[m3]")
        lake += (sum(rain[before + 1:last + 1]) - sum(evap[before + 1:last + 1])) * mm_per_m3
    print("routing (mm): runoff %.1f + rain on the lakes less their evaporation %.2f = outlet %.1f + transfers"
          " out of the basin %.1f + reservoir change %.2f + channel storage change %.2f"
          % (runoff, lake, outlet, taken, held, runoff + lake - outlet - taken - held))


def soil_storage_grids(run, name, index):
    """The first and last dated soil-storage grids whose date is a row of the run."""
    found = []
    pattern = re.compile(re.escape(name) + r"_(\d{4})(\d{2})(\d{2})\.(\d{3})$")
    for path in glob.glob(run.path(name + "_*")):
        m = pattern.search(os.path.basename(path))
        if m:
            date = tuple(int(v) for v in m.groups())
            if date in index:
                found.append((date, path))
    found.sort()
    return (found[0], found[-1]) if len(found) >= 2 else None


def root_zone_left_out(run, args, bounds):
    """Why the root zone cannot be in the balance, and what would put it there; empty
    when it can."""
    if not bounds:
        return ("the run wrote no two dated %s grids of the relative soil storage at dates of its rows;"
                " writecode = 2 on the soil_storage line of [standard_grids] writes one at every step and puts"
                " the root zone in the balance (5 writes one at every day end, 6 at every month end)" %
                args.soil_storage)
    if not args.subbasins or not os.path.isfile(args.subbasins):
        return "no subbasin grid, which gives its cells (--subbasins)"
    if not glob.glob(run.path("*.$fk")):
        return "no usable field capacity grid (\"*.$fk\") in the output folder"
    return ""


def basin_area(subbasins):
    """km2: the cells of the subbasin grid with a code."""
    if not subbasins or not os.path.isfile(subbasins):
        return None
    header, values = read_grid(subbasins)
    nodata = float(header.get("nodata_value", -9999))
    return sum(1 for v in values if v != nodata) * float(header["cellsize"]) ** 2 / 1e6


def root_zone(run, path, subbasins):
    """Mean root-zone water (mm) over the subbasins' cells: relative soil storage x usable
    field capacity where both hold a value."""
    header, cells = read_grid(subbasins)
    nodata = float(header.get("nodata_value", -9999))
    capacity_header, capacity = read_grid(glob.glob(run.path("*.$fk"))[0])
    storage_header, storage = read_grid(path)
    c_nodata = capacity_header.get("nodata_value", -9999)
    s_nodata = storage_header.get("nodata_value", -9999)
    total, n = 0.0, 0
    for code, c, sb in zip(cells, capacity, storage):
        if code != nodata:
            n += 1
            if c != c_nodata and sb != s_nodata:
                total += sb * c
    return total / n if n else 0.0


def hydrograph(run, observed_path, svg_path, title):
    """Writes the SVG of simulated against observed discharge, precipitation on top."""
    if not run.has("routed"):
        print("hydrograph: the run has no routing")
        return
    s = run.stat("routed")
    k = outlet_column(run)
    dates = s["dates"]
    q = [row[k] for row in s["values"]]
    obs_by_date = {}
    if observed_path:
        with open(observed_path) as f:
            for line in f:
                fields = line.split()
                if len(fields) > 4 and fields[0].isdigit() and len(fields[0]) == 4:
                    obs_by_date[tuple(int(v) for v in fields[:4])] = float(fields[4])
    obs = [obs_by_date.get(d) for d in dates]
    p = run.basin("precipitation")[:len(q)] if run.has("precipitation") else []
    w, h, left, right, top = 960, 460, 64, 20, 40
    p_h, gap, q_h = 110, 30, 230  # heights of the precipitation and discharge panels
    n = len(q)
    x = lambda i: left + (w - left - right) * (i + 0.5) / n
    qmax = nice(max(q + [v for v in obs if v is not None and v >= 0]))
    pmax = nice(max(p + [0.1]))
    yq = lambda v: top + p_h + gap + q_h * (1 - v / qmax)
    yp = lambda v: top + p_h * v / pmax  # inverted: the bars hang from the top
    unit = routed_unit(run)
    e = ['<text x="%d" y="22" font-size="15">%s</text>' % (left, escape(
        "%s: outlet discharge (%s steps, %s to %s) and basin precipitation" %
        (title, "%d h" % step_hours(dates), date_text(dates[0]), date_text(dates[-1]))))]
    for y0, y1 in ((top, top + p_h), (top + p_h + gap, top + p_h + gap + q_h)):
        e.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>' %
                 (left, y0, w - left - right, y1 - y0))
    for j in range(5):
        v = qmax * j / 4
        e.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>' % (left, w - right, yq(v), yq(v)))
        e.append('<text x="%d" y="%.1f" font-size="11" text-anchor="end">%g</text>' % (left - 4, yq(v) + 4, round(v, 3)))
    if p:
        for j in range(3):
            v = pmax * j / 2
            e.append('<text x="%d" y="%.1f" font-size="11" text-anchor="end">%g</text>' %
                     (left - 4, yp(v) + 4, round(v, 3)))
        e.append('<text transform="translate(16,%d) rotate(-90)" font-size="12" text-anchor="middle">P (mm)</text>'
                 % (top + p_h / 2))
    e.append('<text transform="translate(16,%d) rotate(-90)" font-size="12" text-anchor="middle">Q (%s)</text>'
             % (top + p_h + gap + q_h / 2, escape(unit)))
    bottom = top + p_h + gap + q_h
    for i, label in time_ticks(dates):
        xi = x(i) - 0.5 * (w - left - right) / n
        e.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#ddd"/>' % (xi, xi, top + p_h + gap, bottom))
        e.append('<text x="%.1f" y="%d" font-size="11">%s</text>' % (xi + 2, bottom + 15, label))
    bar = max(0.5, (w - left - right) / n * 0.8)
    for i, v in enumerate(p):
        if v > 0:
            e.append('<rect x="%.1f" y="%d" width="%.1f" height="%.1f" fill="#5b8fd6"/>' %
                     (x(i) - bar / 2, top, bar, yp(v) - top))
    runs, current = [], []
    for i, v in enumerate(obs):
        if v is None or v < 0:
            if current:
                runs.append(current)
            current = []
        else:
            current.append("%.1f,%.1f" % (x(i), yq(v)))
    if current:
        runs.append(current)
    for r in runs:
        e.append('<polyline fill="none" stroke="#222" stroke-width="1" points="%s"/>' % " ".join(r))
    e.append('<polyline fill="none" stroke="#d62728" stroke-width="1.5" points="%s"/>' %
             " ".join("%.1f,%.1f" % (x(i), yq(v)) for i, v in enumerate(q)))
    lx, ly = w - right - 300, top + p_h + gap + 16
    legend = [("#d62728", "simulated (%s, subbasin %s)" % (run.name("routed"), s["names"][k].strip('"')))]
    if observed_path:
        legend.append(("#222", "observed (" + os.path.basename(observed_path) + ")"))
    for j, (colour, text) in enumerate(legend):
        e.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="%s" stroke-width="2"/>' %
                 (lx, lx + 24, ly + 16 * j, ly + 16 * j, colour))
        e.append('<text x="%d" y="%d" font-size="11">%s</text>' % (lx + 30, ly + 16 * j + 4, escape(text)))
    eff = efficiency(run)
    if eff is not None:
        e.append('<text x="%d" y="%d" font-size="11">efficiency (linear R-square) %.3f</text>' %
                 (lx + 30, ly + 36, eff))
    with open(svg_path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
                'font-family="sans-serif">\n' % (w, h, w, h))
        f.write('<rect width="100%" height="100%" fill="white"/>\n')
        f.write("\n".join(e) + "\n</svg>\n")
    print("hydrograph: " + svg_path)


MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def time_ticks(dates):
    """(row, label) of the time axis: days of a run of up to two weeks, months of a run
    of up to two years (with the year at January and at the first tick), years beyond."""
    if not dates:
        return []
    days = date_number(*dates[-1][:3]) - date_number(*dates[0][:3]) + 1
    ticks, last_day = [], None
    for i, (y, m, d, hh) in enumerate(dates):
        day = (y, m, d)
        if day == last_day:
            continue
        last_day = day
        if days <= 14:
            ticks.append((i, "%d %s" % (d, MONTHS[m - 1]) + (" %d" % y if not ticks else "")))
        elif days <= 2 * 366:
            if d == 1 or not ticks:
                ticks.append((i, MONTHS[m - 1] + (" %d" % y if m == 1 or not ticks else "")))
        else:
            step = max(1, int(math.ceil(days / 365.25 / 12)))
            if (m == 1 and d == 1 and y % step == 0) or not ticks:
                ticks.append((i, "%d" % y))
    return ticks


def nice(v):
    """The smallest of 1, 2, 2.5, 5 x 10^k at or above v (an axis maximum)."""
    k = 10.0 ** math.floor(math.log10(v)) if v > 0 else 1.0
    for f in (1, 2, 2.5, 5, 10):
        if f * k >= v:
            return f * k
    return 10 * k


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def main(argv):
    parser = argparse.ArgumentParser(
        prog="summary.py", description="Summary of a quilmrun output folder (see the top of this file).")
    parser.add_argument("folder", nargs="?", default="out_year/", help="the run's output folder (default: out_year/)")
    parser.add_argument("legacy", nargs="*", metavar="OBSERVED SVG",
                        help="the observed series and the SVG file of the hydrograph")
    parser.add_argument("--subbasins", help="the soil model's subbasin grid (default: subbasins.asc if present)")
    parser.add_argument("--soil-storage", default="soil_storage",
                        help="the grid file name, without extension, of the relative soil storage (default: soil_storage)")
    parser.add_argument("--observed", help="the observed discharge series of the hydrograph")
    parser.add_argument("--svg", help="the SVG file to draw the hydrograph into")
    parser.add_argument("--title", help="the hydrograph's title (default: the output folder's name)")
    args = parser.parse_args(argv)
    if len(args.legacy) == 2:
        args.observed, args.svg = args.legacy
    elif args.legacy:
        parser.error("give the observed series and the SVG file together")
    if args.subbasins is None and os.path.isfile("subbasins.asc"):
        args.subbasins = "subbasins.asc"
    if not os.path.isdir(args.folder):
        parser.error("no output folder %s" % args.folder)
    run = Run(args.folder)
    try:
        summary(run, args)
    except GridError as e:
        print("summary.py: %s" % e)
        return 1
    if args.svg:
        title = args.title or os.path.basename(os.path.normpath(args.folder))
        hydrograph(run, args.observed, args.svg, title)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
