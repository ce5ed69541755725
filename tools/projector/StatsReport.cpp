/*
 * Turns a snapshot of the run's statistics into text, either JSON objects for programs or a
 * multi-line summary for a person. Nothing is kept between calls: each function builds its string
 * from its arguments alone. The JSON objects come back without a line end, so the caller adds one,
 * while the summary ends each of its lines itself. Connection and totals objects share one counter
 * writer, which keeps their key names alike, and free text reaches JSON only through JsonString.
 */
#include "projector/StatsReport.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace projector {

namespace {

// Writes members into an object the caller has already begun and will close. The leading comma
// means at least one member must come before it. The "forms" object gets one key per ChunkForm
// value, so anForms must stay indexed by that enum.
void AddCounters(std::ostringstream& out, const ConnectionStats& stats) {
    out << ",\"chunks\":" << stats.nChunks << ",\"bytes\":" << stats.nBytes << ",\"gaps\":" << stats.nGaps
        << ",\"missing\":" << stats.nMissing << ",\"out_of_order\":" << stats.nOutOfOrder
        << ",\"acks_sent\":" << stats.nAcksSent << ",\"forms\":{";
    for (size_t i = 0; i < kChunkFormCount; ++i) {
        out << (i ? "," : "") << '"' << ChunkFormName(static_cast<ChunkForm>(i)) << "\":" << stats.anForms[i];
    }
    out << "},\"garbage_bytes\":" << stats.nGarbageBytes << ",\"stray_bytes_sent\":" << stats.nStrayBytesSent
        << ",\"problems\":" << stats.nProblems;
}

// Milliseconds as seconds with three decimals, so nothing is rounded away: 12345 gives "12.345".
std::string Seconds(uint32_t nMs) {
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.3f", nMs / 1000.0);
    return szText;
}

// Playing time from the byte count: 44100 Hz, 2 channels and 16 bits make 176400 bytes per second,
// so 441000 bytes read " (2.50 s of audio)". The text is empty when the rate is 0, as before an
// announcement or with fewer than 8 bits, which also avoids dividing by zero.
std::string AudioSeconds(const ConnectionStats& stats) {
    const uint64_t nPerSecond = static_cast<uint64_t>(stats.nSampleRate) * stats.nChannels * (stats.nBitsPerSample / 8);
    if (nPerSecond == 0) return "";
    char szText[48];
    std::snprintf(szText, sizeof(szText), " (%.2f s of audio)",
                  static_cast<double>(stats.nBytes) / static_cast<double>(nPerSecond));
    return szText;
}

}  // namespace

