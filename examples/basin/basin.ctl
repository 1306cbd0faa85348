# Example basin: precipitation interpolated from three stations, the soil model on its three
# elevation zones as subbasins, and the routing of their runoff from the high zone through
# the middle one to the outlet of the lowland, compared with an observed series.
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
8               # number of standard grids
landuse.asc landuse fillcode = 0                  # 10 meadow below 340 m, 20 forest above
soil.asc soil_types fillcode = 0                  # 3 loam in the west, 4 sand in the east
regions.asc regression_regions fillcode = 0       # 1 north, 2 south
albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 # not read: the default value
zones.asc zonegrid_soilmodel fillcode = 0         # the subbasins: the three elevation zones
topo.asc topographic_faktor fillcode = 0 readcode = 0 defaultValue = 7
flow_times.asc flow_times fillcode = 0 readcode = 0 defaultValue = 3600 # seconds to the subbasin outlet
soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5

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
1

[meteo_names]
precipitation

[model_time]
24      # start hour
1       # start day
1       # start month
2004    # start year
24      # end hour
31      # end day
12      # end month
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
1
$time
1 method
sd.asc
0
suz.asc
0
sif.asc
0
sbia.asc
0
nfkia.asc
0
ssp.asc
0
qd.asc
0
qi.asc
0
peak.asc
qd.stat 0
qi.stat 0
qb.stat 0
qbb.stat 0
qg.stat 2001      # total runoff per subbasin [mm per day]
sb.stat 0
suz.stat 0
sif.stat 0
sd.stat 0
1 3 codes
0.05 0.05 m
1e-7 1e-7 Tkorr
1 1 Kkorr
2 2 k_QD
20 20 SHmax
5 5 k_QI
100 100 k_QBB
0.1 0.1 alpha
0 0 QBBini
5 5 SUZini
0.5 0.5 SDini
10 10 Pgrenz
0.5 0.5 Rrueck
0.2 0.2 QDsnow
0 read storage
storage.txt

[infiltration_model]
0
$time

[routing_model]
1
$time
1 2000 20 4        # min. and max. specific discharge [l/s/km2], discharge intervals, sub-intervals
qstat.txt 2001     # routed discharge per subbasin [mm per day]
observed.txt       # observed discharge
1                  # column descriptors
1 1                # subbasin 1 (the outlet) is column 1 of observed.txt
0                  # steps before the efficiency sums begin
TG 2 (AE=1715.25, AF=1.0) OL 3 (k=5, kf=15, Bm=10, Bf=100, Dm=1.5, Mm=30, Mf=15, I=0.004, L=25000, A=857.75)
TG 1 (AE=2572.75, AF=1.0) OL 2 (k=8, kf=20, Bm=20, Bf=200, Dm=2, Mm=30, Mf=15, I=0.001, L=40000, A=1715.25)

[precipitation]
1
precipitation.txt
none
prec
0
1
prec.stat 2001
9999
2
0.5
100000
0
1
0
0
1000
1000
0
