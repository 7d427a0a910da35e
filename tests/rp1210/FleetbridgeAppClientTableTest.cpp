// The client table of the RP1210 exports against a fake device: the client
// checks in their order, the disconnect of one client and of all, the frame's
// mutex, the two hardware-status records and the refusals of RP1210_Ioctl.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/rp1210/ProtocolManager.h"
#include "platform/NamedEvent.h"
#include "rp1210/ErrorText.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Main.h"
#include "tests/device/SimTestSupport.h"
#include "tests/rp1210/FakeRp1210Device.h"
#include "tests/rp1210/Rp1210TestSupport.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CTestChannel;

// The upper bound for waits that are expected to succeed; they return as soon as the event or
// condition is there, so its length costs time only in a failing run. The check that an event is
// not signalled polls with 0 instead.
constexpr uint32_t kWaitMs = 5000;

// The fake device with the answers these tests script: whether it is
// connected, which connections see traffic, its texts and the last ioctl.
class CStatusDevice : public CFakeDevice {
public:
    // The answers live outside the device object because the factory makes a new device whenever
    // one is needed: a test can script them before a device exists and read the last ioctl after
    // the device is gone.
    struct SState {
        std::atomic<bool> bConnected{true};
        std::vector<uint32_t> vecTraffic;  // connection indexes that see traffic
        uint32_t ulTextResult = STATUS_NOERROR;
        std::string strText;
        // Starts at a value other than 0, since 0 is the connection the voltage test expects and
        // must not pass merely because no ioctl arrived. SetUp leaves the three ioctl fields as
        // they are, so a test that reads them prepares them itself.
        uint32_t ulIoctlConnection = 0xFFFFFFFF;
        uint32_t ulIoctlID = 0;
        void* pIoctlInput = nullptr;
    };
    static SState& State()
    {
        // Created on first use and never deleted, so a device that is still alive while the
        // program's static objects are destroyed can read it without finding it gone.
        static SState* s_pState = new SState();
        return *s_pState;
    }
    // Replaces the process-wide factory, so it has to run before the first channel connects, and
    // TearDown has to put the default back for the other tests. The two log pointers handed to the
    // factory are ignored.
    static void Install()
    {
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CStatusDevice(); });
    }

    bool vIsDeviceConnected(bool) override { return State().bConnected; }
    // Compares against the connection indexes in vecTraffic, which the tests fill through
    // DeviceChannelOf and not with client ids. An empty list means that no connection sees
    // traffic; the second argument plays no part.
    bool vIsTrafficDetected(uint32_t ulConnection, uint32_t) override
    {
        for (uint32_t ulIndex : State().vecTraffic) {
            if (ulIndex == ulConnection) {
                return true;
            }
        }
        return false;
    }
    uint32_t vGetRevision(uint32_t, char* pszText) override { return Text(pszText); }
    uint32_t vGetSerialNum(uint32_t, char* pszText) override { return Text(pszText); }
    // Records the call before answering, so a test can tell both that the device was asked and
    // with what. Only READ_PIN_VOLTAGE with an output pointer writes a value, 12600; other ids
    // leave the output untouched and still succeed.
    uint32_t vIoctl(uint32_t ulConnection, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        State().ulIoctlConnection = ulConnection;
        State().ulIoctlID = ulIoctlID;
        State().pIoctlInput = pInput;
        if (ulIoctlID == READ_PIN_VOLTAGE && pOutput != nullptr) {
            *static_cast<uint32_t*>(pOutput) = 12600;
        }
        return STATUS_NOERROR;
    }

private:
    static uint32_t Text(char* pszText)
    {
        // The device writes its whole text field: DEVICE_TEXT_SIZE bytes.
        std::memset(pszText, 0, DEVICE_TEXT_SIZE);
        // A text of DEVICE_TEXT_SIZE characters or more fills the field without a terminator, so
        // the caller has to end it. The text is written even when ulTextResult is an error, which
        // lets a test check that a failed read's text is not passed on.
        std::strncpy(pszText, State().strText.c_str(), DEVICE_TEXT_SIZE);
        return State().ulTextResult;
    }
};

// A channel whose disconnect reports a device failure after it has let go.
class CFailingDisconnectChannel : public CTestChannel {
public:
    uint32_t vDisconnect(bool bIgnoreDeviceError) override
    {
        // The base class does the real disconnect and its status is dropped; the caller sees
        // ERR_FAILED even though the channel is down. That separates the status returned from the
        // clean-up of the tables.
        CTestChannel::vDisconnect(bIgnoreDeviceError);
        return ERR_FAILED;
    }
};

