// The RP1210 device's information ioctls (GET_DEVICE_INFO,
// GET_PROTOCOL_INFO), the routing of the pin parameters, and the voltage and
// time-stamp readings against the simulator's analog server and system
// manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "device/DeviceInfoRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "rp1210/LastError.h"
#include "sim/AdapterSim.h"
#include "tests/rp1210/Rp1210DeviceSim.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::LastError;

constexpr uint32_t kGetDeviceInfo = 0x800C;
constexpr uint32_t kGetProtocolInfo = 0x800D;
// Neither 0 nor 1, the two answers a served entry can get, so an entry that was skipped can be
// told from one that was answered as unsupported.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// A parameter list as the caller hands it in: Parameter and Value set,
// Supported marked so that an entry the device does not touch shows.
class CParamList {
public:
    // The list structure points into this object's own vector. A copied CParamList would still
    // point at the entries of the original, so it is handed on by reference, and the vector must
    // not change size after this constructor.
    explicit CParamList(const std::vector<SPARAM>& vParams) : m_vParams(vParams)
    {
        for (SPARAM& stParam : m_vParams) {
            // Overwrites whatever the caller put in the third field, so the 0 in initializers such
            // as {2, 7, 0} has no meaning.
            stParam.ulSupported = kUntouched;
        }
        m_stList.ulNumOfParameters = static_cast<uint32_t>(m_vParams.size());
        m_stList.pParamPtr = m_vParams.empty() ? nullptr : m_vParams.data();
    }
    SPARAM_LIST* List() { return &m_stList; }
    // Reads the very entries that the device wrote through List, so the answers can be checked
    // without copying anything back.
    const SPARAM& operator[](size_t n) const { return m_vParams[n]; }

private:
    std::vector<SPARAM> m_vParams;
    SPARAM_LIST m_stList{};
};

// The information tables need no adapter, except for the serial number.
class CInfoTableTest : public ::testing::Test {
protected:
    uint32_t DeviceInfo(CParamList& list) { return m_device.InfoIoctl(kGetDeviceInfo, nullptr, list.List()); }
    uint32_t ProtocolInfo(uint32_t ulProtocolID, CParamList& list)
    {
        // The protocol id travels as the ioctl's input, by pointer, and the list as its output;
        // GET_DEVICE_INFO above has no input and passes null.
        return m_device.InfoIoctl(kGetProtocolInfo, &ulProtocolID, list.List());
    }
    // Built without any adapter and never opened: whatever these tests get as an answer comes from
    // tables inside the device.
    CDeviceNextGen m_device{nullptr, nullptr};
};

struct SInfoCase {
    uint32_t ulParameter;
    uint32_t ulValueIn;
    uint32_t ulValueOut;
    uint32_t ulSupported;
};

TEST_F(CInfoTableTest, DeviceInfoAnswersFixedValuesUnsupportedEntriesAndValueQueries)
{
    // The incoming Value is 7 for fixed answers, so a result of 7 means that nothing was written.
    // Parameter 59 shows the difference that matters: it answers 0 with Supported 1, whereas 22
    // keeps 7 with Supported 0. In the queries the Value stays either way and only Supported
    // carries the answer, as with 23, where 0x100 is served and 0x200 is not.
    const SInfoCase kCases[] = {
        {2, 7, 1, 1},
        {6, 7, 0x50501, 1},
        {14, 7, 0x300, 1},
        {17, 7, 0x50500, 1},
        {74, 7, 0x10100, 1},
        {82, 7, 0x8000, 1},
        {59, 7, 0, 1},
        // Not supported: the caller's Value stays.
        {22, 7, 7, 0},
        {84, 7, 7, 0},
        // Queries: Supported says whether the caller's Value is served.
        {23, 0x100, 0x100, 1},
        {23, 0x200, 0x200, 0},
        {24, 0x20000000, 0x20000000, 1},
        {27, 0x08001234, 0x08001234, 1},
        {27, 0x00201234, 0x00201234, 0},
        {28, 0x12344000, 0x12344000, 1},
        {29, 0x40000000, 0x40000000, 0},
        {38, 0x8001000, 0x8001000, 1},
        {35, 0x20000000, 0x20000000, 1},
        {43, 0x40008, 0x40008, 0},
        {48, 0x10002, 0x10002, 1},
        {81, 0x40400, 0x40400, 0},
    };
    for (const SInfoCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "parameter " << c.ulParameter);
        CParamList list({{c.ulParameter, c.ulValueIn, 0}});
        ASSERT_STATUS(STATUS_NOERROR, DeviceInfo(list));
        EXPECT_EQ(list[0].ulValue, c.ulValueOut);
        EXPECT_EQ(list[0].ulSupported, c.ulSupported);
    }
}

