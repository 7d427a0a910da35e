// The RP1210 device's physical connections against the simulator: a
// channel that waits for its pins set on a pin pair of the J1939 connector
// (J1939_PINS) or of the J1962 connector (J1962_PINS), and the multi-purpose
// channel on the multi-purpose server.
// No protocol string of the RP1210 layer reaches these channels, so they
// are tested here at device level.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "device/ConnectionRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "rp1210/LastError.h"
#include "sim/AdapterSim.h"
#include "tests/rp1210/Rp1210DeviceSim.h"
#include "tests/support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SRequest;
using rp1210test::CRp1210DeviceSim;
using rp1210test::CRp1210SimTest;
using rp1210test::LastError;

// Command bytes as the simulator records them for each request. Initialize and IO_Control go to an
// opened server's id, while the open and close commands carry the server in their payload, so the
// tests can find one by command alone and filter the other by destination.
constexpr uint8_t kInitialize = 1;
constexpr uint8_t kIoControl = 19;
constexpr uint8_t kServerOpen = 0xFA;
constexpr uint8_t kServerClose = 0xF8;
// A pin parameter's value packs two pin numbers, one per byte. In the in-use masks and error texts
// pin n is bit n-1, so 0x0304 means pins 3 and 4 and shows up as 0x04 | 0x08 = 0x0C, and 0x0809 as
// 0x80 | 0x100 = 0x180. The J1962 and J1708 pin parameters further down follow the same scheme.
constexpr uint32_t kJ1939Pins = 0x803D;
constexpr uint32_t kMultiPurposeParameter = 0x11001;
constexpr uint32_t kMultiPurpose = 0x11000;

// The receive callback handed to each channel. It discards what arrives, because these tests judge
// the adapter requests and the device's tables, not received messages.
void DropMessage(PASSTHRU_MSG*, CProtocolBase*) {}

// Fixture that drives the device directly and looks at the result from two sides: the requests and
// open servers of the simulator, and the device's own server and pin tables. Tests compare both,
// since a server closed on one side but still listed on the other would show up in one view alone.
class CPhysicalConnectTest : public CRp1210DeviceSim {
protected:
    // A channel that waits for its pins: an entry, nothing sent yet.
    uint32_t Channel(uint32_t ulProtocolID, uint32_t ulFlags = 0, uint32_t ulRate = 500000)
    {
        // gtest's fatal assertions need a function returning void, so the connect is checked
        // without aborting. The index starts at 0, which lets a caller test for a non-zero result
        // to see that the connect filled it in.
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      Device().vConnectProtocol(ulProtocolID, ulFlags, ulRate, &DropMessage, nullptr, &ulIndex, 0))
            << LastError();
        return ulIndex;
    }
    // SET_CONFIG of a pin parameter as the device ioctl routes it.
    uint32_t SetPins(uint32_t ulIndex, uint32_t ulValue, uint32_t ulParameter = kJ1939Pins)
    {
        // One parameter and value pair, passed straight to the pin routing together with the
        // protocol the device has on record for this index. Which connector is meant depends on
        // the parameter, so the same helper serves J1939, J1962, J1708 and multi-purpose pins.
        const SCONFIG stConfig = {ulParameter, ulValue};
        return Device().PinRoutingIoctl(ulIndex, Device().ChannelProtocol(ulIndex), stConfig);
    }
    // Collects the payloads of the recorded requests with this command, in the order they were
    // sent. The default server of -1 takes all destinations; it is an int so that -1 cannot
    // collide with a real one-byte server id. Since it sees all requests since the last
    // ClearRequests, a test clears them just before the step it wants to measure.
    std::vector<Bytes> SentData(uint8_t ucCommand, int iServer = -1)
    {
        std::vector<Bytes> vData;
        for (const SRequest& request : Sim().Requests()) {
            if (request.ucCommand == ucCommand && (iServer < 0 || request.ucDest == iServer)) {
                vData.push_back(request.vData);
            }
        }
        return vData;
    }
    // Asks the simulator whether the instance is open, independent of the device's table behind
    // ServerId and ServerUseCount.
    bool OpenInSim(uint8_t ucType, uint8_t ucInstance)
    {
        for (const kvxsim::SServerInfo& info : Sim().OpenServers()) {
            if (info.ucType == ucType && info.ucChannel == ucInstance) {
                return true;
            }
        }
        return false;
    }
};

