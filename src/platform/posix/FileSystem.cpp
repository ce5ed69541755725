/*
 * Tells whether stat can reach a path, directories included.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>

namespace platform {

bool FileExists(const char* szPath) {
    struct stat status {};
    return szPath != nullptr && stat(szPath, &status) == 0;
}

}  // namespace platform