TEST_F(CInfoTableTest, DeviceInfoFillsAWholeListInOrder)
{
    // Mixes a fixed value, a query and an unsupported parameter. The unsupported one costs only
    // its own Supported flag, and the call as a whole still succeeds.
    CParamList list({{6, 0, 0}, {23, 0x100, 0}, {22, 0, 0}});
    ASSERT_STATUS(STATUS_NOERROR, DeviceInfo(list));
    EXPECT_EQ(list[0].ulValue, 0x50501u);
    EXPECT_EQ(list[0].ulSupported, 1u);
    EXPECT_EQ(list[1].ulSupported, 1u);
    EXPECT_EQ(list[2].ulSupported, 0u);
}

// An unknown parameter ends the list with ERR_NOT_SUPPORTED: the entries
// before it keep their answers, the ones after it are not touched.
TEST_F(CInfoTableTest, UnknownParameterEndsTheListWhereItStands)
{
    // 85 directly follows 84, which the device still knows and answers as unsupported. Known but
    // unsupported and unknown are different results: the first continues the list, the second ends
    // it.
    for (uint32_t ulBad : {0u, 85u, 0x8000u}) {
        SCOPED_TRACE(testing::Message() << "parameter " << ulBad);
        // Empties the stored error text, so that the text checked below must come from this round
        // and not from the one before.
        SetLastErrorText("%s", "");
        CParamList list({{2, 0, 0}, {ulBad, 0, 0}, {3, 0, 0}});
        EXPECT_STATUS(ERR_NOT_SUPPORTED, DeviceInfo(list));
        EXPECT_EQ(LastError(), "GET_DEVICE_INFO: Invalid Parameter");
        EXPECT_EQ(list[0].ulSupported, 1u);
        EXPECT_EQ(list[2].ulSupported, kUntouched);
    }
    SetLastErrorText("%s", "");
    // Parameter 28 is valid for GET_DEVICE_INFO, as the cases above show, but not here: each ioctl
    // has its own set of parameters. Entry 0 is answered with 4128 before the list ends.
    CParamList list({{1, 0, 0}, {28, 0, 0}});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ProtocolInfo(5, list)) << "the serial number is no protocol parameter";
    EXPECT_EQ(LastError(), "GET_PROTOCOL_INFO: Invalid Parameter");
    EXPECT_EQ(list[0].ulValue, 4128u);
    EXPECT_EQ(list[1].ulSupported, kUntouched);
}

struct SProtocolCase {
    uint32_t ulProtocolID;
    uint32_t ulParameter;
    uint32_t ulValueIn;
    uint32_t ulValueOut;
    uint32_t ulSupported;
};

