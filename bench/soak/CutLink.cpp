/*
 * Builds a veth pair by running ip commands through the shell, moves its far end into a separate
 * network namespace, and runs a projector emulator whose listening socket is made there. Create
 * has to succeed before StartEmulator, Cut or Mend, which all use that namespace. Cut and Mend
 * only switch the far interface, so the emulator keeps running through both.
 */
#include "CutLink.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const std::string kNear = std::string(CutLink::kNamespace) + "-h";
const std::string kFar = std::string(CutLink::kNamespace) + "-n";

// The output is discarded, so a failing command shows only as false.
bool Run(const std::string& strCommand) { return std::system((strCommand + " >/dev/null 2>&1").c_str()) == 0; }

std::string InNamespace(const std::string& strCommand) {
    return std::string("ip netns exec ") + CutLink::kNamespace + " " + strCommand;
}

}  // namespace

CutLink::~CutLink() { Remove(); }

bool CutLink::Create(std::string& strError) {
    Remove();
    Run(std::string("ip netns del ") + kNamespace);  // left by a run that died
    Run("ip link del " + kNear);
    // Set before the commands run, so that the Remove below also undoes a link that was only half
    // made.
    m_bCreated = true;
    // The first failure ends the chain. The far end gets its address after the move, because
    // changing namespace drops an interface's addresses.
    const bool bMade = Run(std::string("ip netns add ") + kNamespace) &&
                       Run("ip link add " + kNear + " type veth peer name " + kFar) &&
                       Run("ip link set " + kFar + " netns " + kNamespace) &&
                       Run("ip addr add " + std::string(kNearAddress) + "/30 dev " + kNear) &&
                       Run("ip link set " + kNear + " up") &&
                       Run(InNamespace("ip addr add " + std::string(kFarAddress) + "/30 dev " + kFar)) &&
                       Run(InNamespace("ip link set " + kFar + " up")) && Run(InNamespace("ip link set lo up"));
    if (!bMade) {
        strError = "cannot make the network namespace and veth link (needs root and ip)";
        Remove();
    }
    return bMade;
}

projector::ProjectorEmulator* CutLink::StartEmulator(projector::Options options, std::string& strError) {
    StopEmulator();
    // The listening socket is made inside the namespace and stays there; the
    // emulator's thread serves it from here.
    const int nOwn = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int nTheirs = open((std::string("/var/run/netns/") + kNamespace).c_str(), O_RDONLY | O_CLOEXEC);
    if (nOwn < 0 || nTheirs < 0 || setns(nTheirs, CLONE_NEWNET) != 0) {
        strError = "cannot enter the network namespace";
        if (nOwn >= 0) close(nOwn);
        if (nTheirs >= 0) close(nTheirs);
        return nullptr;
    }
    options.strAddress = kFarAddress;
    m_pEmulator = std::make_unique<projector::ProjectorEmulator>(std::move(options));
    // A socket belongs to the namespace its creating thread is in, so Start has to run between the
    // two setns calls.
    const int32_t nPort = m_pEmulator->Start();
    const bool bBack = setns(nOwn, CLONE_NEWNET) == 0;
    close(nOwn);
    close(nTheirs);
    if (!bBack) {
        strError = "cannot leave the network namespace";
        std::abort();  // the rest of the soak would run in the wrong namespace
    }
    if (nPort <= 0) {
        // The reason is copied before the reset destroys the emulator that holds it.
        strError = "the emulator did not start: " + m_pEmulator->StartError();
        m_pEmulator.reset();
        return nullptr;
    }
    return m_pEmulator.get();
}

void CutLink::StopEmulator() { m_pEmulator.reset(); }

bool CutLink::Cut() { return Run(InNamespace("ip link set " + kFar + " down")); }

bool CutLink::Mend() { return Run(InNamespace("ip link set " + kFar + " up")); }

void CutLink::Remove() {
    StopEmulator();
    if (!m_bCreated) return;
    Run(std::string("ip netns del ") + kNamespace);
    Run("ip link del " + kNear);
    m_bCreated = false;
}
