#!/usr/bin/python3
"""Derives the two halves of the year run from year.ctl: year_to_june.ctl runs 1 January
to 30 June 2004 and leaves its state in out_jan_jun/ (the storage-content file
storage.txt, the soil model's state grids, the snow cover, the interception store and
the soil moisture of the month end); year_from_july.ctl starts warm from that state on 1
July and runs to 31 December into out_jul_dec/. The second half gives the rows of the
year run from July on.

The warm half reads every grid through its InitialStateDirectory (out_jan_jun/), so the
example's own grids are named from there ("../dem.asc").
Run it in examples/basin after changing year.ctl; the outputs are committed.
"""


def edit(text, changes):
    for old, new in changes:
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    return text


year = open("year.ctl").read()
head = year[:year.index("$set")]
body = year[year.index("$set"):]
# State grids that year.ctl does not write: the snow cover's age and snow-free days.
keep_state = [("days\n0\n", "days\n3\n"), ("age\n0\n", "age\n3\n"), ("sbia\n0\n", "sbia\n3\n"),
              ("nfkia\n0\n", "nfkia\n3\n")]

first = edit(body, keep_state + [
    ("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1   # the state handed over to the second half, to the last bit\n"),
    ("$set $outdir = out_year/", "$set $outdir = out_jan_jun/"),
    ("[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n", "[model_time]\n24\n1\n1\n2004\n24\n30\n6\n2004\n"),
    ("ponding_storage.asc ponding_storage_top fillcode = 0", "ponding_storage.asc ponding_storage_top fillcode = 0 writecode = 3"),
])
open("year_to_june.ctl", "w").write(
    "# The first half of year.ctl, 1 January to 30 June 2004, leaving its state in out_jan_jun/\n"
    "# for year_from_july.ctl (written by make_warm_start.py from year.ctl).\n" + first)

second = edit(body, keep_state + [
    ("$set $outdir = out_year/", "$set $outdir = out_jul_dec/"),
    ("DefaultOutputDirectory = $outdir\n", "DefaultOutputDirectory = $outdir\nInitialStateDirectory = out_jan_jun/\n"),
    ("[model_time]\n24\n1\n1\n2004\n", "[model_time]\n24\n1\n7\n2004\n"),
    ("soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5",
     "soil_storage_20040630.024 soil_storage fillcode = 0 outname = soil_storage.asc"),
    ("ponding_storage.asc ponding_storage_top fillcode = 0 # mm, the lake at 311 m at the start",
     "ponding_storage.asc ponding_storage_top fillcode = 0 writecode = 3 # mm, the lake at the end of June"),
    ("0       # cold start\n", "1       # warm start: the state grids and the storage-content file\n"),
    ("30      # the first month warms up\n", "0       # no warm-up: the channels carry on from June\n"),
    # the interception store and the snow cover read their state grids
    ("\n0.5\n0\n\n[infiltration_model]", "\n0.5\n1\n\n[infiltration_model]"),
    ("total\n3\n0\n", "total\n3\n1\n"),
])
for grid in ("dem.asc", "landuse.asc", "soil.asc", "regions.asc", "albedo.asc", "subbasins.asc",
             "topographic_index.asc", "flow_times.asc", "ice_firn.asc", "lake_codes.asc", "max_ponding_storage.asc"):
    second = second.replace("\n" + grid + " ", "\n../" + grid + " ")
open("year_from_july.ctl", "w").write(
    "# The second half of year.ctl, 1 July to 31 December 2004, starting warm from the state\n"
    "# that year_to_june.ctl left in out_jan_jun/ (written by make_warm_start.py from year.ctl).\n" + second)
