/*
 * Checks what the device base class answers when a derived class overrides nothing, and the
 * helpers for baud rates and version texts. A small derived class replaces only the log call and
 * keeps each line in memory, and tables of lambdas then call one operation after another on a new
 * object. One table covers operations that log their refusal, the other those that answer
 * silently. The last test uses the plain base with a real trace log file to show that lines are
 * written only while the log is open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/TraceLogFile.h"
#include "device/DeviceBase.h"
#include "support/StatusNames.h"
#include "support/TestMsg.h"

namespace {

struct SLine {
    std::string strFunction;
    uint32_t ulLevel;
    std::string strText;
};

// The base with every default, only the log call recorded.
class CRecordingDevice : public CDeviceBase {
public:
    // Both log pointers are null, since the override below needs no log. While the base
    // constructor runs, virtual calls do not yet reach this class, so a line logged there is not
    // recorded and the tests can count from zero.
    CRecordingDevice() : CDeviceBase(nullptr, nullptr) {}
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override
    {
        // Longer texts are cut at 1023 characters by vsnprintf, which keeps the terminating zero.
        char szText[1024] = {};
        va_list args;
        va_start(args, pszFormat);
        std::vsnprintf(szText, sizeof(szText), pszFormat, args);
        va_end(args);
        m_vecLines.push_back({pszFunction, ulLevel, szText});
    }
    std::vector<SLine> m_vecLines;
};

struct SRefusedSlot {
    const char* pszName;
    // Wrapping each call in a lambda gives operations with different parameters one common form,
    // so a single loop can check them all.
    std::function<uint32_t(CDeviceBase&)> fnCall;  // answers the status, or 1/0 for a bool slot
    uint32_t ulExpected;
};

// Derived devices inherit these answers for whatever they do not override, so a change to the
// base's result or log lines shows here for each operation in the table.
TEST(DeviceBaseTest, RefusedSlotsLogStartAndReturnedThenAnswerNotSupported)
{
    // The lambdas capture these by reference and pass them as output arguments. The test checks
    // status and log lines only, not what the buffers hold afterwards.
    char szText[1024] = {};
    uint32_t ulValue = 0;
    uint8_t aucCodes[255] = {};
    PASSTHRU_MSG stMsg{};
    // The expected 1 is ERR_NOT_SUPPORTED for the operations that return a status, but means true
    // for the bool ones at the end. The casts on the first two null pointers choose between the
    // overloads of vOpenDevice.
    const SRefusedSlot kSlots[] = {
        {"vOpenDevice()", [](CDeviceBase& d) { return d.vOpenDevice(static_cast<SDISCOVERED_DEVICE*>(nullptr)); }, 1},
        {"vOpenDevice()", [](CDeviceBase& d) { return d.vOpenDevice(static_cast<SOPEN_DEVICE_REQUEST*>(nullptr)); }, 1},
        {"vCloseDevice()", [](CDeviceBase& d) { return d.vCloseDevice(); }, 1},
        {"vConnectProtocol()",
         [&](CDeviceBase& d) {
             return d.vConnectProtocol(CAN, 0, 500000, 0, 0, nullptr, nullptr, nullptr, &ulValue, nullptr);
         },
         1},
        {"vStartAllPassFilter()", [](CDeviceBase& d) { return d.vStartAllPassFilter(1, 0); }, 1},
        {"vStopAllPassFilter()", [](CDeviceBase& d) { return d.vStopAllPassFilter(1); }, 1},
        {"vDisconnectProtocol()", [](CDeviceBase& d) { return d.vDisconnectProtocol(1); }, 1},
        {"vGetRevision()", [&](CDeviceBase& d) { return d.vGetRevision(101, szText, szText, szText); }, 1},
        {"vGetSerialNum()", [&](CDeviceBase& d) { return d.vGetSerialNum(101, szText); }, 1},
        {"vGetBrandID()", [&](CDeviceBase& d) { return d.vGetBrandID(101, szText); }, 1},
        {"vGetBLVersion()", [&](CDeviceBase& d) { return d.vGetBLVersion(101, szText); }, 1},
        {"vGetHWVersion()", [&](CDeviceBase& d) { return d.vGetHWVersion(101, szText); }, 1},
        {"vGetCRPStatus()", [&](CDeviceBase& d) { return d.vGetCRPStatus(&ulValue); }, 1},
        {"vGetSelfTestErrorCode()", [&](CDeviceBase& d) { return d.vGetSelfTestErrorCode(&ulValue, aucCodes); }, 1},
        {"vGetSelfTestErrorDesc()", [&](CDeviceBase& d) { return d.vGetSelfTestErrorDesc(3, szText); }, 1},
        {"vReset()", [](CDeviceBase& d) { return d.vReset(); }, 1},
        {"vSetSessionBluetoothDiscovery()", [](CDeviceBase& d) { return d.vSetSessionBluetoothDiscovery(); }, 1},
        {"vEnableBluetoothDiscovery()", [](CDeviceBase& d) { return d.vEnableBluetoothDiscovery(); }, 1},
        {"vDisableBluetoothDiscovery()", [](CDeviceBase& d) { return d.vDisableBluetoothDiscovery(); }, 1},
        {"vWriteJWString()", [](CDeviceBase& d) { return d.vWriteJWString(101, "text"); }, 1},
        {"vReadJWString()", [&](CDeviceBase& d) { return d.vReadJWString(101, szText); }, 1},
        {"vWriteMsgs()", [&](CDeviceBase& d) { return d.vWriteMsgs(1, &stMsg, &ulValue); }, 1},
        {"vStartPeriodic()", [&](CDeviceBase& d) { return d.vStartPeriodic(1, &stMsg, 100, &ulValue); }, 1},
        {"vStopPeriodic()", [](CDeviceBase& d) { return d.vStopPeriodic(1, 0); }, 1},
        {"vStopAllPeriodic()", [](CDeviceBase& d) { return d.vStopAllPeriodic(1); }, 1},
        {"vStartFilter()",
         [&](CDeviceBase& d) { return d.vStartFilter(1, PASS_FILTER, &stMsg, &stMsg, nullptr, &ulValue); }, 1},
        {"vStopFilter()", [](CDeviceBase& d) { return d.vStopFilter(1, 0, 0); }, 1},
        {"vStopAllFilter()", [](CDeviceBase& d) { return d.vStopAllFilter(1); }, 1},
        {"vIoctl()", [](CDeviceBase& d) { return d.vIoctl(0, GET_CONFIG, nullptr, nullptr); }, 1},
        {"vProgrammingVoltage()", [](CDeviceBase& d) { return d.vProgrammingVoltage(101, 15, 5000); }, 1},
        // The four bool operations log the refusal yet answer true.
        {"vIsDeviceConnected()", [](CDeviceBase& d) { return d.vIsDeviceConnected(true) ? 1u : 0u; }, 1},
        {"vSetDataLogging()", [](CDeviceBase& d) { return d.vSetDataLogging(true) ? 1u : 0u; }, 1},
        {"vIsTrafficDetected()", [](CDeviceBase& d) { return d.vIsTrafficDetected(1, 100) ? 1u : 0u; }, 1},
        {"vIsEthernetLinkup()", [](CDeviceBase& d) { return d.vIsEthernetLinkup(0) ? 1u : 0u; }, 1},
    };
    for (const SRefusedSlot& slot : kSlots) {
        SCOPED_TRACE(slot.pszName);
        // A new object for each entry, so the count of two lines below belongs to this one call.
        CRecordingDevice device;
        EXPECT_EQ(slot.ulExpected, slot.fnCall(device));
        // Fatal on purpose: the checks below index both lines and would read past the vector's end
        // if fewer had been recorded.
        ASSERT_EQ(2u, device.m_vecLines.size());
        EXPECT_EQ(slot.pszName, device.m_vecLines[0].strFunction);
        EXPECT_EQ(TRACE_COMMENT, device.m_vecLines[0].ulLevel);
        EXPECT_EQ("Start", device.m_vecLines[0].strText);
        EXPECT_EQ(slot.pszName, device.m_vecLines[1].strFunction);
        EXPECT_EQ(TRACE_ERROR, device.m_vecLines[1].ulLevel);
        EXPECT_EQ("returned 0x01", device.m_vecLines[1].strText);
    }
}

// The counterpart of the test above: these operations also answer 1 but must not leave a log line.
// For vIsChannelReadable the 1 stands for true.
TEST(DeviceBaseTest, SilentSlotsAnswerWithoutLogging)
{
    uint32_t aulValues[10] = {};
    const SRefusedSlot kSlots[] = {
        {"vIoctl10004", [](CDeviceBase& d) { return d.vIoctl10004(); }, 1},
        {"vIoctl10005", [](CDeviceBase& d) { return d.vIoctl10005(); }, 1},
        {"vPingBT", [](CDeviceBase& d) { return d.vPingBT(true); }, 1},
        {"vBTDiscovery", [](CDeviceBase& d) { return d.vBTDiscovery(false); }, 1},
        {"vQFMSetting", [](CDeviceBase& d) { return d.vQFMSetting(true); }, 1},
        {"vDataStorage", [&](CDeviceBase& d) { return d.vDataStorage(0x8007, aulValues, 10); }, 1},
        {"vIsChannelReadable", [](CDeviceBase& d) { return d.vIsChannelReadable(5) ? 1u : 0u; }, 1},
    };
    for (const SRefusedSlot& slot : kSlots) {
        SCOPED_TRACE(slot.pszName);
        CRecordingDevice device;
        EXPECT_EQ(slot.ulExpected, slot.fnCall(device));
        EXPECT_TRUE(device.m_vecLines.empty());
    }
}

TEST(DeviceBaseTest, BaudRateTable)
{
    struct SCase {
        uint32_t ulRate;
        uint32_t ulValidation;
        uint32_t ulCode;
    };
    // Rates have to match exactly and are not rounded to a neighbour: 10400 and 10416 share code
    // 7, yet 10401 between them is refused. The codes do not follow the rates throughout, as 57600
    // has code 19 and 125000 has 18, so a code cannot be worked out from a rate's rank.
    const SCase kCases[] = {
        {4800, 0, 0},
        {7812, 0, 1},
        {8192, 0, 2},
        {9600, 0, 3},
        {9615, 0, 4},
        {9800, 0, 5},
        {10000, 0, 6},
        {10400, 0, 7},
        {10416, 0, 7},
        {10870, 0, 8},
        {11905, 0, 9},
        {12500, 0, 10},
        {13158, 0, 11},
        {13889, 0, 12},
        {14706, 0, 13},
        {15625, 0, 14},
        {19200, 0, 15},
        {38400, 0, 16},
        {62500, 0, 17},
        {125000, 0, 18},
        {57600, 0, 19},
        {115200, 0, 20},
        {10401, ERR_INVALID_BAUDRATE, 0xFF},
        {0, ERR_INVALID_BAUDRATE, 0xFF},
        {500000, ERR_INVALID_BAUDRATE, 0xFF},
        {0xFFFFFFFF, ERR_INVALID_BAUDRATE, 0xFF},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.ulRate);
        // Validation and code lookup are separate functions that have to agree: a rate that passes
        // the first needs a code from the second, and a refused one gets 0xFF.
        EXPECT_EQ(c.ulValidation, ValidateBaudRate(c.ulRate));
        EXPECT_EQ(c.ulCode, GetBaudRateCode(c.ulRate));
    }
}

TEST(DeviceBaseTest, VersionHelpers)
{
    struct SFormat {
        const char* pszIn;
        const char* pszOut;
    };
    const SFormat kFormats[] = {
        {"5.0", "5.0"},       {"5.0.0.7", "5.0.0.7"},   {"1.2.0.4", "1.2.0.4"},
        {"1.2.3.0", "1.2.3"}, {"1.2.3", "1.2.3"},       {"7", "7.0"},
        {"", "0.0"},          {"1.2.3.4.5", "1.2.3.4"}, {"10.20.30.40", "10.20.30.40"},
    };
    for (const SFormat& f : kFormats) {
        SCOPED_TRACE(f.pszIn);
        char szOut[VERSION_TEXT_SIZE] = {};
        CDeviceBase::FormatVersion(f.pszIn, szOut);
        EXPECT_STREQ(f.pszOut, szOut);
    }
    struct SCompare {
        const char* pszA;
        const char* pszB;
        bool bEqual;
    };
    const SCompare kCompares[] = {
        {"1.2.3", "1.2.3.0", true}, {"1.2", "1.2.0.0", true},       {"1.2.3.4", "1.2.3.5", false},
        {"2.0", "1.0", false},      {"1.2.3.4.9", "1.2.3.4", true},
    };
    for (const SCompare& c : kCompares) {
        SCOPED_TRACE(std::string(c.pszA) + " vs " + c.pszB);
        EXPECT_EQ(c.bEqual, CDeviceBase::CompareVersion(c.pszA, c.pszB));
    }
    // A text longer than the work buffer is cut, not overrun.
    std::string strLong(1000, '9');
    char szOut[VERSION_TEXT_SIZE] = {};
    CDeviceBase::FormatVersion(strLong.c_str(), szOut);
    // The length has to be below the buffer size, not equal to it, to leave room for the
    // terminating zero.
    EXPECT_LT(std::string(szOut).size(), static_cast<size_t>(VERSION_TEXT_SIZE));
}

// The same log object serves both halves, first closed and then open, so the file can show which
// calls were written and which were not.
TEST(DeviceBaseTest, LogWritesThroughTheTraceLogOnlyWhileItIsOpen)
{
    const std::filesystem::path dir = fw1test::MakeTempDir();
    const std::string strLog = (dir / "trace.csv").string();
    CTraceLogFile traceLog;
    {
        // The inner block ends this device's life before the log is opened, so nothing from its
        // construction or destruction can get into the file.
        CDeviceBase device(&traceLog, nullptr);
        device.vCloseDevice();  // closed log: nothing written, nothing fails
    }
    ASSERT_TRUE(traceLog.Open(strLog, 0xFF, strLog, 0));
    {
        // Built after the log was opened, so its constructor can log as well. The block destroys
        // it before the log is closed.
        CDeviceBase device(&traceLog, nullptr);
        EXPECT_STATUS(ERR_NOT_SUPPORTED, device.vWriteJWString(101, "x"));
    }
    // Closed before the file is read, so that the lines written so far are in it.
    ASSERT_TRUE(traceLog.Close());
    std::stringstream content;
    {
        std::ifstream in(strLog);  // closed before the folder goes: an open file cannot be removed everywhere
        content << in.rdbuf();
    }
    const std::string strContent = content.str();
    EXPECT_NE(std::string::npos, strContent.find("DeviceBase.cpp"));
    EXPECT_NE(std::string::npos, strContent.find("vWriteJWString()"));
    EXPECT_NE(std::string::npos, strContent.find("returned 0x01"));
    EXPECT_NE(std::string::npos, strContent.find("CDeviceBase()"));
    // That call was made while the log was closed. Its absence shows that such lines are dropped,
    // not kept back and written once the log opens.
    EXPECT_EQ(std::string::npos, strContent.find("vCloseDevice()"));
    std::filesystem::remove_all(dir);
}

}  // namespace
