// CDeviceNextGen's protocol connections against the adapter simulator: the
// server requests of every connect row, shared servers and their use counts,
// the physical connections of the pin-switched protocols, the disconnect,
// the logger mailboxes and the failure paths, each seen on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "DeviceTestSupport.h"
#include "common/DataLogFile.h"
#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Bytes;
using devicetest::LastError;
using fwreq::kInitialize;
using fwreq::kIoControl;
using fwreq::kServerClose;
using fwreq::kServerOpen;
using fwreq::kStartFilter;
using fwreq::kStopFilter;
using fwreq::kSystemManager;
using fwreq::kUninitialize;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// Passed as the rate of a connect. It goes out in Initialize as the four bytes FF FF FF FF, and
// the reply to that request then supplies the connection's rate.
constexpr uint32_t kRateDetect = 0xFFFFFFFFu;
// Parameter ids that name the connector whose pins are being set. The pin value itself encodes the
// first pin in its high byte and the second in its low byte, so 0x060E is pins 6 and 14, and
// 0x0700 is pin 7 alone.
constexpr uint32_t kJ1962Pins = 0x8001;
constexpr uint32_t kJ1939Pins = 0x803D;
constexpr uint32_t kJ1708Pins = 0x803E;

// Server types of the firmware.
constexpr uint8_t kTypeCan = 4;
// The connect rows and pin cases below spell most types as plain numbers. These names serve the
// tests that look up a server by type and channel.
constexpr uint8_t kTypeIso15765 = 8;
constexpr uint8_t kTypeMultiPurpose = 22;

// Most significant byte first, the order the Initialize data uses: 500000 is 0x0007A120 and
// becomes 00 07 A1 20.
Bytes Be32(uint32_t ulValue)
{
    return {static_cast<uint8_t>(ulValue >> 24), static_cast<uint8_t>(ulValue >> 16),
            static_cast<uint8_t>(ulValue >> 8), static_cast<uint8_t>(ulValue)};
}

// Initialize data: the given head, then the rate (and a data-phase rate).
Bytes Init(const Bytes& vecHead, uint32_t ulRate)
{
    // Works on a copy, so the caller's head stays as it was. A four-byte head gives eight bytes in
    // total.
    Bytes vecData = vecHead;
    const Bytes vecRate = Be32(ulRate);
    vecData.insert(vecData.end(), vecRate.begin(), vecRate.end());
    return vecData;
}

// The data-phase rate follows the nominal one, so a four-byte head gives twelve bytes. A data rate
// of 0 is still written as four zero bytes, which the 0x8011 pin case relies on.
Bytes Init(const Bytes& vecHead, uint32_t ulRate, uint32_t ulDataRate)
{
    Bytes vecData = Init(vecHead, ulRate);
    const Bytes vecRate = Be32(ulDataRate);
    vecData.insert(vecData.end(), vecRate.begin(), vecRate.end());
    return vecData;
}

// True when one trace line is of this function and level and holds the text.
bool HasLine(const std::string& strTrace, const std::string& strFunction, const std::string& strLevel,
             const std::string& strText)
{
    // The three texts must meet on one line. A function name on one line and the message on
    // another do not count as a match.
    std::istringstream stream(strTrace);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        // The level is searched with its separators, so it matches only as a whole field and not
        // as a word inside the message. Function and text may stand anywhere in the line.
        if (strLine.find(strFunction) != std::string::npos &&
            strLine.find(", " + strLevel + ", ") != std::string::npos && strLine.find(strText) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each test gets a fresh simulator, trace and folder. The usual pattern is OpenDevice(), then a
// connect, then Sent() to compare what went over the wire. Trace checks come last, because
// TraceText() destroys the device.
class DeviceNextGenConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its trace.
        ASSERT_TRUE(m_trace.Open(TracePath(), 0xF, "", 4096));
        // A known marker text. A call that fails without setting a text of its own leaves it in
        // place, and a test can tell the two apart.
        SetLastErrorText("before");
    }
    void TearDown() override
    {
        // Hooks may capture locals of the test body by reference, as the rate detection test does.
        // Those locals are gone by now, so the hook has to go before the device is torn down.
        m_sim.SetRequestHook(nullptr);
        // The device holds a pointer to the trace, so it is destroyed before the trace closes.
        // After TraceText() the pointer is already empty and this does nothing.
        m_pDevice.reset();
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }

    // Opens the device by name on the simulator's adapter; a data logger
    // makes the connections keep logger mailboxes.
    void OpenDevice(bool bWithDataLogger = false)
    {
        auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
        // Fields not set below reach the device as zero.
        std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
        pRequest->lModelSelector = 1;
        std::strcpy(pRequest->szDeviceName, "KVX ZV");
        // The device keeps plain pointers to the fixture's log objects, and a null data log means
        // that no connection asks for logger mailboxes.
        m_pDevice = std::make_unique<CDeviceNextGen>(&m_trace, bWithDataLogger ? &m_dataLog : nullptr);
        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vOpenDevice(pRequest.get()));
        // Drops the requests made by opening the device, so that the first Sent() of a test begins
        // with the test's own connects.
        m_sim.ClearRequests();
    }
    // The resources are taken by value because the connect wants a non-const pointer to them. An
    // empty list goes in as a count of 0 with a null pointer. The index is cleared first, so a
    // value left from an earlier connect cannot pass for a new one.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulRate, uint32_t* pulIndex,
                     std::vector<uint32_t> vecResources = {})
    {
        *pulIndex = 0;
        return m_pDevice->vConnectProtocol(ulProtocolID, ulFlags, ulRate, 1, static_cast<uint32_t>(vecResources.size()),
                                           vecResources.empty() ? nullptr : vecResources.data(), nullptr, nullptr,
                                           pulIndex, nullptr);
    }
    // Connects and expects success.
    uint32_t Connected(uint32_t ulProtocolID, uint32_t ulFlags = 0, uint32_t ulRate = 500000)
    {
        // The status check is not fatal, because fatal googletest assertions need a function that
        // returns void. After a failed connect the test goes on with whatever index was written, 0
        // if none was.
        uint32_t ulIndex = 0;
        EXPECT_STATUS(STATUS_NOERROR, Connect(ulProtocolID, ulFlags, ulRate, &ulIndex)) << std::hex << ulProtocolID;
        return ulIndex;
    }
    // The requests of the command channel since the last call.
    std::vector<SRequest> Sent()
    {
        // m_nSeen is a cursor over the request indices. After requests 0 and 1 have been returned
        // it is 2, so the next call starts at request 2. The simulator's list is read and not
        // cleared, and calling this consumes the requests for later calls.
        std::vector<SRequest> vecSent;
        for (const SRequest& request : m_sim.Requests()) {
            if (request.nIndex >= m_nSeen) {
                vecSent.push_back(request);
                m_nSeen = request.nIndex + 1;
            }
        }
        return vecSent;
    }
    // Moves the cursor past setup traffic that the test does not check.
    void SkipSent() { Sent(); }
    std::string TraceText()
    {
        // Destroying the device first lets its last lines reach the log, and closing the log
        // completes the file before it is read. A test must not use m_pDevice after this call
        // unless it opens the device again.
        m_pDevice.reset();
        m_trace.Close();
        return devicetest::ReadFile(TracePath());
    }
    std::string TracePath() const { return m_folder.Path("logs/trace.csv"); }
    bool SimHasServer(uint8_t ucId) const
    {
        // Asks the simulator and not the device's own table, so a server that the device forgot
        // but did not close would still show up here.
        for (const kvxsim::SServerInfo& info : m_sim.OpenServers()) {
            if (info.ucId == ucId) {
                return true;
            }
        }
        return false;
    }
    // Expects Uninitialize and Close of the server, and nothing else.
    void ExpectClosed(const std::vector<SRequest>& vecSent, uint8_t ucServerId)
    {
        // Fatal, so the helper returns before indexing a vector that is too short.
        ASSERT_EQ(vecSent.size(), 2u);
        EXPECT_EQ(vecSent[0].ucCommand, kUninitialize);
        // Uninitialize is addressed to the server itself. Close goes to the system manager and
        // carries the server id as its data.
        EXPECT_EQ(vecSent[0].ucDest, ucServerId);
        EXPECT_EQ(vecSent[1].ucCommand, kServerClose);
        EXPECT_EQ(vecSent[1].ucDest, kSystemManager);
        EXPECT_EQ(vecSent[1].vData, Bytes{ucServerId});
    }
    // Expects Server_Open [type, channel, 1] and Initialize with the data;
    // answers the new server id.
    uint8_t ExpectOpened(const std::vector<SRequest>& vecSent, uint8_t ucType, uint8_t ucChannel, const Bytes& vecInit)
    {
        // Not fatal, since this helper returns a value and ASSERT macros need a void function. The
        // size test below therefore protects the indexing, and the caller gets 0 in place of a
        // server id.
        EXPECT_EQ(vecSent.size(), 2u);
        if (vecSent.size() < 2) {
            return 0;
        }
        EXPECT_EQ(vecSent[0].ucCommand, kServerOpen);
        EXPECT_EQ(vecSent[0].ucDest, kSystemManager);
        EXPECT_EQ(vecSent[0].vData, (Bytes{ucType, ucChannel, 1}));
        EXPECT_EQ(vecSent[1].ucCommand, kInitialize);
        EXPECT_EQ(vecSent[1].vData, vecInit);
        // The new server's id is read from the destination of Initialize, the first request
        // addressed to that server.
        return vecSent[1].ucDest;
    }

    // Members are destroyed in reverse order. The device therefore goes before the logs and the
    // simulator it works with, and the folder that holds the trace file goes last. Keep m_pDevice
    // below the objects it points to.
    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    CDataLogFile m_dataLog;
    std::unique_ptr<CDeviceNextGen> m_pDevice;
    // Index of the first request that Sent() has not returned yet.
    size_t m_nSeen = 0;
};