TEST_F(CInfoTableTest, ProtocolInfoAnswersByTheProtocolsFamily)
{
    // Three patterns to keep apart: a fixed value replaces the input (parameter 4 gives 12 on
    // protocol 5), an unsupported one leaves it, and parameters 15, 16 and 17 leave the Value at 9
    // even where Supported becomes 1. For those three the Value alone says nothing.
    const SProtocolCase kCases[] = {
        {5, 1, 0, 4128, 1},
        // Parameter 4: none for the ISO 15765 family, 13 for J1939.
        {6, 4, 7, 7, 0},
        {0x9281, 4, 7, 7, 0},
        {0x9701, 4, 7, 13, 1},
        {0x800C, 4, 7, 13, 1},
        {5, 4, 7, 12, 1},
        {0x8012, 2, 7, 7, 0},
        {0x9780, 3, 7, 65, 1},
        {0x9900, 6, 7, 11, 1},
        {0x9700, 6, 7, 13, 1},
        {1, 6, 7, 12, 1},
        {1, 10, 7, 7, 0},
        {0x8003, 12, 0, 7, 1},
        {4, 14, 0, 15, 1},
        {5, 13, 7, 7, 0},
        {3, 15, 9, 9, 1},
        {0x8002, 15, 9, 9, 0},
        {0x9881, 16, 9, 9, 1},
        {0x9480, 16, 9, 9, 0},
        {0x9501, 17, 9, 9, 1},
        {0x8010, 18, 0, 65, 1},
        {0x9380, 19, 0, 255, 1},
        {5, 19, 9, 9, 0},
        {5, 20, 9, 9, 0},
        {0x10001, 27, 0, 125, 1},
    };
    for (const SProtocolCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << std::dec << " parameter "
                                        << c.ulParameter);
        CParamList list({{c.ulParameter, c.ulValueIn, 0}});
        ASSERT_STATUS(STATUS_NOERROR, ProtocolInfo(c.ulProtocolID, list));
        EXPECT_EQ(list[0].ulValue, c.ulValueOut);
        EXPECT_EQ(list[0].ulSupported, c.ulSupported);
    }
}

TEST_F(CInfoTableTest, RateQueryConfirmsTheRatesOfTheProtocol)
{
    // A rate is confirmed per protocol and not by one common list: 83333 is served on 0x8008 but
    // not on 5, and 33330 on 0x8007 but not on 0x9300. Near misses count as unsupported, such as
    // 10401 beside 10416 on protocol 3.
    struct SRateCase {
        uint32_t ulProtocolID;
        uint32_t ulRate;
        bool bSupported;
    };
    // Only protocols that the device serves are asked (the rows of 7 to 10,
    // 0x800A and 0x800B are not reached).
    const SRateCase kCases[] = {
        {0x8008, 83333, true},  {5, 83333, false},      {5, 95238, true},        {0x9001, 500000, true},
        {5, 1000000, false},    {3, 10416, true},       {0x8003, 62500, true},   {3, 10401, false},
        {1, 41666, true},       {0x8009, 8192, true},   {0x8009, 9600, false},   {0x9780, 9600, true},
        {0x8007, 33330, true},  {0x9300, 33330, false}, {0x9501, 50000, true},   {0x9882, 1000000, true},
        {0x9902, 95200, false}, {0x800D, 9600, true},   {0x9700, 250000, false}, {0x10001, 500000, false},
    };
    for (const SRateCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << std::dec << " rate "
                                        << c.ulRate);
        CParamList list({{7, c.ulRate, 0}});
        ASSERT_STATUS(STATUS_NOERROR, ProtocolInfo(c.ulProtocolID, list));
        EXPECT_EQ(list[0].ulSupported, c.bSupported ? 1u : 0u);
        // An unsupported rate is not replaced by a nearby one that would work; the caller's number
        // comes back unchanged.
        EXPECT_EQ(list[0].ulValue, c.ulRate);
    }
}

// A protocol that the device cannot serve (J1850 PWM among them) answers
// ERR_NOT_SUPPORTED and writes nothing.
TEST_F(CInfoTableTest, ProtocolInfoOfAnUnservedProtocolWritesNothing)
{
    for (uint32_t ulProtocolID : {0u, 2u, 0x8006u, 0x800Eu, 0x9005u, 0x9883u, 0x10004u}) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << ulProtocolID);
        // Parameter 1 gets 4128 on a served protocol. Here even this first entry stays untouched,
        // so the protocol is judged before the list is walked.
        CParamList list({{1, 7, 0}});
        EXPECT_STATUS(ERR_NOT_SUPPORTED, ProtocolInfo(ulProtocolID, list));
        EXPECT_EQ(list[0].ulValue, 7u);
        EXPECT_EQ(list[0].ulSupported, kUntouched);
    }
}