// One row of the pin pair test: the channel to connect and the pins to set, then the server
// instance, payloads and pin masks expected from them.
struct SPositionCase {
    uint32_t ulProtocolID;
    uint32_t ulFlags;
    uint32_t ulRate;
    uint32_t ulPins;
    uint8_t ucType;
    uint8_t ucInstance;
    // Three zero bytes, the flag byte, then the rate with its high byte first; the FD protocols
    // append four more bytes for the data-phase rate. For J1708 the fourth byte is the mode byte
    // instead of CAN flags.
    Bytes vInitialize;
    Bytes vHostMode;  // empty: none
    // Pins expected to be held on the J1962 connector. A pair on the J1939 connector also occupies
    // J1962 pins: row one sets 3 and 4 there (0x0C) and expects 0x2020, which is pins 6 and 14.
    uint32_t ulJ1962;
    uint32_t ulJ1939;
    uint32_t ulJ1708;
};

// 500000 = 00 07 A1 20, 250000 = 00 03 D0 90, 9600 = 00 00 25 80. The flag
// byte is 09, plus 02 for CAN_ID_BOTH (0x800), plus 04 for 29-bit ids (0x100).
const SPositionCase kPositions[] = {
    {0x800C,
     0x100,
     250000,
     0x0304,
     SERVER_TYPE_J1939,
     1,
     {0, 0, 0, 0x0D, 0x00, 0x03, 0xD0, 0x90},
     {0x0A, 1},
     0x2020,
     0x000C,
     0},
    {0x8004,
     0x900,
     500000,
     0x0809,
     SERVER_TYPE_CAN,
     2,
     {0, 0, 0, 0x0F, 0x00, 0x07, 0xA1, 0x20},
     {0x0A, 1},
     0x0404,
     0x0180,
     0},
    {0x8004,
     0,
     500000,
     0x0607,
     SERVER_TYPE_CAN,
     3,
     {0, 0, 0, 0x09, 0x00, 0x07, 0xA1, 0x20},
     {0x0A, 1},
     0x1800,
     0x0060,
     0x0003},
    // The pins in either order.
    {0x8005,
     0x800,
     500000,
     0x0403,
     SERVER_TYPE_ISO15765,
     1,
     {0, 0, 0, 0x0B, 0x00, 0x07, 0xA1, 0x20},
     {0x12, 1},
     0x2020,
     0x000C,
     0},
    // CAN FD: 3/4 and 6/7 are instances 1 and 2; the Initialize carries the
    // pending data-phase rate (none set here).
    {0x8011,
     0,
     500000,
     0x0607,
     SERVER_TYPE_CAN_FD,
     2,
     {0, 0, 0, 0x09, 0x00, 0x07, 0xA1, 0x20, 0, 0, 0, 0},
     {0x0A, 1},
     0x1800,
     0x0060,
     0x0003},
    {0x8012,
     0x100,
     500000,
     0x0304,
     SERVER_TYPE_ISO15765_FD,
     1,
     {0, 0, 0, 0x0D, 0x00, 0x07, 0xA1, 0x20, 0, 0, 0, 0},
     {0x12, 1},
     0x2020,
     0x000C,
     0},
    // J1708 on pins 6/7 is instance 0, with the echo bit as its mode byte.
    {0x800D, 1, 9600, 0x0607, SERVER_TYPE_J1708, 0, {0, 0, 0, 1, 0x00, 0x00, 0x25, 0x80}, {}, 0x1800, 0x0060, 0x0003},
};

