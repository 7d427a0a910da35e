// The simulator as the RP1210 hosts use it: one adapter configuration
// serves the USB open after a discovery and the Bluetooth open of a named
// port, the system-manager readings of their open, and the Initialize and
// IO_Control forms of their CAN, ISO 15765 and J1939 connects.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/CanHost.h"
#include "sim/RawWire.h"

using kvxsim::CAdapterSim;
using kvxsim::EFault;
using kvxsim::SAdapterConfig;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

namespace {

using namespace simtest;

constexpr uint8_t kSysMngr = 0xFE;
constexpr uint8_t kSysMngrIoControl = 0x05;
constexpr uint8_t kReasonNoAnswer = 7;
constexpr uint8_t kTypeIsoFd = 10;
constexpr uint8_t kTypeJ1939Fd = 28;

// RP1210 Initialize mode bytes: 8 plus 1 (11-bit), 3 (both widths), 4 (29-bit).
constexpr uint8_t kMode11Bit = 8 + 1;
constexpr uint8_t kModeBoth = 8 + 3;
constexpr uint8_t kMode29Bit = 8 + 4;

// The single configuration of a machine with both devices: the USB adapter
// that device 1 discovers and the Bluetooth port that device 160 names.
std::vector<SAdapterConfig> BothDevices()
{
    std::vector<SAdapterConfig> vAdapters;
    EXPECT_TRUE(kvxsim::ParseAdapterList("usb:COM5,bt:KVXBT01", vAdapters));
    return vAdapters;
}

Bytes ControlPayload(uint8_t ucPortType, const std::string& strText, bool bDiscovery)
{
    Bytes v{ucPortType};
    if (bDiscovery) {
        v = Cat(Cat(v, Text("1FC9")), Cat({0}, Text(strText)));
    } else {
        v = Cat(Cat(v, Text("\\\\.\\" + strText)), {0});
    }
    return v;
}

// Sends a control request on its own connection; the reply's payload.
Bytes Control(CAdapterSim& sim, CRawClient& client, uint8_t ucType, const Bytes& vPayload)
{
    EXPECT_TRUE(client.Connect(sim.ControlPort()));
    EXPECT_TRUE(client.Send(ControlFrame(ucType, vPayload)));
    uint8_t ucReply = 0;
    Bytes vReply;
    EXPECT_TRUE(client.ReadControl(ucReply, vReply));
    EXPECT_EQ(ucReply, ucType + 0x10);
    return vReply;
}

}  // namespace

// Device 1 (discovery by product id 813A with port type 1, then the USB open)
// and device 160 (the Bluetooth open of its port name with port type 2) both
// open from one configuration, at the same time, and register.
TEST(Rp1210Open, UsbDiscoveryAndBluetoothOpenFromOneConfiguration)
{
    CAdapterSim sim;
    ASSERT_TRUE(sim.Start(0));
    sim.SetAdapters(BothDevices());

    CRawClient usbControl;
    const Bytes vListing = Control(sim, usbControl, 0x00, ControlPayload(1, "813A", true));
    // [status][port type][name][0]: only the USB port for port type 1.
    EXPECT_EQ(vListing, Cat({0, 1}, Cat(Text("COM5"), {0})));

    struct SCase {
        const char* pszWhat;
        uint8_t ucPortType;
        std::string strName;
    };
    const SCase aCases[] = {
        {"device 1: the discovered USB port", 1, "COM5"},
        {"device 160: the named Bluetooth port", 2, "KVXBT01"},
    };
    std::vector<CRawClient> vControls(std::size(aCases));
    std::vector<CRawClient> vCommands(std::size(aCases));
    for (size_t i = 0; i < std::size(aCases); ++i) {
        const SCase& c = aCases[i];
        SCOPED_TRACE(c.pszWhat);
        const Bytes vReply = Control(sim, vControls[i], 0x01, ControlPayload(c.ucPortType, c.strName, false));
        // [status][command port, big-endian]
        ASSERT_EQ(vReply.size(), 3u);
        EXPECT_EQ(vReply[0], 0);
        const uint16_t usPort = static_cast<uint16_t>((vReply[1] << 8) | vReply[2]);
        ASSERT_TRUE(vCommands[i].Connect(usPort));
        const SMessage reg = vCommands[i].Transact(0xFE, 1, 0xFF, kSysMngr, {});
        EXPECT_EQ(reg.ucCmd, 0xFD);
        ASSERT_EQ(reg.vData.size(), 1u);
        const SMessage brand = vCommands[i].Transact(kSysMngrIoControl, 2, reg.vData[0], kSysMngr, {17});
        EXPECT_EQ(brand.vData, Cat({17}, Text("KVX")));
    }

    // The wrong port type for a name is no open: the Bluetooth name as USB,
    // the USB name as Bluetooth.
    for (const auto& wrong : std::vector<std::pair<uint8_t, std::string>>{{1, "KVXBT01"}, {2, "COM5"}}) {
        CRawClient other;
        const Bytes vReply = Control(sim, other, 0x01, ControlPayload(wrong.first, wrong.second, false));
        ASSERT_EQ(vReply.size(), 1u) << wrong.second;
        EXPECT_NE(vReply[0], 0) << wrong.second;
    }
}

