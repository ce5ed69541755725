#pragma once
// Interleaved capture from one ALSA PCM in exactly the format asked for, read
// with snd_pcm_readi, one period per read.
#include <cstdint>
#include <memory>
#include <string>

#include "capture/ReadStream.h"

// Opens the PCM for buffers of nBufferBytes (its period follows them, within
// bounds); kFormatRefused when the device refuses the format.
CaptureFailure OpenAlsaRecordStream(const std::string& strPcmName, const CaptureFormat& format, uint32_t nBufferBytes,
                                    std::unique_ptr<ReadStream>& pStream);
