// PassThruLogicalConnect and PassThruLogicalDisconnect on a CAN channel,
// against the recording fake device: what the logical channel asks of the
// device, in order and on which connection, and how a failed step is undone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "common/ProtocolManager.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

constexpr uint32_t kDeviceId = 101;
// Connection indexes and the filter slot that the fake hands out, apart from
// the channel ids, so that a mix-up of the two shows.
constexpr uint32_t kCanConnection = 20;
constexpr uint32_t kLogicalConnection = 30;
constexpr uint32_t kFilterSlot = 6;
constexpr uint32_t kParamWftMax = 0x25;
constexpr uint32_t kParamLoopback = 0x31;

using j2534test::Resources;

using kvxtest::CSetConfigDevice;
using SSetConfig = kvxtest::SSetConfigCall;

ISO15765_CHANNEL_DESCRIPTOR Descriptor(uint32_t ulLocal, uint32_t ulRemote)
{
    ISO15765_CHANNEL_DESCRIPTOR stDescriptor{};
    for (int i = 0; i < 4; ++i) {
        stDescriptor.aucLocalAddress[i] = static_cast<uint8_t>(ulLocal >> (24 - 8 * i));
        stDescriptor.aucRemoteAddress[i] = static_cast<uint8_t>(ulRemote >> (24 - 8 * i));
    }
    return stDescriptor;
}

class LogicalExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pDevice = new CSetConfigDevice();
        g_pDevice = m_pDevice;
        g_ulLastDeviceID = kDeviceId;
        m_pDevice->QueueOutValue("vConnectProtocol", kCanConnection);
        ASSERT_STATUS(STATUS_NOERROR, PassThruConnect(kDeviceId, CAN, 0, 500000, Resources(1, 2, m_aulPins), &m_ulCan));
        m_pDevice->ClearCalls();
    }
    void TearDown() override
    {
        g_ProtocolManager.DeleteProtocolObj();
        g_pDevice = nullptr;
        delete m_pDevice;
    }
    int32_t ConnectLogical(uint32_t ulFlags, uint32_t* pulChannelID)
    {
        m_pDevice->QueueOutValue("vConnectProtocol", kLogicalConnection);
        m_pDevice->QueueOutValue("vStartFilter", kFilterSlot);
        return PassThruLogicalConnect(m_ulCan, ISO15765_LOGICAL, ulFlags, &m_stDescriptor, pulChannelID);
    }

    j2534test::CTestEnvironment m_env;
    CSetConfigDevice* m_pDevice = nullptr;
    uint32_t m_aulPins[2] = {6, 14};
    uint32_t m_ulCan = 0;
    ISO15765_CHANNEL_DESCRIPTOR m_stDescriptor = Descriptor(0x7E8, 0x7E0);
};

TEST_F(LogicalExportsTest, ConnectRunsOnTheLogicalChannelsOwnConnection)
{
    // Loopback of the physical channel is taken over at connect.
    SCONFIG stLoopback{kParamLoopback, 1};
    SCONFIG_LIST stList{1, &stLoopback};
    ASSERT_STATUS(STATUS_NOERROR, PassThruIoctl(m_ulCan, SET_CONFIG, &stList, nullptr));
    m_pDevice->ClearCalls();
    const size_t nBefore = m_pDevice->SetConfigs().size();

    uint32_t ulLogical = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLogical(1, &ulLogical));
    EXPECT_EQ(ulLogical, 2u);
    EXPECT_EQ(g_ProtocolManager.m_enProtocolID[ulLogical], static_cast<uint32_t>(ISO15765));

    // The physical channel's flags (the CAN channel adds CAN_ID_BOTH), rate
    // and pins, with the caller's flag.
    const auto vecConnects = m_pDevice->CallsOf("vConnectProtocol");
    ASSERT_EQ(vecConnects.size(), 1u);
    EXPECT_EQ(vecConnects[0].vecArgs, (std::vector<uint32_t>{ISO15765, 0x801, 500000, 1, 2, 6, 14}));
    // The flow-control filter of the descriptor on the logical connection.
    const auto vecFilters = m_pDevice->CallsOf("vStartFilter");
    ASSERT_EQ(vecFilters.size(), 1u);
    EXPECT_EQ(vecFilters[0].vecArgs, (std::vector<uint32_t>{kLogicalConnection, FLOW_CONTROL_FILTER}));
    EXPECT_EQ(vecFilters[0].vecMsgs[1].vecData, (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8}));
    EXPECT_EQ(vecFilters[0].vecMsgs[2].vecData, (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE0}));
    // WFT_MAX, then the loopback of the physical channel; a channel that
    // runs as ISO15765 takes over nothing else.
    const std::vector<SSetConfig> vecExpected{{kLogicalConnection, kParamWftMax, 5},
                                              {kLogicalConnection, kParamLoopback, 1}};
    const auto vecConfigs = m_pDevice->SetConfigs();
    EXPECT_EQ(std::vector<SSetConfig>(vecConfigs.begin() + static_cast<std::ptrdiff_t>(nBefore), vecConfigs.end()),
              vecExpected);

    SCONFIG stWftMax{kParamWftMax, 0};
    SCONFIG_LIST stGet{1, &stWftMax};
    ASSERT_STATUS(STATUS_NOERROR, PassThruIoctl(ulLogical, GET_CONFIG, &stGet, nullptr));
    EXPECT_EQ(stWftMax.ulValue, 5u);

    // Going, the filter stops with the device's handle on the same connection.
    m_pDevice->ClearCalls();
    ASSERT_STATUS(STATUS_NOERROR, PassThruLogicalDisconnect(ulLogical));
    const auto vecStops = m_pDevice->CallsOf("vStopFilter");
    ASSERT_EQ(vecStops.size(), 1u);
    EXPECT_EQ(vecStops[0].vecArgs, (std::vector<uint32_t>{kLogicalConnection, kFilterSlot, 0}));
    const auto vecDisconnects = m_pDevice->CallsOf("vDisconnectProtocol");
    ASSERT_EQ(vecDisconnects.size(), 1u);
    EXPECT_EQ(vecDisconnects[0].vecArgs, (std::vector<uint32_t>{kLogicalConnection}));
    EXPECT_FALSE(g_ProtocolManager.IsValidChannel(ulLogical));
    EXPECT_TRUE(g_ProtocolManager.IsValidChannel(m_ulCan));
}

