#pragma once
// A link that can be cut: a network namespace of the soak's own ("vlm-i18")
// joined to this one by a veth pair, with a projector emulator listening on
// the far side. Cutting takes the far end of the veth down, so every packet
// to the projector is dropped without an answer, as on a cable pulled out
// mid-stream; mending brings it up again. Needs root (CAP_NET_ADMIN); the
// namespace is removed at the end, and any left by an earlier run first.
#include <memory>
#include <string>

#include "projector/ProjectorEmulator.h"

class CutLink {
public:
    static constexpr const char* kNamespace = "vlm-i18";
    static constexpr const char* kNearAddress = "10.218.18.1";
    static constexpr const char* kFarAddress = "10.218.18.2";

    CutLink() = default;
    ~CutLink();  // Remove
    CutLink(const CutLink&) = delete;
    CutLink& operator=(const CutLink&) = delete;

    // Makes the namespace and the link; false with a reason when it cannot.
    bool Create(std::string& strError);
    // Starts an emulator listening on the far address, inside the namespace.
    projector::ProjectorEmulator* StartEmulator(projector::Options options, std::string& strError);
    void StopEmulator();
    bool Cut();
    bool Mend();
    void Remove();

private:
    std::unique_ptr<projector::ProjectorEmulator> m_pEmulator;
    bool m_bCreated = false;
};
