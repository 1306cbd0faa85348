# Full-chain example, the week of 1 to 7 April 2004 in hourly steps: year.ctl with the
# hourly station series, the model time and the step length changed.
$set $outdir = out_week/
$set $time = 60

[output_interval]
24      # step divisor for progress lines (hours)
0       # warnings of the interpolators
0       # unit of the routed discharge: 0 mm per step, 1 m3/s (observed discharge in the same unit)
0       # min_to_int_end: the hour stamp marks the end of the step
WriteAsciiGrids = 1
DefaultOutputDirectory = $outdir

[zone_grid]
zones.asc   # three zones by elevation

[elevation_model]
dem.asc     # 120 x 171 cells of 500 m, UTM zone 32N

[standard_grids]
12              # number of standard grids
landuse.asc landuse fillcode = 0            # 10 meadow, 20 forest over meadow
soil.asc soil_types fillcode = 0            # 3 loam, 4 sand
regions.asc regression_regions fillcode = 0
albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2
subbasins.asc zonegrid_soilmodel fillcode = 0 # the zones, the glacier as subbasin 4
topographic_index.asc topographic_faktor fillcode = 0
flow_times.asc flow_times fillcode = 0
soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5 writecode = 3
ice_firn.asc ice_firn fillcode = 0              # ice on the highest cells
lake_codes.asc lake_codes fillcode = 0         # the lake: 4 cells of a depression in subbasin 2
max_ponding_storage.asc max_ponding_storage fillcode = 0 # m up to its spill level, 312.93 m
ponding_storage.asc ponding_storage_top fillcode = 0 # mm, the lake at 311 m at the start

[variable_grids]
0

[region_transition_distance]
2000

[output_list]
0

[coordinates]
47.0    # latitude
8.5     # longitude
15.0    # reference meridian
0       # time shift of data time to local time

[meteo_data_count]
5

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation

[model_time]
1
1
4
2004
24
7
4
2004

[landuse_table]
2
10 meadow method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; IntercepCap = 0.3;
  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 60 70 80; LAI = 1 2 3 2; Z0 = 0.05 0.05 0.05 0.05;
  VCF = 0.5 0.6 0.7 0.6; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;
}
20 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; IntercepCap = 0.4;
  Albedo = 0.1 0.1 0.1 0.1; rsc = 50 60 70 80; LAI = 3 4 6 4; Z0 = 1 1 1 1;
  VCF = 0.7 0.8 0.9 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;
}

[multilayer_landuse]
2
10 open { Landuse_Layers = 10, -9999; }
20 forest_over_meadow { Landuse_Layers = 20, 10; k_extinct = 0.5; }

[soil_table]
2
3 loam 25 35 0.00001 300
4 sand 10 30 0.0002 100

[substance_transport]
0

# ---------------------------------------------------------------- interpolators

[temperature]
12              # Thiessen polygons with an elevation lapse rate
hourly_temperature.txt
-0.0065
temperature
3               # the grid at the end of the run
1.0
temperature.stat 2001
9999
2
0.5
20000
0
1
-60
-60
60
60
0

[precipitation]
1               # inverse distance weighting
hourly_precipitation.txt
none
precipitation
10              # the sum over the run
1.0
precipitation.stat 2001
999
2
0.5
80000
0
1
0
0
500
500
0

[air_humidity]
1
hourly_air_humidity.txt
none
air_humidity
0
0.01    # the stations give percent; the model takes relative humidity as a fraction
air_humidity.stat 2001
999
2
0.5
80000
0
1
0
0
1
1
0

[wind_speed]
1
hourly_wind_speed.txt
none
wind_speed
0
1.0
wind_speed.stat 2001
999
2
0.5
80000
0
1
0.1
0.1
40
40
0

[global_radiation]
1
hourly_global_radiation.txt
none
global_radiation
0
1.0
global_radiation.stat 2001
99999
2
0.5
80000
0
1
0
0
20000
20000
0

[RegionalSuperposition]
0
$time