// Runs the rows against one open device. Each pass ends by disconnecting and checking that the
// server entry, use count and both pin masks are back to zero; without that the next row could
// meet held pins or share an instance, and its open request would not appear.
TEST_F(CPhysicalConnectTest, PinPairOpensTheInstanceOfItsPositionAndHoldsItsPins)
{
    for (const SPositionCase& c : kPositions) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << " pins 0x" << c.ulPins);
        const uint32_t ulIndex = Channel(c.ulProtocolID, c.ulFlags, c.ulRate);
        ASSERT_NE(ulIndex, 0u);
        // Dropped here so that the lists below hold what setting the pins caused, and nothing from
        // the connect.
        Sim().ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, SetPins(ulIndex, c.ulPins)) << LastError();
        // The id has to be read while the channel is connected: the close request below is
        // compared with it, and by then the table returns 0 for this instance.
        const uint8_t ucServer = Device().ServerId(c.ucType, c.ucInstance);
        ASSERT_NE(ucServer, 0);
        // An open carries type, instance and a 1. The extra parentheses keep the preprocessor from
        // splitting the macro argument at the commas inside the braces.
        EXPECT_EQ(SentData(kServerOpen), (std::vector<Bytes>{{c.ucType, c.ucInstance, 1}}));
        EXPECT_EQ(SentData(kInitialize, ucServer), std::vector<Bytes>{c.vInitialize});
        EXPECT_EQ(SentData(kIoControl, ucServer),
                  c.vHostMode.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.vHostMode});
        EXPECT_EQ(Device().ServerUseCount(c.ucType, c.ucInstance), 1);
        EXPECT_TRUE(OpenInSim(c.ucType, c.ucInstance));
        EXPECT_EQ(Device().J1962PinsInUse(), c.ulJ1962);
        EXPECT_EQ(Device().J1939PinsInUse(), c.ulJ1939);
        EXPECT_EQ(Device().CurrentRate(ulIndex), c.ulRate);

        Sim().ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex)) << LastError();
        EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
        EXPECT_FALSE(OpenInSim(c.ucType, c.ucInstance));
        EXPECT_EQ(Device().ServerId(c.ucType, c.ucInstance), 0);
        EXPECT_EQ(Device().ServerUseCount(c.ucType, c.ucInstance), 0);
        EXPECT_EQ(Device().J1962PinsInUse(), 0u);
        EXPECT_EQ(Device().J1939PinsInUse(), 0u);
    }
}

// The pins of a connection are in use for every other channel until it leaves.
TEST_F(CPhysicalConnectTest, PinsOfAConnectionAreInUseForEveryOtherChannel)
{
    const uint32_t ulFirst = Channel(0x800C, 0x100, 250000);
    const uint32_t ulSecond = Channel(0x8004);
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulFirst, 0x0304)) << LastError();
    Sim().ClearRequests();
    struct SCase {
        uint32_t ulPins;
        const char* pszText;
    };
    // The text gives the mask already held, then the mask asked for. 0x0403 names the same pair in
    // reverse and yields the same 0x0C, and 0x0300 asks for pin 3 alone (0x04), so one overlapping
    // pin is enough for a refusal.
    for (const SCase& c :
         {SCase{0x0304, "J1939_PINS in use: 0x0C 0x0C "}, SCase{0x0403, "J1939_PINS in use: 0x0C 0x0C "},
          SCase{0x0300, "J1939_PINS in use: 0x0C 0x04 "}}) {
        // Overwritten before each attempt, because the first two cases expect the same text and a
        // leftover would otherwise pass for a new message.
        SetLastErrorText("%s", "");
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulSecond, c.ulPins)) << std::hex << c.ulPins;
        EXPECT_EQ(LastError(), c.pszText);
    }
    EXPECT_TRUE(SentData(kServerOpen).empty());
    // The refusals above left the second channel waiting, so it can still take a free pair. The
    // two holdings add up: 0x0C | 0x180 = 0x18C.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulSecond, 0x0809)) << LastError();
    EXPECT_EQ(Device().J1939PinsInUse(), 0x018Cu);

    // The first channel leaves: its pins are free again, the second's stay.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulFirst));
    EXPECT_EQ(Device().J1939PinsInUse(), 0x0180u);
    EXPECT_EQ(Device().J1962PinsInUse(), 0x0404u);
}

