#pragma once
// One JSON object on one line, built field by field: {"type":"...",...}.
#include <cstdint>
#include <string>

class JsonLine {
public:
    explicit JsonLine(const char* szType);

    JsonLine& Text(const char* szKey, const std::string& strValue);
    JsonLine& Number(const char* szKey, long long nValue);
    JsonLine& Decimal(const char* szKey, double dValue);
    JsonLine& Flag(const char* szKey, bool bValue);

    std::string Str() const { return m_strLine + "}"; }

    // A JSON string: quotes, backslashes and control characters escaped, UTF-8
    // kept, bytes that are not UTF-8 replaced by U+FFFD.
    static std::string Quoted(const std::string& strText);

private:
    JsonLine& Field(const char* szKey, const std::string& strJson);

    std::string m_strLine;
};
