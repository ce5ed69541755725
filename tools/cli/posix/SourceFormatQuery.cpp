/*
 * Asks the PulseAudio server for the rate, channel count and sample size of a named source,
 * blocking until it answers. QuerySourceFormat connects a short-lived ServerQuery, starts the
 * request and runs the loop until OnSourceInfo marks the Answer done. Everything happens on the
 * calling thread, so the Answer needs no lock.
 */
#include "SourceFormatQuery.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>

namespace {

// Each RunUntil call gets this time afresh: connecting and asking may together take about 4
// seconds.
constexpr std::chrono::milliseconds kAnswerTime{2000};

struct Answer {
    bool bDone = false;
    bool bFound = false;
    pa_sample_spec sampleSpec{};
};

// Called with nEnd 0 for the source found, then once more with a non-zero nEnd at the end of the
// list or on an error. An unknown name therefore sets bDone but leaves bFound false.
void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEnd, void* pUser) {
    auto* pAnswer = static_cast<Answer*>(pUser);
    if (nEnd != 0 || pInfo == nullptr) {
        pAnswer->bDone = true;
        return;
    }
    pAnswer->sampleSpec = pInfo->sample_spec;
    pAnswer->bFound = true;
}

// The sample size a stream carries without loss: floats go as 32-bit integers.
long long BitsOf(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return 8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
        // A-law and mu-law store 8 bits a sample but expand to a range wider than 8 bits.
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            return 16;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return 24;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return 32;
        default:
            return 0;
    }
}

// A main loop of its own, driven here until fnDone holds, the context fails or
// the time is up; the server that the environment names, never one started.
class ServerQuery {
public:
    ServerQuery() : m_pLoop(pa_mainloop_new()) {
        if (m_pLoop != nullptr) m_pContext = pa_context_new(pa_mainloop_get_api(m_pLoop), "velmorin source format");
    }
    // The context uses the loop's API, so it goes before the loop.
    ~ServerQuery() {
        if (m_pContext != nullptr) {
            pa_context_disconnect(m_pContext);
            pa_context_unref(m_pContext);
        }
        if (m_pLoop != nullptr) pa_mainloop_free(m_pLoop);
    }
    ServerQuery(const ServerQuery&) = delete;
    ServerQuery& operator=(const ServerQuery&) = delete;

    bool Connect() {
        return m_pContext != nullptr && pa_context_connect(m_pContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
               RunUntil([this] { return pa_context_get_state(m_pContext) == PA_CONTEXT_READY; });
    }
    template <typename Done>
    bool RunUntil(Done fnDone) {
        const auto end = std::chrono::steady_clock::now() + kAnswerTime;
        while (!fnDone()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_pContext))) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The timeout is in microseconds: 2000 ms gives at most 2,000,000, which fits an int.
            // It shrinks on each pass, so frequent events can't extend the deadline.
            if (pa_mainloop_prepare(m_pLoop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(m_pLoop) < 0 ||
                pa_mainloop_dispatch(m_pLoop) < 0) {
                return false;
            }
        }
        return true;
    }
    pa_context* Context() const { return m_pContext; }

private:
    pa_mainloop* m_pLoop;
    pa_context* m_pContext = nullptr;
};

}  // namespace

bool QuerySourceFormat(const std::string& strSourceName, SourceFormat& format) {
    if (strSourceName.empty()) return false;
    ServerQuery query;
    if (!query.Connect()) return false;
    Answer answer;
    pa_operation* pOperation =
        pa_context_get_source_info_by_name(query.Context(), strSourceName.c_str(), OnSourceInfo, &answer);
    if (pOperation == nullptr) return false;
    const bool bAnswered = query.RunUntil([&] { return answer.bDone; });
    // The callback holds the address of a local Answer, which is destroyed before the query: a
    // late reply must not reach it.
    if (!bAnswered) pa_operation_cancel(pOperation);
    pa_operation_unref(pOperation);
    if (!bAnswered || !answer.bFound) return false;
    format.nRate = answer.sampleSpec.rate;
    format.nChannels = answer.sampleSpec.channels;
    // A format BitsOf doesn't list gives 0 bits, and the query still succeeds.
    format.nBits = BitsOf(answer.sampleSpec.format);
    return true;
}
