// The defaults of the RP1210 device interface: most slots log "Start" and
// their refusal and answer ERR_NOT_SUPPORTED (a predicate true); the
// Bluetooth settings, the vendor ioctls, the periodic voltage and the data
// storage answer ERR_NOT_SUPPORTED without a log line; vCanReadChannel is true.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device/rp1210/DeviceBase.h"
#include "tests/support/StatusNames.h"

namespace {

// A device with no slot of its own: it only keeps what it logs.
class CBareDevice : public CDeviceBase {
public:
    // Each call becomes one string of function name, level and formatted text, such as "vReset() 2
    // Start". The expected lines of the test are built in the same form, so both must change
    // together.
    void vLog(const char* pszFunction, uint32_t ulLevel, const char* pszFormat, ...) override
    {
        char szText[256];
        va_list args;
        va_start(args, pszFormat);
        // vsnprintf cuts longer text to 255 characters and still terminates it.
        std::vsnprintf(szText, sizeof(szText), pszFormat, args);
        va_end(args);
        m_vecLines.push_back(std::string(pszFunction) + " " + std::to_string(ulLevel) + " " + szText);
    }
    // The lines stay in call order, which the test compares.
    std::vector<std::string> m_vecLines;
};

}  // namespace

// Each case calls one slot through the base interface and checks two things: the status it answers
// and the exact lines it logs.
TEST(Rp1210DeviceBase, DefaultsLogTheirRefusalOrAnswerQuietly)
{
    struct SCase {
        const char* pszFunction;  // nullptr: no log line
        // Takes the base class by reference, so the call goes through the virtual slot.
        std::function<uint32_t(CDeviceBase&)> fnCall;
    };
    uint32_t ulValue = 0;
    char szText[DEVICE_TEXT_SIZE] = {};
    SDISCOVERED_DEVICE stRecord = {};
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    // Turns a predicate's bool into a status, with true as ERR_NOT_SUPPORTED, so that predicates
    // and status slots share one comparison in the loop.
    const auto Flag = [](bool bAnswer) { return bAnswer ? ERR_NOT_SUPPORTED : STATUS_NOERROR; };
    const SCase aCases[] = {
        {"vOpenDirect()", [&](CDeviceBase& d) { return d.vOpenDirect(&stRecord); }},
        {"vOpenDevice()", [&](CDeviceBase& d) { return d.vOpenDevice(&stRecord); }},
        {"vCloseDevice()", [](CDeviceBase& d) { return d.vCloseDevice(); }},
        {"vConnectProtocol()",
         [&](CDeviceBase& d) { return d.vConnectProtocol(5, 0, 500000, nullptr, nullptr, &ulValue, 0); }},
        {"vGetRevision()", [&](CDeviceBase& d) { return d.vGetRevision(0, szText); }},
        {"vReset()", [](CDeviceBase& d) { return d.vReset(); }},
        {"vWriteMsgs()", [&](CDeviceBase& d) { return d.vWriteMsgs(1, nullptr, &ulValue); }},
        {"vIoctl()", [](CDeviceBase& d) { return d.vIoctl(0, 1, nullptr, nullptr); }},
        {"vIsDeviceConnected()", [&](CDeviceBase& d) { return Flag(d.vIsDeviceConnected(false)); }},
        {"vSetDataLogging()", [&](CDeviceBase& d) { return Flag(d.vSetDataLogging(true)); }},
        {"vIsTrafficDetected()", [&](CDeviceBase& d) { return Flag(d.vIsTrafficDetected(1, 100)); }},
        {"vDiscoverDevices()", [&](CDeviceBase& d) { return d.vDiscoverDevices(1, 0, vecDevices); }},
        {nullptr, [](CDeviceBase& d) { return d.vIoctl10004(); }},
        {nullptr, [](CDeviceBase& d) { return d.vIoctl10005(); }},
        {nullptr, [](CDeviceBase& d) { return d.vPingBT(true); }},
        {nullptr, [](CDeviceBase& d) { return d.vQFMSetting(true); }},
        {nullptr, [&](CDeviceBase& d) { return d.vStartPeriodicVoltage(100, nullptr, &ulValue); }},
        {nullptr, [](CDeviceBase& d) { return d.vStopPeriodicVoltage(0); }},
        {nullptr, [&](CDeviceBase& d) { return d.vDataStorage(0x8007, &ulValue, 1); }},
        {nullptr, [&](CDeviceBase& d) { return Flag(d.vCanReadChannel(1)); }},
    };
    for (const SCase& c : aCases) {
        const std::string strName = c.pszFunction != nullptr ? c.pszFunction : "a quiet default";
        SCOPED_TRACE(strName);
        // A new device for each case keeps the lines of earlier calls out of the comparison.
        CBareDevice device;
        EXPECT_STATUS(ERR_NOT_SUPPORTED, c.fnCall(device));
        if (c.pszFunction == nullptr) {
            EXPECT_TRUE(device.m_vecLines.empty());
        } else {
            // Start is logged at level 2 and the refusal at level 1. The predicates must log the
            // same 0x01 line although they return a bool.
            const std::vector<std::string> vecExpected = {strName + " 2 Start", strName + " 1 returned 0x01"};
            // Comparing the whole vector also fails on an extra line or on a changed order.
            EXPECT_EQ(device.m_vecLines, vecExpected);
        }
    }
}