// A channel that records how RP1210_Ioctl reached it and answers a status.
class CIoctlChannel : public CTestChannel {
public:
    // Neither calls the base class nor touches the device, and ignores input and output. What the
    // caller gets back is therefore m_ulResult after translation by RP1210_Ioctl and nothing else.
    uint32_t vIoctl(uint32_t ulIoctlID, void*, void*, bool bInternal) override
    {
        m_ulIoctlID = ulIoctlID;
        m_bInternal = bInternal;
        return m_ulResult;
    }
    uint32_t m_ulIoctlID = 0;
    // Starts as true, the opposite of what the export should pass, so that false afterwards can
    // only come from a call.
    bool m_bInternal = true;
    uint32_t m_ulResult = STATUS_NOERROR;
};

// The client tables are globals shared by every test in the program, so the fixture empties them
// after each one. AddClient fills them directly instead of going through a connect export; the
// tests thus depend only on the state a connect leaves behind. A test scripts CStatusDevice, adds
// its clients, calls the exports and then reads the tables or the device's record.
class FleetbridgeAppClientTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFakeDevice::Script().Reset();
        CStatusDevice::State().bConnected = true;
        CStatusDevice::State().vecTraffic.clear();
        CStatusDevice::State().ulTextResult = STATUS_NOERROR;
        CStatusDevice::State().strText.clear();
        CStatusDevice::Install();
        // The recorder's events in the namespace of this test alone.
        for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
            // m_folder is a member and so is constructed before SetUp runs; the names formed here
            // already belong to this test. A test that opens an event under the same
            // DataLogEventName reaches the event that theApp signals.
            theApp.m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(CFleetbridgeApp::DataLogEventName(i));
        }
    }
    void TearDown() override
    {
        // Some tests end with the device marked as not answering. It is made to answer again
        // before the remaining clients are disconnected, and the default factory returns only
        // after they are gone.
        CStatusDevice::State().bConnected = true;
        DisconnectAllClients();
        // A slot left at RP1210_DISCONNECTED answers differently from one that was never
        // connected: ERR_CLIENT_DISCONNECTED instead of ERR_INVALID_CLIENT_ID. Without this step
        // the result of a test would depend on the ids used by the tests before it.
        theApp.ClearClientTables();
        theApp.m_ulClientCount = 0;
        theApp.m_nClientDeviceID = 0;
        CProtocolBase::RestoreDefaultDeviceFactory();
    }

    // Puts a connected channel into the client's slot with the tables as a
    // connect leaves them.
    template <typename Channel = CTestChannel>
    Channel* AddClient(int16_t nClientID, uint32_t ulProtocolID, const char* pszProtocol = "CAN", uint32_t ulRate = 0)
    {
        auto pChannel = std::make_unique<Channel>();
        EXPECT_STATUS(STATUS_NOERROR, pChannel->Connect(ulProtocolID));
        // The id is used as an index without a check, so callers must pass one that has a slot. A
        // negative id would turn into a huge index here: -1 becomes 0xFFFFFFFF.
        const uint32_t ulClientID = static_cast<uint32_t>(nClientID);
        g_ProtocolManager.m_pProtocolObj[ulClientID] = pChannel.get();
        g_ProtocolManager.m_lProtocolID[ulClientID] = static_cast<int32_t>(ulProtocolID);
        theApp.m_ulClientProtocol[ulClientID] = ulProtocolID;
        // Copies at most one byte less than the slot holds. The last byte is not written, so a
        // name that fills the slot ends properly only because the slot was cleared beforehand.
        std::strncpy(theApp.m_szClientProtocol[ulClientID], pszProtocol, RP1210_CLIENT_PROTOCOL_SIZE - 1);
        theApp.m_ulClientCount = theApp.m_ulClientCount + 1;
        theApp.m_nClientDeviceID = 1;
        // Protocols without a shared bus, such as 4, get null pointers and count in
        // m_ulClientCount alone. On a shared bus the rate of the client added last replaces the
        // earlier one, so clients of one bus should be added with the same rate.
        const CFleetbridgeApp::SBusRecord record = theApp.BusRecord(ulProtocolID);
        if (record.pulClients != nullptr) {
            ++*record.pulClients;
            *record.pulBaud = ulRate;
        }
        // A J1939 client is counted twice, on its CAN bus and in the J1939 count: 0x9701 raises
        // both m_ulCANClients[1] and m_ulJ1939Clients[1]. Disconnecting has to lower both again.
        if (uint32_t* pulJ1939 = theApp.J1939ClientCount(ulProtocolID)) {
            ++*pulJ1939;
        }
        // Gives up ownership, as the slot in g_ProtocolManager now refers to the channel. The
        // returned pointer is only borrowed and must not be used after the client has been
        // disconnected.
        return pChannel.release();
    }
    // Translates a client id into the connection index that the device knows, as vecTraffic needs
    // it. The client must have been added first, because its channel is dereferenced unchecked.
    static uint32_t DeviceChannelOf(int16_t nClientID) { return ClientChannel(nClientID)->GetDeviceChannel(); }

    devicetest::CTestFolder m_folder;  // the test's own settings and names
};

