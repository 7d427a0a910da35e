// The TP 2.0 channel class on the device and the simulated adapter. The
// adapter's firmware has no TP 2.0 server among its server types, so the
// device answers the connect of every TP 2.0 channel as a protocol it does
// not support: no server is opened, the connect answers ERR_NOT_SUPPORTED
// and the channel stays unconnected and usable for another try.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "protocols/TP2_0.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using kvxsim::SRequest;

class DeviceNextGenTp20Test : public devicetest::COpenDeviceTest {
protected:
    void TearDown() override
    {
        m_pChannel.reset();  // before the device it uses
        COpenDeviceTest::TearDown();
    }
    uint32_t Connect(std::vector<uint32_t> vecPins)
    {
        m_vecPins = std::move(vecPins);
        const RESOURCE_STRUCT stResource = {1, 2, m_vecPins.data()};
        return m_pChannel->vConnect(0, 0, 500000, stResource, nullptr, nullptr, nullptr);
    }
    size_t ServerOpens() const
    {
        size_t n = 0;
        for (const SRequest& request : m_sim.Requests()) {
            n += request.ucCommand == fwreq::kServerOpen ? 1u : 0u;
        }
        return n;
    }

    CDataLogFile m_dataLog;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<CTP2_0> m_pChannel;
};

TEST_F(DeviceNextGenTp20Test, EveryChannelConnectIsRefusedAsUnsupportedAndOpensNoServer)
{
    const std::vector<std::vector<uint32_t>> vecPairs = {{6, 14}, {3, 11}, {12, 13}, {2, 10}};
    for (const auto& vecPins : vecPairs) {
        SCOPED_TRACE(::testing::PrintToString(vecPins));
        m_pChannel = std::make_unique<CTP2_0>(m_pDevice.get(), &m_trace, &m_dataLog);
        m_sim.ClearRequests();
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Connect(vecPins));
        EXPECT_FALSE(m_pChannel->IsConnected());
        EXPECT_EQ(ServerOpens(), 0u);
        // Nothing was left behind: the next try ends the same way.
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Connect(vecPins));
        EXPECT_FALSE(m_pChannel->IsConnected());
    }
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("Protocol 0x9800 not supported"), std::string::npos);
    EXPECT_NE(strTrace.find("Protocol 0x9803 not supported"), std::string::npos);
}

}  // namespace