// ---- The rows of the connect ----------------------------------------------------

TEST_F(DeviceNextGenConnectTest, EveryServerRowOpensItsServerAndInitialisesIt)
{
    OpenDevice();
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        uint32_t ulRate;
        std::vector<uint32_t> vecResources;
        uint8_t ucType;
        uint8_t ucChannel;
        Bytes vecInit;
    };
    // The last head byte carries the connect flags. CAN starts at 9, to which flag 0x100 adds 4
    // (13) and flag 0x800 adds 2 (11); ISO 15765 starts at 1, so 0x900 gives 7. For protocols 3
    // and 4 the two low flag bits change places: 1 becomes 2 and 2 becomes 1. Some rates are
    // adjusted on the way: protocol 7 sends 7812 for 7813, and 0x9380 sends 33333 for 33330, while
    // 0x9300 sends 33330 unchanged. In the rows with two rates, the third resource is the
    // data-phase rate.
    const SCase aCases[] = {
        {1, 0, 10400, {}, 11, 0, Init({0, 0, 0, 0}, 10400)},
        {2, 0, 41600, {}, 12, 0, Init({0, 0, 0, 0}, 41600)},
        {3, 3, 10400, {}, 1, 1, Init({0, 0, 0, 3}, 10400)},
        {3, 1, 10400, {}, 1, 1, Init({0, 0, 0, 2}, 10400)},
        {4, 2, 10400, {}, 2, 1, Init({0, 0, 0, 1}, 10400)},
        {5, 0x100, 500000, {}, 4, 1, Init({0, 0, 0, 13}, 500000)},
        {0x9003, 0x800, 250000, {}, 4, 4, Init({0, 0, 0, 11}, 250000)},
        {6, 0, 500000, {}, 8, 1, Init({0, 0, 0, 1}, 500000)},
        {0x9284, 0x900, 500000, {}, 8, 5, Init({0, 0, 0, 7}, 500000)},
        {7, 0, 7813, {}, 18, 0, Init({0, 0, 0, 0}, 7812)},
        {9, 0, 62500, {}, 19, 0, Init({0, 0, 0, 0}, 62500)},
        {10, 0, 7813, {}, 21, 0, Init({0, 0, 0, 0}, 7813)},
        {0x8013, 0x30000, 100000000, {}, 29, 0, Init({0, 0, 0, 0, 3}, 100000000)},
        {0x8015, 0x10000, 100000000, {3, 11, 12, 13}, 29, 0, Init({0, 0, 0, 1, 1}, 100000000)},
        {0x8015, 0, 100000000, {1, 9, 12, 13}, 29, 0, Init({0, 0, 0, 0, 2}, 100000000)},
        {0x9300, 0, 33330, {}, 3, 1, Init({0, 0, 0, 9}, 33330)},
        {0x9380, 0, 33330, {}, 7, 1, Init({0, 0, 0, 1}, 33333)},
        {0x9481, 0, 125000, {}, 5, 2, Init({0, 0, 0, 9}, 125000)},
        {0x9501, 0, 125000, {}, 9, 2, Init({0, 0, 0, 1}, 125000)},
        {0x9581, 0, 8192, {}, 26, 2, Init({0, 0, 0, 0}, 8192)},
        {0x9600, 0, 10400, {}, 24, 0, Be32(10400)},
        {0x9681, 3, 10400, {}, 25, 2, Init({0, 0, 0, 3}, 10400)},
        {0x9702, 0x100, 250000, {}, 23, 3, Init({0, 0, 0, 5}, 250000)},
        {0x9780, 1, 9600, {}, 27, 0, Init({0, 0, 0, 1}, 9600)},
        {0x9881, 0, 500000, {12, 13, 2000000}, 6, 2, Init({0, 0, 0, 9}, 500000, 2000000)},
        {0x9902, 0, 500000, {1, 9, 5000000}, 10, 3, Init({0, 0, 0, 1}, 500000, 5000000)},
        {0x10002, 0x800, 250000, {6, 7, 2000000}, 28, 2, Init({0, 0, 0, 3}, 250000, 2000000)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        std::vector<uint32_t> vecResources = c.vecResources;
        uint32_t ulIndex = 0;
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulProtocolID, c.ulFlags, c.ulRate, &ulIndex, vecResources));
        // Holds for every row because the end of the loop body frees the entry again. A row that
        // failed to disconnect would shift the index of the next one.
        EXPECT_EQ(ulIndex, 1u) << "the first free entry";
        const uint8_t ucServerId = ExpectOpened(Sent(), c.ucType, c.ucChannel, c.vecInit);
        const SPROTOCOL_CONNECTION entry = m_pDevice->Connection(ulIndex);
        EXPECT_EQ(entry.enProtocolID, static_cast<int32_t>(c.ulProtocolID));
        EXPECT_EQ(entry.u1ServerId, ucServerId);
        // Servers are looked up by type and channel, with a use count beside the id. Both must
        // agree with the entry of the connection, and GetChannelID() must lead from the server id
        // back to the same index.
        EXPECT_EQ(m_pDevice->ServerId(c.ucType, c.ucChannel), ucServerId);
        EXPECT_EQ(m_pDevice->ServerUses(c.ucType, c.ucChannel), 1u);
        EXPECT_EQ(m_pDevice->GetChannelID(ucServerId), ulIndex);

        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
        ExpectClosed(Sent(), ucServerId);
        // The device's view: the entry is free, and neither id nor use count remains for this type
        // and channel. The simulator is asked separately below.
        EXPECT_EQ(m_pDevice->Connection(ulIndex).enProtocolID, 0);
        EXPECT_EQ(m_pDevice->ServerId(c.ucType, c.ucChannel), 0u);
        EXPECT_EQ(m_pDevice->ServerUses(c.ucType, c.ucChannel), 0u);
        EXPECT_FALSE(SimHasServer(ucServerId));
    }
    // The device-wide values of the families that were connected.
    const SPROTOCOL_SETTINGS& settings = m_pDevice->ProtocolSettings();
    // Read after the last disconnect, so these values belong to the device and outlive the
    // connections that set them.
    EXPECT_EQ(settings.ulKLineP1Max, 40u);
    EXPECT_EQ(settings.ulKLineP3Min, 110u);
    EXPECT_EQ(settings.ulTWup, 50u);
    EXPECT_EQ(settings.ulSciT2Max, 100u);
    EXPECT_EQ(settings.ulSwCanHighSpeedRate, 83333u);
    EXPECT_EQ(settings.ulDiagHP4Min, 10u);
    EXPECT_EQ(settings.aulJ2818[5], 1000u);
}