[precipitation_correction]
1       # on: undercatch grows with the wind speed
0.5     # threshold temperature (deg C): rain above, snow at or below
1.05    # rain constant
0.01    # rain slope per m/s of wind
1.2     # snow constant
0.05    # snow slope per m/s of wind

# ---------------------------------------------------------------- process models

[radiation_correction]
1       # on
$time
2       # shadow and exposition, and the temperature corrected for it
tcorr
0
2.0
factor
0
shadow
0
1       # recomputed every step
8       # sub-intervals of the step

[evapotranspiration]
1
$time
1       # Penman-Monteith
0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2
0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5
1.0
etp
10
etp.stat 2001
etr
10
etr.stat 2001
evap
0
evap.stat 2001
evar
10
evar.stat 2001
snowev
10
snowev.stat 2001
eip
0
eip.stat 2001
rgex.stat 2001
0.25 0.5 0.25 0
0.072 -0.808 1.749 -0.239
0.7 0.05
5000
6 6 6 6 6 6 6 6 6 6 6 6
0.6 0.0

[snow_model]
1
$time
3       # melt with the radiation correction
1
1
0
0.1
0.5
3
2
0.5
0.01
2
6
0.4
0.9
rain
0
rain.stat 2001
snow
0
snow.stat 2001
days
0
days.stat 0
age
0
age.stat 0
albedo.stat 0
outflow
10
outflow.stat 2001
melt
0
melt.stat 2001
solid
3
liquid
3
storage.stat 2001
total
3
0

[ice_firn]
1
6
4
3
2
0.01
0.01
0.005
0.005
1
1
1
0
0
0
firn
0
firn.stat 2001
ice
0
ice.stat 2001
qglac.stat 2001

[interception_model]
1
$time
1
through
0
through.stat 2001
ei
10
ei.stat 2001
si
3
si.stat 2001
0.5
0

[infiltration_model]
1
$time
infex
0
infex.stat 2001
sat
0
0.2

[soil_model]
1
$time
1       # direct flow, interflow and base flow
sd
3
suz
3
sif
3
sbia
0
nfkia
0
ssp
3
qd
0
qi
0
peak
qd.stat 2001
qi.stat 2001
qb.stat 2001
qbb.stat 0
runoff.stat 2001
sb.stat 2001
suz.stat 2001
sif.stat 2001
sd.stat 2001
1 4
0.03 0.04
0.000005 0.000005
1 1
6 10
30 30
40 60
100 100
0.05 0.05
0 0
5 5
0.3 0.3
8 8
0.3 0.3
0.2 0.2
0       # cold start
storage.txt

[routing_model]
1
$time
1 2000 20 4
routed.stat 2001
hourly_observed.txt
1
1 1
24      # the first day warms up
TG 1 (AE=2572.75, AF=1.0) OL 2 (k=8, kf=20, Bm=20, Bf=200, Dm=2, Mm=30, Mf=15, I=0.001, L=40000, A=1715.25)
TG 2 (AE=1715.25, AF=1.0) OL 3 (k=5, kf=15, Bm=10, Bf=100, Dm=1.5, Mm=30, Mf=15, I=0.004, L=25000, A=857.75) SP 1 (file = lake1.txt V0 = 1.025e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600)
TG 3 (AE=857.75, AF=1.0) OL 4 (k=3, kf=10, Bm=5, Bf=50, Dm=1, Mm=30, Mf=15, I=0.02, L=8000, A=10.25) AL 1 (mode = extern transfer1.txt 10 0.5 5 m3/s)

# The reservoir at the outlet of subbasin 2 (the lake of lake_codes.asc): outflow [m3/s]
# by volume [m3], released every day and hour; above the last volume the inflow passes.
[abstraction_rule_reservoir_1]
3
0 0
1.0e6 20
2.635e6 100
every day, every hour


# Lakes: on. The reservoir's water lies on the cells of lake_codes.asc at one level,
# starting from ponding_storage.asc; rain falls on it and it evaporates.
[lake_model]
1       # lakes on
1       # initialization: grids unchanged
0.08    # albedo of open water
0.001   # roughness length of open water (m)
1       # the initial lake volume from the ponding storage grid