TEST_F(FleetbridgeAppClientTable, ClientChecksAnswerInTheirOrder)
{
    AddClient(0, 5);
    AddClient(1, kNullProtocolID, "NULL");
    // Marks the slot without ever giving it a channel. With CHECK_NOT_DISCONNECTED the mark
    // decides the answer; without that check the id goes on to the channel lookup and fails there
    // as an invalid client.
    theApp.m_ulClientProtocol[2] = RP1210_DISCONNECTED;

    struct SCase {
        int16_t nClientID;
        uint32_t ulChecks;
        bool bDeviceConnected;
        int16_t nExpected;
        const char* pszWhy;
    };
    // The order is proved by the cases in which two checks would fail at once. Client 1 with the
    // device off fails both the device and the NULL protocol check, and the answer
    // ERR_HARDWARE_NOT_RESPONDING shows which comes first.
    const uint32_t kAll = CHECK_NOT_DISCONNECTED | CHECK_DEVICE_CONNECTED | CHECK_NOT_NULL_PROTOCOL;
    const SCase cases[] = {
        {0, kAll, true, RP1210_NO_ERRORS, "a connected CAN client"},
        {2, kAll, true, ERR_CLIENT_DISCONNECTED, "a disconnected client"},
        {2, CHECK_DEVICE_CONNECTED, true, ERR_INVALID_CLIENT_ID, "disconnected, where the export does not ask"},
        {3, kAll, true, ERR_INVALID_CLIENT_ID, "a client never connected passes the disconnected check"},
        {-1, kAll, true, ERR_INVALID_CLIENT_ID, "below 0"},
        {128, kAll, true, ERR_INVALID_CLIENT_ID, "above 127"},
        {200, kAll, true, ERR_INVALID_CLIENT_ID, "200"},
        {0, kAll, false, ERR_HARDWARE_NOT_RESPONDING, "the device does not answer"},
        {0, CHECK_NOT_NULL_PROTOCOL, false, RP1210_NO_ERRORS, "the device, where the export does not ask"},
        {2, kAll, false, ERR_CLIENT_DISCONNECTED, "disconnected comes before the device"},
        {1, kAll, true, ERR_INVALID_CLIENT_ID, "the NULL protocol"},
        {1, kAll, false, ERR_HARDWARE_NOT_RESPONDING, "the device comes before the NULL protocol"},
        {1, CHECK_DEVICE_CONNECTED, true, RP1210_NO_ERRORS, "the NULL protocol, where the export does not ask"},
    };
    for (const SCase& c : cases) {
        CStatusDevice::State().bConnected = c.bDeviceConnected;
        EXPECT_EQ(ClientCheck(c.nClientID, c.ulChecks), c.nExpected) << c.pszWhy;
    }
}

TEST_F(FleetbridgeAppClientTable, DisconnectRemovesTheClientFromEveryTable)
{
    // Both protocol ids belong to the second CAN bus, index 1, so the two clients share one count
    // and one rate. The count goes from 2 to 1 with the rate kept at 500000, and the rate is
    // cleared only when the count reaches 0.
    AddClient(0, 0x9001, "CAN:Channel=2", 500000);
    AddClient(1, 0x9281, "ISO15765:Channel=2", 500000);
    plat::CNamedEvent recorderClose(CFleetbridgeApp::DataLogEventName(CFleetbridgeApp::kRoleClose));
    plat::CNamedEvent* apClose[] = {&recorderClose};

    ASSERT_EQ(RP1210_ClientDisconnect(0), RP1210_NO_ERRORS);
    EXPECT_FALSE(g_ProtocolManager.IsValidChannel(0));
    EXPECT_EQ(theApp.m_ulClientProtocol[0], RP1210_DISCONNECTED);
    EXPECT_STREQ(theApp.m_szClientProtocol[0], "");
    EXPECT_EQ(theApp.m_ulClientCount.load(), 1u);
    EXPECT_EQ(theApp.m_nClientDeviceID, 1u) << "a client is left";
    EXPECT_EQ(theApp.m_ulCANClients[1], 1u);
    EXPECT_EQ(theApp.m_ulCANBaud[1], 500000u);
    // A timeout of 0 is enough, since a signal given by the disconnect would already be set when
    // the export returned. The later wait for the last client returns 0, the index of the event in
    // apClose.
    EXPECT_EQ(plat::CNamedEvent::WaitAny(apClose, 1, 0, nullptr), plat::CNamedEvent::kWaitTimeout)
        << "only the last client ends the data logging";
    EXPECT_EQ(RP1210_ClientDisconnect(0), ERR_CLIENT_DISCONNECTED);

    ASSERT_EQ(RP1210_ClientDisconnect(1), RP1210_NO_ERRORS);
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
    EXPECT_EQ(theApp.m_nClientDeviceID, 0u);
    EXPECT_EQ(theApp.m_ulCANClients[1], 0u);
    EXPECT_EQ(theApp.m_ulCANBaud[1], 0u);
    EXPECT_EQ(plat::CNamedEvent::WaitAny(apClose, 1, kWaitMs, nullptr), 0) << "the Close event of the last client";
    EXPECT_EQ(g_pDevice, nullptr) << "the last channel closed the device";
}

