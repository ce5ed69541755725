#pragma once
// Creates (or empties) a WAV file for writing without following a link at its
// path, so that a link planted there cannot point the audio at another file.
#include <cstdio>
#include <string>

namespace projector {

// Null on failure, with errno set.
std::FILE* CreateWavFile(const std::string& strPath);

}  // namespace projector
