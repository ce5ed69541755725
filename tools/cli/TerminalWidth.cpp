/*
 * Clips a line of text to a number of columns by counting UTF-8 characters, not bytes.
 */
#include "TerminalWidth.h"

std::string ClipToColumns(const std::string& strText, int nColumns) {
    if (nColumns <= 0) return strText;
    const auto nLimit = static_cast<size_t>(nColumns);
    size_t nCharacters = 0;
    for (const char ch : strText) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++nCharacters;
    }
    if (nCharacters <= nLimit) return strText;
    // Keep nLimit - 1 characters and the ellipsis.
    std::string strClipped;
    size_t nKept = 0;
    for (size_t i = 0; i < strText.size(); ++i) {
        const bool bStartsCharacter = (static_cast<unsigned char>(strText[i]) & 0xC0) != 0x80;
        // With nColumns 5, "abcdefg" keeps "abcd" plus the ellipsis; continuation bytes are not
        // counted, so no character is split.
        if (bStartsCharacter && ++nKept > nLimit - 1) break;
        strClipped += strText[i];
    }
    return strClipped + "…";
}