// Two kinds of refusal are kept apart by their status: ids the device does not support, and ids
// that depend on a network link. Neither may send a request or take an entry.
TEST_F(DeviceNextGenConnectTest, IdsWithoutARowOrNotServedHereAnswerNotSupported)
{
    OpenDevice();
    for (uint32_t ulProtocolID : {0x10000u, 0x9800u, 0x8000u, 0x8014u}) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << ulProtocolID);
        uint32_t ulIndex = 0;
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Connect(ulProtocolID, 0, 500000, &ulIndex));
        EXPECT_TRUE(Sent().empty());
        // Entry 1 is the one a successful connect would have taken, so finding it free shows that
        // nothing was recorded.
        EXPECT_EQ(m_pDevice->Connection(1).enProtocolID, 0);
    }
    // The IP and TCP ids work on the adapter's network interface: with none
    // named its link is down, and nothing reaches the adapter.
    plat::SetSetting("KVX_ETH_INTERFACE", "");
    for (uint32_t ulProtocolID : {0x8203u, 0x8204u, 0x12001u, 0x12005u}) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << ulProtocolID);
        uint32_t ulIndex = 0;
        EXPECT_STATUS(ERR_LINK_DOWN, Connect(ulProtocolID, 0, 500000, &ulIndex));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(m_pDevice->Connection(1).enProtocolID, 0);
    }
    // Closes the device and the trace, so it has to follow the last connect of the test.
    const std::string strTrace = TraceText();
    EXPECT_TRUE(HasLine(strTrace, "vConnectProtocol()", "COMMENT", "Protocol 0x10000 not supported"));
    EXPECT_TRUE(HasLine(strTrace, "vConnectProtocol()", "COMMENT", "Protocol 0x9800 not supported"));
}

// ---- Shared servers, rates and pins ---------------------------------------------

TEST_F(DeviceNextGenConnectTest, DetectedRateIsTheFourByteInitializeReplyAndPassesToASharingConnection)
{
    OpenDevice();
    Bytes vecReply = Be32(250000);
    // The hook captures the reply by reference, so changing vecReply later changes the answer
    // without installing a new hook. Returning false leaves the other requests, such as
    // Server_Open, to the simulator.
    m_sim.SetRequestHook([&vecReply](const SRequest& request, kvxsim::SReply& reply) {
        if (request.ucCommand != kInitialize) {
            return false;
        }
        reply.vData = vecReply;
        return true;
    });
    const uint32_t ulFirst = Connected(5, 0, kRateDetect);
    const uint8_t ucServerId = ExpectOpened(Sent(), kTypeCan, 1, Init({0, 0, 0, 9}, kRateDetect));
    EXPECT_EQ(m_pDevice->ConnectionState(ulFirst).ulBaudRate, 250000u);

    // No Initialize is sent for a shared server, so there is no reply to take a rate from. The
    // 250000 can only come from what the first connection detected.
    const uint32_t ulSecond = Connected(0x9000, 0, kRateDetect);
    EXPECT_TRUE(Sent().empty()) << "the open CAN server of channel 1 is shared";
    EXPECT_EQ(m_pDevice->Connection(ulSecond).u1ServerId, ucServerId);
    EXPECT_EQ(m_pDevice->ConnectionState(ulSecond).ulBaudRate, 250000u);
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 2u);

    // Three bytes that look like the start of 500000 (00 07 A1 20). The device must not build a
    // rate from a reply that is not exactly four bytes long, so the rate reads 0.
    vecReply = {0x00, 0x07, 0xA1};
    const uint32_t ulIso = Connected(6, 0, kRateDetect);
    Sent();
    EXPECT_EQ(m_pDevice->ConnectionState(ulIso).ulBaudRate, 0u) << "a reply of another length is no rate";

    const std::string strTrace = TraceText();
    EXPECT_TRUE(
        HasLine(strTrace, "vConnectProtocol()", "COMMENT", "XRB_Server_CAN_Initialize detected baud rate 250000"));
    // Without a usable reply there is no detected rate, and the trace must not claim one.
    EXPECT_FALSE(HasLine(strTrace, "vConnectProtocol()", "COMMENT", "XRB_Server_ISO15765_Initialize detected"));
}

// Protocols 5 and 0x9000 both use the CAN server of channel 1. The use count goes 1, 2, 1, 0, and
// only the step to 0 may send Uninitialize and Close.
TEST_F(DeviceNextGenConnectTest, SharedServerIsClosedOnlyByItsLastUser)
{
    OpenDevice();
    const uint32_t ulFirst = Connected(5);
    const uint8_t ucServerId = ExpectOpened(Sent(), kTypeCan, 1, Init({0, 0, 0, 9}, 500000));
    const uint32_t ulSecond = Connected(0x9000);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m_pDevice->GetChannelID(ucServerId), ulFirst) << "the lower index of the two";

    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulFirst));
    EXPECT_TRUE(Sent().empty()) << "another connection still uses the server";
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 1u);
    EXPECT_EQ(m_pDevice->ServerId(kTypeCan, 1), ucServerId);
    EXPECT_TRUE(SimHasServer(ucServerId));
    // The reverse lookup has to move on to the remaining connection once the lower index is free.
    EXPECT_EQ(m_pDevice->GetChannelID(ucServerId), ulSecond);
    // Pin n is bit n - 1 of the mask, so pin 6 is 0x0020 and pin 14 is 0x2000, together 0x2020.
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0x2020u) << "the second connection still holds pins 6 and 14";
    EXPECT_TRUE(m_pDevice->ControllerInUse(CONTROLLER_EXT0));

    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulSecond));
    ExpectClosed(Sent(), ucServerId);
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 0u);
    EXPECT_EQ(m_pDevice->ServerId(kTypeCan, 1), 0u);
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0u);
    EXPECT_EQ(m_pDevice->J1939PinsInUse(), 0u);
    EXPECT_FALSE(m_pDevice->ControllerInUse(CONTROLLER_EXT0));

    // Connecting again must open a new server and not reuse the id of the closed one.
    Connected(0x9000);
    ExpectOpened(Sent(), kTypeCan, 1, Init({0, 0, 0, 9}, 500000));
}

