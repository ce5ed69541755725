/* Velmorin: stream the sound of this PC to a network projector.
 *
 * Load the library (libvelmorin.so on Linux, Velmorin.dll on Windows) or link
 * it, and call StartVelmorin and StopVelmorin from one thread at a time. Call StopVelmorin before unloading the
 * library. VelmorinGetStatus tells what the stream does; any thread may call it at any time. Diagnostics go to
 * Velmorin.log in the current directory, only when that file already exists; the library never creates it,
 * appends only to a regular file reached without a link, never waits on it
 * (lines it does not take are dropped and counted) and adds at most 64 MB to
 * it per load.
 *
 * Host rules (docs/windows.md has declarations for C, C#, Delphi and Python):
 * - Call StartVelmorin and StopVelmorin from one thread at a time; any thread
 *   may be it. VelmorinGetStatus may be called from any thread at any time.
 *   A stop from another thread while a start connects cancels that start.
 * - While StartVelmorin connects (up to 10 s) it dispatches the calling
 *   thread's window messages (on Windows; all but the capture device's
 *   notices and WM_QUIT), so a GUI thread stays responsive. A handler run
 *   from there may call StopVelmorin, which cancels the start; it must not
 *   call StartVelmorin (refused there: -10).
 * - Never call either function from DllMain, nor from the static
 *   constructors or destructors of a DLL (they run inside its DllMain): both
 *   wait for the library's threads, which cannot end while the system's
 *   loader lock is held.
 * - Call StopVelmorin before unloading the library (FreeLibrary, dlclose).
 *   Unloading with a stream running is a host error: on Windows the library
 *   then stays loaded and streams on until the process ends; elsewhere it
 *   stops the stream at the unload. A process that exits with a stream
 *   running ends at once.
 *
 * On Windows the functions are cdecl (the caller removes the arguments) and
 * exported under their plain names; Velmorin.lib (MSVC-style linkers) and
 * libVelmorin.dll.a (mingw-w64) are their import libraries. */
#ifndef VELMORIN_VELMORIN_H
#define VELMORIN_VELMORIN_H

#if defined(_WIN32) && defined(VELMORIN_BUILDING_LIBRARY)
#define VELMORIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define VELMORIN_API __declspec(dllimport)
#else
#define VELMORIN_API __attribute__((visibility("default")))
#endif

/* The calling convention, explicit for compilers whose default differs. */
#if defined(_WIN32)
#define VELMORIN_CALL __cdecl
#else
#define VELMORIN_CALL
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of StartVelmorin. */
#define VELMORIN_OK 0
#define VELMORIN_ERR_CONNECT (-10)   /* no connection to the projector within 10 s */
#define VELMORIN_ERR_ANNOUNCE (-20)  /* the stream-format announcement could not be sent */
#define VELMORIN_ERR_NO_DEVICE (-30) /* the system has no capture device */
#define VELMORIN_ERR_DEVICE (-40)    /* the chosen capture device failed to start */

/* Starts streaming to the projector, stopping any earlier stream first.
 *   address          projector's IPv4 address, dotted decimal ("192.0.2.7"); no name lookup
 *   port             projector's TCP port; only the low 16 bits are used
 *   sample_rate      samples per second (e.g. 44100)
 *   channels         1 mono, 2 stereo
 *   bits_per_sample  e.g. 16
 *   buffer_bytes     capacity of each of the two capture buffers (e.g. 22050 = 1/8 s of 44100/2/16)
 * The capture device is the last one whose name contains "VIRTUAL" (any case),
 * otherwise the first. Returns VELMORIN_OK while the stream runs, or one of the
 * VELMORIN_ERR_ codes, after which the library is idle again. If the connection
 * drops later, the library reconnects by itself. */
VELMORIN_API int VELMORIN_CALL StartVelmorin(const char* address, unsigned int port, int sample_rate, int channels,
                                             int bits_per_sample, int buffer_bytes);

/* Stops the stream: closes the connection and the capture device. Harmless when
 * nothing runs. Always returns 0. Nothing is sent after it has returned.
 *
 * A stop also cancels a start under way: called from another thread, or from
 * a window message that StartVelmorin dispatches while it connects (Windows),
 * it makes that start return at once with the result of the step it was in:
 * VELMORIN_ERR_CONNECT while connecting, VELMORIN_ERR_ANNOUNCE during the
 * announcement or the wait for the projector's version. The library is then
 * idle: no connection, no thread, no capture. A start that had already
 * started the capture returns VELMORIN_OK, and the stop then ends its stream. */
VELMORIN_API int VELMORIN_CALL StopVelmorin(void);

/* VelmorinStatus.state */
#define VELMORIN_STATE_IDLE 0         /* no stream: never started, or the last start failed */
#define VELMORIN_STATE_CONNECTING 1   /* a start connects and announces the stream */
#define VELMORIN_STATE_STREAMING 2    /* connected; captured sound goes to the projector */
#define VELMORIN_STATE_RECONNECTING 3 /* the connection was lost; the library connects again */
#define VELMORIN_STATE_STOPPED 4      /* StopVelmorin ended the stream */

/* VelmorinStatus.wire_form */
#define VELMORIN_WIRE_NONE 0   /* not connected yet, or no announcement answered */
#define VELMORIN_WIRE_FRAMED 1 /* chunks carry the prefix and code (projector version 4096 or later) */
#define VELMORIN_WIRE_BARE 2   /* chunks go without prefix and code (an older projector) */

