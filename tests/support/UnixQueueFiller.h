#pragma once
// Holds the listen queue of a local (unix) socket full with connections
// nobody accepts (its server stopped meanwhile), so that a further connect
// gets EAGAIN, as it does when many clients come at once.
#include <string>
#include <vector>

class UnixQueueFiller {
public:
    UnixQueueFiller() = default;
    ~UnixQueueFiller() { Release(); }
    UnixQueueFiller(const UnixQueueFiller&) = delete;
    UnixQueueFiller& operator=(const UnixQueueFiller&) = delete;

    // Connects to the socket until a connect gets EAGAIN; false when the
    // queue never filled.
    bool Fill(const std::string& strPath);
    // Closes them all.
    void Release();

private:
    std::vector<int> m_vecFds;
};