// CAN and ISO 15765 use different servers on the same two pins. Pins in use must therefore follow
// the connections and not the servers: releasing one holder does not release the pins.
TEST_F(DeviceNextGenConnectTest, PinsHeldByTwoConnectionsStayInUseUntilBothAreGone)
{
    OpenDevice();
    const uint32_t ulCan = Connected(5);
    const uint32_t ulIso = Connected(6);
    // A pin-switched connection takes no pins when it connects. It claims them in
    // vMakePhysicalConnection().
    const uint32_t ulPinSwitched = Connected(0x8004);
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulCan));
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0x2020u);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnection(ulPinSwitched, kJ1962Pins, 0x060E))
        << "pins 6 and 14 are still held by the ISO 15765 connection";
    EXPECT_EQ(LastError(), "J1962_PINS in use: 0x2020 0x2020 ");
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIso));
    // The same call that was refused above succeeds once the last holder is gone, so the refusal
    // left the recorded entry usable.
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnection(ulPinSwitched, kJ1962Pins, 0x060E));
}

// The pins parameters of SET_CONFIG go to the physical connection, and only
// on a connection whose protocol switches those pins.
TEST_F(DeviceNextGenConnectTest, PinsParametersOfSetConfigReachOnlyPinSwitchedConnections)
{
    OpenDevice();
    const uint32_t ulCan = Connected(5);
    const uint32_t ulPinSwitched = Connected(0x8004);
    struct SCase {
        const char* pszName;
        uint32_t ulConnectionIndex;
        uint32_t ulParameter;
        const char* pszText;
    };
    // The pin value is the same for each row, so the refusal depends only on the parameter and the
    // connection. Connection index 0 addresses the device itself, which has no protocol to switch.
    const SCase aCases[] = {
        {"J1962_PINS on the device", 0, kJ1962Pins, "J1962_PINS: Not connected to a protocol"},
        {"J1962_PINS on CAN", ulCan, kJ1962Pins, "J1962_PINS: Not connected to a protocol"},
        {"J1708_PINS on CAN_PS", ulPinSwitched, 0x803E, "J1708_PINS: Not connected to a protocol"},
        {"multi-purpose pins on CAN_PS", ulPinSwitched, 0x11001, "MULTI_PURPOSE_PROTOCOL: Not connected to a protocol"},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        SCONFIG stConfig{c.ulParameter, 0x060E};
        EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, m_pDevice->vIoctl(c.ulConnectionIndex, SET_CONFIG, &stConfig, nullptr));
        EXPECT_EQ(LastError(), c.pszText);
    }
    // The refused parameters must not have connected anything, otherwise the success below would
    // prove nothing.
    EXPECT_EQ(m_pDevice->Connection(ulPinSwitched).bPhysicallyConnected, 0);
    SCONFIG stPins{kJ1962Pins, 0x030B};  // pins 6 and 14 are the CAN connection's
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vIoctl(ulPinSwitched, SET_CONFIG, &stPins, nullptr));
    EXPECT_NE(m_pDevice->Connection(ulPinSwitched).bPhysicallyConnected, 0);
}

// Indices run from 1 to 137, and a connect takes the lowest free one. Pin-switched connections
// fill the table without opening any server, which keeps the wire silent.
TEST_F(DeviceNextGenConnectTest, ConnectionsTakeTheFirstFreeIndexUpTo137)
{
    OpenDevice();
    for (uint32_t ulExpected = 1; ulExpected <= 137; ++ulExpected) {
        ASSERT_EQ(Connected(0x8004), ulExpected);
    }
    uint32_t ulIndex = 0;
    // CAN would normally open a server at once. That nothing is sent shows that the full table is
    // noticed before Server_Open.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Connect(5, 0, 500000, &ulIndex));
    EXPECT_EQ(LastError(), "Device error in connecting to a protocol.");
    EXPECT_TRUE(Sent().empty()) << "recorded connections and a full table send nothing";

    // Index 70 is freed before 5, yet 5 is handed out first below. The search goes by the lowest
    // index and not by the order of release.
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(70));
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(5));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Connected(0x8005), 5u);
    EXPECT_EQ(Connected(0x8005), 70u);

    const std::string strTrace = TraceText();
    // The disconnect of a connection that was only recorded succeeds, and notes in the trace that
    // there was nothing physical to undo.
    EXPECT_TRUE(HasLine(strTrace, "vDisconnectProtocol()", "COMMENT", "bProtocol was not physically connected 0x8004"));
}

// Sharing pins or a CAN controller does not stop the second connect; it is only logged. The pins
// line appears for both brands, the controller line for KVX and not for QUENBY.
TEST_F(DeviceNextGenConnectTest, ConnectLogsPinsAndControllersAlreadyInUseExceptOnTheQuietBrand)
{
    for (const char* pszBrand : {"KVX", "QUENBY"}) {
        SCOPED_TRACE(pszBrand);
        // The adapter list is replaced before OpenDevice(), so that the device opened in this pass
        // sees this brand.
        kvxsim::SAdapterConfig adapter = devicetest::Adapter(1, "COM5", "00012345A1B2C3D4");
        adapter.strBrandId = pszBrand;
        m_sim.SetAdapters({adapter});
        OpenDevice();
        Connected(5);
        Connected(0x9280);
        const std::string strTrace = TraceText();
        // The masks show J1962 pins 6 and 14 (0x2020) and J1939 pins 3 and 4 (0x0C), the same
        // lines on the other connector.
        EXPECT_TRUE(HasLine(strTrace, "vConnectProtocol()", "COMMENT",
                            "J1962_PINS/J1939_PINS in use: 0x2020 0x2020 0x0C 0x0C "));
        // Compares two bools, so the line is required for KVX and forbidden for QUENBY.
        EXPECT_EQ(HasLine(strTrace, "vConnectProtocol()", "COMMENT", "Ext 0 in use"),
                  std::strcmp(pszBrand, "KVX") == 0);
        // TraceText() closed the trace, and the next pass and its device need it open. The QUENBY
        // pass expects a line to be absent, so the log must not carry over lines of the KVX pass.
        ASSERT_TRUE(m_trace.Open(TracePath(), 0xF, "", 4096));
    }
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(DeviceNextGenConnectTest, RefusedOpenTakesNoEntry)
{
    OpenDevice();
    m_sim.AddFault(SFault(SRequestFilter(kServerOpen, kSystemManager), EFault::ErrorReply));
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED, Connect(5, 0, 500000, &ulIndex));
    EXPECT_EQ(LastError(), "Device error in connecting to a protocol.");
    // Just the refused Server_Open. There is no server yet, so neither Initialize nor Close may
    // follow.
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(m_pDevice->Connection(1).enProtocolID, 0);
    EXPECT_EQ(m_pDevice->ServerId(kTypeCan, 1), 0u);

    const std::string strTrace = TraceText();
    EXPECT_TRUE(HasLine(strTrace, "vConnectProtocol()", "ERROR", "XRB_Server_Open returned 0x07"));
    EXPECT_TRUE(HasLine(strTrace, "vConnectProtocol()", "ERROR", "ConnectProtocolFail"));
}