// Covers two stages of refusal. A malformed value is reported as given; a well-formed one that
// fits no position of the protocol is reported as its pin mask. In both cases no request leaves
// the device and no pin is marked as held.
TEST_F(CPhysicalConnectTest, RefusedValuesChangeNothingAndSendNothing)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulPins;
        const char* pszText;
    };
    // Malformed means a pin number of 17 (0x11) in either byte, the same pin twice (0x0303), or
    // bits above the low sixteen (0x10304). 0x0300 passes that stage although its second byte is
    // zero, and then fails as a position: pin 3 alone is 0x04. Likewise 0x0102 is well-formed, but
    // pins 1 and 2 (0x03) are no CAN pair here.
    const SCase kCases[] = {
        {0x8004, 0x1100, "J1939_PINS invalid: 0x1100"},
        {0x8004, 0x0303, "J1939_PINS invalid: 0x0303"},
        {0x8004, 0x0011, "J1939_PINS invalid: 0x0011"},
        {0x8004, 0x0311, "J1939_PINS invalid: 0x0311"},
        {0x8004, 0x10304, "J1939_PINS invalid: 0x10304"},
        // Pins that are no position of the protocol: the text names the pin
        // mask, then the protocol id.
        {0x8011, 0x0809, "Invalid J1939_PINS: 0x180 0x8011 "},
        {0x800D, 0x0304, "Invalid J1939_PINS: 0x0C 0x800D "},
        {0x8004, 0x0102, "Invalid J1939_PINS: 0x03 0x8004 "},
        {0x8004, 0x0300, "Invalid J1939_PINS: 0x04 0x8004 "},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << " pins 0x" << c.ulPins);
        const uint32_t ulIndex = Channel(c.ulProtocolID);
        Sim().ClearRequests();
        SetLastErrorText("%s", "");
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulIndex, c.ulPins));
        EXPECT_EQ(LastError(), c.pszText);
        EXPECT_TRUE(Sim().Requests().empty());
        EXPECT_EQ(Device().J1939PinsInUse(), 0u);
        EXPECT_EQ(Device().J1962PinsInUse(), 0u);
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));
    }
    // Another parameter than J1939_PINS reaching the connection: ERR_FAILED.
    const uint32_t ulIndex = Channel(0x8004);
    // Called directly, since the ioctl routes by parameter and would send 0x8001 elsewhere. The
    // pin value itself is a valid pair, so the parameter is what causes the failure.
    EXPECT_STATUS(ERR_FAILED, Device().vMakePhysicalConnectionJ1939(ulIndex, 0x8001, 0x0304));
    EXPECT_EQ(Device().J1939PinsInUse(), 0u);
}

TEST_F(CPhysicalConnectTest, ConnectedChannelIsRefused)
{
    const uint32_t ulIndex = Channel(0x800C, 0x100, 250000);
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulIndex, 0x0304)) << LastError();
    Sim().ClearRequests();
    SetLastErrorText("%s", "");
    // Pins 8 and 9 are free and valid for this protocol, so the refusal comes from the channel
    // being connected already. The error is ERR_FAILED, not the invalid-value status that pin
    // conflicts give, and the first pair stays held.
    EXPECT_STATUS(ERR_FAILED, SetPins(ulIndex, 0x0809));
    EXPECT_EQ(LastError(), "Protocol 800C already connected");
    EXPECT_TRUE(Sim().Requests().empty());
    EXPECT_EQ(Device().J1939PinsInUse(), 0x000Cu);
}

