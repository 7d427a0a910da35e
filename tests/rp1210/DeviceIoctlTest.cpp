// The RP1210 device's ioctl against the simulated adapter: the request bytes
// that each server row sends, the timing records that carry the whole set,
// what is kept only after the adapter took a request, the mixed format
// while data logging is on, the pending CAN FD data-phase rate, the J1939
// address claim and release, the bus statistics and the ioctls that send
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "device/ConnectionRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210ProtocolRows.h"
#include "tests/rp1210/Rp1210DeviceSim.h"
#include "tests/support/FirmwareRequests.h"
#include "tests/support/StatusNames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SRequest;
using rp1210test::LastError;

constexpr uint32_t kProtectJ1939Addr = 0x8009;
constexpr uint32_t kReleaseJ1939Addr = 0x10008;
constexpr uint32_t kStatisticsRead = 0x10000;
constexpr uint32_t kStatisticsClear = 0x10001;
// Same number as kCanMixedFormat below, without conflict: this one is an ioctl id passed to
// vIoctl, the other a SET_CONFIG parameter passed inside an SCONFIG.
constexpr uint32_t kSwCanHs = 0x8000;
constexpr uint32_t kCanMixedFormat = 0x8000;
// A SET_CONFIG parameter, like kCanMixedFormat; the address and statistics values above are ioctl
// ids.
constexpr uint32_t kDataPhaseRate = 0x805C;
// The command bytes from here on are compared with SRequest::ucCommand. The UEB server numbers its
// commands differently, so its IO_Control is 13 and its five-baud init 17 where the K-line servers
// use 23.
constexpr uint8_t kUebIoControl = 13;
constexpr uint8_t kFiveBaudInit = 23;
constexpr uint8_t kFastInit = 25;
constexpr uint8_t kUebFiveBaudInit = 17;

// The IO_Control request of a server type.
uint8_t IoControlCommand(uint8_t ucType)
{
    // A test that covers several server types must filter with this value. Filtering a UEB channel
    // by fwreq::kIoControl would find no request and make a sent one look missing.
    return ucType == SERVER_TYPE_UEB ? kUebIoControl : fwreq::kIoControl;
}

// Fixture that drives the device through vIoctl and checks the requests the simulator recorded.
// The usual order in a test is Connect, a Sent() whose result is dropped so that the connect's own
// requests do not count, the ioctl, then Sent() again for the bytes. m_nSeen is the mark that
// links these calls.
class DeviceIoctlTest : public rp1210test::CRp1210DeviceSim {
protected:
    void SetUp() override
    {
        CRp1210DeviceSim::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked here before the simulator is used.
        ASSERT_FALSE(HasFatalFailure());
        Sim().SetSerialNodes();
    }

    // Opens a channel without pins or other extras and returns its number. It uses EXPECT because
    // gtest's ASSERT macros need a void function; after a failed connect the result is 0 unless
    // the device wrote a number, which is why some callers assert on it.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulRate, uint32_t ulFlags = 0)
    {
        uint32_t ulChannel = 0;
        EXPECT_STATUS(STATUS_NOERROR,
                      Device().vConnectProtocol(ulProtocolID, ulFlags, ulRate, nullptr, nullptr, &ulChannel, 0))
            << std::hex << ulProtocolID << " " << LastError();
        return ulChannel;
    }
    uint32_t SetConfig(uint32_t ulChannel, uint32_t ulParameter, uint32_t ulValue)
    {
        // vIoctl gets a single SCONFIG here, not the SCONFIG_LIST of the J2534 API, so one call
        // sets one parameter.
        SCONFIG stConfig{ulParameter, ulValue};
        return Device().vIoctl(ulChannel, SET_CONFIG, &stConfig, nullptr);
    }
    // The server id of a directly connected protocol.
    uint8_t ServerOf(uint32_t ulProtocolID)
    {
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(ulProtocolID);
        // The row gives the server type and the channel within that type; the device turns the
        // pair into the id that requests carry as ucDest. An unknown protocol gives 0.
        return pRow == nullptr ? 0 : Device().ServerId(pRow->ucServerType, ProtocolRowChannel(*pRow, ulProtocolID));
    }
    // The requests of one command sent since the last call (any command: 0).
    std::vector<Bytes> Sent(uint8_t ucCommand = fwreq::kIoControl)
    {
        std::vector<Bytes> vecSent;
        const std::vector<SRequest> vecRequests = Sim().Requests();
        for (const SRequest& request : vecRequests) {
            // Requests() returns the whole history, so nIndex against m_nSeen separates the new
            // requests from those that an earlier call already covered.
            if (request.nIndex >= m_nSeen && (ucCommand == 0 || request.ucCommand == ucCommand)) {
                vecSent.push_back(request.vData);
            }
        }
        // The mark moves past the newest request of any command, not just the ones returned.
        // Sent(kFastInit) therefore also drops pending IO_Control requests, and a later Sent()
        // will not show them. With an empty history the mark stays where it is.
        m_nSeen = vecRequests.empty() ? m_nSeen : vecRequests.back().nIndex + 1;
        return vecSent;
    }
    // Answers every request of that command with the data given.
    void AnswerWith(uint8_t ucCommand, const Bytes& vecData)
    {
        // The data is captured by value because the hook outlives this call. It stays in force
        // until another hook is set or SetRequestHook(nullptr) removes it.
        Sim().SetRequestHook([ucCommand, vecData](const SRequest& request, kvxsim::SReply& reply) {
            if (request.ucCommand != ucCommand) {
                // Returning false declines the request, so commands other than the chosen one are
                // not given this data.
                return false;
            }
            reply.vData = vecData;
            return true;
        });
    }
    // The next request of that command fails with an error reply.
    void FailNext(uint8_t ucCommand = fwreq::kIoControl)
    {
        // The fault waits for a matching request. Arm it directly before the ioctl that should
        // fail, since a connect in between could send the same command and use it up.
        Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(ucCommand), kvxsim::EFault::ErrorReply));
    }

    // Index of the first request that Sent() has not covered yet.
    size_t m_nSeen = 0;
};

