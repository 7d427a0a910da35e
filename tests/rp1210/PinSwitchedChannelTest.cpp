// The pin-switched codes of the RP1210 channel classes against the RP1210
// device and the simulated adapter: a channel connected on such a code
// refuses its traffic until its pins are chosen; the pins reach the adapter
// as a physical connection that opens the server of the pins' instance; they
// are chosen once per connection; and pins the adapter refuses (another
// channel holds them) leave the channel guarded, free to choose them later.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/rp1210/ProtocolBase.h"
#include "device/ConnectionRows.h"
#include "protocols/CANFDRules.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/CAN_FD.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/FTISO15765.h"
#include "protocols/rp1210/ISO14230.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/ISO15765_FD.h"
#include "protocols/rp1210/ISO9141.h"
#include "protocols/rp1210/J1708.h"
#include "protocols/rp1210/J1939.h"
#include "protocols/rp1210/SWCAN.h"
#include "protocols/rp1210/SWISO15765.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// The parameter id given to SET_CONFIG together with the pin word. The J1708 row uses the second
// id, the other rows the first.
constexpr uint32_t kJ1962Pins = 0x8001;
constexpr uint32_t kJ1708Pins = 0x803E;
constexpr uint32_t kCanBoth = 0x800;
constexpr uint32_t kCan29Bit = 0x100;

using FnMake = std::function<std::unique_ptr<CProtocolBase>()>;

// Wraps the construction of one class in a common function type, so channels of different classes
// fit one table. Each call builds a new object, which lets a test hold two channels of the same
// row.
template <typename T>
FnMake Maker()
{
    return [] { return std::make_unique<T>(nullptr, nullptr, nullptr); };
}

// One row describes one channel class: how to connect it, which pin word to choose, and which
// server the adapter must then have open. Both tests run once for each row.
struct SPinSwitchedCase {
    const char* pszName;
    FnMake fnMake;
    uint32_t ulProtocolID;
    uint32_t ulFlags;
    uint32_t ulRate;
    uint32_t ulParameter;  // the SET_CONFIG parameter that chooses the pins
    uint32_t ulPins;
    // Where the row has no second word it repeats ulPins, as SWCAN does with 0x0100; the refusal
    // test then tries the same word twice.
    uint32_t ulOtherPins;          // another pin word the class takes
    uint8_t ucServerType;          // the adapter's server that the pins open
    uint8_t ucInstance;            // and its instance
    Bytes vecMessage;              // one message the class sends
    // Defaulted so that rows without a data phase can leave it out; only the two FD rows give a
    // value.
    uint32_t ulDataPhaseRate = 0;  // set before anything else (0: the class has none)
};

