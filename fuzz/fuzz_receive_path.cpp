// Fuzzes the library's receive path as a projector drives it: prefix matching
// and resynchronisation, framing, routing by code (answer, event, exceptional
// event), the audio link's acknowledgement and version handlers, and the end
// of the connection by the peer's close with its closer thread.
// Input: two bytes choosing the link's state and the chunks counted as sent
// (ReceivePathLink::VariantOf), then
// the bytes the projector sends before it closes the connection; the input's
// length sets how the reads cut them (ReceivePathLink::ReadLimitOf).
//
// A thread the link leaves unjoined shows as a crash too: its std::thread ends
// the process when destroyed, and a holder never destroyed is a leak that
// LeakSanitizer reports after the input.
#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "ReceivePathLink.h"
#include "SocketPairFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 2) return 0;
    const ReceivePathLink::Variant variant = ReceivePathLink::VariantOf(pData[0], pData[1]);
    SocketPairFeed feed(pData + 2, nSize - 2);
    const platform::Socket sock = feed.TakeReadEnd();
    {
        ReceivePathLink link;
        link.Receive(sock, variant, ReceivePathLink::ReadLimitOf(nSize));
    }
    FUZZ_CHECK(fcntl(sock, F_GETFD) == -1 && errno == EBADF, "the link closed its socket");
    return 0;
}
