#!/usr/bin/python3
"""Writes dem.asc of the example basin: a real DEM of a hilly river landscape (elevations
141-545 m, 500 m cells, UTM zone 32N) whose upper part is raised into mountains.

  make_dem.py SOURCE.asc

SOURCE is the real grid the example was cut from. Every cell at or below Z1 keeps its
elevation (the valleys, the lake's depression and the lower zone boundary stay as they
are); above it a cell is raised by RAISE * ((z - Z1) / (ZTOP - Z1))^2, which is smooth at
Z1 and lifts the highest cell (ZTOP) to ZTOP + RAISE, about 2,800 m. The raise keeps the
order of the elevations, so every flow path, depression and zone of the terrain stays
where it was; only the slopes above Z1 grow (up to about 20 times at the top). The
mountains are therefore synthetic: the real landscape has no cell above 545 m.
Run it in examples/basin, then make_inputs.py and make_soil_grids.py (they read dem.asc).
"""
import sys

Z1 = 330.0
ZTOP = 544.88
RAISE = 2255.0


def raised(z):
    return z if z <= Z1 else z + RAISE * ((z - Z1) / (ZTOP - Z1)) ** 2


with open(sys.argv[1]) as f:
    head = [f.readline() for _ in range(6)]
    rows = [line.split() for line in f if line.strip()]
with open("dem.asc", "w") as f:
    f.writelines(head)
    for row in rows:
        f.write(" " + " ".join("%.2f" % raised(float(v)) if float(v) != -9999 else v for v in row) + "\n")