// The serial number of GET_DEVICE_INFO: the serial text from its ninth
// character on, as a hexadecimal number; a short text is 0 and nothing past
// its end is read.
TEST(SerialNumberValueTest, ReadsFromTheNinthCharacter)
{
    // The first eight characters KVXZV000 are skipped, which leaves 12AB.
    EXPECT_EQ(SerialNumberValue("KVXZV00012AB"), 0x12ABu);
    EXPECT_EQ(SerialNumberValue("00012345A1B2C3D4"), 0xA1B2C3D4u);
    EXPECT_EQ(SerialNumberValue("ABCDEFGH12XY34"), 0x12u) << "reading stops at the first other character";
    // Exactly eight characters leave nothing to read, the boundary between a short text and one
    // with a number.
    EXPECT_EQ(SerialNumberValue("ABCDEFGH"), 0u);
    EXPECT_EQ(SerialNumberValue("KVX1"), 0u);
    EXPECT_EQ(SerialNumberValue(""), 0u);
}

// ---------------------------------------------------------------------------
// Pin routing

TEST_F(CInfoTableTest, PinParameterOnAProtocolItDoesNotServeIsRefused)
{
    struct SRefusal {
        uint32_t ulProtocolID;
        uint32_t ulParameter;
        const char* pszText;
    };
    const SRefusal kCases[] = {
        {0x800D, 0x8001, "J1962_PINS: Not connected to a protocol"},
        {0x8006, 0x8001, "J1962_PINS: Not connected to a protocol"},
        {0x8001, 0x8001, "J1962_PINS: Not connected to a protocol"},
        {0x8014, 0x8001, "J1962_PINS: Not connected to a protocol"},
        {5, 0x803D, "J1939_PINS: Not connected to a protocol"},
        {0x8007, 0x803D, "J1939_PINS: Not connected to a protocol"},
        {0x9700, 0x803D, "J1939_PINS: Not connected to a protocol"},
        {0x8004, 0x803E, "J1708_PINS: Not connected to a protocol"},
        {0x9780, 0x803E, "J1708_PINS: Not connected to a protocol"},
        {0x8004, 0x11001, "MULTI_PURPOSE_PROTOCOL: Not connected to a protocol"},
        {0, 0x11001, "MULTI_PURPOSE_PROTOCOL: Not connected to a protocol"},
    };
    for (const SRefusal& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << " parameter 0x"
                                        << c.ulParameter);
        SetLastErrorText("%s", "");
        // The same pin value goes into every case, so the refusal depends on the protocol and
        // parameter alone. The error text names the parameter, which makes the text different
        // while the status is the same.
        const SCONFIG stConfig = {c.ulParameter, 0x0304};
        // The device was never opened and has no channel 1, yet the answer concerns the protocol:
        // that check comes before anything that needs a channel or an adapter.
        EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, m_device.PinRoutingIoctl(1, c.ulProtocolID, stConfig));
        EXPECT_EQ(LastError(), c.pszText);
    }
}

