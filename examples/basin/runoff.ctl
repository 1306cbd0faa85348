# Example basin with runoff: precipitation interpolated from three stations, the soil
# model turning it into direct flow, interflow and base flow per zone (the zones serve
# as subbasins). topographic_index.asc and flow_times.asc come from make_soil_grids.py.
# The routing takes the runoff of the high zone (3) through a channel into the middle one
# (2), and theirs through a second channel to the outlet of the lowland (1), where it is
# compared with the series of observed.txt. A reservoir (SP 1) at the outlet of the middle
# zone releases by the rule of [abstraction_rule_reservoir_1] (balance in
# out/reservoir1.txt); a canal (AL 1) takes 30 % of what the reservoir holds above 2 m3/s,
# at most 4 m3/s, to the lowland, where it joins the outlet's channel as inflow ZL 1.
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
8               # number of standard grids
landuse.asc landuse fillcode = 0                  # 10 meadow below 345 m, 20 forest above
soil.asc soil_types fillcode = 0                  # 3 loam in the west, 4 sand in the east
regions.asc regression_regions fillcode = 0       # 1 north, 2 south
albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 # not read: the default value
zones.asc zonegrid_soilmodel fillcode = 0         # the subbasins of the soil model
topographic_index.asc topographic_faktor fillcode = 0
flow_times.asc flow_times fillcode = 0            # seconds to the outlet of the zone
soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5 # half-full soils at the start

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
29      # end day
2       # end month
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
1       # on
$time   # time step in minutes
1       # method: direct flow, interflow and base flow
soil_deficit.asc
0       # write code of the saturation deficit grid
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
directflow.asc
0
interflow.asc
0
peakflow.asc
qd.stat 2001    # direct flow per subbasin, every step
qi.stat 2001
qb.stat 2001
qbb.stat 0
runoff.stat 2001 # total runoff per subbasin (mm per step)
sb.stat 2001
suz.stat 0
sif.stat 0
sd.stat 2001
1 3                     # subbasin codes: 2 takes the parameters of 1
0.03 0.04               # m (m)
0.000005 0.000005       # Tkorr
1 1                     # Kkorr
6 10                    # k_ELS_QD (h)
30 30                   # SHmax (mm)
40 60                   # k_ELS_QI (h)
100 100                 # k_ELS_QBB (h)
0.05 0.05               # alpha
0 0                     # QBBini
5 5                     # SUZini (mm)
0.3 0.3                 # SDini
8 8                     # Pgrenz (mm/h)
0.3 0.3                 # Rrueck
0.2 0.2                 # QDsnow
0                       # cold start
storage.txt

[infiltration_model]
0       # off

[precipitation]
1                       # inverse distance
runoff_precipitation.txt
none                    # no regression file
precipitation   # result grid
0                       # not written
1                       # scaling
precipitation.stat 2001
9999                    # values above are missing
2                       # idw weight
0.5
100000                  # search radius (m)
0
1
0                       # no negative precipitation
0
1000
1000
0                       # no scenarios

[routing_model]
1       # on
$time   # time step in minutes
1 2000 20 4        # min. and max. specific discharge (l/s/km2), discharge intervals, sub-intervals
routed.stat 2001   # routed discharge per subbasin (mm per step)
observed.txt       # observed discharge
1                  # column descriptors
1 1                # subbasin 1 (the outlet) is column 1 of observed.txt
0                  # steps before the efficiency sums begin
TG 1 (AE=2572.75, AF=1.0) OL 2 (k=8, kf=20, Bm=20, Bf=200, Dm=2, Mm=30, Mf=15, I=0.001, L=40000, A=1715.25) ZL 1 (mode=intern ) (k=1, kf=2, Bm=4, Bf=8, Dm=2, Mm=60, Mf=30, I=0.005, L=6000, A=1715.25)
TG 2 (AE=1715.25, AF=1.0) OL 3 (k=5, kf=15, Bm=10, Bf=100, Dm=1.5, Mm=30, Mf=15, I=0.004, L=25000, A=857.75) SP 1 (file = reservoir1.txt V0 = 2e7 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600) AL 1 (mode = intern 2 0.3 4 m3/s)

# Outflow [m3/s] of reservoir 1 by volume [m3]: two seasons, the second (from day 121,
# 1 May) keeping more water back.
[abstraction_rule_reservoir_1]
4 120 365
0 0 0
1e7 5 2
3e7 30 20
6e7 80 60
released every day and hour


