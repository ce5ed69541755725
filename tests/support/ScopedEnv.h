#pragma once
// Sets an environment variable for a scope and restores the previous value.
// Set it before the threads that read it start.
#include <string>

class ScopedEnv {
public:
    ScopedEnv(const std::string& strName, const std::string& strValue);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_strName;
    std::string m_strPrevious;
    bool m_bHadPrevious;
};
