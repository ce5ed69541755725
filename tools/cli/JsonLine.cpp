#include "JsonLine.h"

#include <cstdio>
#include <nlohmann/json.hpp>

JsonLine::JsonLine(const char* szType) : m_strLine("{\"type\":" + Quoted(szType)) {}

// strJson goes in as it is, so it must already be valid JSON.
JsonLine& JsonLine::Field(const char* szKey, const std::string& strJson) {
    m_strLine += "," + Quoted(szKey) + ":" + strJson;
    return *this;
}

JsonLine& JsonLine::Text(const char* szKey, const std::string& strValue) { return Field(szKey, Quoted(strValue)); }

JsonLine& JsonLine::Number(const char* szKey, long long nValue) { return Field(szKey, std::to_string(nValue)); }

JsonLine& JsonLine::Decimal(const char* szKey, double dValue) {
    // Three decimals, always with a point (the tool sets no locale).
    char szText[32];
    std::snprintf(szText, sizeof szText, "%.3f", dValue);
    return Field(szKey, szText);
}

JsonLine& JsonLine::Flag(const char* szKey, bool bValue) { return Field(szKey, bValue ? "true" : "false"); }

std::string JsonLine::Quoted(const std::string& strText) {
    // UTF-8 stays as it is; a byte that is no part of a UTF-8 character (a
    // name in another encoding) becomes U+FFFD, so the line stays valid JSON.
    return nlohmann::json(strText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
