#!/usr/bin/python3
"""The realistic run: the example basin refined, timed at 1 and 8 threads, output on and off.

Builds a basin from examples/basin as it stands (whatever its grids, stations and control
file hold) in a scratch folder:
  - every ASCII grid of the example refined by a factor (5: 100 m cells from 500 m), the
    elevation model bilinearly where its four neighbours lie in the model, every other
    grid (and the elevation at the domain's edge and on lake cells) by the nearest cell;
  - the station files of the interpolators of the control file rewritten for 50 stations
    spread over the domain (the additive sequence of the plastic number), each taking the
    series of the nearest station of the example (a temperature moved by -0.0065 K/m to
    its elevation, other values above 0 changed by up to 8 % from station to station, so
    that the stations do not all report one value), repeated past the example's last
    record as far as the run needs;
    every file gives the same positions, as in the example;
  - the control file (week.ctl: hourly steps, every process model) with the model time
    cut to the given number of steps from its start and, with output on, every grid of an
    interpolator or process model written at every day end (date-stamped) with its sum
    over the run (write code 15), and the statistics of every zone in every step (2001);
    with output off, nothing of that.
Then runs quilmrun on it at every thread count with output off and on, and prints the
wall and CPU seconds of each run and its peak resident memory (getrusage ru_maxrss) per
domain cell. quilmrun chooses its threads' wait itself (a bounded spin where the team fits the
free cores, else passive).

Beside them it states the floor of output on this machine: the bytes that output's passes
must move at the least, and the time they take at the machine's triad bandwidth, measured
in the same run (the bench program triad, at every thread count, before and after the
runs; the better of the two). The bytes, from the grids, cells, steps and files of the
output-on run (see ByteFloor):
  - run sums: every grid with a file ".sum" reads and writes its sum (8 + 8 bytes) in every
    step at every domain cell, less the rows that add only zeros and are left unread
    (ZERO_ROWS, the share an instrumented run of this basin counted); the grid's own value
    is in the cache of the loop that made it;
  - zone statistics: every ".stat" file reads its grid (8 bytes) at every domain cell in
    every step;
  - grid text: every grid file the output-on run writes beyond those of the output-off
    run reads its grid (8 bytes a domain cell) and moves its text three times (formatted
    into a buffer, read from it and written into the page cache).
"output added k x its floor" is (on - off) wall seconds over the floor's seconds.

With output off it reads the speed-ups against this machine's roofline, so that they mean
the same on any machine: the bench program fullchain runs the output-off control file in
its own process (--control) at the same thread counts and prints each stage's time at the
first count, its estimated bytes per cell-step, the parallel loops per step and, from the
compute loop's and the triad's speed-ups measured in that process,
  S_roof_stage(t) = min(S_compute(t), S_triad(t) / min(f, 1)), f the stage's 1-thread
  bandwidth over the triad's; S_roof(t) = T1 / sum(T1_stage / S_roof_stage(t));
  E(t) = S_prog(t) / S_roof(t) for the time loop.
For the whole run as quilmrun's wall time gives it, the part outside the time loop (W1 - L1:
the wall time at the first count less fullchain's time loop there) is taken at the compute
loop's speed-up:
  S_roof_run(t) = 1 / (s / S_roof(t) + (1 - s) / S_compute(t)), s = min(1, L1 / W1) the time
  loop's share of the run; E_run(t) = S_prog_run(t) / S_roof_run(t).
It also measures how fast two threads write new files of the text files' mean size into
the run's folder side by side (the grid writer's two threads): where that is slow, a day
end's grid text waits for the writer, which the byte floor does not count.
  realistic_run.py --quilmrun build/quilmrun [--steps 240] [--threads 1,8] [--factor 5]
                   [--stations 50] [--control week.ctl] [--output both|on|off] [--dir parent]
                   [--keep] [--triad build/bench/triad] [--fullchain build/bench/fullchain]
                   [--rounds 1]
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "examples", "basin")

# The share of the rows of run sums (one grid's span in one step) that add only zeros,
# counted by an instrumented run of this basin over 240 hourly steps (rain, melt,
# throughfall, the radiation at night).
ZERO_ROWS = 0.408

# Sections of the control file that hold no output codes.
GENERAL = {"output_interval", "zone_grid", "elevation_model", "standard_grids", "variable_grids",
           "region_transition_distance", "output_list", "coordinates", "meteo_data_count",
           "meteo_names", "model_time", "landuse_table", "multilayer_landuse", "soil_table",
           "substance_transport", "RegionalSuperposition", "precipitation_correction"}


# ---------------------------------------------------------------- grids

def read_grid(path):
    with open(path) as f:
        head = {}
        for _ in range(6):
            k, v = f.readline().split()
            head[k.lower()] = float(v)
        values = f.read().split()
    n, m = int(head["nrows"]), int(head["ncols"])
    if len(values) != n * m:
        raise SystemExit("realistic_run: %s has %d values, not %d x %d" % (path, len(values), n, m))
    rows = [[float(v) for v in values[r * m:(r + 1) * m]] for r in range(n)]
    return head, rows


def write_grid(path, head, rows):
    with open(path, "w") as f:
        f.write("ncols        %d\nnrows        %d\n" % (len(rows[0]), len(rows)))
        f.write("xllcorner    %.12f\nyllcorner    %.12f\n" % (head["xllcorner"], head["yllcorner"]))
        f.write("cellsize     %.12f\nNODATA_value  %.2f\n" % (head["cellsize"], head["nodata_value"]))
        for row in rows:
            f.write(" ".join("%.6g" % v for v in row) + "\n")


def refine(head, rows, k, smooth):
    """k x k cells for every cell; smooth: bilinear between the centres of the old cells
    where the four around a new cell are all valid, else the old cell's value."""
    n, m = len(rows), len(rows[0])
    nodata = head["nodata_value"]
    out = []
    for r in range(n * k):
        line = []
        R = r // k
        for c in range(m * k):
            C = c // k
            v = rows[R][C]
            if smooth and v != nodata:
                fy = (r + 0.5) / k - 0.5
                fx = (c + 0.5) / k - 0.5
                r0, c0 = int(math.floor(fy)), int(math.floor(fx))
                if 0 <= r0 and r0 + 1 < n and 0 <= c0 and c0 + 1 < m:
                    q = [rows[r0][c0], rows[r0][c0 + 1], rows[r0 + 1][c0], rows[r0 + 1][c0 + 1]]
                    if nodata not in q:
                        ty, tx = fy - r0, fx - c0
                        v = (q[0] * (1 - tx) + q[1] * tx) * (1 - ty) + (q[2] * (1 - tx) + q[3] * tx) * ty
            line.append(v)
        out.append(line)
    h = dict(head)
    h["cellsize"] = head["cellsize"] / k
    return h, out


