// The fixture of the serial-bus channel tests (J1708, J2818, CCD) against the
// recording fake device: the channel under test on a fake that keeps every
// SET_CONFIG entry, a data log of the test's own, and the calls a test
// makes of a channel: connect, deliver a message as the device's receive
// thread does, read everything queued, write, filter, configure.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "platform/Time.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace serialtest {

using SMsg = kvxtest::STestMsg;

// A message of ulSize bytes counting up from 0x10.
inline SMsg SizedMsg(uint32_t ulProtocolID, uint32_t ulSize, uint32_t ulRxStatus = 0)
{
    std::vector<uint8_t> vec(ulSize);
    for (uint32_t i = 0; i < ulSize; ++i) {
        vec[i] = static_cast<uint8_t>(0x10 + i);
    }
    return SMsg(vec, ulRxStatus, ulProtocolID);
}

// TChannel is built by fnMake (its constructor forms differ).
template <class TChannel>
class CSerialBusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel.reset(Make());
    }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }

    virtual TChannel* Make() = 0;
    // A connect that the class takes.
    virtual uint32_t ConnectDefault() = 0;

    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulConnector, std::vector<uint32_t> vecPins, uint32_t ulBaudRate,
                     uint32_t ulFlags = 0)
    {
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()),
                                      m_vecPins.empty() ? nullptr : m_vecPins.data()};
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // The message as the device's receive thread hands it over.
    void Deliver(SMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    std::vector<SMsg> ReadAll() { return kvxtest::ReadAllMsgs(*m_pChannel, 5000); }
    // The physical channel's own write of the messages.
    uint32_t Write(std::vector<SMsg> vecMsgs)
    {
        std::vector<PASSTHRU_MSG> vec;
        for (SMsg& msg : vecMsgs) {
            vec.push_back(msg.stMsg);
        }
        uint32_t ulCount = static_cast<uint32_t>(vec.size());
        return m_pChannel->vWriteMsgs(vec.empty() ? nullptr : vec.data(), &ulCount, 0);
    }
    uint32_t StartFilter(uint32_t ulType, const SMsg& mask, const SMsg& pattern)
    {
        return kvxtest::StartFilterOf(*m_pChannel, ulType, mask, pattern);
    }
    // A pass filter that takes every message of the protocol id.
    uint32_t PassAll(uint32_t ulProtocolID)
    {
        const SMsg zero({0}, 0, ulProtocolID);
        return StartFilter(PASS_FILTER, zero, zero);
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        return kvxtest::SetConfigEntries(*m_pChannel, {{ulParameter, ulValue}});
    }
    // The value, or the GET_CONFIG status when it is not STATUS_NOERROR.
    uint32_t GetConfig(uint32_t ulParameter) { return kvxtest::GetConfigValue(*m_pChannel, ulParameter); }
    // The SET_CONFIG entries that reached the device, as (parameter, value).
    std::vector<std::pair<uint32_t, uint32_t>> SentConfigs() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> vec;
        for (const SCONFIG& stConfig : m_device.SetConfigs()) {
            vec.emplace_back(stConfig.ulParameter, stConfig.ulValue);
        }
        return vec;
    }
    // One SET_CONFIG entry: the status, whether it reached the adapter, and
    // GET_CONFIG afterwards (the new value when accepted, else the old one).
    void ExpectSetConfig(uint32_t ulParameter, uint32_t ulValue, uint32_t ulStatus, bool bSent)
    {
        const size_t nSentBefore = SentConfigs().size();
        const uint32_t ulBefore = GetConfig(ulParameter);
        EXPECT_STATUS(ulStatus, SetConfig(ulParameter, ulValue));
        ASSERT_EQ(SentConfigs().size(), nSentBefore + (bSent ? 1u : 0u)) << "what reached the adapter";
        if (bSent) {
            EXPECT_EQ(SentConfigs().back(), std::make_pair(ulParameter, ulValue));
        }
        EXPECT_EQ(GetConfig(ulParameter), ulStatus == STATUS_NOERROR ? ulValue : ulBefore);
    }
    // The messages that one message of the device leaves queued on a freshly
    // connected channel, with a pass filter of ulProtocolID when asked and
    // the loopback parameter ulLoopbackParam (0: none) set to bLoopback.
    std::vector<SMsg> ReceiveOnFreshChannel(SMsg msg, uint32_t ulProtocolID, bool bPassFilter,
                                            uint32_t ulLoopbackParam = 0, bool bLoopback = false)
    {
        m_pChannel.reset(Make());
        EXPECT_STATUS(STATUS_NOERROR, ConnectDefault());
        if (bPassFilter) {
            EXPECT_STATUS(STATUS_NOERROR, PassAll(ulProtocolID));
        }
        if (ulLoopbackParam != 0) {
            EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulLoopbackParam, bLoopback ? 1 : 0));
        }
        Deliver(msg);
        return ReadAll();
    }
    // Waits (bounded) until the write pump has handed the device nCount
    // messages since the last ClearCalls, so that a later count is not
    // raised by a message still on its way.
    bool WaitForDeviceWrites(size_t nCount)
    {
        for (int i = 0; i < 2000 && m_device.CountOf("vWriteMsgs") < nCount; ++i) {
            plat::SleepMs(5);
        }
        return m_device.CountOf("vWriteMsgs") >= nCount;
    }
    size_t IoctlsOf(uint32_t ulIoctlID) const
    {
        size_t n = 0;
        for (const auto& call : m_device.CallsOf("vIoctl")) {
            n += call.vecArgs.size() > 1 && call.vecArgs[1] == ulIoctlID ? 1u : 0u;
        }
        return n;
    }
    // Messages of the adapter's code ulCode (echoes, start-of-message
    // indications and plain ones by turns) arrive without pause while the
    // application thread starts and clears filters and finally disconnects
    // the connected channel. Under the sanitizer build a table freed under
    // the callback is a use after free; the messages read back are all of
    // the application's id.
    void RunCallbackAgainstClears(uint32_t ulProtocolID, uint32_t ulCode)
    {
        PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
        CProtocolBase* pChannel = m_device.RxChannel();
        ASSERT_NE(pfnCallback, nullptr);
        kvxtest::CCallbackPump pump(pfnCallback, pChannel, [ulCode](uint32_t i) {
            const uint32_t aulStatus[] = {0, TX_MSG_TYPE, START_OF_MESSAGE, 0};
            return SizedMsg(ulCode, 4 + i % 3, aulStatus[i % 4]);
        });

        for (int iRound = 0; iRound < 100; ++iRound) {
            ASSERT_STATUS(STATUS_NOERROR, PassAll(ulProtocolID));
            for (const SMsg& msg : ReadAll()) {
                ASSERT_EQ(msg.stMsg.ulProtocolID, ulProtocolID);
            }
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        }
        ASSERT_STATUS(STATUS_NOERROR, PassAll(ulProtocolID));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
        const uint32_t ulAfter = pump.Delivered();
        pump.WaitForMore();
        EXPECT_GT(pump.Delivered(), ulAfter) << "messages went on arriving after the disconnect";
    }
    std::vector<std::vector<std::string>> DataLogLines()
    {
        return kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    kvxtest::CConfigDevice m_device;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<TChannel> m_pChannel;
};

}  // namespace serialtest