TEST_F(FleetbridgeAppClientTable, DisconnectRefusalsChangeNothing)
{
    AddClient(4, 5);
    // Ids 0 and 127 lie inside the range but were never connected, while -1 and 200 lie outside
    // it; all four get the same answer. Client 4 is there to show that a refusal lowers no count
    // and frees no slot.
    const struct {
        int16_t nClientID;
        int16_t nExpected;
    } cases[] = {{0, ERR_INVALID_CLIENT_ID},
                 {127, ERR_INVALID_CLIENT_ID},
                 {-1, ERR_INVALID_CLIENT_ID},
                 {200, ERR_INVALID_CLIENT_ID}};
    for (const auto& c : cases) {
        EXPECT_EQ(RP1210_ClientDisconnect(c.nClientID), c.nExpected) << "client " << c.nClientID;
    }
    EXPECT_EQ(theApp.m_ulClientCount.load(), 1u);
    EXPECT_TRUE(g_ProtocolManager.IsValidChannel(4));
    EXPECT_EQ(theApp.m_ulCANClients[0], 1u);
}

TEST_F(FleetbridgeAppClientTable, FailingChannelDisconnectStillRemovesTheClient)
{
    AddClient<CFailingDisconnectChannel>(3, 0x9700, "J1939");
    // The channel's ERR_FAILED reaches the application as ERR_HARDWARE_NOT_RESPONDING, yet the
    // slot and the counts are cleared all the same. Otherwise the id would stay taken by a channel
    // that has already let go.
    EXPECT_EQ(RP1210_ClientDisconnect(3), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_FALSE(g_ProtocolManager.IsValidChannel(3));
    EXPECT_EQ(theApp.m_ulClientProtocol[3], RP1210_DISCONNECTED);
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
    EXPECT_EQ(theApp.m_ulJ1939Clients[0], 0u);
    EXPECT_EQ(theApp.m_ulCANClients[0], 0u);
    EXPECT_EQ(RP1210_ClientDisconnect(3), ERR_CLIENT_DISCONNECTED);
}

TEST_F(FleetbridgeAppClientTable, DisconnectAllClientsLeavesNoClient)
{
    AddClient(0, 5);
    AddClient(7, 6, "ISO15765");
    // The ids cover both ends of the table, 0 and 127, and one in between with gaps around them,
    // so a loop that stops at the first empty slot or one short of the end would leave a client
    // behind.
    AddClient(127, 0x9780, "J1708");
    DisconnectAllClients();
    for (uint32_t ulClientID : {0u, 7u, 127u}) {
        EXPECT_FALSE(g_ProtocolManager.IsValidChannel(ulClientID)) << "client " << ulClientID;
        EXPECT_EQ(theApp.m_ulClientProtocol[ulClientID], RP1210_DISCONNECTED) << "client " << ulClientID;
    }
    EXPECT_EQ(theApp.m_ulClientProtocol[1], RP1210_NEVER_CONNECTED) << "ids never connected stay so";
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
    EXPECT_EQ(g_pDevice, nullptr);
}

// ---- The frame --------------------------------------------------------------

TEST_F(FleetbridgeAppClientTable, WithoutAnApiMutexEveryExportButReadVersionAnswersNotInitialized)
{
    // Taking the mutex out makes theApp look as if its creation had failed. The answers are
    // collected first and compared after the mutex is back, so that the checks and TearDown run
    // with theApp complete.
    std::unique_ptr<plat::CApiMutex> pSaved = std::move(theApp.m_hAPIMutex);
    char szText[RP1210_ERROR_TEXT_SIZE] = {0};
    int32_t lSubError = 0;
    const int16_t anResults[] = {
        RP1210_ClientDisconnect(0),
        RP1210_GetErrorMsg(ERR_INVALID_CLIENT_ID, szText),
        RP1210_GetLastErrorMsg(ERR_INVALID_CLIENT_ID, &lSubError, szText),
        RP1210_GetHardwareStatusEx(0, szText),
        RP1210_ReadSerialNumber(0, szText),
        RP1210_Ioctl(0, GET_CONFIG, nullptr, nullptr),
    };
    char szMajor[8] = {0}, szMinor[8] = {0}, szApiMajor[8] = {0}, szApiMinor[8] = {0};
    RP1210_ReadVersion(szMajor, szMinor, szApiMajor, szApiMinor);
    theApp.m_hAPIMutex = std::move(pSaved);

    for (int16_t nResult : anResults) {
        EXPECT_EQ(nResult, ERR_DLL_NOT_INITIALIZED);
    }
    EXPECT_STREQ(szText, "") << "nothing written";
    EXPECT_EQ(lSubError, RP1210_NO_SUB_ERROR) << "the sub-error is set before the mutex";
    EXPECT_STREQ(szMajor, "3");
}

TEST_F(FleetbridgeAppClientTable, ExportsWaitForTheMutexButReadVersionDoesNot)
{
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bRelease{false};
    // The same thread locks and unlocks, because a mutex has to be released by the thread that
    // owns it. The main thread stays free to call RP1210_ReadVersion and to watch the waiter.
    std::thread holder([&] {
        theApp.m_hAPIMutex->Lock();
        bHeld = true;
        while (!bRelease) {
            std::this_thread::yield();
        }
        theApp.m_hAPIMutex->Unlock();
    });
    ASSERT_TRUE(rp1210test::WaitUntil([&] { return bHeld.load(); }, kWaitMs));

    char szMajor[8] = {0}, szMinor[8] = {0}, szApiMajor[8] = {0}, szApiMinor[8] = {0};
    RP1210_ReadVersion(szMajor, szMinor, szApiMajor, szApiMinor);
    EXPECT_STREQ(szMajor, "3") << "answered while another thread holds the mutex";

    std::atomic<int> nResult{-1};
    std::thread waiter([&] {
        char szText[RP1210_ERROR_TEXT_SIZE] = {0};
        nResult = RP1210_GetErrorMsg(ERR_INVALID_CLIENT_ID, szText);
    });
    // Gives the waiter time to reach the mutex. An export that waits cannot fail the next check
    // however late its thread starts, because nResult stays -1 until the export has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(nResult.load(), -1) << "the export waits while the mutex is held";
    // Must come before the joins, as the holder loops until it sees the flag. Both threads are
    // joined before the function ends because they use its local variables by reference.
    bRelease = true;
    EXPECT_TRUE(rp1210test::WaitUntil([&] { return nResult.load() == RP1210_NO_ERRORS; }, kWaitMs));
    holder.join();
    waiter.join();
}

// ---- Hardware status --------------------------------------------------------

TEST_F(FleetbridgeAppClientTable, HardwareStatusCountsEachGroupAndAsksForTraffic)
{
    AddClient(0, 5, "CAN", 500000);
    AddClient(1, 0x9001, "CAN:Channel=2", 250000);
    AddClient(2, 6, "ISO15765", 500000);
    AddClient(3, 0x9701, "J1939:Channel=2", 250000);
    AddClient(4, 0x9780, "J1708", 9600);
    AddClient(5, 4, "ISO14230");
    CStatusDevice::State().vecTraffic = {DeviceChannelOf(1), DeviceChannelOf(5)};

    char acInfo[64];
    // Filled with a value other than 0 so that the bytes after the last group, 22 to 63, show that
    // the export clears the whole requested size and not just the groups it fills.
    std::memset(acInfo, 0xEE, sizeof(acInfo));
    ASSERT_EQ(RP1210_GetHardwareStatus(0, acInfo, 64, 0), RP1210_NO_ERRORS);
    // Each group is a pair of flags and client count, where 0x01 means clients and 0x03 clients
    // with traffic. The CAN count of 2 covers clients 0 and 1 only; the ISO 15765 and J1939
    // clients appear in their own groups although they also use CAN buses.
    const std::vector<uint8_t> vecExpected = {
        0x05, 6,                             // bits 0 and 2, six clients
        3,    1,                             // J1939
        0x01, 1,                             // J1708 without traffic
        0x03, 2,                             // CAN: two clients, one sees traffic
        0,    0, 0, 0, 0, 0, 0, 0, 0x01, 1,  // ISO 15765
        0,    0,                             // ISO 9141
        0x03, 1,                             // ISO 14230 with traffic
    };
    for (size_t i = 0; i < sizeof(acInfo); ++i) {
        const uint8_t ucExpected = i < vecExpected.size() ? vecExpected[i] : 0;
        EXPECT_EQ(static_cast<uint8_t>(acInfo[i]), ucExpected) << "byte " << i;
    }
}

TEST_F(FleetbridgeAppClientTable, HardwareStatusTakesEvenSizesFrom16To64)
{
    AddClient(0, 5);
    struct {
        int16_t nSize;
        int16_t nExpected;
    } const cases[] = {{15, ERR_INVALID_COMMAND}, {16, RP1210_NO_ERRORS},    {17, ERR_INVALID_COMMAND},
                       {64, RP1210_NO_ERRORS},    {66, ERR_INVALID_COMMAND}, {-16, ERR_INVALID_COMMAND},
                       {0, ERR_INVALID_COMMAND}};
    for (const auto& c : cases) {
        char acInfo[80];
        std::memset(acInfo, 0xEE, sizeof(acInfo));
        EXPECT_EQ(RP1210_GetHardwareStatus(0, acInfo, c.nSize, 0), c.nExpected) << "size " << c.nSize;
        // The buffer is larger than any size tried, so a write past the end stays inside it and is
        // noticed. Size 16 leaves bytes 16 to 79 at 0xEE; a refused size leaves all 80.
        const size_t nWritten = c.nExpected == RP1210_NO_ERRORS ? static_cast<size_t>(c.nSize) : 0;
        for (size_t i = nWritten; i < sizeof(acInfo); ++i) {
            ASSERT_EQ(static_cast<uint8_t>(acInfo[i]), 0xEE) << "size " << c.nSize << ": byte " << i << " written";
        }
    }
    EXPECT_EQ(RP1210_GetHardwareStatus(0, nullptr, 64, 0), ERR_INVALID_COMMAND);
    char acInfo[64];
    EXPECT_EQ(RP1210_GetHardwareStatus(9, acInfo, 15, 0), ERR_INVALID_CLIENT_ID) << "the client before the size";
    CStatusDevice::State().bConnected = false;
    EXPECT_EQ(RP1210_GetHardwareStatus(0, acInfo, 15, 0), ERR_INVALID_COMMAND) << "the size before the device";
    EXPECT_EQ(RP1210_GetHardwareStatus(0, acInfo, 16, 0), ERR_HARDWARE_NOT_RESPONDING);
}

TEST_F(FleetbridgeAppClientTable, ExtendedStatusShowsEachCanChannelWithItsRateAndClients)
{
    // Clients 1 and 2 share CAN channel 2, so they appear as one group with one rate and a count
    // of 2. Traffic is scripted for client 2 alone and must show up in that group only.
    AddClient(0, 5, "CAN", 500000);
    AddClient(1, 0x9701, "J1939:Channel=2", 250000);
    AddClient(2, 0x9281, "ISO15765:Channel=2", 250000);
    AddClient(3, 0x9002, "IESCAN:Channel=3", 500000);
    AddClient(4, 0x9780, "J1708", 9600);
    AddClient(5, 1, "J1850", 10400);
    CStatusDevice::State().vecTraffic = {DeviceChannelOf(2)};

    uint8_t aucInfo[256];
    std::memset(aucInfo, 0xEE, sizeof(aucInfo));
    ASSERT_EQ(RP1210_GetHardwareStatusEx(0, reinterpret_cast<char*>(aucInfo)), RP1210_NO_ERRORS);
    std::vector<uint8_t> vecExpected(256, 0);
    // Each pair is a byte offset and the bytes expected there. A group holds a flag byte, the rate
    // in four bytes with the lowest first, and the client count: 500000 is 0x0007A120 and reads
    // 0x20, 0xA1, 0x07, 0. CAN channel n starts at 64 + 8 * (n - 1), so channel 3 is at 80.
    // Offsets not listed must read 0.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> groups = {
        {0, {0x35, 6, 4}},
        {8, {0x01, 0x80, 0x25, 0, 0, 1}},      // J1708, 9600
        {24, {0x01, 0xA0, 0x28, 0, 0, 1}},     // J1850 VPW, 10400
        {32, {0x00, 0, 0, 0, 0, 0}},           // J1850 PWM
        {40, {0x00, 0xA0, 0x28, 0, 0, 0}},     // ISO 9141 at its fixed rate
        {48, {0x00, 0xA0, 0x28, 0, 0, 0}},     // ISO 14230 at its fixed rate
        {64, {0x81, 0x20, 0xA1, 0x07, 0, 1}},  // channel 1: CAN, 500000
        {72, {0x33, 0x90, 0xD0, 0x03, 0, 2}},  // channel 2: J1939 and ISO 15765 with traffic, 250000
        {80, {0x41, 0x20, 0xA1, 0x07, 0, 1}},  // channel 3: a high-speed CAN client
    };
    for (const auto& group : groups) {
        std::copy(group.second.begin(), group.second.end(), vecExpected.begin() + static_cast<long>(group.first));
    }
    for (size_t i = 0; i < sizeof(aucInfo); ++i) {
        EXPECT_EQ(aucInfo[i], vecExpected[i]) << "byte " << i;
    }
}