# ---------------------------------------------------------------- control file

def sections(text):
    """(name, [lines]) in file order; lines before the first section under name ''."""
    out = [("", [])]
    for line in text.split("\n"):
        m = re.match(r"^\[([^\]]+)\]\s*$", line.strip())
        if m:
            out.append((m.group(1), []))
        else:
            out[-1][1].append(line)
    return out


def join(secs):
    parts = []
    for name, lines in secs:
        if name:
            parts.append("[%s]" % name)
        parts.extend(lines)
    return "\n".join(parts)


def words(line):
    return line.split("#", 1)[0].split()


def content(lines):
    """Indices of the lines that hold a value (no blank or comment lines)."""
    return [i for i, l in enumerate(lines) if words(l)]


def first_word(secs, name, index):
    for n, lines in secs:
        if n == name:
            idx = content(lines)
            return words(lines[idx[index]])[0] if index < len(idx) else None
    return None


def set_value(lines, i, value):
    lines[i] = str(value)  # without its comment, which told of the value replaced


def set_output(secs, on):
    """Every grid of an interpolator or process model: write code 15 (on) or 0; every
    statistics file: 2001 or 0. A grid is a name alone on its line followed by a line with
    one integer (its code); the interpolators' code is their fifth value."""
    meteo = set()
    for n, lines in secs:
        if n == "meteo_names":
            meteo = {words(lines[i])[0] for i in content(lines)}
    grids = stats = 0
    for n, lines in secs:
        if n in GENERAL or not n:
            continue
        idx = content(lines)
        if n in meteo:
            set_value(lines, idx[4], 15 if on else 0)
            grids += 1
        for a, b in zip(idx, idx[1:]):
            wa, wb = words(lines[a]), words(lines[b])
            if n not in meteo and len(wa) == 1 and re.match(r"^[A-Za-z_]\w*$", wa[0]) and len(wb) == 1 \
                    and re.match(r"^\d+$", wb[0]):
                set_value(lines, b, 15 if on else 0)
                grids += 1
        for i in idx:
            w = words(lines[i])
            if len(w) == 2 and w[0].endswith(".stat") and re.match(r"^\d+$", w[1]):
                lines[i] = "%s %d" % (w[0], 2001 if on else 0)
                stats += 1
    return grids, stats