// The system-manager requests of the RP1210 open in their order, each
// answered in its layout; the self-test codes and their texts come from the
// configuration, and a failing description can be injected.
TEST(Rp1210Open, SystemManagerReadingsOfTheOpen)
{
    CAdapterSim sim;
    ASSERT_TRUE(sim.Start(0));
    SAdapterConfig cfg;
    cfg.strBootLoaderVersion = "BL-9";
    cfg.strHardwareVersion = "HW-4";
    cfg.strFirmwareVersion = "6.0.1";
    cfg.strBrandId = "KVX";
    cfg.strHwErrorLog = "E1 E2";
    cfg.vSelfTestCodes = {0x11, 0x5A};
    cfg.mapSelfTestTexts[0x11] = "CAN transceiver";
    sim.SetAdapters({cfg});
    CCanHost host(sim, 0);
    host.Connect();

    struct SCase {
        const char* pszWhat;
        Bytes vRequest;
        bool bAccepted;
        Bytes vReply;
    };
    const SCase aCases[] = {
        {"clock text without terminator", Cat({14}, Text("12/17/2026  1:05:09 PM")), true, {14}},
        {"error-log mode 0", {23, 0}, true, {23}},
        {"error-log mode 1", {23, 1}, true, {23}},
        {"error-log mode without value", {23}, false, {}},
        {"boot-loader version", {4}, true, Cat({4}, Text("BL-9"))},
        {"hardware version", {2}, true, Cat({2}, Text("HW-4"))},
        {"firmware version", {5}, true, Cat({5}, Text("6.0.1"))},
        {"brand id", {17}, true, Cat({17}, Text("KVX"))},
        {"self-test: count and codes", {29}, true, {29, 2, 0x11, 0x5A}},
        {"description of a configured code", {30, 0x11}, true, Cat({30, 0x11}, Text("CAN transceiver"))},
        {"description of another code", {30, 0x5A}, true, Cat({30, 0x5A}, Text("Self-test error 0x5A"))},
        {"hardware error log", {15}, true, Cat({15}, Text("E1 E2"))},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const SMessage reply = host.Request(kSysMngrIoControl, kSysMngr, c.vRequest);
        if (c.bAccepted) {
            EXPECT_EQ(reply.ucCmd, kSysMngrIoControl + 1);
            EXPECT_EQ(reply.vData, c.vReply);
        } else {
            EXPECT_EQ(reply.ucCmd, kErrorReply);
        }
    }

    // A failing description: the fault answers one request, the next one
    // is served again.
    sim.AddFault(SFault(SRequestFilter(kSysMngrIoControl, kSysMngr, 30), EFault::ErrorReply));
    EXPECT_EQ(host.Request(kSysMngrIoControl, kSysMngr, {30, 0x11}).ucCmd, kErrorReply);
    EXPECT_EQ(host.Request(kSysMngrIoControl, kSysMngr, {29}).ucCmd, kSysMngrIoControl + 1)
        << "only the description fails";
    EXPECT_EQ(host.Request(kSysMngrIoControl, kSysMngr, {30, 0x11}).ucCmd, kSysMngrIoControl + 1);
}

namespace {

class Rp1210ConnectTest : public ::testing::Test {
protected:
    void Start(bool bRefuseRateDetect)
    {
        SAdapterConfig cfg;
        cfg.bRefuseRateDetect = bRefuseRateDetect;
        m_sim.SetAdapters({cfg});
        m_host.Connect();
    }

    CAdapterSim m_sim;
    CCanHost m_host{m_sim, 0};
};

}  // namespace

