/* Velmorin: stream the sound of this PC to a network projector.
 *
 * Load the library (libvelmorin.so on Linux, Velmorin.dll on Windows) or link
 * it, and call the two functions below from one thread at a time. Call StopVelmorin before unloading the library.
 * Diagnostics go to Velmorin.log in the current directory, only when that file
 * already exists; the library never creates it, appends only to a regular
 * file reached without a link, never waits on it (lines it does not take are
 * dropped and counted) and adds at most 64 MB to it per load.
 *
 * Host rules (docs/windows.md has declarations for C, C# and Delphi):
 * - Call the two functions from one thread at a time; any thread may be it.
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
 * On Windows both functions are cdecl (the caller removes the arguments) and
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

/* Function pointer types for hosts that load the library at run time. */
typedef int(VELMORIN_CALL* VelmorinStartFn)(const char*, unsigned int, int, int, int, int);
typedef int(VELMORIN_CALL* VelmorinStopFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VELMORIN_VELMORIN_H */