// ---------------------------------------------------------------------------
// Server rows

struct SRowCase {
    const char* pszName;
    uint32_t ulProtocolID;
    // The rate for the connect; a rate under test goes in ulValue with parameter 0x01.
    uint32_t ulRate;
    uint32_t ulParameter;
    uint32_t ulValue;
    Bytes vecSent;  // empty: nothing sent
};

// Each SET_CONFIG parameter is one IO_Control request of the channel's
// server with the row's bytes, or none; the answer is STATUS_NOERROR
// either way.
TEST_F(DeviceIoctlTest, EachServerRowSendsItsRequestBytes)
{
    // The first byte sent is a sub-command that each server numbers for itself: parameter 0x805E
    // is 0x08 on CAN, 0x0E on ISO 15765, 0x07 on J1939 and 0x06 on J1939 FD. Rates follow as four
    // bytes, high byte first, so 250000 is 00 03 D0 90. The odd-rate row asks for 33330 and
    // expects 00 00 82 35, which is 33333.
    const SRowCase aCases[] = {
        {"CAN rate", 5, 500000, 0x01, 250000, {0x01, 0x00, 0x03, 0xD0, 0x90}},
        {"CAN loopback", 5, 500000, 0x03, 1, {0x02, 0x01}},
        {"CAN sample point", 5, 500000, 0x17, 80, {0x03, 80}},
        {"CAN SJW", 5, 500000, 0x18, 2, {0x04, 0x02}},
        {"CAN 0x805E", 5, 500000, 0x805E, 1, {0x08, 0x01}},
        {"CAN 0x10003", 5, 500000, 0x10003, 1, {0x09, 0x01}},
        {"CAN takes no ISO 15765 value", 5, 500000, 0x1E, 8, {}},
        {"ISO 15765 rate", 6, 500000, 0x01, 250000, {0x01, 0x00, 0x03, 0xD0, 0x90}},
        {"ISO 15765 loopback", 6, 500000, 0x03, 1, {0x02, 0x01}},
        {"ISO 15765 0x805E", 6, 500000, 0x805E, 1, {0x0E, 0x01}},
        {"ISO 15765 mixed format", 6, 500000, kCanMixedFormat, 1, {0x0A, 0x01}},
        {"single-wire ISO 15765 odd rate", 0x9380, 33333, 0x01, 33330, {0x01, 0x00, 0x00, 0x82, 0x35}},
        {"single-wire ISO 15765 resistor", 0x9380, 33333, 0x8012, 1, {0x0C, 0x01}},
        {"single-wire CAN resistor", 0x9300, 33333, 0x8012, 1, {0x06, 0x01}},
        {"single-wire CAN high-speed rate is kept only", 0x9300, 33333, 0x8010, 83333, {}},
        {"single-wire CAN takes no 0x805E", 0x9300, 33333, 0x805E, 1, {}},
        {"fault-tolerant CAN 0x805E", 0x9481, 125000, 0x805E, 1, {0x08, 0x01}},
        {"CAN FD data-phase rate", 0x9883, 500000, kDataPhaseRate, 4000000, {0x07, 0x00, 0x3D, 0x09, 0x00}},
        {"ISO 15765 FD data-phase rate", 0x9900, 500000, kDataPhaseRate, 4000000, {0x0D, 0x00, 0x3D, 0x09, 0x00}},
        {"ISO 15765 FD data length", 0x9900, 500000, 0x805D, 64, {0x0F, 64}},
        {"J1939 rate", 0x9700, 250000, 0x01, 500000, {0x01, 0x00, 0x07, 0xA1, 0x20}},
        {"J1939 loopback", 0x9700, 250000, 0x03, 1, {0x02, 0x01}},
        {"J1939 sample point", 0x9700, 250000, 0x17, 80, {0x03, 80}},
        {"J1939 0x805E", 0x9700, 250000, 0x805E, 1, {0x07, 0x01}},
        {"J1939 takes no data-phase rate", 0x9700, 250000, kDataPhaseRate, 2000000, {}},
        {"J1939 FD takes no loopback", 0x10003, 500000, 0x03, 1, {}},
        {"J1939 FD SJW", 0x10003, 500000, 0x18, 2, {0x05, 0x02}},
        {"J1939 FD data-phase rate", 0x10003, 500000, kDataPhaseRate, 4000000, {0x02, 0x00, 0x3D, 0x09, 0x00}},
        {"J1939 FD 0x805E", 0x10003, 500000, 0x805E, 1, {0x06, 0x01}},
        {"J1850 VPW rate", 1, 10400, 0x01, 41600, {0x01, 0x00, 0x00, 0xA2, 0x80}},
        {"J1850 VPW loopback", 1, 10400, 0x03, 1, {0x02, 0x01}},
        {"J1850 PWM node address", 2, 41600, 0x04, 0xF1, {0x03, 0xF1}},
        {"K-line loopback", 3, 10400, 0x03, 1, {0x04, 0x01}},
        {"K-line five-baud mode", 3, 10400, 0x21, 2, {0x07, 0x02}},
        {"K-line 0x10002", 4, 10400, 0x10002, 1, {0x05, 0x01}},
        {"SCI loopback", 7, 7812, 0x03, 1, {0x03, 0x01}},
        {"DIAG-H loopback", 0x9680, 10400, 0x03, 1, {0x03, 0x01}},
        {"GM UART loopback", 0x9581, 8192, 0x03, 1, {0x03, 0x01}},
        {"J1708 loopback", 0x9780, 9600, 0x03, 1, {0x02, 0x01}},
        {"J1708 mode", 0x9780, 9600, 0x10002, 1, {0x03, 0x01}},
        {"J1708 takes no timing", 0x9780, 9600, 0x07, 1, {}},
        {"UEB rate", 0x9600, 62500, 0x01, 10400, {0x01, 0x00, 0x00, 0x28, 0xA0}},
    };
    for (const SRowCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulChannel = Connect(c.ulProtocolID, c.ulRate);
        // Channel 0 is not a usable channel: SET_CONFIG on it also answers STATUS_NOERROR and
        // sends nothing, so the rows that expect no request would pass without a connection.
        ASSERT_NE(ulChannel, 0u);
        const SPROTOCOL_ROW* pRow = FindRp1210ProtocolRow(c.ulProtocolID);
        ASSERT_NE(pRow, nullptr);
        const uint8_t ucCommand = IoControlCommand(pRow->ucServerType);
        // Drops what the connect sent, so that only the SET_CONFIG request is compared below.
        Sent(ucCommand);
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, c.ulParameter, c.ulValue)) << LastError();
        // An empty vecSent must become an empty list. Pushing it would instead expect one request
        // without data.
        std::vector<Bytes> vecExpected;
        if (!c.vecSent.empty()) {
            vecExpected.push_back(c.vecSent);
        }
        // A copy of the full history, because Sent() returns only the data bytes and the check
        // below needs the destination.
        const std::vector<SRequest> vecRequests = Sim().Requests();
        EXPECT_EQ(Sent(ucCommand), vecExpected);
        if (!c.vecSent.empty()) {
            // This looks at the last request of any command, so it also relies on SET_CONFIG
            // sending nothing after its IO_Control.
            EXPECT_EQ(vecRequests.back().ucDest, ServerOf(c.ulProtocolID)) << "the channel's own server";
        }
        // Many rows use the same protocol, so each row closes its channel before the next one
        // connects.
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// The rates that the rows keep: the channel's rate and data-phase rate
// after the adapter took them, the single-wire rates whatever it answers.
TEST_F(DeviceIoctlTest, RatesAreKeptOnlyWhereTheRowsSay)
{
    // The channels of this test stay open side by side, and each rate is read back by its own
    // channel number.
    const uint32_t ulCan = Connect(5, 500000);
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulCan, 0x01, 250000));
    EXPECT_EQ(Device().CurrentRate(ulCan), 250000u);
    FailNext();
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulCan, 0x01, 125000));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    EXPECT_EQ(Device().CurrentRate(ulCan), 250000u) << "a refused rate is not kept";

    const uint32_t ulFd = Connect(0x9883, 500000);
    FailNext();
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulFd, kDataPhaseRate, 4000000));
    // 2000000 is the data-phase rate the channel had from its connect; the refused 4000000 has not
    // replaced it.
    EXPECT_EQ(Device().CurrentDataPhaseRate(ulFd), 2000000u);
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulFd, kDataPhaseRate, 5000000));
    EXPECT_EQ(Device().CurrentDataPhaseRate(ulFd), 5000000u);

    // A channel whose server is not open yet: the driver refuses the request.
    const uint32_t ulWaiting = Connect(0x8005, 500000);
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulWaiting, 0x01, 250000));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    // The waiting channel has no current rate: neither the 500000 of the connect nor the refused
    // 250000 is reported.
    EXPECT_EQ(Device().CurrentRate(ulWaiting), 0u);

    const uint32_t ulFt = Connect(0x9481, 125000);
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulFt, 0x01, 83333));
    // The request for 83333 succeeded, yet the channel still reports the 125000 it was connected
    // with.
    EXPECT_EQ(Device().CurrentRate(ulFt), 125000u) << "the fault-tolerant rate is not kept";

    // The single-wire normal rate is kept even when refused; the
    // speed-switch ioctls send the rates kept.
    const uint32_t ulSw = Connect(0x9300, 33333);
    Sent();
    // The fault is used up by the SET_CONFIG that follows, so the two speed switches after it are
    // answered normally. The refused request is still recorded, which is why it leads the expected
    // list.
    FailNext();
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulSw, 0x01, 40000));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulSw, 0x8001, nullptr, nullptr));  // SW_CAN_NS
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulSw, kSwCanHs, nullptr, nullptr));
    // This sends nothing by itself; the new high-speed rate first shows in the SW_CAN_HS after it.
    // That is why five successful or refused calls give only four requests.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulSw, 0x8010, 100000));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulSw, kSwCanHs, nullptr, nullptr));
    const std::vector<Bytes> vecExpected = {
        {0x01, 0x00, 0x00, 0x9C, 0x40},  // the refused normal rate
        {0x01, 0x00, 0x00, 0x9C, 0x40},  // SW_CAN_NS: the kept normal rate
        {0x01, 0x00, 0x01, 0x45, 0x85},  // SW_CAN_HS: 83333 from the connect
        {0x01, 0x00, 0x01, 0x86, 0xA0},  // SW_CAN_HS after SW_CAN_HS_DATA_RATE
    };
    EXPECT_EQ(Sent(), vecExpected);
}