// The connect of a CAN, ISO 15765 or J1939 channel: Initialize with the
// mode byte, the host-mode IO_Control on, and at the end the IO_Control off,
// Uninitialize and close. The mode byte sets the identifier widths.
TEST_F(Rp1210ConnectTest, InitializeModesAndHostModeSwitch)
{
    Start(false);
    struct SCase {
        const char* pszWhat;
        uint8_t ucType;
        uint8_t ucMode;
        uint8_t ucHostMode;  // the IO_Control sub-command
        bool b11BitPasses;
        bool b29BitPasses;
    };
    const SCase aCases[] = {
        {"CAN 11-bit", kTypeCan, kMode11Bit, 0x0A, true, false},
        {"CAN 29-bit", kTypeCan, kMode29Bit, 0x0A, false, true},
        {"CAN both widths", kTypeCan, kModeBoth, 0x0A, true, true},
        {"ISO 15765 11-bit", kTypeIso15765, kMode11Bit, 0x12, true, false},
        {"ISO 15765 both widths", kTypeIso15765, kModeBoth, 0x12, true, true},
        {"J1939", kTypeJ1939, kMode29Bit, 0x0A, false, true},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint8_t ucId = m_host.Open(c.ucType, 1);
        EXPECT_TRUE(m_host.Ok(kInitialize, ucId, InitData(c.ucMode, 250000)).empty());
        m_host.Ok(kIoControl, ucId, {c.ucHostMode, 1});
        if (c.ucType == kTypeCan) {
            const SMessage w11 = m_host.Request(kWrite, ucId, CanWrite(0, 0x123, {1}));
            const SMessage w29 = m_host.Request(kWrite, ucId, CanWrite(1, 0x18FEF100, {1}));
            EXPECT_EQ(w11.ucCmd == kWrite + 1, c.b11BitPasses);
            EXPECT_EQ(w29.ucCmd == kWrite + 1, c.b29BitPasses);
        }
        m_host.Ok(kIoControl, ucId, {c.ucHostMode, 0});
        m_host.Ok(kUninitialize, ucId, {});
        m_host.Ok(kServerClose, kSysMngr, {ucId});
    }
    // The ISO 15765 switch is no sub-command of a CAN server.
    const uint8_t ucCan = m_host.Open(kTypeCan, 2);
    m_host.Ok(kInitialize, ucCan, InitData(kModeBoth, 500000));
    const SMessage refused = m_host.Request(kIoControl, ucCan, {0x12, 1});
    EXPECT_EQ(refused.ucCmd, kErrorReply);
    EXPECT_EQ(refused.vData, (Bytes{kIoControl, kReasonUnknown}));
    EXPECT_EQ(m_host.Request(kIoControl, ucCan, {0x0A}).ucCmd, kErrorReply) << "0x0A without its value";
}

// The data-phase servers take the 12-byte form (the CAN layout and the
// data-phase rate) and refuse the 8-byte one; the classic servers the
// other way round.
TEST_F(Rp1210ConnectTest, DataPhaseInitializeForm)
{
    Start(false);
    struct SCase {
        uint8_t ucType;
        bool bDataPhase;
    };
    const SCase aCases[] = {
        {kTypeCan, false},  {kTypeIso15765, false}, {kTypeJ1939, false},
        {kTypeCanFd, true}, {kTypeIsoFd, true},     {kTypeJ1939Fd, true},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE("server type " + std::to_string(c.ucType));
        const uint8_t ucId = m_host.Open(c.ucType, 1);
        const Bytes vShort = InitData(kModeBoth, 500000);
        const Bytes vLong = Cat(vShort, Be32(2000000));
        const SMessage wrong = m_host.Request(kInitialize, ucId, c.bDataPhase ? vShort : vLong);
        EXPECT_EQ(wrong.ucCmd, kErrorReply);
        EXPECT_EQ(wrong.vData, (Bytes{kInitialize, kReasonBadData}));
        m_host.Ok(kInitialize, ucId, c.bDataPhase ? vLong : vShort);
        m_host.Ok(kServerClose, kSysMngr, {ucId});
    }
}

