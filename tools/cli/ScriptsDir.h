#pragma once
// Where the project's helper scripts are, found at run time.
#include <string>

// The folder of the helper scripts: $VELMORIN_SCRIPTS, else the installed
// tree's beside the program, else scripts/ beside the program (the build
// tree's copy); "" when there is none.
std::string ScriptsDir();
