#pragma once
// Small summaries of measured values for the soak's report.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

inline std::string Fixed(double dValue, int nDecimals = 3) {
    char szText[48];
    std::snprintf(szText, sizeof(szText), "%.*f", nDecimals, dValue);
    return szText;
}

// "min 1.000, median 1.234, max 5.678", or "none".
inline std::string Spread(std::vector<double> vecValues, int nDecimals = 3) {
    if (vecValues.empty()) return "none";
    std::sort(vecValues.begin(), vecValues.end());
    return "min " + Fixed(vecValues.front(), nDecimals) + ", median " +
           Fixed(vecValues[vecValues.size() / 2], nDecimals) + ", max " + Fixed(vecValues.back(), nDecimals);
}