TEST_F(LogicalExportsTest, SetConfigOfThePhysicalChannelReachesItsLogicalChannels)
{
    uint32_t ulLogical = 0;
    ASSERT_STATUS(STATUS_NOERROR, ConnectLogical(0, &ulLogical));
    m_pDevice->ClearCalls();
    const size_t nBefore = m_pDevice->SetConfigs().size();
    SCONFIG stLoopback{kParamLoopback, 1};
    SCONFIG_LIST stList{1, &stLoopback};
    ASSERT_STATUS(STATUS_NOERROR, PassThruIoctl(m_ulCan, SET_CONFIG, &stList, nullptr));
    const auto vecConfigs = m_pDevice->SetConfigs();
    ASSERT_EQ(vecConfigs.size(), nBefore + 2);
    EXPECT_EQ(vecConfigs[nBefore], (SSetConfig{kCanConnection, kParamLoopback, 1}));
    EXPECT_EQ(vecConfigs[nBefore + 1], (SSetConfig{kLogicalConnection, kParamLoopback, 1}));
}

TEST_F(LogicalExportsTest, FailedStepsLeaveNeitherChannelNorFilterNorConnection)
{
    struct SCase {
        const char* pszName;
        const char* pszFailing;
        uint32_t ulResult;
        size_t nFilterStops;
    };
    const SCase aCases[] = {
        {"connect refused", "vConnectProtocol", ERR_FAILED, 0},
        {"filter refused", "vStartFilter", ERR_EXCEEDED_LIMIT, 0},
        {"WFT_MAX refused", "vIoctl", ERR_NOT_SUPPORTED, 1},
    };
    for (const SCase& c : aCases) {
        m_pDevice->ClearCalls();
        m_pDevice->SetResult(c.pszFailing, c.ulResult);
        uint32_t ulLogical = 0;
        EXPECT_STATUS(c.ulResult, ConnectLogical(0, &ulLogical)) << c.pszName;
        m_pDevice->SetResult(c.pszFailing, STATUS_NOERROR);
        EXPECT_FALSE(g_ProtocolManager.IsValidChannel(ulLogical)) << c.pszName;
        EXPECT_EQ(m_pDevice->CountOf("vStopFilter"), c.nFilterStops) << c.pszName;
        const bool bConnected = std::string(c.pszFailing) != "vConnectProtocol";
        EXPECT_EQ(m_pDevice->CountOf("vDisconnectProtocol"), bConnected ? 1u : 0u) << c.pszName;
        EXPECT_TRUE(m_pDevice->ActiveFilterSlots().empty()) << c.pszName;
    }
    // The descriptor is free again.
    uint32_t ulLogical = 0;
    EXPECT_STATUS(STATUS_NOERROR, ConnectLogical(0, &ulLogical));
}

}  // namespace