// ---------------------------------------------------------------------------
// Timing records

Bytes KLineValues(const Bytes& vecRecord, size_t nPlace)
{
    // A record is one sub-command byte followed by 16-bit values, high byte first, so value n
    // starts at byte 1 + 2n. W4 at place 7 is bytes 15 and 16. The place must be within the
    // record, as nothing here checks it.
    return Bytes(vecRecord.begin() + 1 + 2 * static_cast<std::ptrdiff_t>(nPlace),
                 vecRecord.begin() + 3 + 2 * static_cast<std::ptrdiff_t>(nPlace));
}

// The K-line record carries all twelve values, W4 above 29 less 5; one set
// for the device, kept only when the adapter took it.
TEST_F(DeviceIoctlTest, KLineTimingRecordCarriesTheDeviceWideSet)
{
    // Places count from 0 in the order the values have in the record, which is not the order of
    // the parameter numbers.
    constexpr size_t kW0Place = 3;
    constexpr size_t kW4Place = 7;
    constexpr size_t kTIdlePlace = 9;
    // Two channels on different servers are open at once to show that they share one set of timing
    // values.
    const uint32_t ul9141 = Connect(3, 10400);
    const uint32_t ul14230 = Connect(4, 10400);
    Sent();

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul9141, 0x11, 30));  // W4
    std::vector<Bytes> vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 1u);
    // One sub-command byte and twelve values of two bytes: 1 + 12 * 2 = 25.
    ASSERT_EQ(vecSent[0].size(), 25u);
    EXPECT_EQ(vecSent[0][0], 0x02);
    // 30 is above 29, so 30 - 5 = 25 goes out, which is 0x19.
    EXPECT_EQ(KLineValues(vecSent[0], kW4Place), (Bytes{0x00, 0x19}));

    // Setting a different value sends the whole record again, which makes the kept W4 visible a
    // second time.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul9141, 0x13, 250));  // TIDLE
    vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(KLineValues(vecSent[0], kW4Place), (Bytes{0x00, 0x19})) << "the kept W4 is reduced again";
    EXPECT_EQ(KLineValues(vecSent[0], kTIdlePlace), (Bytes{0x00, 0xFA}));

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul9141, 0x11, 29));
    vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 1u);
    // 29 is the largest W4 sent unchanged, as 0x1D. Across the limit the sent value falls from 29
    // to 25.
    EXPECT_EQ(KLineValues(vecSent[0], kW4Place), (Bytes{0x00, 0x1D}));

    // W0 set on the ISO 9141 channel goes with the ISO 14230 channel's next
    // record; ISO 14230 itself takes no W0.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul9141, 0x19, 300));
    // Drops the record that carried W0 on the ISO 9141 channel, so the next check sees only what
    // the ISO 14230 channel sends.
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul14230, 0x19, 400));
    EXPECT_TRUE(Sent().empty()) << "W0 on ISO 14230 sends nothing";
    // W1 is set only to make the ISO 14230 server send a record in which the shared values can be
    // read.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul14230, 0x0E, 20));  // W1
    vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 1u);
    // 0x012C is the 300 set on the ISO 9141 channel. The 400 given on ISO 14230 answered
    // STATUS_NOERROR but was not kept, or 0x0190 would be here.
    EXPECT_EQ(KLineValues(vecSent[0], kW0Place), (Bytes{0x01, 0x2C}));
    EXPECT_EQ(KLineValues(vecSent[0], kTIdlePlace), (Bytes{0x00, 0xFA}));

    // A refused value is not kept: the next record carries the old one.
    FailNext();
    EXPECT_STATUS(ERR_FAILED, SetConfig(ul14230, 0x13, 500));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    // The refused record with TIDLE 500 was recorded too and has to be dropped before the next one
    // is read.
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ul14230, 0x0E, 21));
    vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 1u);
    // Still 250, the last TIDLE the adapter took; a kept 500 would read 0x01F4.
    EXPECT_EQ(KLineValues(vecSent[0], kTIdlePlace), (Bytes{0x00, 0xFA}));
}

