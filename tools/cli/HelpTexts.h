#pragma once
// What `velmorin --help` and `velmorin COMMAND --help` print.
#include <string>

const char* GlobalHelp();
// The help of one command; nullptr for an unknown command.
const char* CommandHelp(const std::string& strCommand);
