#include "platform/FileSystem.h"

#include <sys/stat.h>

namespace platform {

// The runtime library's status query, as on POSIX.
bool FileExists(const char* szPath) {
    struct _stat status {};
    return szPath != nullptr && _stat(szPath, &status) == 0;
}

}  // namespace platform
