// CCD through the exports of the built libpassbridge.so against the adapter
// simulator: the adapter has no server for the bus, so every connect is
// refused as unsupported and leaves no channel behind.
#include <gtest/gtest.h>

#include <vector>

#include "SerialBusLibFixture.h"

namespace {

class CCDLibTest : public j2534libtest::SerialBusLibFixture {};

TEST_F(CCDLibTest, TheConnectMeetsTheDevicesRefusalAndLeavesNoChannel)
{
    struct SCase {
        const char* pszName;
        uint32_t ulBaudRate;
        int32_t lResult;
    };
    const SCase aCases[] = {
        {"7812", 7812, ERR_NOT_SUPPORTED},
        {"7813", 7813, ERR_NOT_SUPPORTED},
        {"again: the first left no channel", 7812, ERR_NOT_SUPPORTED},
        {"10400", 10400, ERR_INVALID_BAUDRATE},
    };
    const size_t nServers = m_sim.OpenServers().size();
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(c.lResult, ConnectPins(CCD, 1, {7}, c.ulBaudRate, &ulChannelID));
    }
    EXPECT_EQ(m_sim.OpenServers().size(), nServers) << "no server opened";
    // No channel stands under the first id.
    SCONFIG stConfig{0x01, 0};
    SCONFIG_LIST stList{1, &stConfig};
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, Ioctl(1, GET_CONFIG, &stList, nullptr));
    // The adapter's channels stay free for another protocol.
    uint32_t ulJ1708 = 0;
    EXPECT_STATUS(STATUS_NOERROR, ConnectPins(0x800D, 0x10004, {1, 2}, 9600, &ulJ1708)) << LastError();
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulJ1708));
}

}  // namespace