// Parity and data bits go together, each with the other's kept value.
TEST_F(DeviceIoctlTest, KLineCharacterFormatCarriesTheKeptOtherHalf)
{
    const uint32_t ulChannel = Connect(3, 10400);
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, 0x20, 7));  // DATA_BITS
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, 0x16, 1));  // PARITY
    // Parity comes before data bits in the request. Setting 7 data bits sends the parity still
    // held, 0, and setting parity 1 then repeats the 7.
    const std::vector<Bytes> vecExpected = {{0x06, 0x00, 0x07}, {0x06, 0x01, 0x07}};
    EXPECT_EQ(Sent(), vecExpected);
}

// The other timing sets: SCI, DIAG-H, J2818 and the J1939 set of a channel.
TEST_F(DeviceIoctlTest, TimingRecordsSendTheWholeSetAndKeepTheValue)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulRate;
        uint32_t ulParameter;
        uint32_t ulValue;
        size_t nLength;
        size_t nOffset;  // where the value's 16 bits are
    };
    // A value of 0x1234 has two different bytes, so a swapped byte order or a wrong offset shows
    // up. In the SCI record the value is at bytes 5 and 6 of 11.
    const SCase aCases[] = {
        {"SCI T3_MAX", 7, 7812, 0x24, 0x1234, 11, 5},
        {"DIAG-H P4_MIN", 0x9680, 10400, 0x0C, 0x1234, 7, 5},
        {"J2818 0x8031", 0x9600, 62500, 0x8031, 0x1234, 21, 19},
        {"J1939 BRDCST_MIN_DELAY", 0x9700, 250000, 0x8043, 0x1234, 12, 9},
        {"J1939 FD 0x10004", 0x10003, 500000, 0x10004, 0x1234, 14, 9},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulChannel = Connect(c.ulProtocolID, c.ulRate);
        // J2818 runs on the UEB server, whose IO_Control has its own command number, so the filter
        // is chosen for each case.
        const uint8_t ucCommand = IoControlCommand(FindRp1210ProtocolRow(c.ulProtocolID)->ucServerType);
        Sent(ucCommand);
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, c.ulParameter, c.ulValue)) << LastError();
        // Another value of the set: the record carries the kept value again.
        const uint32_t ulOther = c.ulParameter == 0x24     ? 0x1A
                                 : c.ulParameter == 0x0C   ? 0x07
                                 : c.ulParameter == 0x8031 ? 0x8028
                                                           : 0x803F;
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, ulOther, 1)) << LastError();
        const std::vector<Bytes> vecSent = Sent(ucCommand);
        // One record for the value itself and one for the other parameter. Both must hold 0x1234:
        // the first shows that it was sent, the second that it was kept.
        ASSERT_EQ(vecSent.size(), 2u);
        for (const Bytes& vecRecord : vecSent) {
            ASSERT_EQ(vecRecord.size(), c.nLength);
            EXPECT_EQ(vecRecord[c.nOffset], 0x12);
            EXPECT_EQ(vecRecord[c.nOffset + 1], 0x34);
        }
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// ---------------------------------------------------------------------------
// ISO 15765 and CAN FD specifics