TEST(PinParameterRowsTest, EachParameterServesItsProtocols)
{
    struct SCase {
        EPinParameter eKind;
        uint32_t ulProtocolID;
        bool bServed;
    };
    // The sets overlap without being equal: 0x8005, 0x800C and 0x800E take J1962 as well as J1939
    // pins, while 0x800D takes J1939 and J1708 pins but no J1962 pins. Ids such as 5 and 0x9780
    // take none of the parameters they are tried with.
    const SCase kCases[] = {
        {EPinParameter::J1962, 0x8002, true},
        {EPinParameter::J1962, 0x8005, true},
        {EPinParameter::J1962, 0x8007, true},
        {EPinParameter::J1962, 0x800C, true},
        {EPinParameter::J1962, 0x800E, true},
        {EPinParameter::J1962, 0x8013, true},
        {EPinParameter::J1962, 0x800D, false},
        {EPinParameter::J1962, 0x8006, false},
        {EPinParameter::J1962, 5, false},
        {EPinParameter::J1939, 0x8004, true},
        {EPinParameter::J1939, 0x8005, true},
        {EPinParameter::J1939, 0x800C, true},
        {EPinParameter::J1939, 0x800D, true},
        {EPinParameter::J1939, 0x800E, true},
        {EPinParameter::J1939, 0x8011, true},
        {EPinParameter::J1939, 0x8012, true},
        {EPinParameter::J1939, 0x8010, false},
        {EPinParameter::J1939, 0x8008, false},
        {EPinParameter::J1708, 0x800D, true},
        {EPinParameter::J1708, 0x9780, false},
        {EPinParameter::MultiPurpose, 0x11000, true},
        {EPinParameter::MultiPurpose, 0x11001, false},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(TakesPinParameter(c.eKind, c.ulProtocolID), c.bServed)
            << "kind " << static_cast<int>(c.eKind) << " protocol 0x" << std::hex << c.ulProtocolID;
    }
    // The lookup goes by parameter id, and 0x8002 is used above as a protocol id. A parameter
    // without a row gives null, so the result has to be tested before use.
    EXPECT_EQ(FindPinParameterRow(0x8002), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Against the simulator

namespace {

using kvxsim::SRequest;
using rp1210test::CRp1210DeviceSim;
using rp1210test::CRp1210SimTest;

constexpr uint8_t kIoControl = 1;  // the analog server's IO_Control
constexpr uint8_t kSysMngrIoControl = 5;
constexpr uint8_t kSystemManager = 0xFE;
// Sent as the only data byte of the time-stamp request and repeated as the first byte of the
// reply, ahead of the four value bytes.
constexpr uint8_t kTimestampSub = 0x15;

class CReadingTest : public CRp1210DeviceSim {
protected:
    // The output comes before the optional input here, the reverse of ReadingIoctl, because most
    // readings have no input. It also checks that the ioctl is classed as a reading before using
    // it as one.
    uint32_t Read(uint32_t ulIoctlID, uint32_t* pulValue, uint32_t* pulInput = nullptr)
    {
        EXPECT_TRUE(CDeviceNextGen::IsReadingIoctl(ulIoctlID));
        return Device().ReadingIoctl(ulIoctlID, pulInput, pulValue);
    }
    // Collects the data of the requests that went to the analog server. Command and destination
    // are both compared, since command numbers belong to a server: IO_Control is 1 here but 5 on
    // the system manager.
    std::vector<std::vector<uint8_t>> AnalogRequests()
    {
        std::vector<std::vector<uint8_t>> vSent;
        const uint8_t ucAnalog = Device().ServerId(CDeviceNextGen::kAnalogServerType, 0);
        for (const SRequest& request : Sim().Requests()) {
            if (request.ucCommand == kIoControl && request.ucDest == ucAnalog) {
                vSent.push_back(request.vData);
            }
        }
        return vSent;
    }
};

TEST_F(CReadingTest, VoltagesComeFromTheirAnalogPins)
{
    // Each pin gets its own voltage, so a reading from the wrong pin cannot pass by chance.
    Sim().SetAnalogValue(16, 12600);
    Sim().SetAnalogValue(21, 13800);
    Sim().SetAnalogValue(1, 11900);
    struct SCase {
        uint32_t ulIoctlID;
        uint8_t ucPin;
        uint32_t ulVoltage;
    };
    const SCase kCases[] = {{3, 16, 12600}, {0x10002, 21, 13800}, {0x10003, 16, 12600}, {0x10007, 1, 11900}};
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "ioctl 0x" << std::hex << c.ulIoctlID);
        // Without this the requests of earlier cases would still be in the log, and the comparison
        // below expects exactly one.
        Sim().ClearRequests();
        uint32_t ulVoltage = 0;
        ASSERT_STATUS(STATUS_NOERROR, Read(c.ulIoctlID, &ulVoltage)) << LastError();
        EXPECT_EQ(ulVoltage, c.ulVoltage);
        EXPECT_EQ(AnalogRequests(), (std::vector<std::vector<uint8_t>>{{2, c.ucPin}}));
    }
}

TEST_F(CReadingTest, J1962PinVoltageReadsPin16AndRefusesOtherPins)
{
    Sim().SetAnalogValue(16, 12250);
    uint32_t ulPin = 16;
    uint32_t ulVoltage = 0;
    ASSERT_STATUS(STATUS_NOERROR, Read(0x800E, &ulVoltage, &ulPin)) << LastError();
    EXPECT_EQ(ulVoltage, 12250u);

    // Pin 1 is refused here although ioctl 0x10007 reads analog pin 1 without trouble: the limit
    // belongs to this ioctl and not to the analog server.
    for (uint32_t ulOther : {15u, 0u, 1u}) {
        Sim().ClearRequests();
        SetLastErrorText("%s", "");
        ulPin = ulOther;
        ulVoltage = 99;
        EXPECT_STATUS(ERR_PIN_INVALID, Read(0x800E, &ulVoltage, &ulPin)) << "pin " << ulOther;
        EXPECT_EQ(LastError(), "Invalid J1962 pin for reading voltage");
        // The pin is rejected before any request is sent, so a bad pin costs no traffic to the
        // adapter.
        EXPECT_TRUE(AnalogRequests().empty());
    }
}

// A failed request: the common ioctl failure, and the output keeps the 0
// written before the request.
TEST_F(CReadingTest, FailedVoltageRequestAnswersFailedWithZero)
{
    for (uint32_t ulIoctlID : {3u, 0x10007u}) {
        Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kIoControl), kvxsim::EFault::ErrorReply));
        SetLastErrorText("%s", "");
        uint32_t ulVoltage = 99;
        EXPECT_STATUS(ERR_FAILED, Read(ulIoctlID, &ulVoltage)) << "ioctl 0x" << std::hex << ulIoctlID;
        EXPECT_EQ(LastError(), "Internal Ioctl Error.");
        EXPECT_EQ(ulVoltage, 0u);
        // Leaves no fault behind for the next round, which adds its own.
        Sim().ClearFaults();
    }
}

