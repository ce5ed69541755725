#pragma once
// The command line of a benchmark: "--name value" or "--name=value" numbers
// and "--name" switches, each named in advance with its default.
#include <map>
#include <string>

class Flags {
public:
    // Exits with a usage line on an unknown or malformed flag, and after
    // printing the flags for --help.
    Flags(int argc, char** argv, const std::map<std::string, double>& mapDefaults, const std::string& strPurpose);

    double Number(const std::string& strName) const { return m_mapValues.at(strName); }
    bool Switch(const std::string& strName) const { return m_mapValues.at(strName) != 0; }

private:
    std::map<std::string, double> m_mapValues;
};
