#pragma once
// Order statistics of a set of measurements.
#include <vector>

// The median (the mean of the two middle values for an even count); 0 when empty.
double Median(std::vector<double> vecValues);
// The nearest-rank percentile, dPercent in 0..100; 0 when empty.
double Percentile(std::vector<double> vecValues, double dPercent);
