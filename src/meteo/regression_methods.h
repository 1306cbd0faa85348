#pragma once
// Methods 10 and 11: the interpolator's regression set 1 fitted from its station values
// in every step (meteointerpol::CalcRegressionFromStations, regression_methods.cpp), and
// the conversions between the interpolator's regression set and the fit's.
#include "meteo/regression_fit_kernels.h"
#include "meteo/station_data.h"

RegressionSet ToRegressionSet(const RegressionParameters& p);
// Every coefficient, boundary and the trend plane.
void StoreRegressionSet(const RegressionSet& s, RegressionParameters& p);
// The zone lines and h2 only (what a re-fit of the lines changes; h1 and the plane stay).
void StoreRegressionLines(const RegressionSet& s, RegressionParameters& p);