// ---- Versions and serial number ------------------------------------------

TEST_F(FleetbridgeAppClientTable, DeviceTextsAreCopiedNoFurtherThanTheDevicesField)
{
    AddClient(0, 5);
    // A text that fills the device's whole field without a terminator.
    CStatusDevice::State().strText = std::string(DEVICE_TEXT_SIZE + 20, 'V');
    char acApi[16], acDll[16];
    // Twice the field's size and filled with a marker, so index DEVICE_TEXT_SIZE is the first byte
    // the export must not touch. The copy keeps DEVICE_TEXT_SIZE - 1 characters and uses the
    // field's last byte for the terminator.
    std::vector<char> vecFirmware(2 * DEVICE_TEXT_SIZE, '#');
    ASSERT_EQ(RP1210_ReadDetailedVersion(0, acApi, acDll, vecFirmware.data()), RP1210_NO_ERRORS);
    EXPECT_STREQ(acApi, "5.0");
    EXPECT_STREQ(acDll, "3.05");
    EXPECT_EQ(std::string(vecFirmware.data()), std::string(DEVICE_TEXT_SIZE - 1, 'V'));
    EXPECT_EQ(vecFirmware[DEVICE_TEXT_SIZE], '#') << "nothing written past the device's field";

    std::vector<char> vecSerial(2 * DEVICE_TEXT_SIZE, '#');
    ASSERT_EQ(RP1210_ReadSerialNumber(0, vecSerial.data()), RP1210_NO_ERRORS);
    EXPECT_EQ(std::string(vecSerial.data()), std::string(DEVICE_TEXT_SIZE - 1, 'V'));
    EXPECT_EQ(vecSerial[DEVICE_TEXT_SIZE], '#');
}

