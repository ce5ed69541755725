/*
 * Matches a whole text against a pattern by recursive backtracking. Single-character signs are
 * consumed in a loop; a '*' or '+' tries each possible run length and hands the rest of text and
 * pattern to a new MatchFrom call. The text must be used up when the pattern ends.
 */
#include "support/TextPattern.h"

#include <cctype>

namespace {

bool IsDigit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

bool MatchFrom(const std::string& strText, size_t nText, const std::string& strPattern, size_t nPattern) {
    while (nPattern < strPattern.size()) {
        const char chWant = strPattern[nPattern];
        if (chWant == '*' || chWant == '+') {
            size_t nAt = nText;
            if (chWant == '+') {
                if (nAt >= strText.size() || !IsDigit(strText[nAt])) return false;
                while (nAt < strText.size() && IsDigit(strText[nAt])) ++nAt;
            }
            // The shortest run first for '*'; for '+' the longest, then shorter ones.
            if (chWant == '*') {
                // The end position is tried too, so a '*' may take nothing or all that is left.
                for (; nAt <= strText.size(); ++nAt) {
                    if (MatchFrom(strText, nAt, strPattern, nPattern + 1)) return true;
                }
                return false;
            }
            // Pattern "+5" on "125": the run 125 leaves no 5, the run 12 does. At least one digit
            // stays in the run.
            for (; nAt > nText; --nAt) {
                if (MatchFrom(strText, nAt, strPattern, nPattern + 1)) return true;
            }
            return false;
        }
        if (nText >= strText.size()) return false;
        const char chHave = strText[nText];
        const bool bMatch = chWant == '?' || (chWant == '#' ? IsDigit(chHave) : chWant == chHave);
        if (!bMatch) return false;
        ++nText;
        ++nPattern;
    }
    return nText == strText.size();
}

}  // namespace

bool MatchesPattern(const std::string& strText, const std::string& strPattern) {
    return MatchFrom(strText, 0, strPattern, 0);
}