// A failed Initialize or host-mode IO_Control closes the instance it opened
// and clears its cell: the next attempt on that channel opens it anew.
TEST_F(CPhysicalConnectTest, FailedSetUpClosesTheInstanceAndTheNextAttemptOpensItAgain)
{
    // The two commands fail at different depths: with Initialize the server is merely open, with
    // IO_Control it has been initialized as well. The clean-up must be the same for both.
    for (uint8_t ucFailing : {kInitialize, kIoControl}) {
        SCOPED_TRACE(testing::Message() << "failing command " << int(ucFailing));
        const uint32_t ulIndex = Channel(0x8004);
        Sim().ClearRequests();
        // The filter names just the failing command, so the open before it and the close after it
        // still get normal replies. The fault stays active until ClearFaults, which has to come
        // before the second attempt.
        Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(ucFailing), kvxsim::EFault::ErrorReply));
        EXPECT_STATUS(ERR_FAILED, SetPins(ulIndex, 0x0304));
        Sim().ClearFaults();
        EXPECT_EQ(SentData(kServerClose).size(), 1u);
        EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 1), 0);
        EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 1), 0);
        EXPECT_FALSE(OpenInSim(SERVER_TYPE_CAN, 1));
        EXPECT_EQ(Device().J1939PinsInUse(), 0u);

        Sim().ClearRequests();
        // The same channel index is used again: a failed set-up leaves the channel connected to
        // the device and waiting for pins, so the client need not reconnect.
        ASSERT_STATUS(STATUS_NOERROR, SetPins(ulIndex, 0x0304)) << LastError();
        EXPECT_EQ(SentData(kServerOpen).size(), 1u);
        EXPECT_TRUE(OpenInSim(SERVER_TYPE_CAN, 1));
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));
    }
    // A refused open leaves the table as it was.
    const uint32_t ulIndex = Channel(0x8004);
    // Here no server comes into being, so there is nothing to close; what matters is that instance
    // 2 gets neither an id in the table nor held pins.
    Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kServerOpen), kvxsim::EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, SetPins(ulIndex, 0x0809));
    Sim().ClearFaults();
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 2), 0);
    EXPECT_EQ(Device().J1939PinsInUse(), 0u);
}

// The J1708 channel of the router (0x9780) opens J1708 instance 0 without
// holding pins; a J1708 channel on pins 6/7 then shares that instance: no
// open, no Initialize, one more user; the server goes with its last user.
TEST_F(CPhysicalConnectTest, OpenInstanceIsSharedAndClosedWithItsLastUser)
{
    const uint32_t ulRouter = Channel(0x9780, 0, 9600);
    // Non-zero right after the connect, without any pins being set: this protocol opens its server
    // at once, unlike the channels that wait.
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_J1708, 0);
    ASSERT_NE(ucServer, 0);
    const uint32_t ulPinned = Channel(0x800D, 1, 9600);
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulPinned, 0x0607)) << LastError();
    EXPECT_TRUE(SentData(kServerOpen).empty());
    EXPECT_TRUE(SentData(kInitialize).empty());
    // The counter is what keeps the server alive below: the first disconnect takes it from 2 to 1
    // and sends no close, the second brings it to 0 and does.
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_J1708, 0), 2);

    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulPinned));
    EXPECT_TRUE(SentData(kServerClose).empty());
    EXPECT_TRUE(OpenInSim(SERVER_TYPE_J1708, 0));
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_J1708, 0), 1);
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulRouter));
    EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
    EXPECT_FALSE(OpenInSim(SERVER_TYPE_J1708, 0));
}

