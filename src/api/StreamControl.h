#pragma once
// The start and stop sequences behind the exported functions.
#include <cstdint>

#include "velmorin/velmorin.h"

// Results of the start sequence: the public header's values, under the names
// the library uses.
enum StartResult : int32_t {
    START_OK = VELMORIN_OK,
    START_NO_CONNECTION = VELMORIN_ERR_CONNECT,
    START_ANNOUNCE_FAILED = VELMORIN_ERR_ANNOUNCE,
    START_NO_DEVICE = VELMORIN_ERR_NO_DEVICE,
    START_DEVICE_FAILED = VELMORIN_ERR_DEVICE,
};
// The values hosts were built against never move.
static_assert(START_OK == 0 && START_NO_CONNECTION == -10 && START_ANNOUNCE_FAILED == -20 && START_NO_DEVICE == -30 &&
                  START_DEVICE_FAILED == -40,
              "the start results are part of the public interface");

int32_t RunStartSequence(const char* szAddress, uint32_t nPort, int32_t nSampleRate, int32_t nChannels,
                         int32_t nBitsPerSample, int32_t nBufferBytes);
int32_t RunStopSequence();
// At a process exit with the stream running, when every other thread is dead
// already: ends the projector connection at once, waiting for nothing and
// taking no lock.
void EndConnectionAtProcessExit();
// The stream's status as of now, for VelmorinGetStatus.
void ReadStatus(VelmorinStatus& status);