// The server exists by the time Initialize is refused, so the failed connect has to close it or it
// would stay open on the adapter.
TEST_F(DeviceNextGenConnectTest, RefusedInitializeClosesTheNewServer)
{
    OpenDevice();
    // The fault hits one request and is then used up, which is why the second connect at the end
    // of this test succeeds with no further setup.
    m_sim.AddFault(SFault(SRequestFilter(kInitialize), EFault::ErrorReply));
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED, Connect(6, 0, 500000, &ulIndex));
    const std::vector<SRequest> vecSent = Sent();
    // Open, Initialize and Close. No Uninitialize is sent, because the server never got through
    // its initialisation.
    ASSERT_EQ(vecSent.size(), 3u);
    const uint8_t ucServerId = vecSent[1].ucDest;
    EXPECT_EQ(vecSent[2].ucCommand, kServerClose);
    EXPECT_EQ(vecSent[2].vData, Bytes{ucServerId});
    EXPECT_FALSE(SimHasServer(ucServerId));
    EXPECT_EQ(m_pDevice->ServerId(kTypeIso15765, 1), 0u);
    EXPECT_EQ(m_pDevice->Connection(1).enProtocolID, 0);

    Connected(6);
    ExpectOpened(Sent(), kTypeIso15765, 1, Init({0, 0, 0, 1}, 500000));
    EXPECT_TRUE(HasLine(TraceText(), "vConnectProtocol()", "ERROR", "XRB_Server_ISO15765_Initialize returned 0x07"));
}

// Failure in the third stage of a connect. The server is open and initialised here, so taking it
// down needs both Uninitialize and Close, and the entry, use count and pins recorded so far must
// be undone too.
TEST_F(DeviceNextGenConnectTest, FailedConfigurationClosesTheServerOpenedForIt)
{
    OpenDevice(true);
    // With logging already on, the connect itself starts the logger mailboxes, which gives the
    // fault a kStartFilter to refuse.
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    SkipSent();
    m_sim.AddFault(SFault(SRequestFilter(kStartFilter), EFault::ErrorReply));
    uint32_t ulIndex = 0;
    EXPECT_STATUS(ERR_FAILED, Connect(5, 0, 500000, &ulIndex));
    EXPECT_EQ(LastError(), "Device error in connecting to a protocol.");
    const std::vector<SRequest> vecSent = Sent();
    // Open, Initialize, the refused filter, Uninitialize, Close. The second logger mailbox is not
    // attempted after the first one fails.
    ASSERT_EQ(vecSent.size(), 5u);
    const uint8_t ucServerId = vecSent[1].ucDest;
    EXPECT_EQ(vecSent[2].ucCommand, kStartFilter);
    ExpectClosed({vecSent[3], vecSent[4]}, ucServerId);
    EXPECT_EQ(m_pDevice->Connection(1).enProtocolID, 0) << "the connection is taken down";
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 0u);
    EXPECT_EQ(m_pDevice->ServerId(kTypeCan, 1), 0u);
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0u);
    // -1 means that no mailbox is asked for. A value of -2, asked for but not open, would mean
    // that the failed connection left its request behind.
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_11BIT, 1), -1);
}

// A disconnect reports the failed close to the caller but still releases its own records.
// Otherwise the entry would be lost, and the next connect would share a server that is being given
// up.
TEST_F(DeviceNextGenConnectTest, FailedCloseStillFreesTheEntryAndLowersTheCount)
{
    OpenDevice();
    const uint32_t ulIndex = Connected(5);
    SkipSent();
    m_sim.AddFault(SFault(SRequestFilter(kServerClose, kSystemManager), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vDisconnectProtocol(ulIndex));
    EXPECT_EQ(LastError(), "Device error in disconnecting from a protocol.");
    EXPECT_EQ(m_pDevice->Connection(ulIndex).enProtocolID, 0);
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 0u);
    Sent();
    Connected(5);
    // A full Open and Initialize, so the count really was 0 and the old server id was dropped.
    ExpectOpened(Sent(), kTypeCan, 1, Init({0, 0, 0, 9}, 500000));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vDisconnectProtocol(0)) << "index 0 is never handed out";
    EXPECT_TRUE(HasLine(TraceText(), "vDisconnectProtocol()", "ERROR", "XRB_Server_Close returned 0x07"));
}

// ---- Physical connections -------------------------------------------------------