// The adapter's time stamp in microseconds: 0x10101 gives milliseconds,
// 0x10107 the value itself.
TEST_F(CReadingTest, TimestampsComeFromTheSystemManager)
{
    Sim().SetRequestHook([](const SRequest& request, kvxsim::SReply& reply) {
        // Only the one-byte time-stamp request is answered by the hook; for everything else it
        // returns false and leaves the reply as it is.
        if (request.ucCommand != kSysMngrIoControl || request.ucDest != kSystemManager || request.vData.size() != 1 ||
            request.vData[0] != kTimestampSub) {
            return false;
        }
        // 00 0F 42 47 is big-endian 1000007. The odd 7 shows the rounding: 0x10101 divides by 1000
        // and drops the remainder, giving 1000, while 0x10107 returns all of it.
        reply.vData = {kTimestampSub, 0x00, 0x0F, 0x42, 0x47};  // 1000007 us
        return true;
    });
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, Read(0x10101, &ulValue)) << LastError();
    EXPECT_EQ(ulValue, 1000u);
    ASSERT_STATUS(STATUS_NOERROR, Read(0x10107, &ulValue)) << LastError();
    EXPECT_EQ(ulValue, 1000007u);

    Sim().SetRequestHook(nullptr);
    Sim().AddFault(kvxsim::SFault(kvxsim::SRequestFilter(kSysMngrIoControl, kSystemManager, kTimestampSub),
                                  kvxsim::EFault::ErrorReply));
    SetLastErrorText("%s", "");
    ulValue = 99;
    EXPECT_STATUS(ERR_FAILED, Read(0x10101, &ulValue));
    EXPECT_EQ(LastError(), "Internal Ioctl Error.");
    // The voltage readings behave differently: they set the output to 0 before the request, so a
    // failure there leaves 0 and not the caller's value.
    EXPECT_EQ(ulValue, 99u) << "a failed time stamp leaves the output as it was";
}

