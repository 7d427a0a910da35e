// The fixture of the serial-line channel class tests (SCI, DIAG-H, GM UART): a
// channel of TChannel on the recording fake device, its connect, its
// configuration ioctls, messages delivered through the device's callback and
// read back, and the last-error text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace serialtest {

using SSerialMsg = kvxtest::STestMsg;

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// A message of ulSize bytes 0, 1, 2, ...
inline SSerialMsg Bytes(uint32_t ulProtocolID, uint32_t ulSize, uint32_t ulRxStatus = 0, uint32_t ulTxFlags = 0)
{
    std::vector<uint8_t> vec(ulSize);
    for (uint32_t i = 0; i < ulSize; ++i) {
        vec[i] = static_cast<uint8_t>(i);
    }
    return SSerialMsg(vec, ulRxStatus, ulProtocolID, ulTxFlags);
}

// The start-repeat request of a message every 100 ms until a received
// message meets the condition with the mask and pattern.
inline SREPEAT_MSG_REQUEST RepeatRequest(const SSerialMsg& message, const SSerialMsg& mask, const SSerialMsg& pattern,
                                         uint32_t ulCondition = 0)
{
    SREPEAT_MSG_REQUEST stRequest{};
    stRequest.ulTimeInterval = 100;
    stRequest.ulCondition = ulCondition;
    stRequest.stMessage = message.stMsg;
    stRequest.stMask = mask.stMsg;
    stRequest.stPattern = pattern.stMsg;
    return stRequest;
}

template <class TChannel>
class CSerialLineTest : public ::testing::Test {
protected:
    void SetUp() override { NewChannel(); }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
    }
    void NewChannel() { m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog); }
    uint32_t Connect(std::vector<uint32_t> vecPins, uint32_t ulBaudRate, uint32_t ulFlags = 0, uint32_t ulConnector = 1)
    {
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(0, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    uint32_t SetConfigs(std::vector<SCONFIG> vecConfigs)
    {
        return kvxtest::SetConfigEntries(*m_pChannel, std::move(vecConfigs));
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter) { return kvxtest::GetConfigValue(*m_pChannel, ulParameter); }
    // The parameters the adapter was handed, in order.
    std::vector<uint32_t> SentParameters() const
    {
        std::vector<uint32_t> vec;
        for (const SCONFIG& stConfig : m_device.SetConfigs()) {
            vec.push_back(stConfig.ulParameter);
        }
        return vec;
    }
    void Deliver(SSerialMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    std::vector<SSerialMsg> ReadAll() { return kvxtest::ReadAllMsgs(*m_pChannel, 4200); }
    uint32_t StartFilter(uint32_t ulFilterType, const SSerialMsg& mask, const SSerialMsg& pattern)
    {
        return kvxtest::StartFilterOf(*m_pChannel, ulFilterType, mask, pattern);
    }
    // A pass filter of one byte with mask 0: every message of a byte or more.
    uint32_t StartPassAll(uint32_t ulProtocolID)
    {
        const SSerialMsg zero({0}, 0, ulProtocolID);
        return StartFilter(PASS_FILTER, zero, zero);
    }
    uint32_t Write(SSerialMsg msg, bool bPhysicalForm)
    {
        uint32_t ulCount = 1;
        return bPhysicalForm ? m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0)
                             : m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1);
    }
    uint32_t StartPeriodic(SSerialMsg msg, bool bPhysicalForm)
    {
        uint32_t ulId = 0;
        return bPhysicalForm ? m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulId, 100)
                             : m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulId, 100, 1);
    }

    // One connect: its resources, rate and flags, its answer, and on success
    // the adapter's line and the flags handed to the device.
    struct SConnectCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulBaudRate;
        uint32_t ulFlags;
        uint32_t ulResult;
        uint32_t ulLine;
        uint32_t ulFlagsSent;
    };
    // Each case on a new channel: a refused connect reaches no device and
    // selects no pin; an accepted one connects the line with the rate.
    void ExpectConnects(const std::vector<SConnectCase>& vecCases)
    {
        for (const auto& c : vecCases) {
            SCOPED_TRACE(c.pszName);
            m_device.ClearCalls();
            NewChannel();
            ASSERT_STATUS(c.ulResult, Connect(c.vecPins, c.ulBaudRate, c.ulFlags, c.ulConnector));
            const auto calls = m_device.CallsOf("vConnectProtocol");
            if (c.ulResult != STATUS_NOERROR) {
                EXPECT_TRUE(calls.empty());
                EXPECT_FALSE(m_pChannel->ArePinsSelected());
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].vecArgs[0], c.ulLine);
            EXPECT_EQ(calls[0].vecArgs[1], c.ulFlagsSent);
            EXPECT_EQ(m_pChannel->GetProtocolID(), c.ulLine);
            EXPECT_EQ(GetConfig(0x01), c.ulBaudRate);
            EXPECT_TRUE(m_pChannel->ArePinsSelected());
        }
    }
    // Each value in turn: the adapter refuses it, and GET_CONFIG still gives
    // the value before.
    void ExpectRefusedValuesNotKept(const std::vector<SCONFIG>& vecConfigs)
    {
        m_device.SetResult("vIoctl", ERR_FAILED);
        for (const SCONFIG& stConfig : vecConfigs) {
            SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << stConfig.ulParameter);
            const uint32_t ulBefore = GetConfig(stConfig.ulParameter);
            ASSERT_NE(ulBefore, stConfig.ulValue) << "the case must change the value";
            EXPECT_STATUS(ERR_FAILED, SetConfigs({stConfig}));
            EXPECT_EQ(GetConfig(stConfig.ulParameter), ulBefore);
        }
        m_device.SetResult("vIoctl", STATUS_NOERROR);
    }
    // Messages (some of them echoes) arrive without pause on a thread of
    // their own while the application thread starts and clears filters (and
    // repeat messages) and finally disconnects. Under the sanitizer build a
    // table freed under the callback is a use after free.
    void RaceCallbackAgainstClears(uint32_t ulLine, uint32_t ulMsgProtocolID, bool bRepeat)
    {
        ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{0x31, 1}}));
        PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
        CProtocolBase* pChannel = m_device.RxChannel();
        ASSERT_NE(pfnCallback, nullptr);
        kvxtest::CCallbackPump pump(pfnCallback, pChannel, [ulLine](uint32_t i) {
            const uint32_t aulStatus[] = {0, TX_MSG_TYPE, START_OF_MESSAGE};
            return SSerialMsg({0, 1, 2, static_cast<uint8_t>(i)}, aulStatus[i % 3], ulLine);
        });

        const SSerialMsg message({0, 1, 2}, 0, ulMsgProtocolID);
        const SSerialMsg mask({0, 0, 0}, 0, ulMsgProtocolID);
        const SSerialMsg pattern({0, 1, 9}, 0, ulMsgProtocolID);
        for (int iRound = 0; iRound < 100; ++iRound) {
            ASSERT_STATUS(STATUS_NOERROR, StartPassAll(ulMsgProtocolID));
            if (bRepeat) {
                SREPEAT_MSG_REQUEST stRequest = RepeatRequest(message, mask, pattern);
                uint32_t ulRepeatID = 0;
                ASSERT_STATUS(STATUS_NOERROR,
                              m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
                ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
            }
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
        }
        ASSERT_STATUS(STATUS_NOERROR, StartPassAll(ulMsgProtocolID));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    }

    kvxtest::CConfigDevice m_device;
    std::unique_ptr<TChannel> m_pChannel;
    std::vector<uint32_t> m_vecPins;
};

}  // namespace serialtest
