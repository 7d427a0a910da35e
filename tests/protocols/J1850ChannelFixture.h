// The fixture of the J1850 channel-class tests: a channel of the class on the
// recording fake device, with helpers to connect it, play the device's
// receive dispatch, read what it queued, configure it and capture its trace.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/CircBuffer.h"
#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/J1850Rules.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"
#include "support/StatusNames.h"

namespace j1850test {

using SJ1850Msg = kvxtest::STestMsg;

// The fake device, also keeping the input pointer of every other ioctl.
class CJ1850Device : public kvxtest::CConfigDevice {
public:
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        if (ulIoctlID != SET_CONFIG) {
            std::lock_guard<std::mutex> guard(m_mutexInputs);
            m_vecInputs.push_back(pInput);
            m_vecOutputs.push_back(pOutput);
        }
        return kvxtest::CConfigDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
    }
    std::vector<void*> IoctlInputs() const
    {
        std::lock_guard<std::mutex> guard(m_mutexInputs);
        return m_vecInputs;
    }
    std::vector<void*> IoctlOutputs() const
    {
        std::lock_guard<std::mutex> guard(m_mutexInputs);
        return m_vecOutputs;
    }

private:
    mutable std::mutex m_mutexInputs;
    std::vector<void*> m_vecInputs;
    std::vector<void*> m_vecOutputs;
};

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// A connect that the channel refuses before it asks the device.
struct SConnectRefusal {
    const char* pszName;
    uint32_t ulConnector;
    std::vector<uint32_t> vecPins;
    uint32_t ulBaudRate;
    uint32_t ulResult;
};

// A SET_CONFIG entry and what the channel answers for it.
struct SConfigCase {
    uint32_t ulParameter;
    uint32_t ulValue;
    uint32_t ulResult;
};

// A message that the device hands the callback, and whether it is queued.
struct SRxCase {
    const char* pszName;
    bool bLoopback;
    bool bFilter;  // a pass filter for the first byte's pattern is set
    SJ1850Msg msg;
    bool bQueued;
};

