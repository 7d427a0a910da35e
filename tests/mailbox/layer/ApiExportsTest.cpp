// The layer's functions in the mailbox build against a recording channel in
// the client slot and a fake device: the checks that build leaves out (no
// disconnected-client, device-connected or rate-known check), the client
// kept when its channel's disconnect fails, RP1210_Ioctl's internal flag,
// the 4128-byte data limit of a message, the hardware-status records and
// the connect forms that build does not have.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "tests/rp1210/FakeRp1210Device.h"

namespace {

using rp1210test::CFakeDevice;

constexpr uint32_t kCAN = 5;
constexpr uint32_t kISO15765 = 6;
constexpr uint32_t kJ1939 = 0x9700;
constexpr uint32_t kJ1708 = 0x9780;
constexpr uint32_t kSWCAN = 0x9300;
constexpr uint32_t kFTCAN2 = 0x9481;
constexpr uint32_t kSWISO15765 = 0x9380;
constexpr uint32_t kJ1850VPW = 1;
constexpr uint32_t kISO9141 = 3;
constexpr uint32_t kDataLimit = 4128;

// The fake device with a connection state and a count of the traffic
// questions, shared by the test (the channel base owns the device).
struct SDeviceState {
    std::atomic<bool> bConnected{true};
    std::atomic<int> nTrafficAsked{0};
};
SDeviceState& DeviceState()
{
    static SDeviceState s_state;
    return s_state;
}

class CStatusDevice : public CFakeDevice {
public:
    bool vIsDeviceConnected(bool) override { return DeviceState().bConnected.load(); }
    bool vIsTrafficDetected(uint32_t, uint32_t) override
    {
        ++DeviceState().nTrafficAsked;
        return false;
    }
};

// A channel that records what the functions hand to it and answers a
// scripted disconnect.
class CLayerChannel : public CProtocolBase {
public:
    CLayerChannel() : CProtocolBase(nullptr, nullptr, nullptr) {}

    uint32_t Connect(uint32_t ulProtocolID)
    {
        return vConnect(ulProtocolID, 0, 500000, 0, 0, &CLayerChannel::Drop, this);
    }
    static void Drop(PASSTHRU_MSG*, CProtocolBase*) {}

    uint32_t vIoctl(uint32_t ulIoctlID, void*, void*, bool bInternal) override
    {
        m_vecIoctls.push_back({ulIoctlID, bInternal});
        return STATUS_NOERROR;
    }
    uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t*, uint32_t) override
    {
        m_vecWrittenSizes.push_back(pMsgs->ulDataSize);
        return STATUS_NOERROR;
    }
    uint32_t vDisconnect(bool bIgnoreDeviceError) override
    {
        return m_ulDisconnectResult != STATUS_NOERROR ? m_ulDisconnectResult
                                                      : CProtocolBase::vDisconnect(bIgnoreDeviceError);
    }

    struct SIoctl {
        uint32_t ulIoctlID;
        bool bInternal;
    };
    std::vector<SIoctl> m_vecIoctls;
    std::vector<uint32_t> m_vecWrittenSizes;
    uint32_t m_ulDisconnectResult = STATUS_NOERROR;
};

class ApiExports : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CStatusDevice(); });
        DeviceState().bConnected = true;
        DeviceState().nTrafficAsked = 0;
        theApp.ClearClientTables();
        theApp.m_ulClientCount = 0;
    }
    void TearDown() override
    {
        for (int16_t nClient = 0; nClient < static_cast<int16_t>(RP1210_CLIENT_SLOTS); ++nClient) {
            CProtocolBase* pChannel = g_ProtocolManager.m_pProtocolObj[nClient];
            if (pChannel != nullptr) {
                static_cast<CLayerChannel*>(pChannel)->m_ulDisconnectResult = STATUS_NOERROR;
                pChannel->vDisconnect(true);
                g_ProtocolManager.DeleteProtocolObj(static_cast<uint32_t>(nClient));
            }
        }
        theApp.ClearClientTables();
        theApp.m_ulClientCount = 0;
        CProtocolBase::RestoreDefaultDeviceFactory();
        CFakeDeviceTest::TearDown();
    }

    // A connected recording channel entered into the tables as a connect
    // enters it; its client id.
    static int16_t AddClient(uint32_t ulProtocolID, const char* pszProtocol = "CAN")
    {
        CLayerChannel* pChannel = new CLayerChannel();
        EXPECT_EQ(pChannel->Connect(ulProtocolID), STATUS_NOERROR);
        return rp1210test::EnterClient(pChannel, ulProtocolID, pszProtocol);
    }
    static CLayerChannel& Channel(int16_t nClient)
    {
        return *static_cast<CLayerChannel*>(g_ProtocolManager.m_pProtocolObj[nClient]);
    }
};

