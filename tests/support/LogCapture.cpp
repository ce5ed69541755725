/*
 * Gives tests a log file and a directory under unique temporary names, and reads the log back as
 * lines or as entries. Both constructors pass a maker to the same name search, which keeps the
 * first name the maker could create. Reading opens the file anew on each call, so it shows what
 * has reached the file by then, and the destructors remove what was made.
 */
#include "support/LogCapture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// A name no other file or folder in the temporary folder has yet; bMade tells
// whether the maker created it (false when it was there already).
template <typename Make>
std::string MakeUniqueTemp(const char* szPrefix, Make make) {
    static std::mt19937_64 random(std::random_device{}() ^
                                  static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    for (int nTry = 0; nTry < 100; ++nTry) {
        const std::filesystem::path candidate = dir / (szPrefix + std::to_string(random()));
        // The maker does the creating, so a name already taken just leads to the next try. After
        // 100 failures the path is empty.
        if (make(candidate)) return candidate.string();
    }
    return std::string();
}

}  // namespace

LogCapture::LogCapture(int nMaxLevel) {
    m_strPath = MakeUniqueTemp("velmorin-log-", [](const std::filesystem::path& path) {
        std::error_code error;
        if (std::filesystem::exists(path, error)) return false;
        return std::ofstream(path).good();
    });
    m_writer.Open(m_strPath.c_str(), nMaxLevel, false);
}

LogCapture::~LogCapture() {
    // The writer lets go of the file before it is removed, since Windows can refuse to delete a
    // file that is still open.
    m_writer.Close();
    std::error_code ignored;
    std::filesystem::remove(m_strPath, ignored);
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_strPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LogCapture::LinesWith(const std::string& strText) const {
    std::vector<std::string> matches;
    for (const std::string& line : Lines()) {
        if (line.find(strText) != std::string::npos) matches.push_back(line);
    }
    return matches;
}

std::vector<std::string> LogCapture::Entries() const {
    std::vector<std::string> entries;
    bool bContinued = false;
    for (const std::string& line : Lines()) {
        if (bContinued) {
            entries.back() += "\n" + line;
        } else {
            entries.push_back(line);
        }
        // getline has taken the "\n" away, so a trailing "\r" marks an entry that goes on. The
        // lines "x\r" and "y" become the one entry "x\r\ny". The flag is set only after a line was
        // stored, so back() above has an element.
        bContinued = !line.empty() && line.back() == '\r';
    }
    return entries;
}

std::vector<std::string> LogCapture::EntriesWith(const std::string& strText) const {
    std::vector<std::string> matches;
    for (const std::string& entry : Entries()) {
        if (entry.find(strText) != std::string::npos) matches.push_back(entry);
    }
    return matches;
}

std::string LogCapture::Message(const std::string& strLine) {
    size_t nBar = strLine.find("| ");
    // Cuts at the first "| ", so a later one stays in the message: "a| b| c" gives "b| c".
    return nBar == std::string::npos ? std::string() : strLine.substr(nBar + 2);
}

TempDir::TempDir() {
    m_strPath = MakeUniqueTemp("velmorin-dir-", [](const std::filesystem::path& path) {
        std::error_code error;
        // Returns false for a directory that exists already, so the one removed at the end is one
        // made here.
        return std::filesystem::create_directory(path, error);
    });
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The path is empty when no directory could be made.
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ignored);
}
