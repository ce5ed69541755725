#pragma once
// Whole-text match against a simple pattern, for log lines whose time stamp
// and numbers vary: '#' is one decimal digit, '+' one or more, '?' any one
// character, '*' any run of characters (line breaks too); every other
// character stands for itself.
#include <string>

bool MatchesPattern(const std::string& strText, const std::string& strPattern);
