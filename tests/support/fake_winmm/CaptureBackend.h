#pragma once
// The backend behind the fake wave-in layer of the tests (fake_winmm): it
// lists devices and delivers bytes, while the fake keeps the handles, the
// buffer queue, the notices and a capture thread per open device, as a
// system's wave-in does. Tests install a scripted backend; with none
// installed the fake lists no device.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WaveIn.h"

namespace platform {

// One open capture device in one format. Read is called only by the reading
// thread (the thread the device posts its notices to, while it waits for
// them, or the layer's capture thread for a device without notices): with no
// buffer queued the layer reads on and discards, and after a long pause of
// the reading thread it drops what the stream kept meanwhile, so the stream
// holds no backlog beyond a moment. Start and
// Halt are called only while no Read runs. Prepare and Queue may come from
// any thread and let a stream refuse a header before the layer takes it.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;

    // Begins capturing (waveInStart).
    virtual MMRESULT Start() = 0;
    // Ends the capture until the next Start (waveInReset): nothing is read
    // meanwhile, and that Start discards what was captured but not read. A
    // stream may leave its device running until then, so that a reset that a
    // close follows (every stop) waits for no sound server.
    virtual void Halt() = 0;
    // Reads whole frames, at most nBytes and at most one period, waiting up to
    // about one period for them. Bytes read (0 when none came in time), or -1
    // when the stream can deliver no more.
    virtual int32_t Read(char* pData, uint32_t nBytes) = 0;

    // Ends a Read in progress soon (it returns what it has, or 0), so that a
    // reset or a close need not wait out a period. May come from any thread;
    // holds until the next Start.
    virtual void InterruptRead() {}

    // The bytes a Read would deliver now without waiting (0 when unknown).
    // Called only by the reading thread.
    virtual uint32_t ReadyBytes() { return 0; }

    virtual MMRESULT Prepare(WAVEHDR& hdr) {
        (void)hdr;
        return MMSYSERR_NOERROR;
    }
    virtual MMRESULT Queue(WAVEHDR& hdr) {
        (void)hdr;
        return MMSYSERR_NOERROR;
    }
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    // Enumerates afresh; device numbers run from 0 to the count minus 1.
    virtual uint32_t GetDeviceCount() = 0;
    // The device's product name; false when its capabilities cannot be read.
    virtual bool GetDeviceName(uint32_t uDevice, std::string& strName) = 0;
    // Opens the device in an already validated PCM format. On failure returns
    // an MMSYSERR_/WAVERR_ code and leaves pStream empty; WAVERR_BADFORMAT when
    // the device refuses the format.
    virtual MMRESULT OpenStream(uint32_t uDevice, const WAVEFORMATEX& format,
                                std::unique_ptr<CaptureStream>& pStream) = 0;
    // The sound server's own name of a listed device ("" and false when the
    // devices do not come from a sound server): for a host that asks the
    // server about the same source.
    virtual bool GetServerSourceName(uint32_t uDevice, std::string& strName) {
        (void)uDevice;
        strName.clear();
        return false;
    }
    // What the last enumeration listed, for a person: "ALSA", "PulseAudio server unix:...".
    virtual std::string ListingName() { return "test devices"; }
    // The system's own name of a device (a PulseAudio source name, an ALSA
    // PCM name); false where devices have none.
    virtual bool GetSourceName(uint32_t uDevice, std::string& strName) {
        (void)uDevice;
        (void)strName;
        return false;
    }
    // A setting that kept the last enumeration from listing anything; empty when none.
    virtual std::string ListingProblem() { return ""; }
};

// Installs the backend for devices opened from now on; nullptr: none.
void SetCaptureBackend(CaptureBackend* pBackend);
CaptureBackend& ActiveCaptureBackend();

}  // namespace platform