// Names the case in the test's output.
void PrintTo(const SPinSwitchedCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

// These records must stay above kCases: the table copies them while it is initialised, and objects
// of one source file are initialised from top to bottom.
const Bytes kIsoRecord = {0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x02, 0x10, 0x01};
const Bytes kCanRecord = {0x00, 0x07, 0xDF, 0x02, 0x01, 0x00};
const Bytes kKLineRecord = {0x03, 0x81, 0x10, 0xF1, 0x3E};

// The CAN_FD and ISO15765_FD messages are kCanRecord and kIsoRecord with one more leading zero
// byte. The fast fault-tolerant rows, FTCAN and FTISO15765, expect instance 2, J1708 instance 0,
// and the others instance 1.
const SPinSwitchedCase kCases[] = {
    {"CAN", Maker<CCAN>(), 0x8004, kCanBoth, 500000, kJ1962Pins, 0x060E, 0x030B, SERVER_TYPE_CAN, 1, kCanRecord},
    {"ISO15765", Maker<CISO15765>(), 0x8005, 0, 500000, kJ1962Pins, 0x060E, 0x030B, SERVER_TYPE_ISO15765, 1,
     kIsoRecord},
    {"ISO9141", Maker<CISO9141>(), 0x8002, 0, 10400, kJ1962Pins, 0x0700, 0x0C00, SERVER_TYPE_ISO9141, 1, kKLineRecord},
    {"ISO14230", Maker<CISO14230>(), 0x8003, 0, 10400, kJ1962Pins, 0x0700, 0x0C00, SERVER_TYPE_ISO14230, 1,
     kKLineRecord},
    {"SWISO15765", Maker<CSWISO15765>(), 0x8007, 0, 33333, kJ1962Pins, 0x0100, 0x0100, SERVER_TYPE_ISO15765_SW, 1,
     kIsoRecord},
    {"SWCAN",
     Maker<CSWCAN>(),
     0x8008,
     kCanBoth,
     33333,
     kJ1962Pins,
     0x0100,
     0x0100,
     SERVER_TYPE_CAN_SW,
     1,
     {0x00, 0x06, 0x41, 0x01, 0x3E}},
    {"J1939",
     Maker<CJ1939>(),
     0x800C,
     kCan29Bit,
     250000,
     kJ1962Pins,
     0x060E,
     0x030B,
     SERVER_TYPE_J1939,
     1,
     {0xF1, 0xFE, 0x00, 0x06, 0xF9, 0xFF}},
    {"J1708", Maker<CJ1708>(), 0x800D, 0, 9600, kJ1708Pins, 0x0102, 0x0102, SERVER_TYPE_J1708, 0, {3, 0x80, 0x01}},
    {"FTCAN",
     Maker<CFTCAN>(),
     0x800F,
     kCanBoth,
     125000,
     kJ1962Pins,
     0x030B,
     0x030B,
     SERVER_TYPE_CAN_FT,
     2,
     {0x00, 0x07, 0xDF, 0x3E}},
    {"FTISO15765", Maker<CFTISO15765>(), 0x8010, 0, 125000, kJ1962Pins, 0x030B, 0x030B, SERVER_TYPE_ISO15765_FT, 2,
     kIsoRecord},
    {"CAN_FD",
     Maker<CCAN_FD>(),
     0x8011,
     kCanBoth,
     500000,
     kJ1962Pins,
     0x060E,
     0x0C0D,
     SERVER_TYPE_CAN_FD,
     1,
     {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00},
     2000000},
    {"ISO15765_FD",
     Maker<CISO15765_FD>(),
     0x8012,
     0,
     500000,
     kJ1962Pins,
     0x060E,
     0x0C0D,
     SERVER_TYPE_ISO15765_FD,
     1,
     {0x00, 0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x02, 0x10, 0x01},
     2000000},
};

// Runs the channel classes through the default device factory to the simulated adapter, so the
// tests can compare what a channel answers with the servers and requests the adapter saw.
class CPinSwitchedChannelTest : public rp1210test::CRp1210SimTest,
                                public ::testing::WithParamInterface<SPinSwitchedCase> {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
        // be checked before going on.
        ASSERT_FALSE(HasFatalFailure());
        // Factory and port are set on the class and not on a channel, so they must be in place
        // before the first channel connects.
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
    }

    // Returns the channel even if a step failed, because ASSERT macros cannot be used in a
    // function that returns a value. Callers therefore check HasFailure() before they rely on it.
    std::unique_ptr<CProtocolBase> Connected()
    {
        const SPinSwitchedCase& c = GetParam();
        std::unique_ptr<CProtocolBase> pChannel = c.fnMake();
        EXPECT_STATUS(STATUS_NOERROR, pChannel->vConnect(c.ulProtocolID, c.ulFlags, c.ulRate, 0, 0, nullptr, nullptr))
            << rp1210test::LastError();
        // The rate is set while the channel has no pins yet, so this setting has to be accepted on
        // a channel that still refuses traffic.
        if (c.ulDataPhaseRate != 0) {
            SCONFIG stConfig = {CANFD_PARAM_DATA_PHASE_RATE, c.ulDataPhaseRate};
            SCONFIG_LIST stList = {1, &stConfig};
            EXPECT_STATUS(STATUS_NOERROR, pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true))
                << rp1210test::LastError();
        }
        return pChannel;
    }
    // Returns the status unchecked, since the tests expect refusals as well as success.
    static uint32_t SetPins(CProtocolBase& channel, uint32_t ulPins)
    {
        SCONFIG stConfig = {GetParam().ulParameter, ulPins};
        SCONFIG_LIST stList = {1, &stConfig};
        return channel.vIoctl(SET_CONFIG, &stList, nullptr, true);
    }
    static uint32_t Send(CProtocolBase& channel)
    {
        const SPinSwitchedCase& c = GetParam();
        // The last argument is the buffer size, one byte more than the message: 10 for the nine
        // bytes of kIsoRecord.
        CMsg msg(c.ulProtocolID, c.vecMessage, 0, 0, static_cast<uint32_t>(c.vecMessage.size()) + 1);
        uint32_t ulCount = 1;
        // With timeout 0 the call does not wait for the device, so success alone does not show
        // that the message reached the adapter; ServerAddressed checks that.
        return channel.vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    // The id of the adapter's server that the pins opened; 0 while none is.
    uint8_t PinServer()
    {
        // Type, instance and the initialised state must all agree, so a server of the right type
        // on other pins does not count.
        for (const kvxsim::SServerInfo& server : Sim().OpenServers()) {
            if (server.ucType == GetParam().ucServerType && server.ucChannel == GetParam().ucInstance &&
                server.bInitialized) {
                return server.ucId;
            }
        }
        return 0;
    }
    // Whether a request for the server arrived since the requests were cleared.
    bool ServerAddressed(uint8_t ucServer)
    {
        // The request may arrive after the write has returned, so the adapter's list is polled
        // until the limit runs out.
        return devicetest::WaitUntil(
            [&] {
                for (const kvxsim::SRequest& request : Sim().Requests()) {
                    if (request.ucDest == ucServer) {
                        return true;
                    }
                }
                return false;
            },
            10000);
    }
};

