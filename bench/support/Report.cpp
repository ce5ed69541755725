/*
 * Prints the report to stdout in aligned columns, flushing after each line so that it shows at
 * once even when stdout is a pipe or a file.
 */
#include "support/Report.h"

#include <cstdio>

void PrintSection(const std::string& strTitle) {
    std::printf("\n== %s\n", strTitle.c_str());
    std::fflush(stdout);
}

void PrintFigure(const std::string& strName, const std::string& strValue) {
    std::printf("  %-36s %s\n", strName.c_str(), strValue.c_str());
    std::fflush(stdout);
}

void PrintGoal(const std::string& strName, const std::string& strValue, const std::string& strGoal, bool bMet) {
    // The widths are minimums: longer text is printed whole and pushes the rest to the right.
    std::printf("  %-36s %-60s goal %s: %s\n", strName.c_str(), strValue.c_str(), strGoal.c_str(),
                bMet ? "met" : "MISSED");
    std::fflush(stdout);
}

void PrintNote(const std::string& strText) {
    std::printf("  (%s)\n", strText.c_str());
    std::fflush(stdout);
}

std::string Fixed(double dValue, int nDecimals) {
    char szText[64];
    // Text beyond 63 characters is cut, never written past the buffer.
    std::snprintf(szText, sizeof szText, "%.*f", nDecimals, dValue);
    return szText;
}
