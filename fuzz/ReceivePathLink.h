#pragma once
// An AudioLink that serves one connection's incoming bytes on the calling
// thread: the receive thread's body runs until the peer's close ends it, the
// closer thread it starts then is joined, and the events it queued are handed
// to their handlers one by one as the dispatcher thread hands them.
#include <cstdint>
#include <memory>

#include "audio_link/AudioLink.h"

class ReceivePathLink : public AudioLink {
public:
    // How the link stands when the bytes arrive, from one byte of the input:
    //   bit 0  the command prefix is empty (as after an older projector)
    //   bit 1  a custom prefix is set as well (prefix length, only with a prefix)
    //   bit 2  a request waits for an answer: code SERVER_VER with bit 3, else CHUNK_ACK
    //   bit 4  the link logs at DEBUG (into /dev/null), so every line on the way is
    //          formatted; a line per dropped byte halves the speed, hence not always
    //   bits 5-7  the prefix is emptied after this many frames (0: never), as when
    //          the version wait ends without a version during the connection
    // A second byte sets the chunks counted as sent, so that acknowledgements
    // up to it are taken in and free their lines from the peer's limit.
    // The length of the input also sets how many bytes each read of the
    // link takes at most (ReadLimitOf), so that frames and prefixes arrive cut
    // at every place across the reads of its receive buffer.
    static size_t ReadLimitOf(size_t nInputBytes);

    struct Variant {
        bool bEmptyPrefix = false;
        bool bCustomPrefix = false;
        uint8_t byPendingAnswer = 0;
        bool bLogging = false;
        uint32_t nEmptyPrefixAfterFrames = 0;
        uint32_t nChunksSent = 0;
    };
    static Variant VariantOf(uint8_t byMode, uint8_t byChunksSent);

    static constexpr char kCustomPrefix[] = "VELMORIN";

    ReceivePathLink();
    ~ReceivePathLink() override;

    // Takes over the connected socket and reads it to its end. Checks that the
    // peer's close, and nothing else, ended the receive, that the connection
    // is closed and every thread joined afterwards, and (when logging) that
    // the lines written stay within the peer's limit.
    void Receive(platform::Socket sock, const Variant& variant, size_t nReadLimit);

    // Only CHUNK_ACK and SERVER_VER have event handlers; both return -1.
    void OnEventHandled(uint8_t byCode, int32_t nResult) override;
    // Counts the frames and empties the prefix after the variant's number of them.
    void AfterFrame() override;

private:
    void DeliverQueuedEvents();

    LogWriter* m_pLinkLog;                  // what the link installed itself; it owns it
    std::unique_ptr<LogWriter> m_pFileLog;  // the counted log of an input that logs
    Variant m_variant;
    uint32_t m_nFrames = 0;
};
