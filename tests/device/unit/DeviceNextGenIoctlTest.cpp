// The device-level ioctls against the simulated adapter: the pin voltages
// from the analog server, the adapter time stamp from the system manager,
// and the refusals of ids, connections and servers that nothing serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "device/DeviceNextGen.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// The first argument of a request filter is matched against one of these request numbers, while
// kReadPin and kSysTimestamp travel as the first data byte, as the payload checks below show.
constexpr uint8_t kAnalogIoControl = 1;
constexpr uint8_t kReadPin = 2;
constexpr uint8_t kSysTimestamp = 21;
constexpr uint32_t kReadVBatt = 0x03;
constexpr uint32_t kReadJ1962PinVoltage = 0x800E;
constexpr uint32_t kTimestampMs = 0x10101;
constexpr uint32_t kTimestampRaw = 0x10106;

class DeviceNextGenIoctlTest : public devicetest::COpenDeviceTest {
protected:
    // Counts over a copy of the request log, using the filter itself as the predicate. nFrom must
    // be a size taken earlier from the same log: a value beyond the end would make the start
    // iterator invalid.
    size_t CountRequests(const SRequestFilter& filter, size_t nFrom) const
    {
        const std::vector<SRequest> vecRequests = m_sim.Requests();
        return static_cast<size_t>(
            std::count_if(vecRequests.begin() + static_cast<std::ptrdiff_t>(nFrom), vecRequests.end(), filter));
    }
    // Returning a std::string makes the EXPECT_EQ checks compare characters; comparing two char
    // pointers would compare addresses instead.
    static std::string LastErrorText()
    {
        char szText[128] = {};
        CopyLastErrorText(szText, sizeof(szText));
        return szText;
    }
};

TEST_F(DeviceNextGenIoctlTest, VoltageIdsReadTheirPinFromTheAnalogServerWhateverTheConnection)
{
    // The three pins hold different values, so reading the wrong pin shows up in the returned
    // voltage as well as in the request payload.
    m_sim.SetAnalogValue(1, 11500);
    m_sim.SetAnalogValue(16, 0x00012345);
    m_sim.SetAnalogValue(21, 14250);
    struct SCase {
        const char* pszName;
        uint32_t ulIoctlID;
        uint32_t ulConnectionIndex;
        uint8_t ucPin;
        uint32_t ulVoltage;
    };
    // Both READ_VBATT rows expect pin 16 with the same voltage, at index 0 and at index 7, which
    // shows that the index does not change the pin.
    const SCase aCases[] = {
        {"READ_VBATT on the device", kReadVBatt, 0, 16, 0x00012345},
        {"READ_VBATT on a connection index", kReadVBatt, 7, 16, 0x00012345},
        {"wall-jack voltage", 0x10002, 0, 21, 14250},
        {"vehicle power voltage", 0x10003, 0, 16, 0x00012345},
        {"ignition voltage", 0x10007, 0, 1, 11500},
    };
    const uint8_t ucAnalog = m_pDevice->AnalogServerId();
    ASSERT_NE(ucAnalog, 0);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Three rows read pin 16, so the search for the request has to start at this row's own
        // baseline. Without it, a request logged by an earlier row could satisfy the check.
        const size_t nFrom = m_sim.Requests().size();
        // A filler that no row expects, so a call that returns success without writing the output
        // fails the voltage check.
        uint32_t ulVoltage = 0xDEADBEEF;
        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(c.ulConnectionIndex, c.ulIoctlID, nullptr, &ulVoltage));
        EXPECT_EQ(ulVoltage, c.ulVoltage);
        SRequest request;
        ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kAnalogIoControl, ucAnalog), 0, &request, nFrom));
        // Comparing the whole vector fixes the length as well as the content: the wall-jack row
        // must send exactly the two bytes 2 and 21.
        EXPECT_EQ(request.vData, (Bytes{kReadPin, c.ucPin}));
    }
}

TEST_F(DeviceNextGenIoctlTest, J1962PinVoltageTakesOnlyPin16)
{
    m_sim.SetAnalogValue(16, 12600);
    // The pin goes in through the input pointer here, whereas the voltage ids in the previous test
    // pass null and have their pin implied by the id.
    uint32_t ulPin = 16;
    uint32_t ulVoltage = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kReadJ1962PinVoltage, &ulPin, &ulVoltage));
    EXPECT_EQ(ulVoltage, 12600u);

    // Taken after the accepted read of pin 16, whose own request would otherwise be counted
    // against the refused pin.
    const size_t nFrom = m_sim.Requests().size();
    ulPin = 15;
    // Clears the 12600 left by the accepted read, so the check for 0 below speaks about the
    // refused call.
    ulVoltage = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, m_pDevice->vIoctl(0, kReadJ1962PinVoltage, &ulPin, &ulVoltage));
    EXPECT_EQ(ulVoltage, 0u);
    EXPECT_EQ(LastErrorText(), "Invalid J1962 pin for reading voltage");
    EXPECT_EQ(CountRequests(SRequestFilter(kAnalogIoControl), nFrom), 0u) << "no request for a refused pin";
}

