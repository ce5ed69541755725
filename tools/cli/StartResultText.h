/*
 * Turns the number a library start returned into a fixed phrase for error lines. The phrases are
 * string literals, so callers may keep the pointer and must not free it; a number without a case
 * gives "unexpected result".
 */
#pragma once
// One-line reasons for the start results of the library.
#include "velmorin/velmorin.h"

inline const char* StartResultText(int nResult) {
    switch (nResult) {
        case VELMORIN_OK:
            return "streaming";
        case VELMORIN_ERR_CONNECT:
            return "no connection to the projector (unreachable or refused within 10 s)";
        case VELMORIN_ERR_ANNOUNCE:
            return "the stream-format announcement could not be sent";
        case VELMORIN_ERR_NO_DEVICE:
            return "this system has no capture device";
        case VELMORIN_ERR_DEVICE:
            return "the capture device failed to start (format refused or device busy)";
        default:
            return "unexpected result";
    }
}
