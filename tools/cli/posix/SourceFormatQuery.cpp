#include "SourceFormatQuery.h"

#include <pulse/introspect.h>

#include "platform/posix/PulseConnection.h"

namespace {

constexpr uint32_t kAnswerMs = 2000;

struct Answer {
    bool bDone = false;
    bool bFound = false;
    pa_sample_spec spec{};
};

void OnSourceInfo(pa_context*, const pa_source_info* pInfo, int nEnd, void* pUser) {
    auto* pAnswer = static_cast<Answer*>(pUser);
    if (nEnd != 0 || pInfo == nullptr) {
        pAnswer->bDone = true;
        return;
    }
    pAnswer->spec = pInfo->sample_spec;
    pAnswer->bFound = true;
}

// The sample size a stream carries without loss: floats go as 32-bit integers.
long long BitsOf(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return 8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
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

}  // namespace

bool QuerySourceFormat(const std::string& strSourceName, SourceFormat& format) {
    if (strSourceName.empty()) return false;
    platform::PulseConnection connection;
    if (!connection.Connect("velmorin source format", kAnswerMs)) return false;
    Answer answer;
    pa_operation* pOperation =
        pa_context_get_source_info_by_name(connection.Context(), strSourceName.c_str(), OnSourceInfo, &answer);
    if (pOperation == nullptr) return false;
    const bool bAnswered = connection.RunUntil([&] { return answer.bDone; }, kAnswerMs);
    if (!bAnswered) pa_operation_cancel(pOperation);
    pa_operation_unref(pOperation);
    if (!bAnswered || !answer.bFound) return false;
    format.nRate = answer.spec.rate;
    format.nChannels = answer.spec.channels;
    format.nBits = BitsOf(answer.spec.format);
    return true;
}
