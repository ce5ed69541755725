#pragma once
// Finds frame starts in received bytes: where the command prefix (or the
// custom prefix) begins, and the stray bytes in front of it. Bytes in, a
// stray run and a frame start out: no socket, no thread, no lock; the receive
// thread hands it its buffered block, the fuzz target any bytes at all.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class FrameReader {
public:
    FrameReader() = default;
    // The searches refer to the prefixes held here.
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    enum class Start {
        kNeedData,     // the bytes after the stray run may begin a prefix: more are needed
        kPrefix,       // the command prefix follows the stray run
        kCustomPrefix  // the custom prefix follows it (any other prefix-long run when no
                       // custom prefix is set cannot be one: the command prefix matched)
    };
    struct Match {
        size_t nStray = 0;  // bytes in front of the prefix (or of its possible start)
        Start start = Start::kNeedData;
    };

    // An empty prefix: every byte begins a frame. The custom prefix counts as
    // long as the command prefix (it is cut or padded by its setter).
    void SetPrefixes(const std::string& strPrefix, const std::string& strCustPrefix);
    bool HasPrefix() const { return !m_strPrefix.empty(); }
    size_t PrefixBytes() const { return m_strPrefix.size(); }

    // The stray run and what follows it in the bytes. A prefix that begins
    // within the last prefix-length bytes and matches as far as they go is a
    // possible start (kNeedData), not stray.
    Match Find(const char* pData, size_t nBytes) const;

private:
    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

    // The prefix begins at nAt, as far as the bytes go.
    static bool BeginsAt(const std::string& strPrefix, const char* pData, size_t nBytes, size_t nAt);
    // Where the whole prefix first occurs, or nBytes.
    static size_t FirstWhole(const Searcher& search, const char* pData, size_t nBytes);

    std::string m_strPrefix;
    std::string m_strCustPrefix;
    std::optional<Searcher> m_prefixSearch;
    std::optional<Searcher> m_custSearch;
};
