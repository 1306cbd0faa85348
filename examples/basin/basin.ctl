# Example basin: every sub-model switched off.
$set $outdir = out/
$set $time = 1440

[output_interval]
1       # step divisor for progress lines (hours)
0       # warnings of the interpolators
0       # (not used)
0       # min_to_int_end: the hour stamp marks the end of the step
WriteAsciiGrids = 1
DefaultOutputDirectory = $outdir

[zone_grid]
zones.asc       # three zones by elevation: below 305.79 m, below 371.27 m, above

[elevation_model]
dem.asc         # 120 x 171 cells of 500 m, UTM zone 32N

[standard_grids]
0               # number of standard grids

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
0

[meteo_names]

[model_time]
24      # start hour
1       # start day
1       # start month
2004    # start year
24      # end hour
31      # end day
12      # end month
2004    # end year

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
