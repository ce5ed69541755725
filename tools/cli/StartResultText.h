/*
 * Turns the library's start results into texts for messages; StartStream prints the number beside
 * the text, so an unexpected code can still be told, and tries again only after -10 or -20.
 */
#pragma once
// One-line reasons for the start results of the library.

inline const char* StartResultText(int nResult) {
    switch (nResult) {
        case 0:
            return "streaming";
        case -10:
            return "no connection to the projector (unreachable or refused within 10 s)";
        case -20:
            return "the stream-format announcement could not be sent";
        case -30:
            return "this system has no capture device";
        case -40:
            return "the capture device failed to start (format refused or device busy)";
        default:
            return "unexpected result";
    }
}
