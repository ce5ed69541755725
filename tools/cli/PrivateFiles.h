#pragma once
// Files of one run that only this user may reach: a folder made under a name
// nobody has, readable by its owner alone, and a new file created in it that
// cannot be a file or link planted before.
#include <string>

// A new folder "PREFIX-XXXXXX" in strBase, owner-only; empty when none could be made.
std::string MakePrivateFolder(const std::string& strBase, const char* szPrefix);

// Creates the file, owner-only, failing when anything exists at the path.
bool CreatePrivateFile(const std::string& strPath);
