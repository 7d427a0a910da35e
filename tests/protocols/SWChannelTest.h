// What the single-wire channel class tests share: the fake device that also
// answers the device's time stamp and tells the speed switches it was asked
// for, the deleter that frees a channel as the channel manager does (its
// workers stopped first), and the fixture of a channel with a data log of
// its own, its receive callback, reads and configuration ioctls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "protocols/SWCAN.h"
#include "support/ChannelTestSupport.h"
#include "support/LogTestSupport.h"

namespace swtest {

constexpr uint32_t kDeviceTime = 0x00C0FFEE;

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

class CSWDevice : public kvxtest::CConfigDevice {
public:
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        const uint32_t ulResult = CConfigDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
        if (ulIoctlID == SWCAN_IOCTL_DEVICE_TIME && ulResult == STATUS_NOERROR && pOutput != nullptr) {
            *static_cast<uint32_t*>(pOutput) = kDeviceTime;
        }
        return ulResult;
    }
    // The SWCAN_SPEED_MODE values that reached the adapter.
    std::vector<uint32_t> SpeedModes() const
    {
        std::vector<uint32_t> vec;
        for (const SCONFIG& stConfig : SetConfigs()) {
            if (stConfig.ulParameter == SWCAN_PARAM_SPEED_MODE) {
                vec.push_back(stConfig.ulValue);
            }
        }
        return vec;
    }
    // The ioctls of the ids given, in the order the device got them.
    std::vector<uint32_t> IoctlsOf(uint32_t ulFirst, uint32_t ulLast) const
    {
        std::vector<uint32_t> vec;
        for (const auto& call : CallsOf("vIoctl")) {
            if (call.vecArgs.size() > 1 && call.vecArgs[1] >= ulFirst && call.vecArgs[1] <= ulLast) {
                vec.push_back(call.vecArgs[1]);
            }
        }
        return vec;
    }
};

// Frees a channel as the channel manager does: its workers first.
struct SChannelFree {
    void operator()(CProtocolBase* pChannel) const { CProtocolBase::FreeChannel(pChannel); }
};
template <class TChannel>
using CChannelPtr = std::unique_ptr<TChannel, SChannelFree>;

template <class TChannel>
class CSWChannelTest : public ::testing::Test {
protected:
    using SMsg = kvxtest::STestMsg;

    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        m_pChannel = NewChannel();
    }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    CChannelPtr<TChannel> NewChannel()
    {
        return CChannelPtr<TChannel>(new TChannel(&m_device, &g_TraceLog, &m_dataLog));
    }
    // Hands a record to the callback that the channel registered.
    void Deliver(SMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    std::vector<SMsg> ReadAll() { return kvxtest::ReadAllMsgs(*m_pChannel, 64); }
    uint32_t SetConfig(std::vector<SCONFIG> vecConfigs)
    {
        return kvxtest::SetConfigEntries(*m_pChannel, std::move(vecConfigs));
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter) { return kvxtest::GetConfigValue(*m_pChannel, ulParameter); }
    // The data-log lines so far; the log is closed.
    std::vector<std::vector<std::string>> DataLogLines()
    {
        m_dataLog.Close();
        return kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    CSWDevice m_device;
    CChannelPtr<TChannel> m_pChannel;
};

}  // namespace swtest