// The flow-control values name the firmware filter of the channel's last
// flow-control filter.
TEST_F(DeviceIoctlTest, FlowControlValuesNameTheFlowControlFilter)
{
    const uint32_t ulChannel = Connect(6, 500000);
    rp1210test::CMsg mask(6, {0xFF, 0xFF, 0xFF, 0xFF});
    rp1210test::CMsg pattern(6, {0x00, 0x00, 0x07, 0xE8});
    rp1210test::CMsg flow(6, {0x00, 0x00, 0x07, 0xE0});
    uint32_t ulFilter = 0;
    // Filter type 3 is the J2534 flow-control filter: it passes frames with id 0x7E8 and answers
    // them with flow control on 0x7E0.
    ASSERT_STATUS(STATUS_NOERROR, Device().vStartFilter(ulChannel, 3, mask.Get(), pattern.Get(), flow.Get(), &ulFilter))
        << LastError();
    // The number returned by vStartFilter is the caller's; alFilterIds maps it to the firmware's
    // filter id, which is what the requests carry in one byte.
    const uint8_t ucFc = static_cast<uint8_t>(Device().ChannelIds(ulChannel).alFilterIds[ulFilter]);
    Sent();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, 0x1E, 8));       // ISO15765_BS
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, 0x23, 0x8005));  // STMIN_TX
    // The block size takes one byte and STMIN_TX two, 0x8005 as 80 05; in both requests the filter
    // id comes last.
    const std::vector<Bytes> vecExpected = {{0x05, 0x08, ucFc}, {0x08, 0x80, 0x05, ucFc}};
    EXPECT_EQ(Sent(), vecExpected);
}

// While data logging is on, the mixed format goes out as 2.
TEST_F(DeviceIoctlTest, MixedFormatWhileDataLoggingIsOnSendsTwo)
{
    const uint32_t ulChannel = Connect(6, 500000);
    ASSERT_TRUE(Device().vSetDataLogging(true));
    Sent();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, kCanMixedFormat, 1));
    // Saved and sent values differ here: 1 is kept while 2 went to the adapter. Later code that
    // needs the caller's choice must read the saved one.
    EXPECT_EQ(Device().SavedMixedFormat(ulChannel), 1u) << "the caller's value is saved";
    ASSERT_TRUE(Device().vSetDataLogging(false));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, kCanMixedFormat, 1));
    const std::vector<Bytes> vecExpected = {{0x0A, 0x02}, {0x0A, 0x01}};
    EXPECT_EQ(Sent(), vecExpected);

    // A refused setting saves nothing.
    FailNext();
    // The value is 0 so that a wrongly saved setting would differ from the 1 already held.
    EXPECT_STATUS(ERR_FAILED, SetConfig(ulChannel, kCanMixedFormat, 0));
    EXPECT_EQ(Device().SavedMixedFormat(ulChannel), 1u);
}

// On a pin-switched CAN FD channel without pins the data-phase rate waits
// for the physical connection.
TEST_F(DeviceIoctlTest, DataPhaseRateWaitsForThePinsOfAPinSwitchedChannel)
{
    for (uint32_t ulProtocolID : {0x8011u, 0x8012u}) {
        SCOPED_TRACE(ulProtocolID);
        const uint32_t ulChannel = Connect(ulProtocolID, 500000);
        // Filter 0 covers every command, so the check below shows that the rate causes no request
        // of any kind, not just no IO_Control.
        Sent(0);
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulChannel, kDataPhaseRate, 4000000)) << LastError();
        EXPECT_TRUE(Sent(0).empty());
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// ---------------------------------------------------------------------------
// Bus statistics

