# Example basin: ten days of temperature and precipitation interpolated from five
# stations; the process models are switched off.
$set $outdir = out/
$set $time = 1440

[output_interval]
1       # step divisor for progress lines (hours)
0       # warnings of the interpolators
0       # unit of the routed discharge: 0 mm per step, 1 m3/s (observed discharge in the same unit)
0       # min_to_int_end: the hour stamp marks the end of the step
WriteAsciiGrids = 1
DefaultOutputDirectory = $outdir

[zone_grid]
zones.asc       # three zones by elevation: below 305.8 m, below 454.5 m, above (to 2,800 m)

[elevation_model]
dem.asc         # 120 x 171 cells of 500 m, UTM zone 32N

[standard_grids]
4               # number of standard grids
landuse.asc landuse fillcode = 0                  # 10 meadow below 345 m, 20 forest above
soil.asc soil_types fillcode = 0                  # 3 loam in the west, 4 sand in the east
regions.asc regression_regions fillcode = 0       # 1 north, 2 south
albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 # not read: the default value

[variable_grids]
0               # number of variable grids

[region_transition_distance]
2000            # metres over which neighbouring regions are blended

[output_list]
0       # number of subbasins in the output list

[coordinates]
47.0    # geographic latitude
8.5     # geographic longitude
15.0    # reference meridian
0       # time shift of data time to local time

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[model_time]
24      # start hour
1       # start day
1       # start month
2004    # start year
24      # end hour
10      # end day
1       # end month
2004    # end year

[landuse_table]
2       # land-use types
10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1
20 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;
  Albedo = 0.1 0.1 0.1 0.1; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;
  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1.5 1; AltDep = 0.01 0.01 0.01 0.01;
}

[soil_table]
2       # soil types: code, name, then the one-line values
3 loam 25 35 0.00001 300
4 sand 10 30 0.0002 100

[radiation_correction]
0       # off
$time   # time step in minutes

[substance_transport]
0       # number of tracers

[RegionalSuperposition]
0
$time

[precipitation_correction]
0       # off

[evapotranspiration]
0
$time

[snow_model]
0
$time

[interception_model]
0
$time

[soil_model]
0
$time

[infiltration_model]
0
$time

[routing_model]
0
$time

[temperature]
12              # Thiessen polygons with an elevation lapse rate
temperature.txt # station file
-0.0065         # lapse rate (deg C per m)
temperature # result grid
53              # the grid at the end of the run and the mean over the run
1.0             # scaling factor
temperature.stat 2001 # statistics of every zone, each step
9999            # nodata: valid values from -9999 to 9999
2               # idw weight (not used by this method)
0.5             # idw fraction (not used)
20000           # maximum distance (not used)
0               # anisotropy slope
1               # anisotropy b/a: none
-60             # lower limit
-60             # lower replacement
60              # upper limit
60              # upper replacement
0               # no scenarios

[precipitation]
1               # inverse distance weighting
precipitation.txt # station file
none            # regression file (not used)
precipitation # result grid
10              # the sum over the run
1.0             # scaling factor
precipitation.stat 2001 # statistics of every zone, each step
999             # nodata: -9999 in the file is a missing value
2               # inverse squared distance
0.5             # idw fraction (not used)
40000           # search radius (m)
0               # anisotropy slope
1               # anisotropy b/a: none
0               # lower limit
0               # lower replacement: no negative precipitation
500             # upper limit
500             # upper replacement
0               # no scenarios
