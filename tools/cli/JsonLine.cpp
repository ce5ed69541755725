/*
 * Builds a JSON object as text in m_strLine, which stays without its closing brace until Str adds
 * one to a copy. The constructor writes the type first, so Field can put a comma before whatever
 * follows.
 */
#include "JsonLine.h"

#include <cstdio>

JsonLine::JsonLine(const char* szType) : m_strLine("{\"type\":" + Quoted(szType)) {}

// strJson goes in as it is, so it must already be valid JSON.
JsonLine& JsonLine::Field(const char* szKey, const std::string& strJson) {
    m_strLine += "," + Quoted(szKey) + ":" + strJson;
    return *this;
}

JsonLine& JsonLine::Text(const char* szKey, const std::string& strValue) { return Field(szKey, Quoted(strValue)); }

JsonLine& JsonLine::Number(const char* szKey, long long nValue) { return Field(szKey, std::to_string(nValue)); }

JsonLine& JsonLine::Decimal(const char* szKey, double dValue) {
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.3f", dValue);
    return Field(szKey, szText);
}

JsonLine& JsonLine::Flag(const char* szKey, bool bValue) { return Field(szKey, bValue ? "true" : "false"); }

std::string JsonLine::Quoted(const std::string& strText) {
    std::string strOut = "\"";
    for (const char ch : strText) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character.
        const auto uch = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            strOut += '\\';
            strOut += ch;
        } else if (uch < 0x20 || uch == 0x7F) {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\u%04x", uch);
            strOut += szEscape;
        } else {
            strOut += ch;
        }
    }
    return strOut + "\"";
}
