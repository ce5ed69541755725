/*
 * Creates folders and empty files that only the current user can open, refusing names already
 * taken.
 */
#include "PrivateFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string MakePrivateFolder(const std::string& strBase, const char* szPrefix) {
    std::string strTemplate = strBase + "/" + szPrefix + "-XXXXXX";
    std::vector<char> name(strTemplate.begin(), strTemplate.end());
    name.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name of its own.
    if (mkdtemp(name.data()) == nullptr) return "";
    return name.data();
}

bool CreatePrivateFile(const std::string& strPath) {
    // O_EXCL fails on an existing name, even a dangling symbolic link; the umask can only narrow
    // 0600.
    const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}
