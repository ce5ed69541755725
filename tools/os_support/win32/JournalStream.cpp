#include "os_support/JournalStream.h"

// Windows has no journal that reads line prefixes.
bool IsJournalStream(std::FILE*) { return false; }
