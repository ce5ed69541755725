/* A C host of the status function, built by the C compiler of each build
 * (Linux, and the 32- and 64-bit DLL under Wine): the struct has the layout
 * below on every one, the function refuses what it must, an older, smaller
 * struct gets only its own bytes, and a failed start shows in the status.
 * Prints "status host: ok" and exits 0, or names what differs and exits 1. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "velmorin/velmorin.h"

/* Runs a fixed series of calls into the library and compares each outcome with what a C host
   relies on, starting with the layout of the status struct. A mismatch is printed and counted in
   g_nProblems, and the run goes on, so one run can name several differences. The order of the
   calls matters: the idle and pending checks need a process that has not tried a start, and the
   reads after the failed start expect its result to be still there. The count at the end decides
   the closing line and the exit status. */
static int g_nProblems = 0;

/* Silent when bOk holds. It doesn't end the program on a failure, so the checks after it still
   run. */
static void Check(int bOk, const char* szWhat) {
    if (bOk) return;
    printf("status host: %s\n", szWhat);
    ++g_nProblems;
}

struct Offset {
    const char* szName;
    size_t nActual;
    size_t nExpected;
};

int main(void) {
    /* The expected offsets are written out as numbers, so a compiler that pads or aligns
       differently shows up here: bytes_sent at 72, for instance, needs chunks_sent at 64 to take 8
       bytes. The last row holds the total size instead of an offset, which also pins the end of
       the struct. */
    const struct Offset offsets[] = {
        {"size", offsetof(VelmorinStatus, size), 0},
        {"state", offsetof(VelmorinStatus, state), 4},
        {"state_ms", offsetof(VelmorinStatus, state_ms), 8},
        {"connect_failures", offsetof(VelmorinStatus, connect_failures), 12},
        {"start_result", offsetof(VelmorinStatus, start_result), 16},
        {"error_code", offsetof(VelmorinStatus, error_code), 20},
        {"connections", offsetof(VelmorinStatus, connections), 24},
        {"projector_version", offsetof(VelmorinStatus, projector_version), 28},
        {"wire_form", offsetof(VelmorinStatus, wire_form), 32},
        {"send_sequence", offsetof(VelmorinStatus, send_sequence), 36},
        {"ack_sequence", offsetof(VelmorinStatus, ack_sequence), 40},
        {"sample_rate", offsetof(VelmorinStatus, sample_rate), 44},
        {"channels", offsetof(VelmorinStatus, channels), 48},
        {"bits_per_sample", offsetof(VelmorinStatus, bits_per_sample), 52},
        {"buffer_bytes", offsetof(VelmorinStatus, buffer_bytes), 56},
        {"peak_level", offsetof(VelmorinStatus, peak_level), 60},
        {"chunks_sent", offsetof(VelmorinStatus, chunks_sent), 64},
        {"bytes_sent", offsetof(VelmorinStatus, bytes_sent), 72},
        {"chunks_dropped", offsetof(VelmorinStatus, chunks_dropped), 80},
        {"capture_lost_ms", offsetof(VelmorinStatus, capture_lost_ms), 88},
        {"disconnected_ms", offsetof(VelmorinStatus, disconnected_ms), 96},
        {"error_text", offsetof(VelmorinStatus, error_text), 104},
        {"device_name", offsetof(VelmorinStatus, device_name), 360},
        {"elapsed_ms", offsetof(VelmorinStatus, elapsed_ms), 424},
        {"lost_code", offsetof(VelmorinStatus, lost_code), 432},
        {"outages", offsetof(VelmorinStatus, outages), 436},
        {"capture_state", offsetof(VelmorinStatus, capture_state), 440},
        {"capture_outages", offsetof(VelmorinStatus, capture_outages), 444},
        {"capture_gone_ms", offsetof(VelmorinStatus, capture_gone_ms), 448},
        {"sizeof", sizeof(VelmorinStatus), 456},
    };
    size_t i;
    VelmorinStatus status;
    /* 64 bytes for the older struct, then 16 guard bytes that must stay untouched. */
    unsigned char older[offsetof(VelmorinStatus, chunks_sent) + 16];
    int nResult;

    for (i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        if (offsets[i].nActual != offsets[i].nExpected) {
            /* size_t differs in width between the 32- and 64-bit builds, hence the casts to match
               %u. */
            printf("status host: %s at %u, not %u\n", offsets[i].szName, (unsigned)offsets[i].nActual,
                   (unsigned)offsets[i].nExpected);
            ++g_nProblems;
        }
    }

    Check(VelmorinGetStatus(NULL) == VELMORIN_STATUS_ERR_NULL, "a null pointer is not refused");
    /* The pattern makes a write visible: state, four bytes wide, reads 0x5A5A5A5A until the
       library fills it. */
    memset(&status, 0x5A, sizeof status);
    status.size = VELMORIN_STATUS_MIN_SIZE - 1;
    Check(VelmorinGetStatus(&status) == VELMORIN_STATUS_ERR_SIZE, "a size too small is not refused");
    Check(status.state == 0x5A5A5A5A, "a refused read wrote the struct");

    /* The size is an input of the call and still holds the refused value, so it must be set again
       before this read. */
    status.size = sizeof status;
    Check(VelmorinGetStatus(&status) == 0, "the read before any start fails");
    Check(status.size == sizeof status, "the size was changed");
    Check(status.state == VELMORIN_STATE_IDLE, "not idle before any start");
    Check(status.start_result == VELMORIN_START_PENDING, "a start result before any start");

    /* The text is no IPv4 address, so the start fails without needing a projector. */
    Check(StartVelmorin("no address", 5000, 44100, 2, 16, 22050) == VELMORIN_ERR_CONNECT, "the start did not fail");
    status.size = sizeof status;
    Check(VelmorinGetStatus(&status) == 0, "the read after the start fails");
    Check(status.state == VELMORIN_STATE_IDLE, "not idle after the failed start");
    Check(status.start_result == VELMORIN_ERR_CONNECT, "not the start's result");
    Check(status.error_code < 0 && status.error_text[0] != '\0', "no error with its text");
    /* The format passed to the start is reported even though that start failed. */
    Check(status.sample_rate == 44100 && status.channels == 2 && status.bits_per_sample == 16 &&
              status.buffer_bytes == 22050,
          "not the start's format");
    Check(status.connections == 0, "a connection counted");

    /* An older host's struct that ends before chunks_sent: its own fields
     * filled, not one byte beyond. */
    memset(older, 0xEE, sizeof older);
    {
        const uint32_t nOlderSize = (uint32_t)offsetof(VelmorinStatus, chunks_sent);
        int32_t nStartResult = 0;
        /* size lies at offset 0, so copying 64 to the front of the byte array declares the shorter
           struct. */
        memcpy(older, &nOlderSize, sizeof nOlderSize);
        nResult = VelmorinGetStatus((VelmorinStatus*)(void*)older);
        Check(nResult == 0, "the read of an older struct fails");
        /* start_result, at offset 16, lies within the 64 bytes and held 0xEE before, so a match
           shows that the call really filled the older struct. */
        memcpy(&nStartResult, older + offsetof(VelmorinStatus, start_result), sizeof nStartResult);
        Check(nStartResult == VELMORIN_ERR_CONNECT, "the older struct lacks the start's result");
        /* Scans bytes 64 to 79 and stops at the first changed one, so an overrun counts as one
           problem however long it is. */
        for (i = nOlderSize; i < sizeof older; ++i) {
            if (older[i] != 0xEE) {
                Check(0, "a byte beyond the older struct was written");
                break;
            }
        }
    }

    /* The only start failed, so this stop has no stream to end and must still return 0. */
    Check(StopVelmorin() == 0, "the stop failed");
    status.size = sizeof status;
    Check(VelmorinGetStatus(&status) == 0 && status.state == VELMORIN_STATE_IDLE, "not idle after a stop of nothing");

    if (g_nProblems == 0) printf("status host: ok\n");
    return g_nProblems == 0 ? 0 : 1;
}