TEST(ReadingIoctlsTest, OnlyTheReadingsAreReadings)
{
    for (uint32_t ulIoctlID : {3u, 0x800Eu, 0x10002u, 0x10003u, 0x10007u, 0x10101u, 0x10107u}) {
        EXPECT_TRUE(CDeviceNextGen::IsReadingIoctl(ulIoctlID)) << std::hex << ulIoctlID;
    }
    // The ids lie next to real readings, such as 0x10004 after 0x10003 and 0x10106 before 0x10107,
    // so a test by range instead of by single id would fail here.
    for (uint32_t ulIoctlID : {1u, 2u, 0x800Cu, 0x10004u, 0x10005u, 0x10006u, 0x10100u, 0x10106u}) {
        EXPECT_FALSE(CDeviceNextGen::IsReadingIoctl(ulIoctlID)) << std::hex << ulIoctlID;
    }
}

// The serial number parameter asks the adapter; a short serial text gives 0.
class CSerialInfoTest : public CRp1210SimTest {
protected:
    // Gives every simulated adapter the same serial text, so it does not matter which one is
    // opened. The adapters must be set before OpenDevice. The list points straight at the caller's
    // stParam, where the answer is then found.
    uint32_t SerialInfo(const std::string& strSerial, SPARAM& stParam)
    {
        std::vector<kvxsim::SAdapterConfig> vAdapters = rp1210test::BothDevices();
        for (kvxsim::SAdapterConfig& adapter : vAdapters) {
            adapter.strSerialNumber = strSerial;
        }
        Sim().SetAdapters(vAdapters);
        EXPECT_STATUS(STATUS_NOERROR, OpenDevice()) << LastError();
        SPARAM_LIST stList = {1, &stParam};
        return Device().InfoIoctl(kGetDeviceInfo, nullptr, &stList);
    }
};

TEST_F(CSerialInfoTest, SerialNumberParameterReadsTheAdaptersSerialText)
{
    struct SCase {
        const char* pszSerial;
        uint32_t ulValue;
    };
    // 00012345 has exactly eight characters, so it gives 0 although all of it is digits.
    for (const SCase& c : {SCase{"KVXZV00012AB", 0x12AB}, SCase{"KVX1", 0}, SCase{"00012345", 0}}) {
        SCOPED_TRACE(c.pszSerial);
        // Starts with a Value of 0xFFFF, so an expected 0 has to be written by the device and
        // cannot be a leftover.
        SPARAM stParam = {1, 0xFFFF, 0};
        ASSERT_STATUS(STATUS_NOERROR, SerialInfo(c.pszSerial, stParam)) << LastError();
        EXPECT_EQ(stParam.ulValue, c.ulValue);
        EXPECT_EQ(stParam.ulSupported, 1u);
    }
}

TEST_F(CSerialInfoTest, UnreadableSerialNumberIsNotSupported)
{
    // The fault is in place before the device is opened, so it hits the first matching request,
    // whenever that is sent.
    Sim().AddFault(
        kvxsim::SFault(kvxsim::SRequestFilter(kSysMngrIoControl, kSystemManager, 7), kvxsim::EFault::ErrorReply, 0));
    // Supported starts as 1 and has to be cleared by the device. A serial number that cannot be
    // read is reported like an unsupported parameter: the ioctl succeeds and the Value stays as
    // the caller set it.
    SPARAM stParam = {1, 0x1234, 1};
    ASSERT_STATUS(STATUS_NOERROR, SerialInfo("KVXZV00012AB", stParam));
    EXPECT_EQ(stParam.ulSupported, 0u);
    EXPECT_EQ(stParam.ulValue, 0x1234u);
}

}  // namespace