// J1708_PINS 0x0102 puts the J1708 channel on J1708 instance 0; it holds
// pins 6 and 7 of the J1939 connector with them.
TEST_F(CPhysicalConnectTest, J1708PinsOpenTheJ1708ServerAndHoldTheSharedConnectorPins)
{
    constexpr uint32_t kJ1708PinsParameter = 0x803E;
    const uint32_t ulFirst = Channel(0x800D, 1, 9600);
    const uint32_t ulSecond = Channel(0x800D, 0, 9600);
    SetLastErrorText("%s", "");
    // Pins 1 and 3 form a well-formed value but no J1708 position, so the text shows their mask,
    // 0x01 | 0x04 = 0x05. The next value, 0x0101, repeats a pin and is rejected as malformed, with
    // the raw value in the text.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulFirst, 0x0103, kJ1708PinsParameter));
    EXPECT_EQ(LastError(), "Invalid J1708_PINS: 0x05 0x800D ");
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulFirst, 0x0101, kJ1708PinsParameter));
    EXPECT_EQ(LastError(), "J1708_PINS invalid: 0x0101");

    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulFirst, 0x0102, kJ1708PinsParameter)) << LastError();
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_J1708, 0);
    ASSERT_NE(ucServer, 0);
    EXPECT_EQ(SentData(kServerOpen), (std::vector<Bytes>{{SERVER_TYPE_J1708, 0, 1}}));
    // The fourth byte is 1 because the first channel was connected with flag 1, and 00 00 25 80 is
    // 9600.
    EXPECT_EQ(SentData(kInitialize, ucServer), (std::vector<Bytes>{{0, 0, 0, 1, 0x00, 0x00, 0x25, 0x80}}));
    EXPECT_TRUE(SentData(kIoControl, ucServer).empty());
    // This is where the two routes to J1708 instance 0 differ: J1939_PINS 0x0607 also holds 0x1800
    // on the J1962 connector, while J1708_PINS holds nothing there.
    EXPECT_EQ(Device().J1962PinsInUse(), 0u);
    EXPECT_EQ(Device().J1939PinsInUse(), 0x0060u);

    // The second channel is refused by either route. 0x0201 is the held pair in reverse order,
    // mask 0x03, and 0x0607 meets the 0x60 that the first channel holds on the J1939 connector.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulSecond, 0x0201, kJ1708PinsParameter));
    EXPECT_EQ(LastError(), "J1708_PINS in use: 0x03 0x03 ");
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulSecond, 0x0607));
    EXPECT_EQ(LastError(), "J1939_PINS in use: 0x60 0x60 ");

    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulFirst));
    EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
    EXPECT_EQ(Device().J1939PinsInUse(), 0u);
    // Neither refusal used up the second channel, so it connects as soon as the first one has
    // left.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulSecond, 0x0607)) << LastError();
}

// With a data logger and logging on, the configuration after the pins
// starts the channel's logger mailboxes on the server the pins opened; a
// refused logger takes the channel and its server down again.
class CPhysicalLoggerTest : public CPhysicalConnectTest {
protected:
    // Calls the simulator fixture's set-up directly and opens the device itself, because the data
    // log has to be passed to the open. A fatal failure inside a called function returns from that
    // function alone, hence the explicit check before going on.
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_STATUS(STATUS_NOERROR, OpenDevice(rp1210test::kDiscoverPort, &m_dataLog)) << LastError();
        ASSERT_TRUE(Device().vSetDataLogging(true));
    }
    // A member and not a local of SetUp, as the device is given its address and the test body runs
    // after SetUp has returned.
    CDataLogFile m_dataLog;
};

TEST_F(CPhysicalLoggerTest, LoggersStartOnTheServerThatThePinsOpened)
{
    constexpr uint8_t kStartFilter = 13;
    const uint32_t ulIndex = Channel(0x8004);
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulIndex, 0x0809)) << LastError();
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_CAN, 2);
    // Two filters are started on the new server, with payloads that differ in their second byte
    // alone. Both must go to the id the pins opened, which is why the list is restricted to that
    // server.
    EXPECT_EQ(SentData(kStartFilter, ucServer), (std::vector<Bytes>{{1, 0, 1, 0, 0}, {1, 1, 1, 0, 0}}));
    EXPECT_GT(Device().LoggerMailbox(LOGGER_11BIT, ulIndex), 0);
    // Frees pins 8 and 9 and instance 2, so that the second half starts from an open of its own.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));

    const uint32_t ulRefused = Channel(0x8004);
    // Open, Initialize and IO_Control still succeed, so the failure strikes after the pins have
    // been connected and the server is in use. All of that has to be undone.
    Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kStartFilter), kvxsim::EFault::ErrorReply));
    Sim().ClearRequests();
    EXPECT_STATUS(ERR_FAILED, SetPins(ulRefused, 0x0809));
    Sim().ClearFaults();
    EXPECT_EQ(SentData(kServerClose).size(), 1u);
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_CAN, 2), 0);
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_CAN, 2), 0);
    EXPECT_EQ(Device().J1939PinsInUse(), 0u);
    // A stronger outcome than a failed Initialize, which leaves the channel waiting for another
    // try. Here the index no longer has a protocol, so the test does not disconnect it.
    EXPECT_EQ(Device().ChannelProtocol(ulRefused), 0u) << "the failed configuration disconnected the channel";
}