// A read fills the Value from the reply by the statistic's width; a clear
// sends its request and reads nothing.
TEST_F(DeviceIoctlTest, BusStatisticsReadByTheStatisticsWidth)
{
    struct SCase {
        uint8_t ucId;
        uint32_t ulExpected;
    };
    // The reply used below holds 11 22 33 44 after its two leading bytes. A one-byte statistic
    // reads 0x11, a two-byte one 0x1122 and a four-byte one 0x11223344. For id 21 the request goes
    // out, but the Value keeps the 0xDEAD put in before.
    const SCase aCases[] = {
        {1, 0x11},  {2, 0x11},    {3, 0x11223344}, {14, 0x11223344},
        {15, 0x11}, {17, 0x1122}, {20, 0x1122},    {21, 0xDEAD},  // not read back
    };
    const uint32_t ulCan = Connect(5, 500000);
    const uint32_t ulIso = Connect(6, 500000);
    const uint32_t ulJ1939 = Connect(0x9700, 250000);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.ucId));
        AnswerWith(fwreq::kIoControl, {0x0B, c.ucId, 0x11, 0x22, 0x33, 0x44});
        // The statistic's id travels in the SCONFIG's parameter field and the result comes back in
        // its value field.
        SCONFIG stConfig{c.ucId, 0xDEAD};
        Sent();
        EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulCan, kStatisticsRead, &stConfig, nullptr));
        EXPECT_EQ(stConfig.ulValue, c.ulExpected);
        // The second byte is 1 for a read and 0 for a clear, and the statistic's id follows.
        EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x0B, 0x01, c.ucId}}));
    }
    // Without the fixed reply, the calls below check only status and request bytes, not the value
    // read.
    Sim().SetRequestHook(nullptr);
    SCONFIG stConfig{3, 0};
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulCan, kStatisticsClear, &stConfig, nullptr));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulIso, kStatisticsRead, &stConfig, nullptr));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulJ1939, kStatisticsClear, &stConfig, nullptr));
    // The sub-command depends on the server: 0x0B on CAN and J1939, 0x13 on ISO 15765.
    const std::vector<Bytes> vecExpected = {{0x0B, 0x00, 3}, {0x13, 0x01, 3}, {0x0B, 0x00, 3}};
    EXPECT_EQ(Sent(), vecExpected);

    // A refused read leaves the Value.
    FailNext();
    stConfig = {3, 77};
    EXPECT_STATUS(ERR_FAILED, Device().vIoctl(ulCan, kStatisticsRead, &stConfig, nullptr));
    EXPECT_EQ(stConfig.ulValue, 77u);
}

// The other CAN-family servers keep no statistics: nothing is sent.
TEST_F(DeviceIoctlTest, BusStatisticsOfServersWithoutThemSendNothing)
{
    for (uint32_t ulProtocolID : {0x9300u, 0x9481u, 0x9883u, 0x9900u, 0x10003u}) {
        SCOPED_TRACE(ulProtocolID);
        // The single-wire protocol 0x9300 is connected at its low rate; the others take 500000.
        const uint32_t ulChannel = Connect(ulProtocolID, ulProtocolID == 0x9300 ? 33333 : 500000);
        Sent(0);
        SCONFIG stConfig{3, 5};
        EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, kStatisticsRead, &stConfig, nullptr));
        // The call succeeds with the Value untouched, so a caller cannot tell from the status
        // alone that nothing was read.
        EXPECT_EQ(stConfig.ulValue, 5u);
        EXPECT_TRUE(Sent(0).empty());
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// ---------------------------------------------------------------------------
// J1939 address claim and release

TEST_F(DeviceIoctlTest, AddressClaimAnsweredByTheAdapterSucceeds)
{
    const uint32_t ulChannel = Connect(0x9700, 250000);
    Sent();
    // Byte 0 is the address to claim and the other eight are the J1939 NAME; the device puts
    // sub-command 0x08 in front.
    Bytes vecInput = {0x80, 1, 2, 3, 4, 5, 6, 7, 8};
    SBYTE_ARRAY stInput{static_cast<uint32_t>(vecInput.size()), vecInput.data()};
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, kProtectJ1939Addr, &stInput, nullptr)) << LastError();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x08, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}}));
    uint8_t aucName[8] = {};
    ASSERT_TRUE(Device().J1939NameHeld(ulChannel, 0x80, aucName));
    EXPECT_EQ(Bytes(aucName, aucName + 8), Bytes(vecInput.begin() + 1, vecInput.end()));

    // The release names the NAME held and forgets it.
    Bytes vecAddress = {0x80};
    SBYTE_ARRAY stRelease{1, vecAddress.data()};
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, kReleaseJ1939Addr, &stRelease, nullptr));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x09, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}}));
    // The lookup still returns true after the release, with a zero NAME. A true result therefore
    // does not mean that the address is claimed; the NAME must be checked for zeros.
    ASSERT_TRUE(Device().J1939NameHeld(ulChannel, 0x80, aucName));
    EXPECT_EQ(Bytes(aucName, aucName + 8), Bytes(8, 0));
}