// A client that was connected and is gone answers ERR_INVALID_CLIENT_ID
// like any invalid id: that build has no ERR_CLIENT_DISCONNECTED.
TEST_F(ApiExports, ADisconnectedClientIsJustAnInvalidOne)
{
    const int16_t nClient = AddClient(kCAN);
    ASSERT_EQ(RP1210_ClientDisconnect(nClient), RP1210_NO_ERRORS);
    ASSERT_EQ(theApp.m_ulClientProtocol[nClient], uint32_t{RP1210_DISCONNECTED});

    char szMessage[] = {0, 0x01, 0x23, 0x55};
    char szBuffer[64] = {0};
    EXPECT_EQ(RP1210_ClientDisconnect(nClient), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(RP1210_SendMessage(nClient, szMessage, sizeof(szMessage), 0, 0), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(RP1210_ReadMessage(nClient, szBuffer, sizeof(szBuffer), 0), -ERR_INVALID_CLIENT_ID);
}

// Without the device the message, ioctl and version functions still go to
// the channel (no ERR_HARDWARE_NOT_RESPONDING), and the sends of a CAN
// client whose rate the adapter has not settled go through (no
// ERR_CANNOT_DETERMINE_BAUD_RATE).
TEST_F(ApiExports, NoDeviceConnectedOrRateKnownCheckBeforeTheChannel)
{
    const int16_t nClient = AddClient(kCAN);
    DeviceState().bConnected = false;
    CFakeDevice::Script().ulCurrentRate = 0;
    char szMessage[] = {0, 0x01, 0x23, 0x55};
    char szBuffer[64] = {0};
    EXPECT_EQ(RP1210_SendMessage(nClient, szMessage, sizeof(szMessage), 0, 0), RP1210_NO_ERRORS);
    EXPECT_EQ(Channel(nClient).m_vecWrittenSizes.size(), 1u);
    EXPECT_EQ(RP1210_ReadMessage(nClient, szBuffer, sizeof(szBuffer), 0), 0) << "an empty queue, no refusal";
    EXPECT_EQ(RP1210_Ioctl(nClient, SET_CONFIG, nullptr, nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(Channel(nClient).m_vecIoctls.size(), 1u);
}

// The layer's own requests: every RP1210_Ioctl reaches the channel with the
// internal flag set; the early refusals stay.
TEST_F(ApiExports, IoctlHandsTheInternalFlagToTheChannel)
{
    const int16_t nClient = AddClient(kISO9141, "ISO9141");
    uint8_t aucOut[8] = {0};
    const uint32_t aulIds[] = {GET_CONFIG, SET_CONFIG, FIVE_BAUD_INIT, FAST_INIT, 6, 0x10000, 0x10001};
    for (const uint32_t ulId : aulIds) {
        void* pOutput = ulId == FIVE_BAUD_INIT || ulId == FAST_INIT ? aucOut : nullptr;
        EXPECT_EQ(RP1210_Ioctl(nClient, static_cast<int32_t>(ulId), nullptr, pOutput), RP1210_NO_ERRORS)
            << "ioctl " << ulId;
    }
    const std::vector<CLayerChannel::SIoctl>& vecIoctls = Channel(nClient).m_vecIoctls;
    ASSERT_EQ(vecIoctls.size(), sizeof(aulIds) / sizeof(aulIds[0]));
    for (size_t i = 0; i < vecIoctls.size(); ++i) {
        EXPECT_EQ(vecIoctls[i].ulIoctlID, aulIds[i]);
        EXPECT_TRUE(vecIoctls[i].bInternal) << "ioctl " << aulIds[i];
    }
    EXPECT_EQ(RP1210_Ioctl(nClient, 7, nullptr, nullptr), ERR_RP1210_INVALID_IOCTL_ID);
    EXPECT_EQ(RP1210_Ioctl(nClient, SET_CONFIG, nullptr, aucOut), ERR_COMMAND_NOT_SUPPORTED);
    EXPECT_EQ(RP1210_Ioctl(static_cast<int16_t>(nClient + 1), SET_CONFIG, nullptr, nullptr), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(vecIoctls.size(), sizeof(aulIds) / sizeof(aulIds[0])) << "refusals reach no channel";
}

// A record carries at most 4128 data bytes: a longer message is refused
// before the channel sees it.
TEST_F(ApiExports, SendRefusesAMessageLongerThanTheRecordsDataArea)
{
    const int16_t nClient = AddClient(kJ1708, "J1708");
    std::vector<char> vecMessage(kDataLimit + 1, 0x11);
    EXPECT_EQ(RP1210_SendMessage(nClient, vecMessage.data(), static_cast<int16_t>(kDataLimit + 1), 0, 0),
              ERR_MESSAGE_TOO_LONG);
    EXPECT_TRUE(Channel(nClient).m_vecWrittenSizes.empty());
    EXPECT_EQ(RP1210_SendMessage(nClient, vecMessage.data(), static_cast<int16_t>(kDataLimit), 0, 0), RP1210_NO_ERRORS);
    ASSERT_EQ(Channel(nClient).m_vecWrittenSizes.size(), 1u);
    EXPECT_EQ(Channel(nClient).m_vecWrittenSizes[0], kDataLimit);
}

// A failing channel disconnect answers ERR_HARDWARE_NOT_RESPONDING (for
// ERR_FAILED and ERR_DEVICE_NOT_CONNECTED) and leaves the client as it was.
TEST_F(ApiExports, FailedDisconnectKeepsTheClient)
{
    for (const uint32_t ulFailure :
         {static_cast<uint32_t>(ERR_FAILED), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED)}) {
        SCOPED_TRACE(ulFailure);
        const int16_t nClient = AddClient(kCAN, "CAN:Channel=1");
        CLayerChannel* pChannel = &Channel(nClient);
        pChannel->m_ulDisconnectResult = ulFailure;
        EXPECT_EQ(RP1210_ClientDisconnect(nClient), ERR_HARDWARE_NOT_RESPONDING);
        EXPECT_EQ(ClientChannel(nClient), pChannel) << "the slot keeps its channel";
        EXPECT_EQ(theApp.m_ulClientProtocol[nClient], kCAN);
        EXPECT_STREQ(theApp.m_szClientProtocol[nClient], "CAN:Channel=1");
        EXPECT_EQ(theApp.m_ulClientCount.load(), 1u);

        pChannel->m_ulDisconnectResult = STATUS_NOERROR;
        EXPECT_EQ(RP1210_ClientDisconnect(nClient), RP1210_NO_ERRORS) << "a later disconnect removes it";
        EXPECT_EQ(ClientChannel(nClient), nullptr);
        EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
    }
}

// The status records: size 64 only; with the device the J1708, CAN and ISO
// 15765 groups show traffic without asking the device (the J1850 and K-line
// groups ask), and the single-wire and fault-tolerant buses count with CAN
// and ISO 15765; without the device "an empty record" and RP1210_NO_ERRORS.
TEST_F(ApiExports, HardwareStatusRecordsOfTheMailboxForm)
{
    const int16_t nJ1708 = AddClient(kJ1708, "J1708");
    AddClient(kCAN, "CAN");
    AddClient(kSWCAN, "SWCAN");
    AddClient(kSWISO15765, "SWCAN:Protocol=ISO15765");
    AddClient(kISO15765, "ISO15765");
    AddClient(kFTCAN2, "FTCAN:Channel=2");
    AddClient(kJ1939, "J1939");
    AddClient(kJ1850VPW, "J1850VPW");

    uint8_t aucRecord[256];
    for (const int16_t nSize : {int16_t{16}, int16_t{62}, int16_t{66}}) {
        EXPECT_EQ(RP1210_GetHardwareStatus(nJ1708, reinterpret_cast<char*>(aucRecord), nSize, 0), ERR_INVALID_COMMAND)
            << "size " << nSize;
    }
    std::memset(aucRecord, 0xEE, sizeof(aucRecord));
    ASSERT_EQ(RP1210_GetHardwareStatus(nJ1708, reinterpret_cast<char*>(aucRecord), 64, 0), RP1210_NO_ERRORS);
    EXPECT_EQ(DeviceState().nTrafficAsked.load(), 1) << "only the J1850 client's traffic was asked";
    struct SGroup {
        const char* pszGroup;
        size_t nOffset;
        uint8_t ucFlags;
        uint8_t ucCount;
    } const groups[] = {
        {"J1708", 4, 0x03, 1},
        {"CAN (plain, single-wire, fault-tolerant 2)", 6, 0x03, 3},
        {"J1850 (asked, no traffic)", 8, 0x01, 1},
        {"ISO 15765 (plain, single-wire)", 16, 0x03, 2},
    };
    EXPECT_EQ(aucRecord[1], 8) << "clients";
    EXPECT_EQ(aucRecord[2], 3) << "a J1939 client";
    EXPECT_EQ(aucRecord[3], 1);
    for (const SGroup& g : groups) {
        EXPECT_EQ(aucRecord[g.nOffset], g.ucFlags) << g.pszGroup;
        EXPECT_EQ(aucRecord[g.nOffset + 1], g.ucCount) << g.pszGroup;
    }
    EXPECT_EQ(aucRecord[64], 0xEE) << "nothing past the record";

    DeviceState().nTrafficAsked = 0;
    ASSERT_EQ(RP1210_GetHardwareStatusEx(nJ1708, reinterpret_cast<char*>(aucRecord)), RP1210_NO_ERRORS);
    EXPECT_EQ(DeviceState().nTrafficAsked.load(), 1) << "only the J1850 client's traffic was asked";
    EXPECT_EQ(aucRecord[8], 0x03) << "J1708 with traffic";
    // CAN channel 1: plain CAN, single-wire CAN and ISO 15765 on it (bits 7
    // and 5), ISO 15765, J1939; channel 2: fault-tolerant CAN 2.
    EXPECT_EQ(aucRecord[64], 0x80 | 0x20 | 0x10 | 0x03);
    EXPECT_EQ(aucRecord[69], 5);
    EXPECT_EQ(aucRecord[72], 0x80 | 0x03);
    EXPECT_EQ(aucRecord[77], 1);

    DeviceState().bConnected = false;
    std::memset(aucRecord, 0xEE, sizeof(aucRecord));
    EXPECT_EQ(RP1210_GetHardwareStatus(nJ1708, reinterpret_cast<char*>(aucRecord), 64, 0), RP1210_NO_ERRORS);
    EXPECT_EQ(std::vector<uint8_t>(aucRecord, aucRecord + 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(aucRecord[64], 0xEE);
    std::memset(aucRecord, 0xEE, sizeof(aucRecord));
    EXPECT_EQ(RP1210_GetHardwareStatusEx(nJ1708, reinterpret_cast<char*>(aucRecord)), RP1210_NO_ERRORS);
    EXPECT_EQ(std::vector<uint8_t>(aucRecord, aucRecord + 256), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(RP1210_GetHardwareStatus(99, reinterpret_cast<char*>(aucRecord), 64, 0), ERR_INVALID_CLIENT_ID)
        << "the client is checked first";
}

// The mailbox build knows no CAN FD, ISO 15765 FD or J1939 FD client: those
// strings are unknown protocols, before any channel is made.
TEST_F(ApiExports, FdConnectFormsAreUnknownProtocols)
{
    const char* const apszForms[] = {"CANFD", "J1939FD", "CANFD:Channel=1,Baud=500,DataPhaseBaud=2000",
                                     "CANFD:Channel=2,Protocol=ISO15765", "J1939FD:Channel=1"};
    for (const char* pszForm : apszForms) {
        EXPECT_EQ(ClientConnect(nullptr, 1, pszForm, 0, 0, 0, nullptr), ERR_INVALID_PROTOCOL) << pszForm;
    }
    EXPECT_EQ(CFakeDevice::Script().nCreated, 0) << "no channel, no device";
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
}

}  // namespace