TEST_F(DeviceNextGenIoctlTest, FailedVoltageAndTimestampRequestsAnswerErrFailedAndClearTheOutput)
{
    struct SCase {
        const char* pszName;
        uint32_t ulIoctlID;
        SRequestFilter filter;
    };
    // Each filter names the request, the server and the sub-command, so the fault is aimed at the
    // one exchange that the row's ioctl depends on.
    const SCase aCases[] = {
        {"READ_VBATT", kReadVBatt, SRequestFilter(kAnalogIoControl, m_pDevice->AnalogServerId(), kReadPin)},
        {"time stamp", kTimestampMs, SRequestFilter(fwreq::kSysMngrRequest, fwreq::kSystemManager, kSysTimestamp)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.AddFault(kvxsim::SFault(c.filter, kvxsim::EFault::ErrorReply));
        // Both rows expect the same message. Replacing the text before the call keeps the second
        // row from passing on what the first one left behind.
        SetLastErrorText("%s", "");
        uint32_t ulValue = 0xDEADBEEF;
        EXPECT_STATUS(ERR_FAILED, m_pDevice->vIoctl(0, c.ulIoctlID, nullptr, &ulValue));
        // The output value is checked for the voltage row alone; the time stamp row is judged by
        // its status and error text.
        if (c.ulIoctlID == kReadVBatt) {
            EXPECT_EQ(ulValue, 0u) << "the voltage is cleared before the request";
        }
        EXPECT_EQ(LastErrorText(), "Internal Ioctl Error.");
    }
}

TEST_F(DeviceNextGenIoctlTest, TimestampInMillisecondsIsTheRawAdapterTimeDividedBy1000)
{
    const size_t nFrom = m_sim.Requests().size();
    uint32_t ulBefore = 0;
    uint32_t ulMs = 0;
    uint32_t ulAfter = 0;
    // The millisecond reading is bracketed by two raw ones because the clock keeps running between
    // calls. With raw values 5000400 and 5002100, for example, any result from 5000 to 5002 is
    // accepted. Integer division keeps the order, so the bounds hold as long as the raw clock does
    // not wrap.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kTimestampRaw, nullptr, &ulBefore));
    // Index 3 instead of 0 also shows that the time stamp is answered on a connection index.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(3, kTimestampMs, nullptr, &ulMs));
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(0, kTimestampRaw, nullptr, &ulAfter));
    ASSERT_LE(ulBefore, ulAfter) << "the adapter clock wrapped during the test";
    EXPECT_NE(ulBefore, 0u);
    EXPECT_GE(ulMs, ulBefore / 1000);
    EXPECT_LE(ulMs, ulAfter / 1000);
    SRequest request;
    ASSERT_TRUE(
        m_sim.WaitForRequest(SRequestFilter(fwreq::kSysMngrRequest, fwreq::kSystemManager), 0, &request, nFrom));
    EXPECT_EQ(request.vData, (Bytes{kSysTimestamp})) << "one byte: the sub-command";
}

