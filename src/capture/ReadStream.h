#pragma once
// One open capture stream that its reader pulls from: what a sound server's
// record stream or an ALSA PCM gives. The recorder of a stream source reads
// it on its recording thread and hands the bytes straight to the sink.
#include <cstdint>

#include "capture/CaptureSource.h"

class ReadStream {
public:
    virtual ~ReadStream() = default;

    // Begins capturing; after a Halt, what came meanwhile is discarded.
    virtual CaptureFailure Start() = 0;
    // Ends capturing until the next Start; nothing reads meanwhile.
    virtual void Halt() {}
    // Reads whole frames, at most nBytes and at most one period, waiting up
    // to about one period for them. Bytes read (0 when none came in time), or
    // -1 when the stream can deliver no more (its device or server is gone).
    // Only the reading thread calls it.
    virtual int32_t Read(char* pData, uint32_t nBytes) = 0;
    // Ends a Read in progress soon; may come from any thread. Holds until the
    // next Start.
    virtual void InterruptRead() = 0;
    // Drops what the stream holds now, unread (after the reader was held up:
    // the next read is live sound, not a backlog). The frames dropped.
    virtual uint64_t DropBacklog() { return 0; }
};