// A claim that the adapter takes but never reports answers ERR_FAILED
// after the wait; a refused claim keeps nothing.
TEST_F(DeviceIoctlTest, AddressClaimNotReportedInTimeFails)
{
    const uint32_t ulChannel = Connect(0x9700, 250000);
    Bytes vecInput = {0x81, 1, 2, 3, 4, 5, 6, 7, 8};
    SBYTE_ARRAY stInput{static_cast<uint32_t>(vecInput.size()), vecInput.data()};
    // The empty reply takes the place of the simulator's normal handling, so the request is
    // accepted but the claim is not reported.
    AnswerWith(fwreq::kIoControl, {});
    EXPECT_STATUS(ERR_FAILED, Device().vIoctl(ulChannel, kProtectJ1939Addr, &stInput, nullptr));
    Sim().SetRequestHook(nullptr);

    FailNext();
    // A different address from the first claim, so the check below looks at an entry that only the
    // refused claim could have filled.
    vecInput[0] = 0x82;
    EXPECT_STATUS(ERR_FAILED, Device().vIoctl(ulChannel, kProtectJ1939Addr, &stInput, nullptr));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    // Starts with a nonzero byte, so finding zeros afterwards shows that the lookup really wrote
    // the buffer.
    uint8_t aucName[8] = {1};
    ASSERT_TRUE(Device().J1939NameHeld(ulChannel, 0x82, aucName));
    EXPECT_EQ(Bytes(aucName, aucName + 8), Bytes(8, 0)) << "a refused claim keeps no NAME";
}

// J1939 FD: a zero NAME releases; a release of an address never claimed
// sends a zero NAME.
TEST_F(DeviceIoctlTest, J1939FdZeroNameReleasesAndJ1939ReleaseOfUnclaimedSendsZeroName)
{
    const uint32_t ulFd = Connect(0x10003, 500000);
    Sent();
    Bytes vecInput = {0x90, 0, 0, 0, 0, 0, 0, 0, 0};
    SBYTE_ARRAY stInput{static_cast<uint32_t>(vecInput.size()), vecInput.data()};
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulFd, kProtectJ1939Addr, &stInput, nullptr)) << LastError();
    // On J1939 FD the release is the claim request itself, sub-command 0x08 with a zero NAME.
    // J1939 has a separate release request, 0x09, as seen below.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x08, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulFd, kReleaseJ1939Addr, &stInput, nullptr));
    EXPECT_TRUE(Sent().empty()) << "J1939 FD takes no 0x10008";

    const uint32_t ulJ1939 = Connect(0x9700, 250000);
    Sent();
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulJ1939, kReleaseJ1939Addr, &stInput, nullptr));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x09, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}}));
}

// ---------------------------------------------------------------------------
// Serial-line ioctls

// On the ISO 9141, ISO 14230 and J2818 servers, each with its own request.
TEST_F(DeviceIoctlTest, FiveBaudInitCopiesNoMoreThanTheOutputTakes)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulRate;
        uint8_t ucCommand;
    };
    // The address is the only data byte sent, without a sub-command, because five-baud init has a
    // command number of its own.
    const SCase aCases[] = {{3, 10400, kFiveBaudInit}, {4, 10400, kFiveBaudInit}, {0x9600, 62500, kUebFiveBaudInit}};
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.ulProtocolID);
        const uint32_t ulChannel = Connect(c.ulProtocolID, c.ulRate);
        Bytes vecAddress = {0x33};
        SBYTE_ARRAY stInput{1, vecAddress.data()};
        Bytes vecOut = {0xEE, 0xEE, 0xEE};
        // ulNumOfBytes is the room in the output on entry and the number of bytes copied on
        // return. It is set to 2 while the buffer has 3, so a write past the stated room would
        // change the last 0xEE.
        SBYTE_ARRAY stOutput{2, vecOut.data()};
        AnswerWith(c.ucCommand, {0x55, 0x08, 0x08});
        Sent(c.ucCommand);
        EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, FIVE_BAUD_INIT, &stInput, &stOutput)) << LastError();
        EXPECT_EQ(Sent(c.ucCommand), (std::vector<Bytes>{{0x33}}));
        EXPECT_EQ(stOutput.ulNumOfBytes, 2u);
        // Of the three reply bytes 55 08 08 only the first two are copied.
        EXPECT_EQ(vecOut, (Bytes{0x55, 0x08, 0xEE}));
        Sim().SetRequestHook(nullptr);

        // A refused request leaves the output as it was.
        FailNext(c.ucCommand);
        // The buffer and its count are set afresh, as the first call changed both. Offering room
        // for 3 this time also makes an unwanted change of the count visible.
        vecOut = {0xEE, 0xEE, 0xEE};
        stOutput = {3, vecOut.data()};
        EXPECT_STATUS(ERR_FAILED, Device().vIoctl(ulChannel, FIVE_BAUD_INIT, &stInput, &stOutput));
        EXPECT_EQ(stOutput.ulNumOfBytes, 3u);
        EXPECT_EQ(vecOut, (Bytes{0xEE, 0xEE, 0xEE}));
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// The output message is required and the input is optional. The test first shows the refusal
// before any request, then a null input, then an input whose data bytes go out as they are.
TEST_F(DeviceIoctlTest, FastInitNeedsAnOutputAndSendsTheInputBytes)
{
    const uint32_t ulChannel = Connect(4, 10400);
    rp1210test::CMsg input(4, {0xC1, 0x33, 0xF1, 0x81});
    Sent(kFastInit);
    EXPECT_STATUS(ERR_FAILED, Device().vIoctl(ulChannel, FAST_INIT, input.Get(), nullptr));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    EXPECT_TRUE(Sent(kFastInit).empty());

    // The first four reply bytes are the time stamp, high byte first, giving 0x00010203. The
    // remaining three are the message data, so the extra data index is 3.
    AnswerWith(kFastInit, {0x00, 0x01, 0x02, 0x03, 0x83, 0xF1, 0x33});
    rp1210test::CMsg output(0, {}, 0, 0, 16);
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, FAST_INIT, nullptr, output.Get())) << LastError();
    // One request with no data bytes, which is not the same as no request.
    EXPECT_EQ(Sent(kFastInit), (std::vector<Bytes>{{}}));
    EXPECT_EQ(output.Get()->ulProtocolID, 4u);
    EXPECT_EQ(output.Get()->ulTimeStamp, 0x00010203u);
    EXPECT_EQ(output.Get()->ulExtraDataIndex, 3u);
    EXPECT_EQ(output.Bytes(), (Bytes{0x83, 0xF1, 0x33}));
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, FAST_INIT, input.Get(), output.Get()));
    EXPECT_EQ(Sent(kFastInit), (std::vector<Bytes>{{0xC1, 0x33, 0xF1, 0x81}}));
}

