#pragma once
// Asks the sound server at which format it runs a source.
#include <string>

#include "StreamFormat.h"

// The server's sample format of the source with that server name; false where
// there is no server to ask (Windows, ALSA devices) or it does not know it.
bool QuerySourceFormat(const std::string& strSourceName, SourceFormat& format);
