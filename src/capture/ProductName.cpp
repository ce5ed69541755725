#include "capture/ProductName.h"

namespace {
constexpr size_t kMaxNameBytes = 31;
}  // namespace

std::string ProductName(const char* szDescription, const char* szSystemName) {
    std::string strName = szDescription != nullptr && szDescription[0] != '\0' ? szDescription
                          : szSystemName != nullptr                            ? szSystemName
                                                                               : "";
    const size_t nLineEnd = strName.find_first_of("\r\n");
    if (nLineEnd != std::string::npos) strName.resize(nLineEnd);
    if (strName.size() > kMaxNameBytes) {
        size_t nLength = kMaxNameBytes;
        while (nLength > 0 && (static_cast<unsigned char>(strName[nLength]) & 0xC0) == 0x80) --nLength;
        strName.resize(nLength);
    }
    return strName;
}