// With the switch on, an Initialize that asks for rate detection is refused
// (nothing answered on the line) on every CAN-family server, while a fixed
// rate still initialises; without it the detected rate is the reply.
TEST(Rp1210Connect, RateDetectionRefusedOnRequest)
{
    for (const bool bRefuse : {false, true}) {
        SCOPED_TRACE(bRefuse ? "refusing" : "detecting");
        CAdapterSim sim;
        SAdapterConfig cfg;
        cfg.bRefuseRateDetect = bRefuse;
        sim.SetAdapters({cfg});
        CCanHost host(sim, 0);
        host.Connect();
        for (const uint8_t ucType : {kTypeCan, kTypeIso15765, kTypeJ1939}) {
            SCOPED_TRACE("server type " + std::to_string(ucType));
            const uint8_t ucId = host.Open(ucType, 1);
            const SMessage detect = host.Request(kInitialize, ucId, InitData(kModeBoth, 0xFFFFFFFF));
            if (bRefuse) {
                EXPECT_EQ(detect.ucCmd, kErrorReply);
                EXPECT_EQ(detect.vData, (Bytes{kInitialize, kReasonNoAnswer}));
                EXPECT_EQ(host.Request(kWrite, ucId, CanWrite(0, 0x100, {})).ucCmd, kErrorReply)
                    << "a refused Initialize leaves the server uninitialised";
            } else {
                EXPECT_EQ(detect.ucCmd, kInitialize + 1);
                EXPECT_EQ(detect.vData.size(), 4u);
            }
            EXPECT_TRUE(host.Ok(kInitialize, ucId, InitData(kModeBoth, 250000)).empty());
        }
    }
}