TEST_F(DeviceNextGenConnectTest, J1962PinsOpenTheServerOfTheChannelTheySelect)
{
    OpenDevice();
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulFlags;
        uint32_t ulRate;
        uint32_t ulPins;
        uint8_t ucType;
        uint8_t ucChannel;
        Bytes vecInit;
        uint32_t ulJ1962;
        uint32_t ulJ1939;
        uint8_t ucController;
    };
    // The order of the two pins does not matter: 0x060E and 0x0E06 give the same server and masks.
    // The pins choose the channel, so CAN on 12 and 13 (0x0C0D) is channel 3 with mask 0x0800 |
    // 0x1000 = 0x1800. With two pins on protocol 0x8002, 0x070F is channel 1 while 0x0F00 alone is
    // channel 2. The J1939 mask is not zero where the same lines also reach that connector.
    const SCase aCases[] = {
        {0x8004, 0, 500000, 0x060E, 4, 1, Init({0, 0, 0, 9}, 500000), 0x2020, 0x000C, CONTROLLER_EXT0},
        {0x8004, 0, 500000, 0x0E06, 4, 1, Init({0, 0, 0, 9}, 500000), 0x2020, 0x000C, CONTROLLER_EXT0},
        {0x8004, 0x100, 250000, 0x0C0D, 4, 3, Init({0, 0, 0, 13}, 250000), 0x1800, 0x0060, CONTROLLER_EXT1},
        {0x8005, 0, 500000, 0x020A, 8, 4, Init({0, 0, 0, 1}, 500000), 0x0202, 0, CONTROLLER_INT0},
        {0x800C, 0, 250000, 0x030B, 23, 2, Init({0, 0, 0, 1}, 250000), 0x0404, 0x0180, CONTROLLER_INT1},
        {0x8008, 0, 33333, 0x0100, 3, 1, Init({0, 0, 0, 9}, 33333), 0x0001, 0, CONTROLLER_INT0},
        {0x8007, 0, 33330, 0x0100, 7, 1, Init({0, 0, 0, 1}, 33333), 0x0001, 0, CONTROLLER_INT0},
        {0x800F, 0, 125000, 0x0109, 5, 1, Init({0, 0, 0, 9}, 125000), 0x0101, 0, CONTROLLER_INT0},
        {0x8010, 0, 125000, 0x030B, 9, 2, Init({0, 0, 0, 1}, 125000), 0x0404, 0x0180, CONTROLLER_INT0},
        {0x8011, 0, 500000, 0x0C0D, 6, 2, Init({0, 0, 0, 9}, 500000, 0), 0x1800, 0x0060, CONTROLLER_EXT1},
        {0x8002, 3, 10400, 0x0700, 1, 1, Init({0, 0, 0, 3}, 10400), 0x0040, 0, CONTROLLER_NONE},
        {0x8002, 0, 10400, 0x0C00, 1, 2, Init({0, 0, 0, 0}, 10400), 0x0800, 0, CONTROLLER_NONE},
        {0x8002, 0, 10400, 0x0F00, 1, 2, Init({0, 0, 0, 0}, 10400), 0x4000, 0, CONTROLLER_NONE},
        {0x8002, 0, 10400, 0x070F, 1, 1, Init({0, 0, 0, 0}, 10400), 0x4040, 0, CONTROLLER_NONE},
        {0x8003, 1, 10400, 0x0C00, 2, 2, Init({0, 0, 0, 2}, 10400), 0x0800, 0, CONTROLLER_NONE},
        {0x800A, 0, 10400, 0x0700, 24, 0, Be32(10400), 0x0040, 0, CONTROLLER_NONE},
        {0x800B, 0, 10400, 0x0E00, 25, 2, Init({0, 0, 0, 0}, 10400), 0x2000, 0, CONTROLLER_NONE},
        {0x8009, 0, 8192, 0x0E00, 26, 3, Init({0, 0, 0, 0}, 8192), 0x2000, 0, CONTROLLER_NONE},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << " pins 0x" << c.ulPins);
        // Flags and rate are given here but used only when the pins are set. The entry has to keep
        // them, as the Initialize data below shows.
        const uint32_t ulIndex = Connected(c.ulProtocolID, c.ulFlags, c.ulRate);
        EXPECT_TRUE(Sent().empty()) << "a pin-switched connection is only recorded";
        EXPECT_EQ(m_pDevice->Connection(ulIndex).u1ServerId, 0u);

        ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnection(ulIndex, kJ1962Pins, c.ulPins));
        const uint8_t ucServerId = ExpectOpened(Sent(), c.ucType, c.ucChannel, c.vecInit);
        const SPROTOCOL_CONNECTION entry = m_pDevice->Connection(ulIndex);
        EXPECT_EQ(entry.u1ServerId, ucServerId);
        EXPECT_EQ(entry.bPhysicallyConnected, 1u);
        EXPECT_EQ(entry.ulJ1962Pins, c.ulJ1962);
        EXPECT_EQ(m_pDevice->J1962PinsInUse(), c.ulJ1962);
        EXPECT_EQ(m_pDevice->J1939PinsInUse(), c.ulJ1939);
        EXPECT_EQ(m_pDevice->ServerUses(c.ucType, c.ucChannel), 1u);
        // Rows with CONTROLLER_NONE use no CAN controller, so there is none to look up.
        if (c.ucController != CONTROLLER_NONE) {
            EXPECT_TRUE(m_pDevice->ControllerInUse(c.ucController));
        }

        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
        ExpectClosed(Sent(), ucServerId);
        // Checked in each pass, because pins left in use would make a later row with the same pins
        // fail.
        EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0u);
        EXPECT_EQ(m_pDevice->J1939PinsInUse(), 0u);
        EXPECT_EQ(m_pDevice->ServerUses(c.ucType, c.ucChannel), 0u);
    }
}

// The checks run in stages, each with its own text: pin numbers that are malformed, pins the
// protocol has no server for, an entry that is already connected, and pins held by another
// connection.
TEST_F(DeviceNextGenConnectTest, J1962PinsThatCannotBeUsedAreRefusedWithTheirText)
{
    OpenDevice();
    const uint32_t ulFirst = Connected(0x8004);
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulPins;
        uint32_t ulResult;
        const char* pszText;
    };
    // Malformed values are a pin given twice (0x0606), no first pin (0x0011), a pin above 16
    // (0x1101, 0x0611) and bits above the two bytes (0x10601). 0x0103 and 0x0700 are well formed,
    // but 0x8004 has no position there, and the text shows the pin mask: pins 1 and 3 give 0x05.
    // The last row hands a J1939 parameter to the J1962 call, which fails and leaves the error
    // text alone.
    const SCase aCases[] = {
        {kJ1962Pins, 0x0606, ERR_INVALID_IOCTL_VALUE, "J1962_PINS invalid: 0x0606"},
        {kJ1962Pins, 0x0011, ERR_INVALID_IOCTL_VALUE, "J1962_PINS invalid: 0x0011"},
        {kJ1962Pins, 0x1101, ERR_INVALID_IOCTL_VALUE, "J1962_PINS invalid: 0x1101"},
        {kJ1962Pins, 0x0611, ERR_INVALID_IOCTL_VALUE, "J1962_PINS invalid: 0x0611"},
        {kJ1962Pins, 0x10601, ERR_INVALID_IOCTL_VALUE, "J1962_PINS invalid: 0x10601"},
        {kJ1962Pins, 0x0103, ERR_INVALID_IOCTL_VALUE, "Invalid J1962_PINS: 0x05 0x8004 "},
        {kJ1962Pins, 0x0700, ERR_INVALID_IOCTL_VALUE, "Invalid J1962_PINS: 0x40 0x8004 "},
        {kJ1939Pins, 0x060E, ERR_FAILED, "before"},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszText);
        // Reset in each pass, so that the text compared below can only come from this call.
        SetLastErrorText("before");
        EXPECT_STATUS(c.ulResult, m_pDevice->vMakePhysicalConnection(ulFirst, c.ulParameter, c.ulPins));
        EXPECT_EQ(LastError(), c.pszText);
        EXPECT_TRUE(Sent().empty());
    }

    // The refusals above left the connection as it was, so valid pins still work on it.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnection(ulFirst, kJ1962Pins, 0x060E));
    SkipSent();
    // Pins 3 and 11 are free at this point, so the refusal is due to the existing connection and
    // not to the pins.
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vMakePhysicalConnection(ulFirst, kJ1962Pins, 0x030B))
        << "a connected entry takes no second server";
    EXPECT_EQ(LastError(), "Protocol 8004 already connected");
    const uint32_t ulSecond = Connected(0x8004);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnection(ulSecond, kJ1962Pins, 0x060E));
    EXPECT_EQ(LastError(), "J1962_PINS in use: 0x2020 0x2020 ");
    EXPECT_TRUE(Sent().empty());

    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulFirst));
    SkipSent();
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnection(ulSecond, kJ1962Pins, 0x060E));
    EXPECT_TRUE(HasLine(TraceText(), "vMakePhysicalConnection()", "ERROR", "Invalid J1962_PINS: 0x05 0x8004 "));
}