TEST_F(DeviceNextGenIoctlTest, IdsConnectionsAndServersThatNothingServesAreRefusedWithoutARequest)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectionIndex;
        uint32_t ulIoctlID;
        uint32_t ulResult;
    };
    // kConnections is the first index outside the table. Its row uses READ_VBATT, which an earlier
    // test accepts at index 7, so the range check applies even to an id that needs no connection.
    // Index 5 is within range but has no channel, and gives the same error. The last row succeeds,
    // yet must not send a request either.
    const SCase aCases[] = {
        {"unknown id", 0, 0x7777, ERR_INVALID_IOCTL_ID},
        {"CLEAR_TX_QUEUE, a channel's own id", 1, CLEAR_TX_QUEUE, ERR_INVALID_IOCTL_ID},
        {"connection index past the table", CDeviceNextGen::kConnections, kReadVBatt, ERR_INVALID_CHANNEL_ID},
        {"huge connection index", 0xFFFFFFFFu, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"SET_CONFIG on the device", 0, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"SET_CONFIG on a free connection", 5, SET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"GET_CONFIG on a free connection", 5, GET_CONFIG, ERR_INVALID_CHANNEL_ID},
        {"FAST_INIT on the device", 0, FAST_INIT, ERR_INVALID_CHANNEL_ID},
        {"vendor 0x10000", 0, 0x10000, ERR_NOT_SUPPORTED},
        {"vendor 0x10006", 0, 0x10006, ERR_NOT_SUPPORTED},
        {"vendor 0x10004", 0, 0x10004, ERR_NOT_SUPPORTED},
        {"vendor 0x10100 is accepted", 0, 0x10100, STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const size_t nFrom = m_sim.Requests().size();
        // All rows get valid input and output pointers, so a refusal cannot be put down to a null
        // argument.
        SCONFIG stConfig = {0x01, 500000};
        uint32_t ulOutput = 0;
        EXPECT_STATUS(c.ulResult, m_pDevice->vIoctl(c.ulConnectionIndex, c.ulIoctlID, &stConfig, &ulOutput));
        // The whole log is compared, not a filtered count, so a request to any server would fail
        // the row.
        EXPECT_EQ(m_sim.Requests().size(), nFrom) << "nothing is sent";
    }
}

// The information ids answer from the device's tables; a failing entry ends
// the pass and leaves the entries after it untouched.
TEST_F(DeviceNextGenIoctlTest, DeviceInfoAnswersConnectorsFromTheTableAndTheSerialFromTheAdapter)
{
    constexpr uint32_t kUntouched = 0xEEEE;
    // Entry 6 asks for connector 7 and fails. Entry 7 repeats entry 1 on purpose: had the pass
    // gone on, its value would have changed from 1 to 0x10001 and its marker to 1.
    SPARAM aParams[] = {
        {1, 0, kUntouched},        {2, 1, kUntouched},       {76, 1, kUntouched}, {6, 0x10003, kUntouched},
        {18, 0x10004, kUntouched}, {15, 0x1234, kUntouched}, {3, 7, kUntouched},  {2, 1, kUntouched},
    };
    SPARAM_LIST stList{8, aParams};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pDevice->vIoctl(0, CDeviceNextGen::kGetDeviceInfo, nullptr, &stList))
        << "connector 7 is not one of the adapter's";
    EXPECT_EQ(LastErrorText(), "GET_DEVICE_INFO: Invalid Connector");
    // Pairs of value and supported flag after the call. Parameter 15 keeps its 0x1234 and gets
    // flag 0 without stopping the pass, so an unsupported parameter differs from a failing one.
    // The failing entry 6 keeps its 7 but still has its flag set to 1.
    const uint32_t aulExpected[][2] = {{0xA1B2C3D4, 1}, {0x10001, 1}, {0x20003, 1}, {0x40004, 1},
                                       {0x10001, 1},    {0x1234, 0},  {7, 1},       {1, kUntouched}};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(aParams[i].ulParameter);
        EXPECT_EQ(aParams[i].ulValue, aulExpected[i][0]);
        EXPECT_EQ(aParams[i].ulSupported, aulExpected[i][1]);
    }

    // Needs a list of its own, because the first list already ends at its connector error. Here
    // the parameter number is what gets refused, with a different message.
    SPARAM stInvalid{7, 0, kUntouched};
    SPARAM_LIST stInvalidList{1, &stInvalid};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pDevice->vIoctl(0, CDeviceNextGen::kGetDeviceInfo, nullptr, &stInvalidList));
    EXPECT_EQ(LastErrorText(), "GET_DEVICE_INFO: Invalid Parameter");
}

