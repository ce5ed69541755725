// Protects the one-time enumeration of wave-in devices: order, skipped devices, a stable list, one enumeration under
// races.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture/WaveInDeviceList.h"
#include "support/ScriptedCaptureBackend.h"
#include "support/WaveInDevices.h"

namespace {

// Each test scripts the backend's devices first and then calls GetWaveInDevices, because the first
// call after a reset is the one that enumerates.
class DeviceList : public WaveInDevicesTest {
protected:
    // Compares by device id and not by list position, so the gap left by a skipped device stays
    // visible.
    static std::vector<uint32_t> DeviceIds(const std::vector<WaveInDevice*>& vecDevices) {
        std::vector<uint32_t> vecIds;
        for (const WaveInDevice* pDevice : vecDevices) vecIds.push_back(pDevice->m_uDeviceID);
        return vecIds;
    }

    ScriptedCaptureBackend m_backend;
};

TEST_F(DeviceList, ListsReadableDevicesInOrder) {
    struct Case {
        std::vector<ScriptedCaptureBackend::Device> vecDevices;
        std::vector<uint32_t> vecIds;
    };
    // Ids keep the backend's numbering: with the middle device flagged true, the expected ids are
    // 0 and 2, not 0 and 1.
    const std::vector<Case> cases = {
        {{{"Mic A"}, {"Mic B"}, {"Mic C"}}, {0, 1, 2}},
        {{{"Mic A"}, {"Mic B", true}, {"Mic C"}}, {0, 2}},
        {{{"Mic A", true}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Without this, every later case would get the list built for the first one.
        ResetWaveInDevicesForTesting();
        m_backend.SetDevices(c.vecDevices);
        const std::vector<WaveInDevice*>& vecDevices = GetWaveInDevices();
        EXPECT_EQ(DeviceIds(vecDevices), c.vecIds);
        for (const WaveInDevice* pDevice : vecDevices) {
            // The id indexes the scripted devices: id 2 must name "Mic C" even when it is second
            // in the list.
            EXPECT_EQ(std::string(pDevice->m_caps.szPname), c.vecDevices[pDevice->m_uDeviceID].strName);
        }
    }
}

TEST_F(DeviceList, StaysTheSameForTheLibrarysLife) {
    m_backend.SetDevices({{"Mic A"}, {"Mic B"}});
    std::vector<WaveInDevice*>& first = GetWaveInDevices();
    // A copy, since first refers to the list itself and would follow any change to it.
    const std::vector<WaveInDevice*> vecFirstDevices = first;
    // Devices plugged in or removed later change nothing.
    m_backend.SetDevices({{"Mic C"}});
    std::vector<WaveInDevice*>& second = GetWaveInDevices();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second, vecFirstDevices);
    EXPECT_EQ(m_backend.Enumerations(), 1);
}

TEST_F(DeviceList, ConcurrentFirstCallsEnumerateOnce) {
    m_backend.SetDevices({{"Mic A"}, {"Mic B"}, {"Mic C"}});
    // Sized before the threads start, so each writes its own element without a lock, and no growth
    // moves an element that a thread refers to.
    std::vector<std::vector<WaveInDevice*>*> vecSeen(8, nullptr);
    std::vector<std::thread> vecThreads;
    for (auto& pSeen : vecSeen) vecThreads.emplace_back([&pSeen] { pSeen = &GetWaveInDevices(); });
    for (std::thread& thread : vecThreads) thread.join();
    for (auto* pSeen : vecSeen) EXPECT_EQ(pSeen, vecSeen[0]);
    EXPECT_EQ(vecSeen[0]->size(), 3u);
    EXPECT_EQ(m_backend.Enumerations(), 1);
}

}  // namespace