// Some lines are wired to more than one connector. Claiming them on one must mark them on the
// other, or two connections could drive the same line through different plugs.
TEST_F(DeviceNextGenConnectTest, J1939AndJ1708PinsMarkTheConnectorsTheyShare)
{
    OpenDevice();
    const uint32_t ulCan = Connected(0x8004);
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnectionJ1939(ulCan, kJ1939Pins, 0x0304));
    ExpectOpened(Sent(), kTypeCan, 1, Init({0, 0, 0, 9}, 500000));
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0x2020u) << "J1939 pins 3 and 4 are J1962 pins 6 and 14";
    EXPECT_EQ(m_pDevice->J1939PinsInUse(), 0x000Cu);

    const uint32_t ulJ1939 = Connected(0x800C, 0, 250000);
    // 0x0607 is J1939 pins 6 and 7, mask 0x0060. The same lines are J1708 pins 1 and 2, mask
    // 0x0003, and so the J1708 connection below is refused until this one is gone.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnectionJ1939(ulJ1939, kJ1939Pins, 0x0607));
    ExpectOpened(Sent(), 23, 3, Init({0, 0, 0, 1}, 250000));
    EXPECT_EQ(m_pDevice->J1708PinsInUse(), 0x0003u) << "J1939 pins 6 and 7 carry J1708";

    const uint32_t ulJ1708 = Connected(0x800D, 1, 9600);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnectionJ1708(ulJ1708, kJ1708Pins, 0x0102));
    EXPECT_EQ(LastError(), "J1708_PINS in use: 0x03 0x03 ");
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulJ1939));
    SkipSent();
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnectionJ1708(ulJ1708, kJ1708Pins, 0x0102));
    ExpectOpened(Sent(), 27, 0, Init({0, 0, 0, 1}, 9600));
    // 0x000C still belongs to the CAN connection, and 0x0060 now comes from the J1708 pins. The
    // marking works in both directions.
    EXPECT_EQ(m_pDevice->J1939PinsInUse(), 0x000Cu | 0x0060u);

    const uint32_t ulOther = Connected(0x800D);
    // Pins 8 and 9 are mask 0x180. No connection holds them, so the text is the one for an
    // unsuitable position and not for pins in use.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnectionJ1939(ulOther, kJ1939Pins, 0x0809));
    EXPECT_EQ(LastError(), "Invalid J1939_PINS: 0x180 0x800D ");
    const uint32_t ulFaultTolerant = Connected(0x800F);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnectionJ1939(ulFaultTolerant, kJ1939Pins, 0x0809))
        << "fault-tolerant CAN has no server reached through J1939 pins";
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  m_pDevice->vMakePhysicalConnectionJ1708(ulFaultTolerant, kJ1708Pins, 0x0405));
    // J1708 pins 4 and 5 are bits 3 and 4, hence 0x18.
    EXPECT_EQ(LastError(), "Invalid J1708_PINS: 0x18 0x800F ");
    EXPECT_TRUE(Sent().empty());
}

// Only the RP1210 device puts its J1708 channel on J1939 pins 6 and 7; here
// those pins are no position of the J1708 channel.
TEST_F(DeviceNextGenConnectTest, J1708ChannelHasNoPositionOnTheJ1939Connector)
{
    OpenDevice();
    const uint32_t ulJ1708 = Connected(0x800D, 1, 9600);
    SkipSent();
    // No connection has claimed these pins, so the refusal comes from the protocol having no
    // position there. The masks checked below must stay 0 on both connectors, since a refused
    // request claims nothing.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pDevice->vMakePhysicalConnectionJ1939(ulJ1708, kJ1939Pins, 0x0607));
    EXPECT_EQ(LastError(), "Invalid J1939_PINS: 0x60 0x800D ");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(m_pDevice->J1939PinsInUse(), 0u);
    EXPECT_EQ(m_pDevice->J1708PinsInUse(), 0u);
}

// A multi-purpose connection starts without a server and gets one from
// vMakeMultiPurposeConnection(). Connections of other protocols are refused there, and so is a
// second call on the same connection.
TEST_F(DeviceNextGenConnectTest, MultiPurposeServerIsOpenedOncePerConnection)
{
    OpenDevice();
    const uint32_t ulCan = Connected(5);
    const uint8_t ucCanServer = m_pDevice->Connection(ulCan).u1ServerId;
    const uint32_t ulMulti = Connected(0x11000);
    const uint32_t ulUdp = Connected(0x12000);
    SkipSent();
    EXPECT_EQ(m_pDevice->Connection(ulMulti).u1ServerId, 0u) << "no copy of another connection's server";
    EXPECT_EQ(m_pDevice->Connection(ulUdp).u1ServerId, m_pDevice->ServerId(0x21, 0)) << "UDP holds the UDP server";
    EXPECT_NE(m_pDevice->Connection(ulUdp).u1ServerId, 0u);
    // The connections made later must not disturb the lookup of the CAN server.
    EXPECT_EQ(m_pDevice->GetChannelID(ucCanServer), ulCan);

    EXPECT_STATUS(ERR_FAILED, m_pDevice->vMakeMultiPurposeConnection(ulCan, 0x12));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vMakeMultiPurposeConnection(ulUdp, 0x12));
    EXPECT_TRUE(Sent().empty());
    // Only the low byte of the value goes out: 0x1234 is sent as the single byte 0x34.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakeMultiPurposeConnection(ulMulti, 0x1234));
    const uint8_t ucServerId = ExpectOpened(Sent(), kTypeMultiPurpose, 0, Bytes{0x34});
    EXPECT_EQ(m_pDevice->Connection(ulMulti).u1ServerId, ucServerId);
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vMakeMultiPurposeConnection(ulMulti, 0x1234));
    EXPECT_TRUE(Sent().empty()) << "the server is not opened again";

    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulUdp));
    // Unlike the other servers here, ending the UDP connection sends no request to the adapter.
    EXPECT_TRUE(Sent().empty());
    EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulMulti));
    ExpectClosed(Sent(), ucServerId);
    EXPECT_EQ(m_pDevice->ServerId(kTypeMultiPurpose, 0), 0u);
}

// A fixed-pin connect that fails gives up its entry. A pin-switched one was recorded by an
// earlier, successful connect whose index the caller still holds, so only the physical part is
// undone.
TEST_F(DeviceNextGenConnectTest, FailedConfigurationOfAPhysicalConnectionKeepsTheRecordedEntry)
{
    OpenDevice(true);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    const uint32_t ulIndex = Connected(0x8004);
    SkipSent();
    m_sim.AddFault(SFault(SRequestFilter(kStartFilter), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, m_pDevice->vMakePhysicalConnection(ulIndex, kJ1962Pins, 0x060E));
    const std::vector<SRequest> vecSent = Sent();
    // Open, Initialize, the refused filter, Uninitialize and Close, as in the fixed-pin case.
    ASSERT_EQ(vecSent.size(), 5u);
    ExpectClosed({vecSent[3], vecSent[4]}, vecSent[1].ucDest);
    const SPROTOCOL_CONNECTION entry = m_pDevice->Connection(ulIndex);
    EXPECT_EQ(entry.enProtocolID, 0x8004) << "the channel keeps a valid connection index";
    EXPECT_EQ(entry.bPhysicallyConnected, 0u);
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0u);
    EXPECT_EQ(m_pDevice->ServerUses(kTypeCan, 1), 0u);

    // The same index and pins work on a second try, which needs the pins and the server count to
    // have been released.
    ASSERT_STATUS(STATUS_NOERROR, m_pDevice->vMakePhysicalConnection(ulIndex, kJ1962Pins, 0x060E));
    EXPECT_EQ(m_pDevice->J1962PinsInUse(), 0x2020u);
}

// ---- Logger mailboxes ---------------------------------------------------------------