TEST_P(CPinSwitchedChannelTest, TrafficWaitsForThePinsWhichAreChosenOnce)
{
    const SPinSwitchedCase& c = GetParam();
    std::unique_ptr<CProtocolBase> pChannel = Connected();
    ASSERT_FALSE(HasFailure());
    EXPECT_STATUS(ERR_PIN_INVALID, Send(*pChannel));
    // Together with the refused write this shows that connecting on such a code opens nothing for
    // it on the adapter.
    EXPECT_EQ(PinServer(), 0) << "no server before the pins";

    ASSERT_STATUS(STATUS_NOERROR, SetPins(*pChannel, c.ulPins)) << rp1210test::LastError();
    const uint8_t ucServer = PinServer();
    ASSERT_NE(ucServer, 0) << "the pins opened the server of their instance";
    // Opening the server caused requests of its own; left in the list, they could pass for the
    // message sent next.
    Sim().ClearRequests();
    EXPECT_STATUS(STATUS_NOERROR, Send(*pChannel)) << rp1210test::LastError();
    EXPECT_TRUE(ServerAddressed(ucServer)) << "the message went to the pins' server";

    // Once the pins are set, repeating them is refused just like a change: for CAN first 0x060E
    // again, then 0x030B.
    for (uint32_t ulPins : {c.ulPins, c.ulOtherPins}) {
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(*pChannel, ulPins)) << std::hex << "0x" << ulPins;
    }
    EXPECT_STATUS(STATUS_NOERROR, Send(*pChannel)) << "the first pins still hold";
}

TEST_P(CPinSwitchedChannelTest, PinsAnotherChannelHoldsAreRefusedAndMayBeChosenLater)
{
    const SPinSwitchedCase& c = GetParam();
    std::unique_ptr<CProtocolBase> pHolder = Connected();
    // Two channels can be connected on one code at the same time because neither has claimed pins
    // yet; the conflict begins with SetPins.
    std::unique_ptr<CProtocolBase> pChannel = Connected();
    ASSERT_FALSE(HasFailure());
    ASSERT_STATUS(STATUS_NOERROR, SetPins(*pHolder, c.ulPins)) << rp1210test::LastError();
    // The second try shows that a refused choice leaves the channel as it was. A channel that
    // already has pins answers SetPins with the same error, so it is ERR_PIN_INVALID from the
    // write that proves this one has none.
    for (int iTry = 0; iTry < 2; ++iTry) {
        SCOPED_TRACE(iTry);
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(*pChannel, c.ulPins));
        EXPECT_STATUS(ERR_PIN_INVALID, Send(*pChannel));
    }
    // Disconnecting is enough to free the pins; the holder object itself stays alive until the
    // test ends.
    ASSERT_STATUS(STATUS_NOERROR, pHolder->vDisconnect(false));
    // This succeeds only if the earlier refusals were not recorded as the one choice a connection
    // has.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(*pChannel, c.ulPins)) << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, Send(*pChannel)) << rp1210test::LastError();
}

INSTANTIATE_TEST_SUITE_P(PinSwitchedCodes, CPinSwitchedChannelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SPinSwitchedCase>& param) {
                             // The name becomes part of the test name, so a new row needs a unique
                             // one made of letters, digits and underscores.
                             return std::string(param.param.pszName);
                         });

}  // namespace