def next_hour(h, d, mo, y):
    length = [31, 29 if y % 4 == 0 and (y % 100 != 0 or y % 400 == 0) else 28, 31, 30, 31, 30, 31, 31, 30, 31,
              30, 31]
    h += 1
    if h > 24:
        h, d = 1, d + 1
        if d > length[mo - 1]:
            d, mo = 1, mo + 1
            if mo > 12:
                mo, y = 1, y + 1
    return h, d, mo, y


def set_model_time(secs, steps, step_minutes):
    if step_minutes != 60:
        raise SystemExit("realistic_run: the control file's steps are %d minutes; hourly steps expected" % step_minutes)
    for n, lines in secs:
        if n != "model_time":
            continue
        idx = content(lines)
        start = [int(words(lines[i])[0]) for i in idx[:4]]
        end = tuple(start)
        for _ in range(steps - 1):
            end = next_hour(*end)
        for i, v in zip(idx[4:8], end):
            set_value(lines, i, v)
        return tuple(start)
    raise SystemExit("realistic_run: no [model_time] in the control file")


# ---------------------------------------------------------------- stations

def read_stations(path):
    with open(path) as f:
        lines = f.read().split("\n")
    head = lines[:5]
    z, x, y = ([float(v) for v in head[k].split()[4:]] for k in (1, 2, 3))
    records = [l.split() for l in lines[5:] if l.strip()]
    return head, z, x, y, records


def spread_stations(count, zone_head, zones, dem):
    """count positions on domain cells of the refined grid, spread evenly; (x, y, z)."""
    n, m = len(zones), len(zones[0])
    nodata = zone_head["nodata_value"]
    cs = zone_head["cellsize"]
    out = []
    i = 0
    while len(out) < count and i < 100000:
        i += 1
        fx = math.fmod(0.5 + i * 0.7548776662466927, 1.0)
        fy = math.fmod(0.5 + i * 0.5698402909980532, 1.0)
        r, c = int(fy * n), int(fx * m)
        if zones[r][c] == nodata or dem[r][c] == nodata:
            continue
        x = zone_head["xllcorner"] + (c + 0.5) * cs
        y = zone_head["yllcorner"] + (n - r - 0.5) * cs
        out.append((round(x), round(y), round(dem[r][c], 1)))
    return out