template <class TChannel>
class CJ1850Fixture : public ::testing::Test {
protected:
    void SetUp() override { m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog); }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
    }

    uint32_t Connect(uint32_t ulBaudRate, std::vector<uint32_t> vecPins, uint32_t ulConnector = 1, uint32_t ulFlags = 0)
    {
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(0, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    template <size_t N>
    void ExpectConnectRefusals(const SConnectRefusal (&aCases)[N])
    {
        for (const auto& c : aCases) {
            SCOPED_TRACE(c.pszName);
            EXPECT_STATUS(c.ulResult, Connect(c.ulBaudRate, c.vecPins, c.ulConnector));
            EXPECT_FALSE(m_pChannel->IsConnected());
        }
        EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
    }
    // Each entry alone; the accepted ones, and only they, reach the adapter
    // in order and are what GET_CONFIG answers next.
    template <size_t N>
    void ExpectSetConfigs(const SConfigCase (&aCases)[N])
    {
        std::vector<SCONFIG> vecSent;
        for (const auto& c : aCases) {
            SCOPED_TRACE(::testing::Message() << "0x" << std::hex << c.ulParameter << " = " << std::dec << c.ulValue);
            EXPECT_STATUS(c.ulResult, SetConfig({{c.ulParameter, c.ulValue}}));
            if (c.ulResult == STATUS_NOERROR) {
                vecSent.push_back({c.ulParameter, c.ulValue});
                EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
            }
        }
        const auto vecConfigs = m_device.SetConfigs();
        ASSERT_EQ(vecConfigs.size(), vecSent.size()) << "only accepted values reach the adapter";
        for (size_t i = 0; i < vecSent.size(); ++i) {
            EXPECT_EQ(vecConfigs[i].ulParameter, vecSent[i].ulParameter);
            EXPECT_EQ(vecConfigs[i].ulValue, vecSent[i].ulValue);
        }
    }
    // Each case on a fresh channel connected by fnConnect; the rate stays
    // the connect's.
    template <size_t N>
    void ExpectQueued(const SRxCase (&aCases)[N], const std::function<uint32_t()>& fnConnect, const SJ1850Msg& mask,
                      const SJ1850Msg& pattern)
    {
        for (const auto& c : aCases) {
            SCOPED_TRACE(c.pszName);
            m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog);
            ASSERT_STATUS(STATUS_NOERROR, fnConnect());
            const uint32_t ulRate = GetConfig(J1850RULES_PARAM_DATA_RATE);
            ASSERT_STATUS(STATUS_NOERROR, SetConfig({{J1850RULES_PARAM_LOOPBACK, c.bLoopback ? 1u : 0u}}));
            if (c.bFilter) {
                ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mask, pattern));
            }
            Deliver(c.msg);
            const auto vecRead = ReadAll();
            ASSERT_EQ(vecRead.size(), c.bQueued ? 1u : 0u);
            if (c.bQueued) {
                EXPECT_EQ(vecRead[0].vecData, c.msg.vecData);
            }
            EXPECT_EQ(GetConfig(J1850RULES_PARAM_DATA_RATE), ulRate);
        }
    }
    // Plays the device's receive dispatch for the channel's connection.
    void Deliver(SJ1850Msg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    // Everything queued so far.
    std::vector<SJ1850Msg> ReadAll() { return kvxtest::ReadAllMsgs(*m_pChannel, 4200); }
    uint32_t StartFilter(uint32_t ulType, const SJ1850Msg& mask, const SJ1850Msg& pattern)
    {
        return kvxtest::StartFilterOf(*m_pChannel, ulType, mask, pattern);
    }
    uint32_t SetConfig(std::vector<SCONFIG> vecConfigs)
    {
        return kvxtest::SetConfigEntries(*m_pChannel, std::move(vecConfigs));
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter) { return kvxtest::GetConfigValue(*m_pChannel, ulParameter); }
    uint32_t Write(SJ1850Msg msg, bool bInterfaceForm = true)
    {
        uint32_t ulCount = 1;
        return bInterfaceForm ? m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 1)
                              : m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0);
    }
    uint32_t StartPeriodic(SJ1850Msg msg, bool bInterfaceForm = true)
    {
        uint32_t ulId = 0;
        return bInterfaceForm ? m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulId, 100, 1)
                              : m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulId, 100);
    }
    bool WaitForWrites(size_t n)
    {
        for (int i = 0; i < 500 && m_device.CountOf("vWriteMsgs") < n; ++i) {
            plat::SleepMs(10);
        }
        return m_device.CountOf("vWriteMsgs") >= n;
    }
    // The trace lines that fnAction writes.
    std::vector<std::string> TraceOf(const std::function<void()>& fnAction)
    {
        const std::string strPath = m_folder.File("trace" + std::to_string(m_iTrace++) + ".txt");
        EXPECT_TRUE(g_TraceLog.Open(strPath, TRACE_ERROR | TRACE_COMMENT, "", 0));
        fnAction();
        g_TraceLog.Close();
        return ReadLines(strPath);
    }
    // Messages (fnMsg of a running number) arrive without pause through the
    // registered callback, on a thread of their own, while the application
    // thread runs fnRound 100 times, then disconnects. Under the sanitizer
    // builds a table freed under the callback, or a value both threads
    // write, is a fault.
    void RaceTheCallback(const std::function<SJ1850Msg(uint32_t)>& fnMsg, const std::function<void()>& fnRound)
    {
        kvxtest::CCallbackPump pump(m_device.RxCallback(), m_device.RxChannel(), fnMsg);
        for (int iRound = 0; iRound < 100 && !::testing::Test::HasFatalFailure(); ++iRound) {
            fnRound();
        }
        pump.WaitForMore();
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
        const uint32_t ulAfter = pump.Delivered();
        pump.WaitForMore();
        pump.Stop();
        EXPECT_GT(pump.Delivered(), ulAfter) << "messages went on arriving after the disconnect";
    }
    static bool HasLine(const std::vector<std::string>& vecLines, const std::string& strText)
    {
        for (const std::string& strLine : vecLines) {
            if (strLine.find(strText) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    CLogTestFolder m_folder;
    int m_iTrace = 0;
    CJ1850Device m_device;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<TChannel> m_pChannel;
};

}  // namespace j1850test
