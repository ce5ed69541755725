/*
 * Copies the old value before setenv, which may invalidate getenv's pointer; a variable that was
 * unset before is removed again, not left empty.
 */
#include "support/ScopedEnv.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const std::string& strName, const std::string& strValue)
    : m_strName(strName), m_bHadPrevious(false) {
    if (const char* szPrevious = std::getenv(strName.c_str())) {
        m_strPrevious = szPrevious;
        m_bHadPrevious = true;
    }
    setenv(strName.c_str(), strValue.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_bHadPrevious) {
        setenv(m_strName.c_str(), m_strPrevious.c_str(), 1);
    } else {
        unsetenv(m_strName.c_str());
    }
}
