#pragma once
// The product name a listed device shows: the first line of its description
// (the system's own name when there is none), cut to 31 bytes without
// splitting a UTF-8 character.
#include <string>

std::string ProductName(const char* szDescription, const char* szSystemName);
