#pragma once
// The benchmarks' report lines: a section title, then one line per figure;
// a figure with a goal ends in "goal ...: met" or "goal ...: MISSED", which
// scripts/bench.sh counts.
#include <string>

void PrintSection(const std::string& strTitle);
void PrintFigure(const std::string& strName, const std::string& strValue);
void PrintGoal(const std::string& strName, const std::string& strValue, const std::string& strGoal, bool bMet);
// A note under the figures (how a figure was taken, what was skipped).
void PrintNote(const std::string& strText);
std::string Fixed(double dValue, int nDecimals);
