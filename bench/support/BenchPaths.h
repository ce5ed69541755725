#pragma once
// Where the benchmarks find what they run: the environment first
// ($VELMORIN_LIBRARY, $VELMORIN_PROJECTOR, $VELMORIN_SOURCE_DIR), else the
// build tree and source tree that built them.
#include <string>

std::string LibraryPath();
std::string ProjectorToolPath();
// The floor program of the CPU benchmark ($VELMORIN_FLOOR_SENDER).
std::string FloorSenderPath();
// The command-line host, velmorin ($VELMORIN_HOST_TOOL).
std::string HostToolPath();
// scripts/<strName> of the source tree.
std::string ScriptPath(const std::string& strName);