/* VelmorinStatus.capture_state */
#define VELMORIN_CAPTURE_OFF 0  /* no capture: no stream runs */
#define VELMORIN_CAPTURE_ON 1   /* the capture device records */
#define VELMORIN_CAPTURE_GONE 2 /* the capture device or its sound server went away; the library reopens it */

/* VelmorinStatus.start_result while a start runs, and before the first one. */
#define VELMORIN_START_PENDING 1

/* Results of VelmorinGetStatus. */
#define VELMORIN_STATUS_ERR_NULL (-1) /* status is a null pointer */
#define VELMORIN_STATUS_ERR_SIZE (-2) /* status->size is below VELMORIN_STATUS_MIN_SIZE */
#define VELMORIN_STATUS_MIN_SIZE 8    /* size and state */

/* What the stream does, as VelmorinGetStatus copies it. The host sets size to
 * sizeof(VelmorinStatus) before the call; the library fills that many bytes
 * (at most its own struct) and leaves size as the host set it. Fields are only
 * ever appended, so a host built against an older, smaller struct keeps
 * working and gets only its own fields. The layout is the same in 32- and
 * 64-bit builds: fixed-width types, every 64-bit field at a multiple of 8.
 * Texts are NUL-terminated copies; nothing points into the library.
 * Counters count since the last start began and keep their values after the
 * stream ends, until the next start. Times are milliseconds. */
typedef struct VelmorinStatus {
    uint32_t size; /* set by the host: sizeof(VelmorinStatus) */
    int32_t state; /* VELMORIN_STATE_ */
    /* Milliseconds since state last changed; with RECONNECTING, since the
     * connection was lost. */
    uint32_t state_ms;
    /* Connection attempts of the connect under way (the start's own one, or
     * the reconnect's) that were refused or timed out so far; 0 once connected. */
    uint32_t connect_failures;
    /* The last start's result (VELMORIN_OK or a VELMORIN_ERR_ code), set as
     * the start returns; VELMORIN_START_PENDING while a start runs and before
     * the first one. */
    int32_t start_result;
    /* The last error the library recorded since the start began (0: none): a
     * negated system error number or one of the library's own codes, with
     * its text in error_text. */
    int32_t error_code;
    /* Connections made: the start's own one and every reconnect's. */
    uint32_t connections;
    /* The projector's protocol version as it sent it (0: none came yet), and
     * the chunk form in use with it (VELMORIN_WIRE_). Set by each connection. */
    uint32_t projector_version;
    int32_t wire_form;
    /* The sequence number of the last chunk sent on this connection, and the
     * last one the projector acknowledged; both start at 0 with each connection. */
    uint32_t send_sequence;
    uint32_t ack_sequence;
    /* The stream format as the start was given it. */
    int32_t sample_rate;
    int32_t channels;
    int32_t bits_per_sample;
    int32_t buffer_bytes;
    /* The peak of the last captured buffer, in millionths of full scale:
     * 0 only for a buffer of pure silence (every sample at zero). */
    uint32_t peak_level;
    uint64_t chunks_sent;    /* chunk messages sent (a buffer over 64 KiB is several) */
    uint64_t bytes_sent;     /* audio bytes in them */
    uint64_t chunks_dropped; /* buffers flow control dropped: the projector acknowledged too slowly */
    /* Sound the capture lost: while the library's reader fell behind, and
     * while the capture device was away (capture_gone_ms, the outage under
     * way included). Sound lost while the library reconnected is not in it:
     * that counts as time without a connection. */
    uint64_t capture_lost_ms;
    /* Time without a connection after the stream ran: every outage from the
     * failed send to the reconnect, the one under way included. */
    uint64_t disconnected_ms;
    char error_text[256]; /* the text of error_code: the library's own or the system's */
    char device_name[64]; /* the capture device the start chose ("" before) */
    uint64_t elapsed_ms;  /* since the last start began; stands still once the stream has ended */
    /* The first error recorded while the last lost connection was up: why it
     * ended (0: none was lost). The library's code for a projector that
     * closed the connection is -6528002. */
    int32_t lost_code;
    uint32_t outages; /* connections lost while streaming (each a move to RECONNECTING) */
    /* Whether the capture device records now (VELMORIN_CAPTURE_). GONE from
     * the failed read until the device is open again (the library tries every
     * 0.5 s); the projector connection stays up meanwhile, sent nothing. */
    int32_t capture_state;
    uint32_t capture_outages; /* times the capture device went away (each a move to GONE) */
    /* Time the capture device was away, the outage under way included; part
     * of capture_lost_ms. */
    uint64_t capture_gone_ms;
} VelmorinStatus;

/* Copies the library's status into *status, which must have its size set.
 * Callable from any thread at any time: while a start connects, from a window
 * message the start dispatches, during a stream, after a stop. It waits on no
 * connection, allocates nothing and writes nothing to the log. Returns 0, or
 * VELMORIN_STATUS_ERR_NULL / VELMORIN_STATUS_ERR_SIZE (then nothing is written). */
VELMORIN_API int VELMORIN_CALL VelmorinGetStatus(VelmorinStatus* status);

/* Function pointer types for hosts that load the library at run time. */
typedef int(VELMORIN_CALL* VelmorinStartFn)(const char*, unsigned int, int, int, int, int);
typedef int(VELMORIN_CALL* VelmorinStopFn)(void);
typedef int(VELMORIN_CALL* VelmorinGetStatusFn)(VelmorinStatus*);

#ifdef __cplusplus
}
#endif

#endif /* VELMORIN_VELMORIN_H */