TEST_F(DeviceNextGenConnectTest, LoggerMailboxesFollowTheDataLoggingSwitch)
{
    OpenDevice(true);
    const uint32_t ulCan = Connected(5);
    const uint32_t ulFd = Connected(0x9880);
    SkipSent();
    // LoggerMailbox() answers the mailbox id when one is open, -2 when one is wanted but logging
    // is off, and -1 when the connection has none.
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_11BIT, ulCan), -2) << "asked for, logging off";
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_29BIT, ulCan), -2);
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_11BIT, ulFd), -1) << "CAN FD has no loggers";

    const uint8_t ucServer = m_pDevice->Connection(ulCan).u1ServerId;
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    std::vector<SRequest> vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 2u);
    EXPECT_EQ(vecSent[0].ucCommand, kStartFilter);
    EXPECT_EQ(vecSent[0].ucDest, ucServer);
    // The two filters differ in their second byte, 0 for the 11-bit mailbox and 1 for the 29-bit
    // one. The simulator hands out ids 1 and 2 in that order.
    EXPECT_EQ(vecSent[0].vData, (Bytes{0x01, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(vecSent[1].vData, (Bytes{0x01, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_11BIT, ulCan), 1);
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_29BIT, ulCan), 2);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    EXPECT_TRUE(Sent().empty()) << "open mailboxes are not opened again";

    ASSERT_TRUE(m_pDevice->vSetDataLogging(false));
    vecSent = Sent();
    ASSERT_EQ(vecSent.size(), 2u);
    // Stop_Filter carries the mailbox id, so 1 and 2 are the ids received above.
    EXPECT_EQ(vecSent[0].ucCommand, kStopFilter);
    EXPECT_EQ(vecSent[0].vData, Bytes{1});
    EXPECT_EQ(vecSent[1].vData, Bytes{2});
    // Back to -2 and not -1: the wish for a mailbox is kept, so that switching logging on again
    // can open it.
    EXPECT_EQ(m_pDevice->LoggerMailbox(CDeviceNextGen::LOGGER_11BIT, ulCan), -2);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(false));
    EXPECT_TRUE(Sent().empty()) << "switching off twice stops nothing the second time";
}

// Logging is on before the connects, so the mailboxes open as part of the connect and are stopped
// as part of the disconnect.
TEST_F(DeviceNextGenConnectTest, LoggerMailboxesOfEachFamilyAtConnectAndDisconnect)
{
    OpenDevice(true);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    SkipSent();
    struct SCase {
        uint32_t ulProtocolID;
        std::vector<std::pair<uint8_t, Bytes>> vecLoggerRequests;  // after Open and Initialize
    };
    // ISO 15765 needs an extra I/O control before its filters, and its filters are a byte longer
    // than those of CAN. 0x9700 and 0x9780 start one mailbox each, and 0x9881 starts none.
    const SCase aCases[] = {
        {5, {{kStartFilter, {1, 0, 1, 0, 0}}, {kStartFilter, {1, 1, 1, 0, 0}}}},
        {6, {{kIoControl, {0x0A, 0x02}}, {kStartFilter, {1, 0, 0, 1, 0, 0}}, {kStartFilter, {1, 0, 1, 1, 0, 0}}}},
        {0x9700, {{kStartFilter, {1, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
        {0x9780, {{kStartFilter, {1, 1, 0, 0}}}},
        {0x9881, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const uint32_t ulIndex = Connected(c.ulProtocolID);
        std::vector<SRequest> vecSent = Sent();
        ASSERT_EQ(vecSent.size(), 2 + c.vecLoggerRequests.size());
        const uint8_t ucServerId = vecSent[1].ucDest;
        for (size_t i = 0; i < c.vecLoggerRequests.size(); ++i) {
            EXPECT_EQ(vecSent[2 + i].ucCommand, c.vecLoggerRequests[i].first);
            EXPECT_EQ(vecSent[2 + i].ucDest, ucServerId);
            EXPECT_EQ(vecSent[2 + i].vData, c.vecLoggerRequests[i].second);
        }

        EXPECT_STATUS(STATUS_NOERROR, m_pDevice->vDisconnectProtocol(ulIndex));
        vecSent = Sent();
        size_t nStops = 0;
        // Counts filters only, since the I/O control opens no mailbox. Protocol 6 sends three
        // logger requests at connect but two stops at disconnect, so its disconnect has four
        // requests in total.
        for (const auto& request : c.vecLoggerRequests) {
            nStops += request.first == kStartFilter ? 1 : 0;
        }
        ASSERT_EQ(vecSent.size(), nStops + 2) << "mailboxes stopped before Uninitialize and Close";
        for (size_t i = 0; i < nStops; ++i) {
            EXPECT_EQ(vecSent[i].ucCommand, kStopFilter);
        }
        // The server is taken down after its mailboxes, so the last two requests must be
        // Uninitialize and Close.
        ExpectClosed({vecSent[nStops], vecSent[nStops + 1]}, ucServerId);
        // After the disconnect no kind may stay at -2, or switching logging on later would treat
        // the freed entry as wanting a mailbox.
        for (uint32_t ulKind = 0; ulKind < CDeviceNextGen::LOGGER_KINDS; ++ulKind) {
            EXPECT_EQ(m_pDevice->LoggerMailbox(ulKind, ulIndex), -1);
        }
    }
}

// Here the server stays open after logging ends, so the format set for logging has to be taken
// back with a second I/O control. A disconnect sends no such request, because the server itself
// goes away.
TEST_F(DeviceNextGenConnectTest, SwitchingLoggingOffRestoresTheMixedFormatOfIso15765)
{
    OpenDevice(true);
    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    const uint32_t ulIndex = Connected(6);
    const uint8_t ucServerId = m_pDevice->Connection(ulIndex).u1ServerId;
    SkipSent();
    ASSERT_TRUE(m_pDevice->vSetDataLogging(false));
    const std::vector<SRequest> vecSent = Sent();
    // Both mailboxes are stopped first, and the format is restored only after the last one.
    ASSERT_EQ(vecSent.size(), 3u);
    EXPECT_EQ(vecSent[0].ucCommand, kStopFilter);
    EXPECT_EQ(vecSent[1].ucCommand, kStopFilter);
    EXPECT_EQ(vecSent[2].ucCommand, kIoControl);
    EXPECT_EQ(vecSent[2].ucDest, ucServerId);
    EXPECT_EQ(vecSent[2].vData, (Bytes{0x0A, 0x00}));

    ASSERT_TRUE(m_pDevice->vSetDataLogging(true));
    const std::vector<SRequest> vecOn = Sent();
    ASSERT_EQ(vecOn.size(), 3u) << "the 11-bit mailbox sets the mixed format for logging first";
    EXPECT_EQ(vecOn[0].vData, (Bytes{0x0A, 0x02}));
}

// ---- Server id lookup -----------------------------------------------------------

TEST_F(DeviceNextGenConnectTest, ServerIdsThatNoConnectionHoldsFindNone)
{
    OpenDevice();
    // 0 marks an entry without a server, so it must not be matched to a connection. Index 0 is the
    // answer for "none", since connects hand out indices from 1.
    EXPECT_EQ(m_pDevice->GetChannelID(0), 0u);
    EXPECT_EQ(m_pDevice->GetChannelID(0x77), 0u);
    const std::string strTrace = TraceText();
    EXPECT_TRUE(HasLine(strTrace, "GetChannelID()", "ERROR", "bProtocol = 0 Invalid"));
    // The trace shows the id in decimal: 0x77 is 119. Id 0 has its own message.
    EXPECT_TRUE(HasLine(strTrace, "GetChannelID()", "ERROR", "enProtocolID = 119 Invalid"));
}

}  // namespace