TEST_F(DeviceNextGenIoctlTest, ProtocolInfoAnswersByProtocolFamily)
{
    struct SCase {
        const char* pszName;
        uint32_t ulProtocolID;
        uint32_t ulParameter;
        uint32_t ulValueIn;
        uint32_t ulResult;
        uint32_t ulValue;
        uint32_t ulSupported;
    };
    // The value field is input as well as output: parameter 7 takes a rate in it and parameter 54
    // a connector. Rate 1000000 on protocol 5 succeeds with flag 0, while the same rate on 0x8011
    // gives flag 1. Refused rows keep both the value passed in and the flag 9.
    const SCase aCases[] = {
        {"ISO 15765 is asked for as its logical id", 6, 5, 0, ERR_NOT_SUPPORTED, 0, 9},
        {"logical ISO 15765 parameter 19", 0x200, 19, 0, STATUS_NOERROR, 255, 1},
        {"logical ISO 15765 parameter 107", 0x200, 107, 0, STATUS_NOERROR, 4100, 1},
        {"logical ISO 15765 has no parameter 2", 0x200, 2, 0, STATUS_NOERROR, 0, 0},
        {"CAN rate 95238", 5, 7, 95238, STATUS_NOERROR, 95238, 1},
        {"CAN rate 1000000", 5, 7, 1000000, STATUS_NOERROR, 1000000, 0},
        {"CAN FD rate 1000000", 0x8011, 7, 1000000, STATUS_NOERROR, 1000000, 1},
        {"ISO 9141 rate 10400", 3, 7, 10400, STATUS_NOERROR, 10400, 1},
        {"J1939 logical parameter 4", 0x8200, 4, 0, STATUS_NOERROR, 13, 1},
        {"CAN connector 0x10004 parameter 54", 5, 54, 0x10004, STATUS_NOERROR, 0, 1},
        {"CAN connector 5 parameter 54", 5, 54, 5, ERR_NOT_SUPPORTED, 5, 9},
        {"parameter 17", 5, 17, 0, ERR_NOT_SUPPORTED, 0, 9},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ulProtocolID = c.ulProtocolID;
        // The flag starts at 9, which is neither of the answers 0 and 1, so an entry left alone
        // can be told from one answered as unsupported.
        SPARAM stParam{c.ulParameter, c.ulValueIn, 9};
        SPARAM_LIST stList{1, &stParam};
        EXPECT_STATUS(c.ulResult, m_pDevice->vIoctl(0, CDeviceNextGen::kGetProtocolInfo, &ulProtocolID, &stList));
        EXPECT_EQ(stParam.ulValue, c.ulValue);
        EXPECT_EQ(stParam.ulSupported, c.ulSupported);
    }
}

TEST_F(DeviceNextGenIoctlTest, ResourceInfoMatchesConnectorAndPinsInOrder)
{
    struct SCase {
        const char* pszName;
        uint32_t ulKind;
        uint32_t ulProtocolID;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulResult;
        uint32_t ulAnswer;
    };
    // A pin mismatch is a successful call with answer 0, as when 6 and 14 are swapped. An error
    // status goes with the untouched 9. The rows of kinds 1 to 4 carry protocol id 0 and ask about
    // a single pin.
    const SCase aCases[] = {
        {"CAN on pins 6 and 14", 0, 5, 1, {6, 14}, STATUS_NOERROR, 1},
        {"CAN on pins 14 and 6", 0, 5, 1, {14, 6}, STATUS_NOERROR, 0},
        {"CAN on connector 0x10003 pins 8 and 9", 0, 5, 0x10003, {8, 9}, STATUS_NOERROR, 1},
        {"J1708 on connector 0x10004", 0, 0x800D, 0x10004, {1, 2}, STATUS_NOERROR, 1},
        {"ISO 9141 on pin 7 alone", 0, 3, 1, {7}, STATUS_NOERROR, 1},
        {"logical ISO 15765", 0, 0x200, 1, {6, 14}, ERR_LOG_CHAN_NOT_ALLOWED, 9},
        {"J1850 PWM has no table", 0, 2, 1, {2, 10}, ERR_NOT_SUPPORTED, 9},
        {"battery pin 16", 1, 0, 1, {16}, STATUS_NOERROR, 1},
        {"battery pin 15", 1, 0, 1, {15}, STATUS_NOERROR, 0},
        {"programming pin 15", 2, 0, 1, {15}, STATUS_NOERROR, 1},
        {"kind 3 pin 12", 3, 0, 1, {12}, STATUS_NOERROR, 1},
        {"kind 4", 4, 0, 1, {16}, ERR_NOT_SUPPORTED, 9},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ulKind = c.ulKind;
        // The case is const, so this copy supplies a writable pin array. stResource holds just a
        // pointer into it, so the vector has to outlive the call.
        std::vector<uint32_t> vecPins = c.vecPins;
        RESOURCE_STRUCT stResource{c.ulConnector, static_cast<uint32_t>(vecPins.size()), vecPins.data()};
        CDeviceNextGen::SRESOURCE_QUERY stQuery{c.ulProtocolID, &stResource, 9};
        EXPECT_STATUS(c.ulResult, m_pDevice->vIoctl(0, CDeviceNextGen::kGetResourceInfo, &ulKind, &stQuery));
        EXPECT_EQ(stQuery.ulAnswer, c.ulAnswer);
    }
}

}  // namespace