// ---------------------------------------------------------------------------
// The multi-purpose server

// J1962_PINS put a CAN-family channel on the instance of its J1962 pins as
// the other build's device does: no host-mode IO_Control, the J1939-connector
// pins of that channel held too, so that both connectors refuse them.
TEST_F(CPhysicalConnectTest, J1962PinsOpenTheInstanceOfThePairAndHoldBothConnectors)
{
    constexpr uint32_t kJ1962Pins = 0x8001;
    const uint32_t ulCan = Channel(0x8004, 0x900);
    Sim().ClearRequests();
    // 0x060E is pins 6 and 14, mask 0x2000 | 0x20 = 0x2020, which leads to the same CAN instance 1
    // as pins 3 and 4 of the J1939 connector. The flags 0x900 give the flag byte 09 + 02 + 04 =
    // 0F.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulCan, 0x060E, kJ1962Pins)) << LastError();
    ASSERT_TRUE(OpenInSim(SERVER_TYPE_CAN, 1));
    EXPECT_EQ(SentData(kServerOpen), std::vector<Bytes>{(Bytes{SERVER_TYPE_CAN, 1, 1})});
    EXPECT_EQ(SentData(kInitialize), std::vector<Bytes>{(Bytes{0, 0, 0, 0x0F, 0x00, 0x07, 0xA1, 0x20})});
    EXPECT_TRUE(SentData(kIoControl).empty());
    EXPECT_EQ(Device().J1962PinsInUse(), 0x2020u);
    EXPECT_EQ(Device().J1939PinsInUse(), 0x000Cu);

    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulParameter;
        uint32_t ulPins;
        const char* pszText;
    };
    // The first two rows ask for the held pair, once through each connector, and get the held and
    // the requested mask. The other three name pins that fit no position of their protocol: 1 and
    // 3 (0x05), 7 alone (0x40) and 1 alone (0x01), each followed by the protocol id.
    const SCase kRefused[] = {
        {0x8005, kJ1962Pins, 0x060E, "J1962_PINS in use: 0x2020 0x2020 "},
        {0x800C, kJ1939Pins, 0x0304, "J1939_PINS in use: 0x0C 0x0C "},
        {0x8004, kJ1962Pins, 0x0103, "Invalid J1962_PINS: 0x05 0x8004 "},
        {0x8007, kJ1962Pins, 0x0700, "Invalid J1962_PINS: 0x40 0x8007 "},
        {0x8002, kJ1962Pins, 0x0100, "Invalid J1962_PINS: 0x01 0x8002 "},
    };
    for (const SCase& c : kRefused) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << " pins 0x" << c.ulPins);
        const uint32_t ulIndex = Channel(c.ulProtocolID);
        Sim().ClearRequests();
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetPins(ulIndex, c.ulPins, c.ulParameter));
        EXPECT_EQ(LastError(), c.pszText);
        EXPECT_TRUE(Sim().Requests().empty());
        ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulIndex));
    }
    EXPECT_EQ(Device().J1962PinsInUse(), 0x2020u);

    // The single-wire ISO 15765 rate 33330 reaches the adapter as 33333.
    const uint32_t ulSingleWire = Channel(0x8007, 0, 33330);
    Sim().ClearRequests();
    // A single pin is a valid position for this protocol: pin 1 in the high byte, zero in the low
    // one. The same value was refused for 0x8002 above, so positions depend on the protocol and
    // not on the pins alone.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulSingleWire, 0x0100, kJ1962Pins)) << LastError();
    const std::vector<Bytes> vInit = SentData(kInitialize);
    ASSERT_EQ(vInit.size(), 1u);
    // The rate is the last four bytes: 0x8235 is 130 * 256 + 53 = 33333. The size check before it
    // guards the access to the first element.
    EXPECT_EQ(Bytes(vInit[0].end() - 4, vInit[0].end()), (Bytes{0x00, 0x00, 0x82, 0x35}));

    // The pair is free again with its channel gone.
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulCan));
    // The single-wire channel is still connected at this point, so a mask of 0 also shows that it
    // holds nothing on the J1939 connector.
    EXPECT_EQ(Device().J1939PinsInUse(), 0u);
    EXPECT_STATUS(STATUS_NOERROR, SetPins(Channel(0x800C, 0x100, 250000), 0x0304)) << LastError();
}