def write_stations(src, dst, stations, start, steps):
    head, z, x, y, records = read_stations(src)
    if not records:
        raise SystemExit("realistic_run: no records in " + src)
    # The records from the run's start on, repeated past the last one.
    first = 0
    for k, rec in enumerate(records):
        if tuple(int(v) for v in rec[:4]) == (start[3], start[2], start[1], start[0]):
            first = k
            break
    series = records[first:] or records
    temperature = "temperature" in os.path.basename(src)
    humidity = "humidity" in os.path.basename(src)
    nearest = []
    for sx, sy, sz in stations:
        d = [(sx - x[k]) ** 2 + (sy - y[k]) ** 2 for k in range(len(x))]
        nearest.append(d.index(min(d)))
    with open(dst, "w") as f:
        f.write(head[0] + " (%d stations, refined basin)\n" % len(stations))
        f.write("YY MM DD HH " + " ".join("%g" % s[2] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%d" % s[0] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%d" % s[1] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("S%d" % (k + 1) for k in range(len(stations))) + "\n")
        date = start
        for s in range(steps):
            rec = series[s % len(series)]
            values = []
            for k, (sx, sy, sz) in enumerate(stations):
                v = float(rec[4 + nearest[k]])
                if temperature and abs(v) < 999:
                    v += -0.0065 * (sz - z[nearest[k]])
                elif 0 < v < 999:
                    # Stations of one example station differ a little from each other (and
                    # a value of 0 stays 0: dry hours, nights); humidity stays a percentage.
                    v *= 1 + 0.08 * math.sin(1.7 * k + 0.3 * s)
                    if humidity:
                        v = min(v, 100.0)
                values.append("%.3f" % v)
            f.write("%d %d %d %d %s\n" % (date[3], date[2], date[1], date[0], " ".join(values)))
            date = next_hour(*date)


def extend_series(src, dst, start, steps):
    """A series file of one or more columns (observed discharge), repeated to the end."""
    with open(src) as f:
        lines = f.read().split("\n")
    body = [l.split() for l in lines if re.match(r"^\s*\d+\s+\d+\s+\d+\s+\d+", l)]
    head = [l for l in lines[:len(lines)] if l.strip() and not re.match(r"^\s*\d+\s+\d+\s+\d+\s+\d+", l)]
    if not body:
        return
    with open(dst, "w") as f:
        f.write("\n".join(head) + "\n")
        date = start
        for s in range(steps):
            rec = body[s % len(body)]
            f.write("%d %d %d %d %s\n" % (date[3], date[2], date[1], date[0], " ".join(rec[4:])))
            date = next_hour(*date)


# ---------------------------------------------------------------- the basin

def make_basin(o, folder):
    with open(os.path.join(EXAMPLE, o.control)) as f:
        text = f.read()
    for name in os.listdir(EXAMPLE):
        path = os.path.join(EXAMPLE, name)
        if os.path.isfile(path) and os.path.splitext(name)[1] in (".txt", ".ctl", ".asc"):
            shutil.copy(path, os.path.join(folder, name))
    secs = sections(text)
    dem_name = first_word(secs, "elevation_model", 0)
    zone_name = first_word(secs, "zone_grid", 0)
    refined = {}
    for name in sorted(os.listdir(EXAMPLE)):
        if name.endswith(".asc"):
            head, rows = read_grid(os.path.join(EXAMPLE, name))
            refined[name] = refine(head, rows, o.factor, name == dem_name)
            write_grid(os.path.join(folder, name), *refined[name])
    # Lake cells keep the elevation of their old cell: a lake's cells lie at one level
    # (the elevation plus their maximum ponding storage).
    lakes = None
    for n, lines in secs:
        if n == "standard_grids":
            for i in content(lines):
                w = words(lines[i])
                if len(w) > 1 and w[1] == "lake_codes" and w[0] in refined:
                    lakes = refined[w[0]]
    if lakes and dem_name in refined:
        head, rows = read_grid(os.path.join(EXAMPLE, dem_name))
        plain = refine(head, rows, o.factor, False)[1]
        dem = refined[dem_name][1]
        for r, row in enumerate(lakes[1]):
            for c, v in enumerate(row):
                if v != lakes[0]["nodata_value"]:
                    dem[r][c] = plain[r][c]
        write_grid(os.path.join(folder, dem_name), *refined[dem_name])
    zone_head, zones = refined[zone_name]
    cells = sum(1 for row in zones for v in row if v != zone_head["nodata_value"])
    stations = spread_stations(o.stations, zone_head, zones, refined[dem_name][1])
    m = re.search(r"^\$set \$time = (\d+)", text, re.M)
    start = set_model_time(secs, o.steps, int(m.group(1)) if m else 60)
    meteo = []
    for n, lines in secs:
        if n == "meteo_names":
            meteo = [words(lines[i])[0] for i in content(lines)]
    for name in meteo:
        station_file = first_word(secs, name, 1)
        if station_file and os.path.exists(os.path.join(EXAMPLE, station_file)):
            write_stations(os.path.join(EXAMPLE, station_file), os.path.join(folder, station_file), stations, start,
                           o.steps)
    for n, lines in secs:  # the routing's observed series
        if n == "routing_model":
            for i in content(lines):
                w = words(lines[i])
                if len(w) == 1 and w[0].endswith(".txt") and os.path.exists(os.path.join(EXAMPLE, w[0])):
                    extend_series(os.path.join(EXAMPLE, w[0]), os.path.join(folder, w[0]), start, o.steps)
    controls = {}
    for on in (False, True):
        grids, stats = set_output(secs, on)
        controls[on] = "bench_output_%s.ctl" % ("on" if on else "off")
        with open(os.path.join(folder, controls[on]), "w") as f:
            f.write(join(secs))
    outdir = re.search(r"^\$set \$outdir = (\S+)", text, re.M)
    return {"cells": cells, "rows": len(zones), "cols": len(zones[0]), "cellsize": zone_head["cellsize"],
            "stations": len(stations), "controls": controls, "grids": grids, "stats": stats,
            "outdir": outdir.group(1) if outdir else "out/", "meteo": meteo}


def run(o, folder, basin, on, threads):
    out = os.path.join(folder, basin["outdir"])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    console = open(os.path.join(folder, "console.txt"), "w")
    t0 = time.monotonic()
    p = subprocess.Popen([o.quilmrun, basin["controls"][on]], cwd=folder, env=env, stdout=console,
                         stderr=subprocess.STDOUT)
    _, status, use = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    console.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        with open(os.path.join(folder, "console.txt")) as f:
            tail = f.read()[-3000:]
        raise SystemExit("%s\nrealistic_run: quilmrun failed (%d), output %s, %d threads; kept %s"
                         % (tail, p.returncode, "on" if on else "off", threads, folder))
    sizes = {}
    for d, _, fs in os.walk(out):
        for name in fs:
            path = os.path.join(d, name)
            sizes[os.path.relpath(path, out)] = os.path.getsize(path)
    return wall, use.ru_utime + use.ru_stime, use.ru_maxrss * 1024.0 / basin["cells"], sizes


def triad(o, threads):
    """{threads: (triad GB/s, compute-loop M elements/s)} of the bench program triad."""
    env = dict(os.environ, OMP_WAIT_POLICY="passive")
    p = subprocess.run([o.triad, "--threads", ",".join(str(t) for t in threads)], env=env, stdout=subprocess.PIPE,
                       universal_newlines=True, check=True)
    out = {}
    for line in p.stdout.split("\n"):
        w = line.split()
        if len(w) == 6 and w[0] == "threads":
            out[int(w[1])] = (float(w[3]), float(w[5]))
    return out


def roofline(o, folder, basin, counts):
    """fullchain on the output-off control file: its report, and {threads: figures} of its
    roofline-data lines (time_loop_s, s_prog, s_roof, s_compute, s_triad)."""
    control = os.path.join(folder, basin["controls"][False])
    p = subprocess.run([o.fullchain, "--control", control, "--threads", ",".join(str(t) for t in counts),
                        "--repeat", str(o.rounds)], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       universal_newlines=True)
    if p.returncode != 0:
        raise SystemExit("realistic_run: fullchain failed (%d) on %s; kept %s" % (p.returncode, control, folder))
    data, stages = {}, []
    for line in p.stdout.split("\n"):
        w = line.split()
        if len(w) >= 3 and w[0] == "roofline-data":
            data[int(w[2])] = {w[k]: float(w[k + 1]) for k in range(3, len(w) - 1, 2)}
        if len(w) == 6 and w[0] == "roofline-stage":
            stages.append((float(w[3]), float(w[5])))  # 1-thread seconds, GB/s
    return p.stdout, data, stages


def write_rate(folder, file_bytes, total_bytes, threads=2):
    """GB/s of `threads` threads (the grid writer's) writing new files of file_bytes each
    side by side, each file by one thread in parts of 1 MiB (as the grid writer does), up to
    total_bytes, into a folder of the run's file system."""
    probe = os.path.join(folder, "write_probe")
    shutil.rmtree(probe, ignore_errors=True)
    os.makedirs(probe)
    part = b"1.2345\t" * (1 << 17)
    file_bytes = max(1, int(file_bytes))
    files = max(1, (int(total_bytes) + file_bytes - 1) // file_bytes)

    def write_files(first):
        for k in range(first, files, threads):
            fd = os.open(os.path.join(probe, "grid%d" % k), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            left = file_bytes
            while left > 0:
                left -= os.write(fd, part[:min(left, len(part))])
            os.close(fd)

    writers = [threading.Thread(target=write_files, args=(t,)) for t in range(threads)]
    t0 = time.monotonic()
    for w in writers:
        w.start()
    for w in writers:
        w.join()
    seconds = time.monotonic() - t0
    shutil.rmtree(probe, ignore_errors=True)
    return files * file_bytes / seconds / 1e9


def text_files(on_sizes, off_sizes):
    """The grid files the output-on run writes beyond those of the output-off run."""
    return [n for n in on_sizes if not n.endswith((".stat", ".txt", ".xml")) and n not in off_sizes]


def byte_floor(basin, steps, on_sizes, off_sizes):
    """(sums, statistics, text) bytes that the output passes move at the least (see the top)."""
    cells = basin["cells"]
    sums = sum(1 for n in on_sizes if n.endswith(".sum"))
    stats = sum(1 for n in on_sizes if n.endswith(".stat"))
    text = text_files(on_sizes, off_sizes)
    sum_bytes = steps * sums * cells * 16.0 * (1 - ZERO_ROWS)
    stat_bytes = steps * stats * cells * 8.0
    text_bytes = len(text) * cells * 8.0 + 3.0 * sum(on_sizes[n] for n in text)
    return (sums, sum_bytes), (stats, stat_bytes), (len(text), text_bytes)


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--quilmrun", default=os.path.join(HERE, "..", "build", "quilmrun"))
    a.add_argument("--steps", type=int, default=240)
    a.add_argument("--threads", default="1,8")
    a.add_argument("--factor", type=int, default=5)
    a.add_argument("--stations", type=int, default=50)
    a.add_argument("--control", default="week.ctl")
    a.add_argument("--output", choices=("both", "on", "off"), default="both")
    a.add_argument("--dir", default=None)
    a.add_argument("--keep", action="store_true")
    a.add_argument("--triad", default=None)
    a.add_argument("--fullchain", default=None)
    a.add_argument("--rounds", type=int, default=1)
    o = a.parse_args()
    o.rounds = max(1, o.rounds)
    o.quilmrun = os.path.abspath(o.quilmrun)
    o.triad = os.path.abspath(o.triad or os.path.join(os.path.dirname(o.quilmrun), "bench", "triad"))
    if not os.access(o.triad, os.X_OK):
        raise SystemExit("realistic_run: cannot run %s (the bench program triad; --triad)" % o.triad)
    o.fullchain = os.path.abspath(o.fullchain or os.path.join(os.path.dirname(o.quilmrun), "bench", "fullchain"))
    if not os.access(o.fullchain, os.X_OK):
        raise SystemExit("realistic_run: cannot run %s (the bench program fullchain; --fullchain)" % o.fullchain)
    if not os.access(o.quilmrun, os.X_OK):
        raise SystemExit("realistic_run: cannot run " + o.quilmrun)
    folder = tempfile.mkdtemp(prefix="quilm_realistic_", dir=o.dir)
    t0 = time.monotonic()
    basin = make_basin(o, folder)
    print("realistic basin from examples/basin/%s: %d x %d cells of %g m, %d domain cells, %d stations, "
          "%d hourly steps; output on: %d grids daily with their run sums, %d statistics files (made in %.0f s)"
          % (o.control, basin["rows"], basin["cols"], basin["cellsize"], basin["cells"], basin["stations"],
             o.steps, basin["grids"], basin["stats"], time.monotonic() - t0))
    with open("/proc/loadavg") as f:
        print("load at the start: " + " ".join(f.read().split()[:3]))
    print("%-7s %8s %9s %9s %8s %14s %7s" % ("output", "threads", "wall [s]", "CPU [s]", "CPU/wall",
                                             "peak B/cell", "files"))
    counts = [int(v) for v in o.threads.split(",")]
    machine = [triad(o, counts)]
    results = {}
    sizes = {}
    for on in {"both": (False, True), "on": (True,), "off": (False,)}[o.output]:
        # --rounds: every count in turn in each round, so that the counts see the machine
        # over the same minutes; each count's best run is kept.
        for r in range(o.rounds):
            for t in counts:
                wall, cpu, peak, sizes[on] = run(o, folder, basin, on, t)
                results[on, t] = min(wall, results.get((on, t), wall))
                print("%-7s %8d %9.2f %9.2f %8.2f %14.0f %7d" % ("on" if on else "off", t, wall, cpu, cpu / wall,
                                                                  peak, len(sizes[on])))
                sys.stdout.flush()
    for t in counts:
        if (True, t) in results and (False, t) in results:
            print("%d threads: output on takes %.2f x the time of output off" % (t, results[True, t] /
                                                                               results[False, t]))
    machine.append(triad(o, counts))
    best = {t: (max(m[t][0] for m in machine), max(m[t][1] for m in machine)) for t in counts}
    for t in counts:
        print("machine at %d thread%s: triad %.1f GB/s, compute loop %.1f M elements/s (before / after the runs: "
              "%.1f / %.1f GB/s, %.1f / %.1f M/s)" % (t, "" if t == 1 else "s", best[t][0], best[t][1], machine[0][t][0],
                                                      machine[1][t][0], machine[0][t][1], machine[1][t][1]))
    if len(counts) > 1:
        print("speed-up at %d threads against %d: triad %.2f, compute loop %.2f"
              % (counts[-1], counts[0], best[counts[-1]][0] / best[counts[0]][0],
                 best[counts[-1]][1] / best[counts[0]][1]))
    if False in sizes:
        report, roof, stages = roofline(o, folder, basin, counts)
        print("fullchain --control on the output-off basin (its time loop, its own machine probes):")
        print("\n".join("  " + l for l in report.split("\n") if l and not l.startswith("roofline-")))
        first = counts[0]
        if all(t in roof for t in counts) and stages:
            # The whole run against the roofline of the machine as the triad program saw it
            # before and after quilmrun's runs: fullchain's stages at its first count, each
            # stage's share f of this triad at the first count.
            w1, l1 = results[False, first], sum(t1 for t1, _ in stages)
            rest = max(0.0, w1 - l1)
            # The two processes' times differ a little: the time loop's share of the run, at most all of it.
            share = min(1.0, l1 / w1)
            print("whole run, output off, against %d thread%s: quilmrun's wall (best of %d); the %.2f s of its %.2f s "
                  "outside fullchain's time loop taken at the compute loop's speed-up; the machine of the triad "
                  "program above" % (first, "" if first == 1 else "s", o.rounds, rest, w1))
            print("%7s %10s %10s %9s %9s %7s %9s %9s %7s" % ("threads", "S_compute", "S_triad", "loop S", "loop roof",
                                                             "loop E", "run S", "run roof", "run E"))
            for t in counts:
                d = roof[t]
                sc, st = best[t][1] / best[first][1], best[t][0] / best[first][0]
                loop_roof = l1 / sum(t1 / min(sc, st / min(g / best[first][0], 1.0)) if g > 0 else t1 / sc
                                     for t1, g in stages)
                run_s = w1 / results[False, t]
                run_roof = 1.0 / (share / loop_roof + (1.0 - share) / sc)
                print("%7d %10.2f %10.2f %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f" % (
                    t, sc, st, d["s_prog"], loop_roof, d["s_prog"] / loop_roof, run_s, run_roof, run_s / run_roof))
            print("(loop S: fullchain's time loop; its E against fullchain's own probes is in its table above)")
            sys.stdout.flush()
    if True in sizes and False in sizes:
        (ns, bs), (nz, bz), (nt, bt) = byte_floor(basin, o.steps, sizes[True], sizes[False])
        total = bs + bz + bt
        print("output's byte floor: run sums of %d grids %.1f GB (%.0f %% of rows all zeros left out), statistics of "
              "%d files %.1f GB, text of %d grid files %.1f GB; %.1f GB in all" % (ns, bs / 1e9, 100 * ZERO_ROWS, nz,
                                                                                   bz / 1e9, nt, bt / 1e9, total / 1e9))
        for t in counts:
            floor = total / (best[t][0] * 1e9)
            added = results[True, t] - results[False, t]
            print("%d thread%s: the floor is %.2f s at the triad's rate (%.2f x output off); output added %.2f s, "
                  "%.2f x its floor" % (t, "" if t == 1 else "s", floor, (results[False, t] + floor) /
                                        results[False, t], added, added / floor))
    if True in sizes and False in sizes:
        text = text_files(sizes[True], sizes[False])
        text_bytes = sum(sizes[True][n] for n in text)
        if text:
            each = text_bytes / len(text)
            probe = min(text_bytes, 4 << 30)
            rates = [write_rate(folder, each, probe) for _ in range(2)]
            rate = max(rates)
            print("file writing here: %.2f GB/s for two threads writing new files of %.1f MB side by side (best of "
                  "%s GB/s); the "
                  "text of the %d grid files, %.2f GB, takes %.2f s at that rate"
                  % (rate, each / 1e6, " / ".join("%.2f" % r for r in rates), len(text), text_bytes / 1e9,
                     text_bytes / 1e9 / rate))
    with open("/proc/loadavg") as f:
        print("load at the end: " + " ".join(f.read().split()[:3]))
    if o.keep:
        print("kept: " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
