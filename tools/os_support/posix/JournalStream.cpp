/*
 * Compares the device and inode numbers in $JOURNAL_STREAM with those fstat gives for the stream.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "os_support/JournalStream.h"

bool IsJournalStream(std::FILE* pStream) {
    const char* szJournal = std::getenv("JOURNAL_STREAM");
    if (szJournal == nullptr || pStream == nullptr) return false;
    unsigned long long nDevice = 0, nInode = 0;
    char chEnd = 0;
    // The trailing %c must find nothing: "8:123" converts two fields and passes, "8:123x" converts
    // three and fails.
    if (std::sscanf(szJournal, "%llu:%llu%c", &nDevice, &nInode, &chEnd) != 2) return false;
    struct stat info {};
    if (fstat(fileno(pStream), &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == nDevice &&
           static_cast<unsigned long long>(info.st_ino) == nInode;
}