// The multi-purpose server has one instance, 0, counted like the others: the first channel opens
// and initializes it, later ones add a user, and the last to leave closes it.
TEST_F(CPhysicalConnectTest, MultiPurposeChannelsShareTheOneServer)
{
    const uint32_t ulFirst = Channel(kMultiPurpose);
    const uint32_t ulSecond = Channel(kMultiPurpose);
    Sim().ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulFirst, 0x105, kMultiPurposeParameter)) << LastError();
    const uint8_t ucServer = Device().ServerId(SERVER_TYPE_MULTIPURPOSE, 0);
    ASSERT_NE(ucServer, 0);
    EXPECT_EQ(SentData(kServerOpen), (std::vector<Bytes>{{0x16, 0, 1}}));
    // The low byte of the value is what goes out: 0x105 arrives as 05.
    EXPECT_EQ(SentData(kInitialize, ucServer), std::vector<Bytes>{{0x05}});

    // The second channel takes the open server instead of opening another.
    Sim().ClearRequests();
    // Because the server is already initialized, the 0x02 given here goes out in no Initialize.
    // The second channel joins with the set-up the first one made.
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulSecond, 0x02, kMultiPurposeParameter)) << LastError();
    EXPECT_TRUE(SentData(kServerOpen).empty());
    EXPECT_TRUE(SentData(kInitialize).empty());
    EXPECT_EQ(Device().ServerUseCount(SERVER_TYPE_MULTIPURPOSE, 0), 2);
    EXPECT_EQ(Sim().OpenServers().size(), 2u) << "the analog server and the one multi-purpose server";

    SetLastErrorText("%s", "");
    // Repeating the value on the same channel is an error and not a second use; otherwise the
    // count would rise and the server would outlive its channels.
    EXPECT_STATUS(ERR_FAILED, SetPins(ulSecond, 0x02, kMultiPurposeParameter));
    EXPECT_EQ(LastError(), "Protocol 11000 already connected");

    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulFirst));
    EXPECT_TRUE(OpenInSim(SERVER_TYPE_MULTIPURPOSE, 0));
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_MULTIPURPOSE, 0), ucServer);
    ASSERT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulSecond));
    // The requests were last cleared before the second channel joined, so this one entry covers
    // both disconnects and proves that the first sent no close.
    EXPECT_EQ(SentData(kServerClose), std::vector<Bytes>{{ucServer}});
    EXPECT_FALSE(OpenInSim(SERVER_TYPE_MULTIPURPOSE, 0));
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_MULTIPURPOSE, 0), 0);
}

TEST_F(CPhysicalConnectTest, FailedMultiPurposeInitializeClosesTheServer)
{
    const uint32_t ulIndex = Channel(kMultiPurpose);
    Sim().ClearRequests();
    Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kInitialize), kvxsim::EFault::ErrorReply));
    // The open has already succeeded when Initialize fails, so the server must be closed again and
    // its id cleared. If the id stayed, the retry below would share a server that is gone instead
    // of opening one.
    EXPECT_STATUS(ERR_FAILED, SetPins(ulIndex, 0x01, kMultiPurposeParameter));
    Sim().ClearFaults();
    EXPECT_EQ(SentData(kServerClose).size(), 1u);
    EXPECT_EQ(Device().ServerId(SERVER_TYPE_MULTIPURPOSE, 0), 0);
    EXPECT_FALSE(OpenInSim(SERVER_TYPE_MULTIPURPOSE, 0));
    ASSERT_STATUS(STATUS_NOERROR, SetPins(ulIndex, 0x01, kMultiPurposeParameter)) << LastError();
    EXPECT_TRUE(OpenInSim(SERVER_TYPE_MULTIPURPOSE, 0));
}

}  // namespace