// The input list follows the sub-command directly in most cases. GM UART poll response puts the
// byte count, 3, in between, and K-line ioctl 6 sends only the first of the two bytes given. The
// PWM clear needs no input bytes and sends its sub-command alone.
TEST_F(DeviceIoctlTest, ByteListIoctlsSendTheirSubCommandAndBytes)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulRate;
        uint32_t ulIoctlID;
        Bytes vecInput;
        Bytes vecSent;
    };
    const SCase aCases[] = {
        {"PWM add", 2, 41600, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, {0x6A, 0x6B}, {0x06, 0x6A, 0x6B}},
        {"PWM delete", 2, 41600, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, {0x6A}, {0x07, 0x6A}},
        {"PWM clear", 2, 41600, CLEAR_FUNCT_MSG_LOOKUP_TABLE, {}, {0x05}},
        {"GM UART poll response", 0x9581, 8192, 0x8002, {0x10, 0x20, 0x30}, {0x02, 0x03, 0x10, 0x20, 0x30}},
        {"K-line ioctl 6", 3, 10400, 6, {0x55, 0x66}, {0x03, 0x55}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulChannel = Connect(c.ulProtocolID, c.ulRate);
        // A copy, because SBYTE_ARRAY needs a pointer to data that is not const while the case
        // table is const.
        Bytes vecInput = c.vecInput;
        SBYTE_ARRAY stInput{static_cast<uint32_t>(vecInput.size()), vecInput.data()};
        Sent();
        EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulChannel, c.ulIoctlID, &stInput, nullptr)) << LastError();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{c.vecSent}));
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
    // BECOME_MASTER takes one byte, not a byte list.
    const uint32_t ulGmUart = Connect(0x9581, 8192);
    // The pointer goes to the byte itself; an SBYTE_ARRAY here would have its count field read as
    // the value.
    uint8_t ucMaster = 1;
    Sent();
    EXPECT_STATUS(STATUS_NOERROR, Device().vIoctl(ulGmUart, 0x8003, &ucMaster, nullptr)) << LastError();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x03, 0x01}}));
}

// ---------------------------------------------------------------------------
// Ioctls that send nothing

TEST_F(DeviceIoctlTest, IoctlsNoServerTakesSendNothingAndSucceed)
{
    const uint32_t ulCan = Connect(5, 500000);
    SCONFIG stConfig{0x01, 0};
    struct SCase {
        const char* pszName;
        uint32_t ulChannel;
        uint32_t ulIoctlID;
        uint32_t ulExpected;
    };
    // Success here means only that nothing was refused: GET_CONFIG, unknown ids, ioctls foreign to
    // the channel's server and bad channel numbers all answer STATUS_NOERROR. Just 0x10004 and
    // 0x10005 answer ERR_NOT_SUPPORTED, the latter even on channel 0. As an ioctl id 0x10004 is
    // unrelated to the J1939 FD timing parameter of the same number.
    const SCase aCases[] = {
        {"GET_CONFIG", ulCan, GET_CONFIG, STATUS_NOERROR},
        {"0x10100", ulCan, 0x10100, STATUS_NOERROR},
        {"unknown id", ulCan, 0x7777, STATUS_NOERROR},
        {"FIVE_BAUD_INIT on CAN", ulCan, FIVE_BAUD_INIT, STATUS_NOERROR},
        {"SET_CONFIG on channel 0", 0, SET_CONFIG, STATUS_NOERROR},
        {"SET_CONFIG on a channel number out of range", 500, SET_CONFIG, STATUS_NOERROR},
        {"0x10004", ulCan, 0x10004, ERR_NOT_SUPPORTED},
        {"0x10005", 0, 0x10005, ERR_NOT_SUPPORTED},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Sent(0);
        EXPECT_STATUS(c.ulExpected, Device().vIoctl(c.ulChannel, c.ulIoctlID, &stConfig, nullptr));
        // Checked for the two unsupported ids as well, so their error comes from the device and
        // not from an adapter reply.
        EXPECT_TRUE(Sent(0).empty());
    }
}

}  // namespace