TEST_F(FleetbridgeAppClientTable, DeviceTextRefusals)
{
    AddClient(0, 5);
    char acApi[16] = {0}, acDll[16] = {0}, acFirmware[DEVICE_TEXT_SIZE] = {0}, acSerial[DEVICE_TEXT_SIZE] = {0};
    EXPECT_EQ(RP1210_ReadDetailedVersion(0, nullptr, acDll, acFirmware), ERR_INVALID_COMMAND);
    EXPECT_EQ(RP1210_ReadDetailedVersion(5, acApi, acDll, acFirmware), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(RP1210_ReadSerialNumber(0, nullptr), ERR_INVALID_COMMAND);
    EXPECT_EQ(RP1210_ReadSerialNumber(5, acSerial), ERR_INVALID_CLIENT_ID);

    CStatusDevice::State().ulTextResult = ERR_DEVICE_NOT_CONNECTED;
    // The device writes this text and reports a failure at the same time; the caller's buffer must
    // not receive it.
    CStatusDevice::State().strText = "partial";
    EXPECT_EQ(RP1210_ReadDetailedVersion(0, acApi, acDll, acFirmware), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_STREQ(acFirmware, "") << "the firmware text stays empty";
    EXPECT_EQ(RP1210_ReadSerialNumber(0, acSerial), ERR_HARDWARE_NOT_RESPONDING);

    // The text result is good again, so a refusal from here on can only come from the connection
    // check.
    CStatusDevice::State().ulTextResult = STATUS_NOERROR;
    CStatusDevice::State().bConnected = false;
    EXPECT_EQ(RP1210_ReadDetailedVersion(0, acApi, acDll, acFirmware), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(RP1210_ReadSerialNumber(0, acSerial), RP1210_NO_ERRORS) << "the serial number does not ask the device";
}

// ---- RP1210_Ioctl -----------------------------------------------------------

TEST_F(FleetbridgeAppClientTable, IoctlIdsAndOutputsAreCheckedBeforeTheChannel)
{
    CIoctlChannel* pChannel = AddClient<CIoctlChannel>(0, 5);
    uint32_t ulOutput = 0;
    struct {
        int32_t nIoctlID;
        void* pOutput;
        int16_t nExpected;
        bool bReachesChannel;
    } const cases[] = {
        {GET_CONFIG, nullptr, RP1210_NO_ERRORS, true},
        {GET_CONFIG, &ulOutput, ERR_COMMAND_NOT_SUPPORTED, false},
        {SET_CONFIG, &ulOutput, ERR_COMMAND_NOT_SUPPORTED, false},
        {6, &ulOutput, ERR_COMMAND_NOT_SUPPORTED, false},
        {0x10000, &ulOutput, ERR_COMMAND_NOT_SUPPORTED, false},
        {0x10001, &ulOutput, ERR_COMMAND_NOT_SUPPORTED, false},
        {4, &ulOutput, RP1210_NO_ERRORS, true},
        {5, &ulOutput, RP1210_NO_ERRORS, true},
        {0x10001, nullptr, RP1210_NO_ERRORS, true},
        {0, nullptr, ERR_RP1210_INVALID_IOCTL_ID, false},
        {7, nullptr, ERR_RP1210_INVALID_IOCTL_ID, false},
        {0x10002, nullptr, ERR_RP1210_INVALID_IOCTL_ID, false},
        {-1, nullptr, ERR_RP1210_INVALID_IOCTL_ID, false},
    };
    for (const auto& c : cases) {
        // Both fields are set back for each case so that an earlier call cannot pass for this one.
        // An id of 0 can stand for a channel that was not reached because the export refuses 0
        // itself.
        pChannel->m_ulIoctlID = 0;
        pChannel->m_bInternal = true;
        EXPECT_EQ(RP1210_Ioctl(0, c.nIoctlID, nullptr, c.pOutput), c.nExpected) << "ioctl " << c.nIoctlID;
        EXPECT_EQ(pChannel->m_ulIoctlID, c.bReachesChannel ? static_cast<uint32_t>(c.nIoctlID) : 0u)
            << "ioctl " << c.nIoctlID;
        if (c.bReachesChannel) {
            EXPECT_FALSE(pChannel->m_bInternal) << "an application's request, not the layer's own";
        }
    }
    EXPECT_EQ(RP1210_Ioctl(1, GET_CONFIG, nullptr, nullptr), ERR_INVALID_CLIENT_ID);
    CStatusDevice::State().bConnected = false;
    EXPECT_EQ(RP1210_Ioctl(0, 7, nullptr, nullptr), ERR_HARDWARE_NOT_RESPONDING) << "the device before the id";
}

TEST_F(FleetbridgeAppClientTable, IoctlTranslatesTheChannelsStatus)
{
    CIoctlChannel* pChannel = AddClient<CIoctlChannel>(0, 6, "ISO15765");
    struct {
        uint32_t ulStatus;
        int16_t nExpected;
    } const cases[] = {// the ioctl table's rows, not another export's
                       {ERR_NULL_PARAMETER, ERR_RP1210_NULL_PARAMETER},
                       {ERR_PIN_INVALID, ERR_RP1210_PIN_INVALID},
                       {ERR_NOT_SUPPORTED, ERR_COMMAND_NOT_SUPPORTED}};
    for (const auto& c : cases) {
        pChannel->m_ulResult = c.ulStatus;
        // SET_CONFIG without an output passes the export's own checks, so the answer is the
        // translated status of the channel.
        EXPECT_EQ(RP1210_Ioctl(0, SET_CONFIG, nullptr, nullptr), c.nExpected) << kvxtest::J2534StatusText(c.ulStatus);
    }
}

TEST_F(FleetbridgeAppClientTable, ReadVBattTakesItsInputRecordAndAsksTheDevice)
{
    // The channel would accept any ioctl, so the refusals below come from the export's own checks
    // of the record. Null pointers, the pin list included, are refused before the values are
    // looked at: no list with a resource count of 0 gives ERR_RP1210_NULL_PARAMETER, not
    // ERR_RP1210_PIN_INVALID.
    AddClient<CIoctlChannel>(0, 5);
    uint32_t ulPin16 = 16, ulPin15 = 15;
    struct {
        SRP1210_VBATT_INPUT stInput;
        bool bInput;
        bool bOutput;
        int16_t nExpected;
        const char* pszWhy;
    } const cases[] = {
        {{1, 1, &ulPin16}, true, true, RP1210_NO_ERRORS, "connector 1, one resource, pin 16"},
        {{1, 1, &ulPin16}, false, true, ERR_RP1210_NULL_PARAMETER, "no input"},
        {{1, 1, &ulPin16}, true, false, ERR_RP1210_NULL_PARAMETER, "no output"},
        {{1, 1, nullptr}, true, true, ERR_RP1210_NULL_PARAMETER, "no pin list"},
        {{1, 1, &ulPin15}, true, true, ERR_RP1210_PIN_INVALID, "pin 15"},
        {{2, 1, &ulPin16}, true, true, ERR_RP1210_PIN_INVALID, "connector 2"},
        {{1, 2, &ulPin16}, true, true, ERR_RP1210_PIN_INVALID, "two resources"},
        {{1, 0, nullptr}, true, true, ERR_RP1210_NULL_PARAMETER, "no pin list comes first"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that 0 afterwards proves that a refused request never got as
        // far as the device.
        CStatusDevice::State().ulIoctlID = 0;
        SRP1210_VBATT_INPUT stInput = c.stInput;
        uint32_t ulMillivolts = 0;
        EXPECT_EQ(RP1210_Ioctl(0, READ_PIN_VOLTAGE, c.bInput ? &stInput : nullptr, c.bOutput ? &ulMillivolts : nullptr),
                  c.nExpected)
            << c.pszWhy;
        if (c.nExpected == RP1210_NO_ERRORS) {
            EXPECT_EQ(CStatusDevice::State().ulIoctlID, uint32_t{READ_PIN_VOLTAGE});
            EXPECT_EQ(CStatusDevice::State().ulIoctlConnection, 0u) << "the device itself, not a connection";
            EXPECT_EQ(CStatusDevice::State().pIoctlInput, nullptr) << "the device gets no input";
            EXPECT_EQ(ulMillivolts, 12600u);
        } else {
            EXPECT_EQ(CStatusDevice::State().ulIoctlID, 0u) << c.pszWhy << ": the device was asked";
        }
    }
}

}  // namespace
