// The transmit mailboxes on data links that the test connects itself: a
// folder and simulator of the test's own, the wrapper's handle opened and
// its data-link table filled with clients of the mailbox build of the
// RP1210 layer (connected with the wrapper's receive callback, as the data
// links are), so that the transmit calls run as the library runs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/RouterManagerThread.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/Mailbridge.h"
#include "mailbox/RxDelivery.h"
#include "mailbox/WrapperState.h"
#include "platform/Profile.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace mailboxtxtest {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

constexpr uint16_t kHandle = 1;
constexpr uint32_t kWaitMs = 10000;

class CTxLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plat::WriteProfileText("VendorInformation", "DebugFile", "", "Fleetbridge.ini"));
        devicetest::StartSimulator(m_sim);
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        ASSERT_TRUE(kvxsim::ParseAdapterList("usb:COM5,bt:KVXBT01", vecAdapters));
        m_sim.SetAdapters(vecAdapters);
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> guard(state.TableLock());
        state.m_wHandle = kHandle;
    }
    void TearDown() override
    {
        ReleaseAllMailboxes();
        DisconnectAllClients();
        CRouterManagerThread::Shutdown();
    }

    // Connects a data link as InitDataLink does; false when the layer refused.
    bool Connect(uint8_t ucProtocol, const char* pszProtocol, const char* pszFamily, uint8_t ucJ1708NoPid = 0)
    {
        const int16_t nClient = ClientConnect(nullptr, 1, pszProtocol, 0, 0, 0, OnRxMessage);
        EXPECT_TRUE(nClient >= 0 && nClient < 128) << pszProtocol << " connect answered " << nClient;
        if (nClient < 0 || nClient >= 128) {
            return false;
        }
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> guard(state.TableLock());
        state.m_aLinks[ucProtocol].nClientID = nClient;
        std::strncpy(state.m_aLinks[ucProtocol].szFamily, pszFamily, MBX_FAMILY_SIZE - 1);
        if (ucProtocol == MBX_PROTOCOL_J1708) {
            state.m_ucJ1708NoPid = ucJ1708NoPid;
        }
        return true;
    }
    int16_t ClientOf(uint8_t ucProtocol)
    {
        CWrapperState& state = CWrapperState::Instance();
        std::lock_guard<std::mutex> guard(state.TableLock());
        return state.m_aLinks[ucProtocol].nClientID;
    }

    // A transmit descriptor of either form; the data stays with the fixture.
    template <typename TDesc>
    TDesc TransmitDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulId, const Bytes& vecData, int16_t nCount,
                       uint32_t ulIntervalMs)
    {
        TDesc stDesc;
        std::memset(&stDesc, 0, sizeof(stDesc));
        stDesc.Protocol = ucProtocol;
        stDesc.RemoteData = 1;
        stDesc.BitIdSz = ucIdSize;
        stDesc.MboxId = ulId;
        stDesc.BroadcastCount = nCount;
        stDesc.BroadcastTime = ulIntervalMs;
        stDesc.DataCnt = static_cast<uint16_t>(vecData.size());
        stDesc.vpData = Keep(vecData);
        return stDesc;
    }
    MailBoxDesc CanDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulId, const Bytes& vecData, int16_t nCount,
                        uint32_t ulIntervalMs = 0)
    {
        return TransmitDesc<MailBoxDesc>(ucProtocol, ucIdSize, ulId, vecData, nCount, ulIntervalMs);
    }
    MailBoxDescExt ExtDesc(uint8_t ucProtocol, uint8_t ucIdSize, uint32_t ulId, const Bytes& vecData, int16_t nCount,
                           uint32_t ulIntervalMs = 0)
    {
        return TransmitDesc<MailBoxDescExt>(ucProtocol, ucIdSize, ulId, vecData, nCount, ulIntervalMs);
    }
    // A buffer that lives as long as the test.
    uint8_t* Keep(const Bytes& vecData)
    {
        m_vecBuffers.push_back(std::make_unique<Bytes>(vecData));
        m_vecBuffers.back()->resize(vecData.size() + 1);  // never empty: a valid pointer
        return m_vecBuffers.back()->data();
    }

    size_t NextCanIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
    // The frames the adapter sent with that id from nFrom on.
    std::vector<SCanFrame> SentFrames(uint32_t ulId, size_t nFrom) const
    {
        std::vector<SCanFrame> vecFound;
        for (const SCanFrame& frame : m_sim.CanTraffic()) {
            if (frame.nIndex >= nFrom && frame.ucServerId != 0 && frame.ulId == ulId) {
                vecFound.push_back(frame);
            }
        }
        return vecFound;
    }
    bool WaitForSent(uint32_t ulId, size_t nFrom, size_t nCount, uint32_t ulTimeoutMs = kWaitMs) const
    {
        return devicetest::WaitUntil([&]() { return SentFrames(ulId, nFrom).size() >= nCount; }, ulTimeoutMs);
    }
    // True when no frame with that id went on the bus within ulMs after nFrom.
    bool StaysQuiet(uint32_t ulId, size_t nFrom, uint32_t ulMs) const
    {
        return !devicetest::WaitUntil([&]() { return !SentFrames(ulId, nFrom).empty(); }, ulMs);
    }
    // True when a stopped broadcast sends nothing more within ulMs after
    // nFrom but what the layer had taken before the stop returned: the
    // layer's write pump may put that one frame on the bus a little later.
    // A broadcast still running sends one frame every few milliseconds.
    bool StoppedSending(uint32_t ulId, size_t nFrom, uint32_t ulMs) const
    {
        devicetest::WaitUntil([&]() { return SentFrames(ulId, nFrom).size() > 1; }, ulMs);
        return SentFrames(ulId, nFrom).size() <= 1;
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
    std::vector<std::unique_ptr<Bytes>> m_vecBuffers;
};

}  // namespace mailboxtxtest
