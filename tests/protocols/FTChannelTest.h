// The fixture of the fault-tolerant channel class tests: a channel of
// TChannel on the recording fake device with a data log of its own, its
// configuration ioctls, and the last-error text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataLogFile.h"
#include "common/ProtocolBase.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/LogTestSupport.h"

namespace fttest {

inline std::string LastErrorText()
{
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

template <class TChannel>
class CFTChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataLog.Open(m_folder.File("data.csv"), 7, "", 0));
        NewChannel();
    }
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
        CProtocolBase::m_pDataLog = nullptr;
        m_dataLog.Close();
    }
    void NewChannel() { m_pChannel = std::make_unique<TChannel>(&m_device, &g_TraceLog, &m_dataLog); }
    // SET_CONFIG (or another list ioctl) of the entries given.
    uint32_t SetConfigs(std::vector<SCONFIG> vecConfigs, uint32_t ulIoctlID = SET_CONFIG)
    {
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(ulIoctlID, &stList, nullptr);
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    std::vector<std::vector<std::string>> DataLogLines()
    {
        m_dataLog.Close();
        return kvxtest::ReadDataLogLines(m_folder.File("data.csv"));
    }

    CLogTestFolder m_folder;
    CDataLogFile m_dataLog;
    kvxtest::CConfigDevice m_device;
    std::unique_ptr<TChannel> m_pChannel;
};

}  // namespace fttest
