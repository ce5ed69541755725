/*
 * Computes order statistics on by-value copies, so sorting leaves the caller's vector as it was.
 */
#include "support/Statistics.h"

#include <algorithm>
#include <cmath>

double Median(std::vector<double> vecValues) {
    if (vecValues.empty()) return 0;
    std::sort(vecValues.begin(), vecValues.end());
    const size_t nMiddle = vecValues.size() / 2;
    // Four values average indexes 1 and 2; five take index 2.
    return vecValues.size() % 2 != 0 ? vecValues[nMiddle] : (vecValues[nMiddle - 1] + vecValues[nMiddle]) / 2;
}

double Percentile(std::vector<double> vecValues, double dPercent) {
    if (vecValues.empty()) return 0;
    std::sort(vecValues.begin(), vecValues.end());
    // 50 percent of 5 values is 2.5, rounded up to rank 3, index 2. A rank of 0 takes the smallest
    // value.
    const double dRank = std::ceil(dPercent / 100.0 * static_cast<double>(vecValues.size()));
    const size_t nIndex = dRank < 1 ? 0 : static_cast<size_t>(dRank) - 1;
    return vecValues[std::min(nIndex, vecValues.size() - 1)];
}
