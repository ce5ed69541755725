#pragma once
// A system's capture devices behind one small interface: list them, open one
// with a format and a buffer size, feed a CaptureSink from a recording thread
// of the source's own, stop. One implementation per system, each in its own
// folder (pulse/, alsa/, wave_in/ ...); the start sequence only sees this.
//
// Errors: every operation that can fail returns a CaptureFailure, nullptr on
// success, else a fixed failure text (static storage) that says what failed.
// The start sequence turns any failure into its device result.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/CaptureSink.h"

// One listed device of a source.
struct CaptureDeviceInfo {
    uint32_t nIndex = 0;         // device number: logged, and named by VELMORIN_CAPTURE_DEVICE
    std::string strName;         // product name, at most 31 characters
    std::string strSystemName;   // the system's own name (a server source, a PCM); empty where none
    bool bServerSource = false;  // strSystemName names a sound server's source
};

// The PCM format a device records in: interleaved integer samples.
struct CaptureFormat {
    uint32_t nSamplesPerSec = 44100;
    uint32_t nChannels = 2;
    uint32_t nBitsPerSample = 16;
};

// nullptr: done. Otherwise the failure text.
using CaptureFailure = const char*;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Lists the devices. A source may keep a listing that found devices and
    // return it again; device numbers are unique within the source.
    virtual std::vector<CaptureDeviceInfo> ListDevices() = 0;
    // What the last listing listed, for a person: "ALSA", "PulseAudio server unix:...".
    virtual std::string ListingName() = 0;
    // A reason the last listing found nothing (a setting, a server that gave
    // no answer); empty when none.
    virtual std::string ListingProblem() { return {}; }
    // False while the last listing got no answer from the system: the next
    // start then lists again.
    virtual bool ListingIsFinal() { return true; }

    // Opens the listed device nIndex in the format, for buffers of
    // nBufferBytes; only while stopped. A format or size the device cannot
    // record is refused here. A failure leaves the source closed.
    virtual CaptureFailure Open(uint32_t nIndex, const CaptureFormat& format, uint32_t nBufferBytes) = 0;
    // Starts handing filled buffers (at most nBufferBytes each) to pSink on
    // the recording thread; returns once capture runs. A failure leaves the
    // source closed.
    virtual CaptureFailure Start(CaptureSink* pSink) = 0;
    // Returns once the device is closed and no call of the sink runs any
    // more; the partly filled buffer goes to the sink first. Harmless on a
    // closed source.
    virtual void Stop() = 0;
};
