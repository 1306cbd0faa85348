#!/usr/bin/python3
"""Writes the synthetic inputs of the full-chain example (examples/basin).

Five stations of examples/basin (their places and the elevations of dem.asc there). Series:
  daily_*.txt   the year 2004 in daily steps (hour 24)
  hourly_*.txt  the week of 1 to 7 April 2004 in hourly steps (hours 1..24), with a
                frontal storm of 18 hours on 3 and 4 April
The series are seasonal sines plus a seeded random walk, so every run of this script
writes the same bytes. Units: precipitation mm per step, temperature deg C, relative
humidity %, wind m/s at 2 m, global radiation Wh/m2 per step.
  ice_firn.asc  the glacier: ice (1) on the cells of dem.asc at or above GLACIER_BASE, nodata
                elsewhere (the soil model takes every cell with a value, 0 included,
                for a glacier cell). No firn cells: their statistic mixes the snow
                melt on them with the firn melt, which would keep the basin balance
                from being read off the statistics files.
  subbasins.asc the zones of zones.asc with the glacier as a fourth subbasin: the
                runoff of a subbasin with glacier cells is the glacier's alone.
Run it in examples/basin; the outputs are committed, so the example needs no Python.
"""
import math
import random

STATIONS = [  # name, elevation (m), x, y (UTM 32N)
    ("North", 1258, 292061, 5548274),
    ("Hill", 1141, 273561, 5527774),
    ("Centre", 261, 282061, 5516774),
    ("Valley", 256, 313061, 5505774),
    ("South", 201, 307061, 5491274),
]
T_BASE = 8.0  # deg C: the seasonal mean temperature at 250 m
GLACIER_BASE = 2283.0  # m: the glacier covers the cells at or above this elevation
DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]  # 2004 is a leap year


def header(what):
    lines = [what]
    for k in (1, 2, 3):
        lines.append("YY MM DD HH " + " ".join(str(s[k]) for s in STATIONS))
    lines.append("YY MM DD HH " + " ".join(s[0] for s in STATIONS))
    return "\n".join(lines) + "\n"


def daily_dates():
    for m, n in enumerate(DAYS, start=1):
        for d in range(1, n + 1):
            yield 2004, m, d, 24


def hourly_dates():
    for d in range(1, 8):
        for h in range(1, 25):
            yield 2004, 4, d, h


def series(dates, hours_per_step, seed):
    """One row per step: {variable: [value per station]}."""
    rnd = random.Random(seed)
    wet = 0.0
    rows = []
    for i, (y, m, d, h) in enumerate(dates):
        doy = sum(DAYS[:m - 1]) + d
        season = math.sin(2 * math.pi * (doy - 110) / 366)  # +1 in late July
        hour = h if hours_per_step == 1 else 12
        diurnal = math.sin(math.pi * (hour - 6) / 12) if hours_per_step == 1 else 0
        wet = 0.7 * wet + rnd.gauss(0, 1)  # a persistent weather signal
        rain = wet > 0.6 and rnd.random() < 0.8
        # The hourly week has a frontal storm from noon of 3 April to 6 h of 4 April.
        storm = hours_per_step == 1 and (m, d) in ((4, 3), (4, 4)) and 12 < h + 24 * (d - 3) <= 30
        if storm:
            rain, wet = True, max(wet, 0.6 + 8 * (1 + 0.3 * rnd.random()))
        day_len = 12 + 4 * season
        clear = 0.25 if rain else 0.75
        row = {k: [] for k in ("precipitation", "temperature", "air_humidity", "wind_speed", "global_radiation")}
        for j, (_, z, _, _) in enumerate(STATIONS):
            amount = (wet - 0.6) * (3 + 0.0025 * (z - 200)) * (1 + 0.2 * j % 3) if rain else 0.0
            row["precipitation"].append(round(amount * hours_per_step / 24, 2))
            t = T_BASE + 11 * season + 4 * diurnal - 0.0065 * (z - 250) - (1.5 if rain else 0) + 0.3 * rnd.gauss(0, 1)
            row["temperature"].append(round(t, 2))
            row["air_humidity"].append(round(min(99, 75 - 10 * season + (15 if rain else 0) - 8 * diurnal), 1))
            row["wind_speed"].append(round(max(0.3, 2.5 + 0.001 * (z - 250) + (1.5 if rain else 0)
                                               + 0.5 * rnd.gauss(0, 1)), 2))
            if hours_per_step == 24:
                rg = clear * 1000 * day_len * (0.45 + 0.35 * season)
            else:
                sun = max(0.0, math.sin(math.pi * (hour - 12 + day_len / 2) / day_len)) \
                    if abs(hour - 12) < day_len / 2 else 0.0
                rg = clear * 900 * sun * (0.6 + 0.3 * season)
            row["global_radiation"].append(round(rg, 1))
        rows.append(row)
    return rows


def write(prefix, dates, hours_per_step, seed):
    dates = list(dates)
    rows = series(dates, hours_per_step, seed)
    for var in rows[0]:
        with open("%s_%s.txt" % (prefix, var), "w") as f:
            f.write(header("%s %s of five stations (synthetic)" % (prefix, var)))
            for (y, m, d, h), row in zip(dates, rows):
                f.write("%d %d %d %d %s\n" % (y, m, d, h, " ".join(str(v) for v in row[var])))


write("daily", daily_dates(), 24, 2004)
write("hourly", hourly_dates(), 1, 404)


def glacier():
    with open("dem.asc") as f:
        head = [f.readline() for _ in range(6)]
        values = f.read().split()
    ncols = int(head[0].split()[1])
    with open("zones.asc") as f:
        zones = f.read().split()[12:]
    ice, sub = [], []
    for v, zone in zip(values, zones):
        z = float(v)
        ice.append("1" if z >= GLACIER_BASE else "-9999")
        sub.append(zone if ice[-1] == "-9999" or zone == "-9999" else "4")
    for name, cells in (("ice_firn.asc", ice), ("subbasins.asc", sub)):
        with open(name, "w") as f:
            f.writelines(head)
            for r in range(0, len(cells), ncols):
                f.write(" ".join(cells[r:r + ncols]) + "\n")


glacier()