// The dump supplies the surrounding quotes and escapes quotes, backslashes and control characters.
// The library's default error handler would throw on invalid UTF-8, hence the explicit replace.
std::string JsonString(const std::string& strText) {
    // UTF-8 stays as it is (a sink's or a peer's name); a byte that is no part
    // of a UTF-8 character becomes U+FFFD, so the line stays valid JSON.
    return nlohmann::json(strText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonListenLine(const std::string& strAddress, uint16_t nPort) {
    return "{\"type\":\"listen\",\"address\":" + JsonString(strAddress) + ",\"port\":" + std::to_string(nPort) + "}";
}

std::string JsonConnectionLine(const ConnectionStats& stats) {
    std::ostringstream out;
    out << "{\"type\":\"connection\",\"index\":" << stats.nIndex << ",\"peer\":" << JsonString(stats.strPeer)
        << ",\"open\":" << (stats.bOpen ? "true" : "false") << ",\"opened_ms\":" << stats.nOpenedMs
        << ",\"closed_ms\":" << stats.nClosedMs << ",\"end\":" << JsonString(stats.strEnd) << ",\"format\":";
    // Without an announcement the format fields are only their zero defaults, so null is written
    // instead of a format of zeros.
    if (stats.bAnnounced) {
        out << "{\"rate\":" << stats.nSampleRate << ",\"channels\":" << stats.nChannels
            << ",\"bits\":" << stats.nBitsPerSample << ",\"at_ms\":" << stats.nAnnouncedMs << "}";
    } else {
        out << "null";
    }
    AddCounters(out, stats);
    out << ",\"first_seq\":" << stats.nFirstSequence << ",\"last_seq\":" << stats.nLastSequence
        << ",\"last_ack\":" << stats.nLastAck << ",\"version_sent\":";
    // A negative value means no version was sent; 0 counts as sent. The time key is left out
    // together with the value.
    if (stats.nVersionSent >= 0) {
        out << stats.nVersionSent << ",\"version_sent_ms\":" << stats.nVersionSentMs;
    } else {
        out << "null";
    }
    out << ",\"arrival_ms\":";
    // An arrival time of 0 can be real, so the chunk count decides whether there is anything to
    // report.
    if (stats.nChunks == 0) {
        out << "null";
    } else {
        // n chunks have n - 1 gaps between them: 5 chunks over 1000 ms give a mean of 250, rounded
        // down to whole milliseconds. A single chunk has no gap and reports 0 rather than dividing
        // by zero.
        const uint32_t nSpan = stats.nLastArrivalMs - stats.nFirstArrivalMs;
        out << "{\"first\":" << stats.nFirstArrivalMs << ",\"last\":" << stats.nLastArrivalMs
            << ",\"mean_gap\":" << (stats.nChunks > 1 ? nSpan / (stats.nChunks - 1) : 0)
            << ",\"max_gap\":" << stats.nMaxArrivalGapMs << "}";
    }
    out << "}";
    return out.str();
}

std::string JsonRefusedLine(const std::string& strPeer, uint32_t nAtMs) {
    return "{\"type\":\"refused\",\"peer\":" + JsonString(strPeer) + ",\"at_ms\":" + std::to_string(nAtMs) + "}";
}

std::string JsonProblemLine(uint32_t nConnection, uint32_t nAtMs, const std::string& strText) {
    return "{\"type\":\"problem\",\"connection\":" + std::to_string(nConnection) +
           ",\"at_ms\":" + std::to_string(nAtMs) + ",\"text\":" + JsonString(strText) + "}";
}

std::string JsonRestartLine(const RestartRecord& record) {
    return "{\"type\":\"restart\",\"index\":" + std::to_string(record.nIndex) +
           ",\"down_at_ms\":" + std::to_string(record.nDownAtMs) + ",\"down_ms\":" + std::to_string(record.nDownMs) +
           ",\"up_at_ms\":" + (record.nUpAtMs != 0 ? std::to_string(record.nUpAtMs) : std::string("null")) +
           ",\"connections_before\":" + std::to_string(record.nConnectionsBefore) + "}";
}

std::string JsonTotalsLine(const ProjectorStats& stats) {
    std::ostringstream out;
    out << "{\"type\":\"totals\",\"port\":" << stats.nPort << ",\"finished\":" << (stats.bFinished ? "true" : "false")
        << ",\"end\":" << JsonString(stats.strFinish) << ",\"elapsed_ms\":" << stats.nElapsedMs
        << ",\"connections\":" << stats.nConnectionsServed << ",\"refused\":" << stats.nConnectionsRefused
        << ",\"restarts\":" << stats.nRestarts;
    AddCounters(out, stats.totals);
    out << ",\"wav_files\":[";
    for (size_t i = 0; i < stats.vecWavFiles.size(); ++i) out << (i ? "," : "") << JsonString(stats.vecWavFiles[i]);
    out << "],\"play\":";
    // An empty output name stands for a run without playback, which gives null rather than an
    // object of zero counts.
    if (stats.strPlayOutput.empty()) {
        out << "null";
    } else {
        out << "{\"output\":" << JsonString(stats.strPlayOutput) << ",\"played_bytes\":" << stats.nPlayedBytes
            << ",\"dropped_bytes\":" << stats.nPlayDroppedBytes << ",\"formats\":" << stats.nPlayFormats << "}";
    }
    out << "}";
    return out.str();
}

// Lists the recorded connections first, then the totals, restarts, files, playback and problems.
// The totals come from stats.totals and not from adding up the listed records, so they do not
// depend on how many records were kept.
std::string SummaryText(const ProjectorStats& stats) {
    std::ostringstream out;
    const ConnectionStats& totals = stats.totals;
    out << "velmorin-projector: port " << stats.nPort << ", " << Seconds(stats.nElapsedMs) << " s, "
        << stats.nConnectionsServed << " connection(s) served, " << stats.nConnectionsRefused << " refused"
        << (stats.strFinish.empty() ? "" : "; end: " + stats.strFinish) << "\n";
    for (const ConnectionStats& c : stats.vecConnections) {
        out << "  connection " << c.nIndex << " from " << c.strPeer << ": ";
        if (c.bAnnounced) {
            out << c.nSampleRate << " Hz, " << c.nChannels << " ch, " << c.nBitsPerSample << " bit; ";
        } else {
            out << "no announcement; ";
        }
        out << c.nChunks << " chunks, " << c.nBytes << " bytes" << AudioSeconds(c);
        if (c.nChunks) out << ", seq " << c.nFirstSequence << ".." << c.nLastSequence;
        out << ", " << c.nGaps << " gaps, " << c.nOutOfOrder << " out of order, " << c.nAcksSent << " acks, version "
            << (c.nVersionSent >= 0 ? std::to_string(c.nVersionSent) : std::string("not sent"));
        if (c.nProblems) out << ", " << c.nProblems << " problems";
        out << "; " << (c.bOpen ? std::string("open") : "ended: " + c.strEnd) << "\n";
    }
    if (stats.bConnectionsTruncated) out << "  (later connections are only counted)\n";
    out << "  totals: " << totals.nChunks << " chunks, " << totals.nBytes << " bytes, " << totals.nGaps << " gaps ("
        << totals.nMissing << " missing), " << totals.nOutOfOrder << " out of order, " << totals.nAcksSent << " acks, "
        << totals.nGarbageBytes << " garbage bytes, " << totals.nProblems << " problems\n";
    if (stats.nRestarts != 0) {
        uint64_t nDownMs = 0;
        for (const RestartRecord& r : stats.vecRestarts) {
            // A restart still in progress has no up time, so its down time runs to the snapshot:
            // down at 5000 with 7500 elapsed adds 2500 ms. The comparison in the next statement
            // keeps the unsigned subtraction from wrapping.
            const uint32_t nUntil = r.nUpAtMs != 0 ? r.nUpAtMs : stats.nElapsedMs;
            nDownMs += nUntil > r.nDownAtMs ? nUntil - r.nDownAtMs : 0;
        }
        out << "  restarts: " << stats.nRestarts << ", down " << Seconds(static_cast<uint32_t>(nDownMs))
            << " s in total" << (stats.bDown ? "; down now" : "") << "\n";
    }
    for (const std::string& strFile : stats.vecWavFiles) out << "  wav: " << strFile << "\n";
    if (!stats.strPlayOutput.empty()) {
        out << "  play: " << stats.strPlayOutput << ", " << stats.nPlayedBytes << " bytes played, "
            << stats.nPlayDroppedBytes << " dropped" << (stats.strPlayError.empty() ? "" : "; " + stats.strPlayError)
            << "\n";
    }
    constexpr size_t kShownProblems = 10;
    for (size_t i = 0; i < stats.vecProblems.size() && i < kShownProblems; ++i)
        out << "  problem: " << stats.vecProblems[i] << "\n";
    // The remainder is taken from the counter because vecProblems is capped and may hold fewer
    // entries than were reported. With 1200 problems, ten are printed and this line says 1190
    // more.
    if (totals.nProblems > kShownProblems) out << "  (" << totals.nProblems - kShownProblems << " more problems)\n";
    return out.str();
}

}  // namespace projector
