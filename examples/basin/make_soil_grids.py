#!/usr/bin/python3
"""Derives the soil model's terrain grids of the example basin from dem.asc and zones.asc.

topographic_index.asc: ln(a / tan(b)) with a the area draining through a cell per metre
of contour (steepest-descent flow over the eight neighbours) and tan(b) the slope to the
lowest neighbour (at least 0.001).
flow_times.asc: seconds from a cell to the outlet of its zone along the same flow paths
at 0.03 m/s; a cell whose path leaves the zone (or the grid) is an outlet (0 s).
Run it in examples/basin; the outputs are committed, so the example needs no Python.
"""


def read(path):
    with open(path) as f:
        head = [f.readline().split() for _ in range(6)]
        values = [float(v) for v in f.read().split()]
    ncols, nrows = int(head[0][1]), int(head[1][1])
    grid = [values[r * ncols:(r + 1) * ncols] for r in range(nrows)]
    return head, grid


def write(path, head, grid, fmt):
    with open(path, "w") as f:
        for key, value in head:
            f.write("%-13s%s\n" % (key, value))
        for row in grid:
            f.write(" ".join(fmt % v if v != -9999 else "-9999" for v in row) + "\n")


head, dem = read("dem.asc")
_, zones = read("zones.asc")
nrows, ncols = len(dem), len(dem[0])
size = float(head[4][1])
inside = lambda r, c: 0 <= r < nrows and 0 <= c < ncols and zones[r][c] != -9999 and dem[r][c] != -9999

down = {}
slope = {}
for r in range(nrows):
    for c in range(ncols):
        if not inside(r, c):
            continue
        best, target = 0.0, None
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if (dr or dc) and inside(r + dr, c + dc):
                    s = (dem[r][c] - dem[r + dr][c + dc]) / (size * (2 ** 0.5 if dr and dc else 1))
                    if s > best:
                        best, target = s, (r + dr, c + dc)
        down[(r, c)] = target
        slope[(r, c)] = max(best, 0.001)

area = {cell: size * size for cell in down}
for cell in sorted(down, key=lambda k: -dem[k[0]][k[1]]):
    if down[cell] is not None:
        area[down[cell]] += area[cell]

import math

index = [[-9999] * ncols for _ in range(nrows)]
times = [[-9999] * ncols for _ in range(nrows)]
for (r, c) in down:
    index[r][c] = math.log(area[(r, c)] / size / slope[(r, c)])
    length, here = 0.0, (r, c)
    while down[here] is not None and zones[down[here][0]][down[here][1]] == zones[r][c]:
        nxt = down[here]
        length += size * (2 ** 0.5 if nxt[0] != here[0] and nxt[1] != here[1] else 1)
        here = nxt
    times[r][c] = length / 0.03

write("topographic_index.asc", head, index, "%.4f")
write("flow_times.asc", head, times, "%.0f")
