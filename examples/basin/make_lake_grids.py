#!/usr/bin/python3
"""Writes the lake grids of the example basin from dem.asc and subbasins.asc.

The lake is a natural depression of the terrain in the middle zone (subbasin 2): the
cells that drain to the pit at row 130, column 37 (counted from 1, top left) and lie
below its spill level, found by filling the depressions of dem.asc from the basin's
edge. Its number is that of the reservoir element of the routing (SP 1).
  lake_codes.asc           1 on the lake cells, nodata elsewhere
  max_ponding_storage.asc  m of water a lake cell holds up to the spill level (so that
                           DEM + max_ponding_storage is the spill level on every lake
                           cell), 0 on the other cells of the basin
  ponding_storage.asc      the water at the start (mm): the lake at START_LEVEL
Run it in examples/basin; the outputs are committed, so the example needs no Python.
"""
import heapq

LAKE = 1
PIT = (129, 36)  # row and column counted from 0
START_LEVEL = 311.0  # m a.s.l.


def read(path):
    with open(path) as f:
        head = [f.readline() for _ in range(6)]
        values = [float(v) for v in f.read().split()]
    ncols, nrows = int(head[0].split()[1]), int(head[1].split()[1])
    return head, [values[r * ncols:(r + 1) * ncols] for r in range(nrows)]


head, dem = read("dem.asc")
_, sub = read("subbasins.asc")
nrows, ncols = len(dem), len(dem[0])
inside = lambda r, c: 0 <= r < nrows and 0 <= c < ncols and dem[r][c] != -9999 and sub[r][c] != -9999
neighbours = [(a, b) for a in (-1, 0, 1) for b in (-1, 0, 1) if a or b]

# Priority flood from the edge cells: filled[r][c] is the level at which water leaves.
filled = [[None] * ncols for _ in range(nrows)]
heap = []
for r in range(nrows):
    for c in range(ncols):
        if inside(r, c) and any(not inside(r + a, c + b) for a, b in neighbours):
            filled[r][c] = dem[r][c]
            heapq.heappush(heap, (dem[r][c], r, c))
while heap:
    h, r, c = heapq.heappop(heap)
    for a, b in neighbours:
        i, j = r + a, c + b
        if inside(i, j) and filled[i][j] is None:
            filled[i][j] = max(h, dem[i][j])
            heapq.heappush(heap, (filled[i][j], i, j))

spill = filled[PIT[0]][PIT[1]]
lake, todo = {PIT}, [PIT]
while todo:
    r, c = todo.pop()
    for a, b in neighbours:
        q = (r + a, c + b)
        if q not in lake and inside(*q) and filled[q[0]][q[1]] == spill and dem[q[0]][q[1]] < spill:
            lake.add(q)
            todo.append(q)
assert {sub[r][c] for r, c in lake} == {2.0}, "the lake must lie in one subbasin"


def write(name, value):
    with open(name, "w") as f:
        f.writelines(head)
        for r in range(nrows):
            f.write(" ".join(value(r, c) if inside(r, c) else "-9999" for c in range(ncols)) + "\n")


write("lake_codes.asc", lambda r, c: str(LAKE) if (r, c) in lake else "-9999")
write("max_ponding_storage.asc", lambda r, c: "%.4f" % (spill - dem[r][c]) if (r, c) in lake else "0")
write("ponding_storage.asc",
      lambda r, c: "%.1f" % ((START_LEVEL - dem[r][c]) * 1000) if (r, c) in lake and dem[r][c] < START_LEVEL else "0")
print("lake %d: %d cells, bottom %.2f m, spill level %.2f m" % (LAKE, len(lake), min(dem[r][c] for r, c in lake), spill))