// The serial forms of the RP1210 connects: K-line and J1708 send
// [0 0 0 mode][rate], the UART echo byte only its rate.
TEST_F(Rp1210ConnectTest, SerialInitializeForms)
{
    Start(false);
    constexpr uint8_t kTypeUeb = 24;
    constexpr uint8_t kTypeJ1708 = 27;
    struct SCase {
        const char* pszWhat;
        uint8_t ucType;
        uint8_t ucChannel;
        Bytes vRight;
        Bytes vWrong;
    };
    const SCase aCases[] = {
        {"ISO 9141, mode 3", kTypeIso9141, 1, InitData(3, 10400), Be32(10400)},
        {"J1708, connect-flag bit 0", kTypeJ1708, 0, InitData(1, 9600), Be32(9600)},
        {"UART echo byte", kTypeUeb, 0, Be32(7812), InitData(0, 7812)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint8_t ucId = m_host.Open(c.ucType, c.ucChannel);
        const SMessage wrong = m_host.Request(kInitialize, ucId, c.vWrong);
        EXPECT_EQ(wrong.ucCmd, kErrorReply);
        EXPECT_EQ(wrong.vData, (Bytes{kInitialize, kReasonBadData}));
        m_host.Ok(kInitialize, ucId, c.vRight);
        m_host.Ok(kServerClose, kSysMngr, {ucId});
    }
}

// A J1939 FD server reports a message of its line with the length field N
// (the data length) before the message and its time stamp after it; a line
// message shorter than the message head is not reported.
TEST_F(Rp1210ConnectTest, J1939FdMessagesCarryTheirLengthAndTrailingTimeStamp)
{
    Start(false);
    const uint8_t ucId = m_host.Open(kTypeJ1939Fd, 1);
    m_host.Ok(kInitialize, ucId, Cat(InitData(kModeBoth, 500000), Be32(2000000)));
    m_host.Ok(kStartFilter, ucId, {1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // pass everything
    const Bytes vMessage = {0x18, 0xEF, 0x00, 0xF9, 0x00, 0x01, 0xA1, 0xA2, 0xA3};
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeJ1939Fd, 1, vMessage));
    EXPECT_TRUE(m_sim.InjectServerMessage(kTypeJ1939Fd, 1, {0x18, 0xEF, 0x00}));
    m_host.Sync();
    const std::vector<Bytes> vEvents = m_host.Take(ucId);
    ASSERT_EQ(vEvents.size(), 1u);
    const Bytes& vEvent = vEvents[0];
    ASSERT_EQ(vEvent.size(), 7 + vMessage.size() + 4);
    EXPECT_EQ(Bytes(vEvent.begin(), vEvent.begin() + 7), (Bytes{0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(Bytes(vEvent.begin() + 7, vEvent.begin() + 7 + static_cast<std::ptrdiff_t>(vMessage.size())), vMessage);
}

// The logger mailboxes of the RP1210 hosts: on every server a pass filter of
// all frames in that server's layout (the ISO 15765 11-bit one after the
// mixed-format switch 0A 02), answered with its filter id, and stopped by
// that id once.
TEST_F(Rp1210ConnectTest, LoggerFiltersStartWithTheirIdAndStopByIt)
{
    Start(false);
    constexpr uint8_t kTypeJ1708 = 27;
    const Bytes vZeros10(10, 0);
    struct SCase {
        const char* pszWhat;
        uint8_t ucType;
        uint8_t ucChannel;
        Bytes vInit;
        Bytes vBefore;  // an IO_Control before the filter; empty: none
        Bytes vFilter;
    };
    const SCase aCases[] = {
        {"CAN 11-bit", kTypeCan, 1, InitData(kModeBoth, 500000), {}, {1, 0, 1, 0, 0}},
        {"CAN 29-bit", kTypeCan, 1, InitData(kModeBoth, 500000), {}, {1, 1, 1, 0, 0}},
        {"ISO 15765 11-bit", kTypeIso15765, 1, InitData(kModeBoth, 500000), {0x0A, 2}, {1, 0, 0, 1, 0, 0}},
        {"ISO 15765 29-bit", kTypeIso15765, 1, InitData(kModeBoth, 500000), {}, {1, 0, 1, 1, 0, 0}},
        {"J1939 at connect", kTypeJ1939, 1, InitData(kMode29Bit, 250000), {}, {1, 1, 1, 0, 0}},
        {"J1939 29-bit", kTypeJ1939, 1, InitData(kMode29Bit, 250000), {}, Cat({1, 1, 5}, vZeros10)},
        {"J1939 FD 11-bit",
         kTypeJ1939Fd,
         1,
         Cat(InitData(kModeBoth, 500000), Be32(2000000)),
         {},
         Cat({1, 0, 5}, vZeros10)},
        {"J1939 FD 29-bit",
         kTypeJ1939Fd,
         1,
         Cat(InitData(kModeBoth, 500000), Be32(2000000)),
         {},
         Cat({1, 1, 5}, vZeros10)},
        {"J1708", kTypeJ1708, 0, InitData(1, 9600), {}, {1, 1, 0, 0}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        const uint8_t ucId = m_host.Open(c.ucType, c.ucChannel);
        m_host.Ok(kInitialize, ucId, c.vInit);
        if (!c.vBefore.empty()) {
            m_host.Ok(kIoControl, ucId, c.vBefore);
        }
        const Bytes vFirst = m_host.Ok(kStartFilter, ucId, c.vFilter);
        const Bytes vSecond = m_host.Ok(kStartFilter, ucId, c.vFilter);
        ASSERT_EQ(vFirst.size(), 1u);
        ASSERT_EQ(vSecond.size(), 1u);
        EXPECT_NE(vFirst[0], 0);
        EXPECT_NE(vFirst[0], vSecond[0]) << "every logger gets an id of its own";
        m_host.Ok(kStopFilter, ucId, vFirst);
        EXPECT_EQ(m_host.Request(kStopFilter, ucId, vFirst).ucCmd, kErrorReply) << "stopped once";
        m_host.Ok(kStopFilter, ucId, vSecond);
        m_host.Ok(kServerClose, kSysMngr, {ucId});
    }
}

// A host ends its command channel right after its last requests (one it does
// not wait for) and then asks for the port's close: every request it sent
// is handled before the close is answered, however far behind the adapter's
// reading is.
TEST(Rp1210Close, RequestsSentBeforeThePortCloseAreHandledFirst)
{
    CAdapterSim sim;
    ASSERT_TRUE(sim.Start(0));
    sim.SetAdapters(BothDevices());
    CRawClient control;
    const Bytes vOpen = Control(sim, control, 0x01, ControlPayload(1, "COM5", false));
    ASSERT_EQ(vOpen.size(), 3u);
    CRawClient command;
    ASSERT_TRUE(command.Connect(static_cast<uint16_t>((vOpen[1] << 8) | vOpen[2])));
    const SMessage reg = command.Transact(0xFE, 1, 0xFF, kSysMngr, {});
    ASSERT_EQ(reg.vData.size(), 1u);

    // More than the adapter takes in one read, so that it is still reading
    // when the close comes.
    const size_t nBefore = sim.Requests().size();
    constexpr size_t kRequests = 3000;
    Bytes vBurst;
    for (size_t i = 0; i < kRequests; ++i) {
        vBurst =
            Cat(vBurst, HostFrame(kSysMngrIoControl, static_cast<uint8_t>(2 + i % 250), reg.vData[0], kSysMngr, {17}));
    }
    ASSERT_TRUE(command.Send(vBurst));
    command.Close();
    ASSERT_TRUE(control.Send(ControlFrame(0x03, {})));
    uint8_t ucReply = 0;
    Bytes vReply;
    ASSERT_TRUE(control.ReadControl(ucReply, vReply));
    EXPECT_EQ(vReply, (Bytes{0})) << "the port was open";

    const std::vector<kvxsim::SRequest> vRequests = sim.Requests();
    ASSERT_EQ(vRequests.size(), nBefore + kRequests);
    EXPECT_EQ(vRequests.back().ucSequence, static_cast<uint8_t>(2 + (kRequests - 1) % 250));
}
