// CDeviceNextGen against the adapter simulator: discovery, open by name and
// by record, close, the router-manager thread, and the device information
// and settings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DeviceTestSupport.h"
#include "common/TraceLogFile.h"
#include "device/ControlFrame.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "j2534/LastError.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Adapter;
using devicetest::Bytes;
using devicetest::LastError;
using devicetest::WaitUntil;
using fwreq::kSysMngrRequest;
using fwreq::kSystemManager;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// Command byte of the requests to the analog server. ProgrammingVoltageRules pairs it with the
// server id of the open device to count how many voltage requests really went out.
constexpr uint8_t kAnalogIoControl = 1;
// Passed in place of millivolts. This value and the one below are the two highest 32-bit numbers,
// far above the 20000 mV that the voltage rules accept, so neither can be taken for a voltage.
constexpr uint32_t kVoltageOff = 0xFFFFFFFFu;
constexpr uint32_t kShortToGround = 0xFFFFFFFEu;

// Each test gets its own simulator, trace log and folder. A test's devices are locals of its body,
// so they are destroyed before TearDown closes the log and ends the router-manager thread that
// they use.
class DeviceNextGenTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, while TearDown still runs. Its
    // calls must therefore cope with a log that was not opened.
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(m_trace.Open(TracePath(), 0xF, "", 4096));
        // A known text, so that a test can tell a call that left the last error alone from one
        // that wrote to it. OpenByNameFallsBackToTheBluetoothPort relies on finding it unchanged.
        SetLastErrorText("before");
    }
    // The router-manager thread belongs to the process and not to a device, so it would carry over
    // into the next test. It is ended before the factory is reset and before m_router, which a
    // fake manager reports to, is destroyed.
    void TearDown() override
    {
        m_trace.Close();
        CRouterManagerThread::Shutdown();
        SetRouterManagerFactory(nullptr);
    }

    // The device gets the bare address of m_trace and does not own it. Whoever takes the device
    // has to destroy it while the fixture is still alive.
    std::unique_ptr<CDeviceNextGen> NewDevice() { return std::make_unique<CDeviceNextGen>(&m_trace, nullptr); }
    std::string TracePath() const { return m_folder.Path("logs/trace.csv"); }
    // Closes the trace log and answers its text.
    std::string TraceText()
    {
        // The log is closed before its file is read, so nothing written later shows up in the
        // text. Tests that look for trace lines destroy their device first; TearDown then closes
        // the log a second time.
        m_trace.Close();
        return devicetest::ReadFile(TracePath());
    }
    // Zeroes the whole structure first, so every field not set here is 0 or an empty text. strcpy
    // checks no length: both arguments must fit their arrays. Callers pass the pointer of a
    // temporary, which lives until the end of the statement with the open call.
    static std::unique_ptr<SOPEN_DEVICE_REQUEST> Request(const char* pszName, const char* pszBluetoothPort = "")
    {
        auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
        std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
        pRequest->lModelSelector = 1;
        std::strcpy(pRequest->szApiVersion, "05.00");
        std::strcpy(pRequest->szLibraryVersion, "3.06");
        std::strcpy(pRequest->szBluetoothPort, pszBluetoothPort);
        std::strcpy(pRequest->szDeviceName, pszName);
        return pRequest;
    }
    // Calls the filter as a predicate on each request recorded so far. The count runs on through a
    // test, so a test that wants the effect of one call takes the difference of two counts.
    size_t CountRequests(const SRequestFilter& filter) const
    {
        size_t n = 0;
        for (const SRequest& request : m_sim.Requests()) {
            n += filter(request) ? 1u : 0u;
        }
        return n;
    }
    // The same for the control frames sent to the router, told apart by their type byte. In these
    // tests 0x00 is the discovery, 0x01 the open and 0x03 the close of a port.
    size_t CountControl(uint8_t ucType) const
    {
        size_t n = 0;
        for (const auto& request : m_sim.ControlRequests()) {
            n += request.ucType == ucType ? 1 : 0;
        }
        return n;
    }

    // Declared before the trace log whose file lies in it, so it is destroyed after the log.
    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
    // Outlives the router-manager thread, which TearDown ends.
    devicetest::SRouterRecord m_router;
};

// ---- Discovery ---------------------------------------------------------------

TEST_F(DeviceNextGenTest, DiscoverySendsTheScanRequestByteForByte)
{
    auto pDevice = NewDevice();
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vDiscoverDevices(1, 0, vecDevices));
    const auto vecControl = m_sim.ControlRequests();
    ASSERT_FALSE(vecControl.empty());
    // The whole frame is compared, its ends included. The 0x0A counts the ten bytes between it and
    // the last byte, and the last byte is the low byte of the sum of all before it: they add up to
    // 0x1DA, which leaves 0xDA. A change to the payload has to change the sum as well.
    EXPECT_EQ(vecControl[0].vFrame,
              (Bytes{0x00, 0x00, 0x0A, 0x00, 0x31, 0x46, 0x43, 0x39, 0x00, 0x38, 0x31, 0x33, 0x41, 0xDA}));
}

TEST_F(DeviceNextGenTest, DiscoveryListsWhatOpensAndLeavesEveryPortClosed)
{
    // One set of adapters with the status and the list expected from it. The three vectors run in
    // parallel: entry i of the names, types and paths describes the same discovered device.
    struct SCase {
        const char* pszName;
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        uint32_t ulStatus;
        std::vector<std::string> vecNames;
        std::vector<uint32_t> vecTypes;
        std::vector<std::string> vecPaths;
    };
    // A display name ends in the adapter's serial text, and a path is the port name behind a
    // device prefix: serial "123" on COM5 gives "KVX ZV-USB-123" and "\\\\.\\COM5". The two kinds
    // of port differ when one refuses to open: a Bluetooth port is skipped, a USB port fails the
    // whole call and empties the result.
    const SCase aCases[] = {
        {"no adapter", {}, STATUS_NOERROR, {}, {}, {}},
        {"one USB adapter", {Adapter(1, "COM5", "123")}, STATUS_NOERROR, {"KVX ZV-USB-123"}, {1}, {"\\\\.\\COM5"}},
        {"USB and Bluetooth",
         {Adapter(1, "COM5", "111"), Adapter(2, "rfcomm0", "222")},
         STATUS_NOERROR,
         {"KVX ZV-USB-111", "KVX ZV-BT-222"},
         {1, 2},
         {"\\\\.\\COM5", "\\\\.\\rfcomm0"}},
        {"a Bluetooth port that cannot be opened is left out",
         {Adapter(2, "rfcomm0", "222", false), Adapter(1, "COM6", "333")},
         STATUS_NOERROR,
         {"KVX ZV-USB-333"},
         {1},
         {"\\\\.\\COM6"}},
        {"a USB port that cannot be opened ends the discovery",
         {Adapter(1, "COM5", "111", false), Adapter(2, "rfcomm0", "222")},
         ERR_DEVICE_NOT_CONNECTED,
         {},
         {},
         {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.SetAdapters(c.vecAdapters);
        auto pDevice = NewDevice();
        std::vector<SDISCOVERED_DEVICE> vecDevices;
        EXPECT_STATUS(c.ulStatus, pDevice->vDiscoverDevices(1, 0, vecDevices));
        // Fatal on purpose: the loop below indexes the three expected vectors by the size of the
        // actual list.
        ASSERT_EQ(vecDevices.size(), c.vecNames.size());
        for (size_t i = 0; i < vecDevices.size(); ++i) {
            EXPECT_EQ(vecDevices[i].szDisplayName, c.vecNames[i]);
            EXPECT_EQ(vecDevices[i].ulPortType, c.vecTypes[i]);
            EXPECT_EQ(vecDevices[i].szDevicePath, c.vecPaths[i]);
            EXPECT_STREQ(vecDevices[i].szBrandId, "KVX");
        }
        EXPECT_EQ(pDevice->DiscoveredDevices().size(), c.vecNames.size());
        // A discovery counts as done only if it succeeded and found something. An empty result
        // with STATUS_NOERROR leaves ScanDone false, as in the first row.
        EXPECT_EQ(pDevice->ScanDone(), c.ulStatus == STATUS_NOERROR && !c.vecNames.empty());
        EXPECT_FALSE(pDevice->IsDeviceOpen());
        if (c.ulStatus == ERR_DEVICE_NOT_CONNECTED) {
            EXPECT_EQ(LastError(), "Can't open device.");
        }
        pDevice.reset();
        for (size_t i = 0; i < c.vecAdapters.size(); ++i) {
            // Polled, since the simulator may notice a closed port a little later than the device
            // closes it. The check covers every configured adapter, the ones that were left out of
            // the list included.
            EXPECT_TRUE(WaitUntil([&] { return !m_sim.IsCommandChannelOpen(i); })) << "adapter " << i;
        }
    }
}

TEST_F(DeviceNextGenTest, DiscoveryFailuresOfTheRouter)
{
    struct SCase {
        const char* pszName;
        std::function<void(kvxsim::CAdapterSim&)> fnSetUp;
        uint32_t ulPortType;
        const char* pszText;
    };
    // The row that stops the simulator has to stay last: nothing starts it again, so any row after
    // it would find no router. The fault rows all strike control request 0x00, the discovery.
    const SCase aCases[] = {
        {"router does not answer",
         [](kvxsim::CAdapterSim& sim) { sim.AddControlFault(SFault(SRequestFilter(0x00), EFault::NoReply)); }, 0,
         "Discovery Timeout."},
        {"reply with a bad sum",
         [](kvxsim::CAdapterSim& sim) { sim.AddControlFault(SFault(SRequestFilter(0x00), EFault::BadSum)); }, 0,
         "Discovery Timeout."},
        {"reply with a failure status",
         [](kvxsim::CAdapterSim& sim) {
             SFault fault(SRequestFilter(0x00), EFault::ErrorReply);
             fault.vData = {5};
             sim.AddControlFault(fault);
         },
         0, "Discovery Error."},
        {"port type 3", [](kvxsim::CAdapterSim&) {}, 3, "Invalid port type"},
        {"no router listening", [](kvxsim::CAdapterSim& sim) { sim.Stop(); }, 0, "ERROR connecting socket"},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Without this a fault left over from the row before could strike the discovery of this
        // one.
        m_sim.ClearFaults();
        c.fnSetUp(m_sim);
        const uint32_t ulConnections = m_sim.ControlConnectionCount();
        auto pDevice = NewDevice();
        // Starts with one entry, so that a failed discovery shows that it emptied the caller's
        // list. A bad port type is refused so early that the list may keep its entry, which the
        // check below allows for.
        std::vector<SDISCOVERED_DEVICE> vecDevices(1);
        EXPECT_STATUS(ERR_FAILED, pDevice->vDiscoverDevices(1, c.ulPortType, vecDevices));
        EXPECT_TRUE(vecDevices.empty() || c.ulPortType == 3);
        EXPECT_EQ(LastError(), c.pszText);
        EXPECT_FALSE(pDevice->ScanDone());
        if (c.ulPortType == 3) {
            EXPECT_EQ(m_sim.ControlConnectionCount(), ulConnections) << "nothing is opened for a bad port type";
        }
    }
}

// ---- Open by name ------------------------------------------------------------

TEST_F(DeviceNextGenTest, OpenByNameOpensTheFirstUsbPortReadsTheAdapterAndCloses)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "111"), Adapter(1, "COM6", "222")});
    auto pDevice = NewDevice();
    // Without a discovery before it the name is not looked up: "any name" matches no adapter, and
    // the open takes COM5, the first USB port listed. OpenByNameAfterADiscoveryLooksTheNameUp
    // shows the other case.
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("any name").get()));
    EXPECT_TRUE(pDevice->IsDeviceOpen());
    EXPECT_TRUE(pDevice->IsUsbConnection());
    EXPECT_TRUE(pDevice->vIsDeviceConnected(true));
    EXPECT_TRUE(m_sim.IsCommandChannelOpen(0));
    EXPECT_FALSE(m_sim.IsCommandChannelOpen(1));
    EXPECT_STREQ(pDevice->FirmwareVersion(), "5.00.12");
    EXPECT_STREQ(pDevice->HardwareVersion(), "C.1");
    EXPECT_STREQ(pDevice->BootLoaderVersion(), "1.04");
    EXPECT_STREQ(pDevice->BrandId(), "KVX");
    const auto vecServers = m_sim.OpenServers();
    ASSERT_EQ(vecServers.size(), 1u);
    EXPECT_EQ(vecServers[0].ucType, 13);
    // Ties the id the device answers to the single server left open after the open.
    // ProgrammingVoltageRules addresses its requests with this id.
    EXPECT_EQ(pDevice->AnalogServerId(), vecServers[0].ucId);
    // The discovery of the open asks for USB ports; the open names COM5.
    const auto vecControl = m_sim.ControlRequests();
    ASSERT_GE(vecControl.size(), 2u);
    EXPECT_EQ(vecControl[0].vPayload[0], 1);
    EXPECT_EQ(vecControl[1].vFrame, CControlFrame::BuildOpen("\\\\.\\COM5", 1));
    // ELM mode 0 and the clock text "MM/DD/YYYY HH:MM:SS AM|PM".
    SRequest found;
    // The third value of the filter is matched with the first data byte, the number of the
    // function asked for. A timeout of 0 is enough, since the open has returned and its requests
    // are already recorded.
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kSysMngrRequest, kSystemManager, 23), 0, &found));
    EXPECT_EQ(found.vData, (Bytes{23, 0}));
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kSysMngrRequest, kSystemManager, 14), 0, &found));
    // Skips the function number in front of the text. The text has 10 characters of date, a space,
    // 8 of time, a space and 2 for the half of the day, which makes 22 and puts "AM" or "PM" at
    // position 20.
    const std::string strClock(found.vData.begin() + 1, found.vData.end());
    EXPECT_EQ(strClock.size(), 22u) << strClock;
    EXPECT_TRUE(strClock.substr(20) == "AM" || strClock.substr(20) == "PM") << strClock;

    const size_t nControl = vecControl.size();
    EXPECT_STATUS(ERR_DEVICE_IN_USE, pDevice->vOpenDevice(Request("any name").get()));
    EXPECT_EQ(m_sim.ControlRequests().size(), nControl) << "a second open does not touch the link";

    EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice());
    EXPECT_FALSE(pDevice->IsDeviceOpen());
    // This count is read without waiting, unlike the one for the unregistration below: the close
    // of the analog server has been recorded by the time vCloseDevice returns.
    EXPECT_EQ(CountRequests(SRequestFilter(0xF8)), 1u) << "analog server closed";
    // The unregistration is sent without waiting for its reply.
    EXPECT_TRUE(WaitUntil([&] { return CountRequests(SRequestFilter(0xFC)) == 1u; })) << "unregistered";
    EXPECT_EQ(CountControl(0x03), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !m_sim.IsCommandChannelOpen(0); }));

    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("any name").get())) << "close and reopen";
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice());
    // Closing is allowed at any time and answers STATUS_NOERROR when nothing is open. Cleanup code
    // can therefore call it without asking first.
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice()) << "closing a closed device";
}

TEST_F(DeviceNextGenTest, DestroyingAnOpenDeviceClosesThePort)
{
    auto pDevice = NewDevice();
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    // No vCloseDevice before it: the destructor has to send the close request itself. The count
    // below is read at once, so the request must be out before the destructor returns.
    pDevice.reset();
    EXPECT_EQ(CountControl(0x03), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !m_sim.IsCommandChannelOpen(0); }));
}

TEST_F(DeviceNextGenTest, OpenByNameAfterADiscoveryLooksTheNameUp)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "123")});
    struct SCase {
        const char* pszName;
        uint32_t ulStatus;
    };
    // After a discovery the name must match a found device in full. A leading "J2534-1:" is
    // ignored, so the second row finds the same adapter as the first, while "KVX ZV" alone is no
    // match although it begins the name of the adapter.
    const SCase aCases[] = {
        {"KVX ZV-USB-123", STATUS_NOERROR},
        {"J2534-1:KVX ZV-USB-123", STATUS_NOERROR},
        {"KVX ZV-USB-999", ERR_DEVICE_NOT_OPEN},
        {"J2534-1:KVX ZV", ERR_DEVICE_NOT_OPEN},
    };
    // One device serves all rows, because the list that names are looked up in belongs to the
    // device that ran the discovery. The list outlasts the opens and closes of the loop.
    auto pDevice = NewDevice();
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vDiscoverDevices(1, 0, vecDevices));
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_STATUS(c.ulStatus, pDevice->vOpenDevice(Request(c.pszName).get()));
        EXPECT_EQ(pDevice->IsDeviceOpen(), c.ulStatus == STATUS_NOERROR);
        // Also reached after a refused open, where it has nothing to close.
        pDevice->vCloseDevice();
    }
}

TEST_F(DeviceNextGenTest, OpenByNameFallsBackToTheBluetoothPort)
{
    struct SCase {
        const char* pszName;
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        uint32_t ulStatus;
        const char* pszText;
    };
    // The Bluetooth port named in the request is tried when no USB port can be opened. Where that
    // works the last error must still read "before": the refused USB port may not leave its text
    // behind a successful open.
    const SCase aCases[] = {
        {"USB refused", {Adapter(1, "COM5", "111", false), Adapter(2, "rfcomm0", "222")}, STATUS_NOERROR, "before"},
        {"no USB port listed", {Adapter(2, "rfcomm0", "222")}, STATUS_NOERROR, "before"},
        {"Bluetooth refused too",
         {Adapter(1, "COM5", "111", false), Adapter(2, "rfcomm0", "222", false)},
         ERR_DEVICE_NOT_CONNECTED,
         "Can't open device."},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Set again for each row, since a row that fails leaves its own text.
        SetLastErrorText("before");
        m_sim.SetAdapters(c.vecAdapters);
        auto pDevice = NewDevice();
        EXPECT_STATUS(c.ulStatus, pDevice->vOpenDevice(Request("KVX ZV", "rfcomm0").get()));
        EXPECT_EQ(LastError(), c.pszText);
        if (c.ulStatus == STATUS_NOERROR) {
            EXPECT_FALSE(pDevice->IsUsbConnection());
            EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, pDevice->vBTDiscovery(true))
                << "Bluetooth settings only over USB";
            EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, pDevice->vQFMSetting(true));
            EXPECT_STATUS(STATUS_NOERROR, pDevice->vPingBT(true));
            EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice());
        }
    }
}

TEST_F(DeviceNextGenTest, RegistrationWaitsLongerOverBluetooth)
{
    // A registration answered after 1500 ms: too late for the short wait of a
    // USB open, in time for the wait of a Bluetooth open.
    struct SCase {
        const char* pszName;
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        uint32_t ulStatus;
    };
    const SCase aCases[] = {
        {"USB", {Adapter(1, "COM5", "111")}, ERR_FAILED},
        {"Bluetooth", {Adapter(2, "rfcomm0", "222")}, STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.SetAdapters(c.vecAdapters);
        m_sim.ClearFaults();
        SFault fault(SRequestFilter(0xFE), EFault::LateReply);
        fault.ulDelayMs = 1500;
        m_sim.AddFault(fault);
        auto pDevice = NewDevice();
        // Both rows name rfcomm0, but the USB row lists no such adapter. Once COM5 is open, a
        // registration that comes too late ends the open with ERR_FAILED and does not lead on to
        // the Bluetooth port.
        EXPECT_STATUS(c.ulStatus, pDevice->vOpenDevice(Request("KVX ZV", "rfcomm0").get()));
        if (c.ulStatus != STATUS_NOERROR) {
            EXPECT_EQ(LastError(), "Device error in client connection.");
        }
    }
}

TEST_F(DeviceNextGenTest, AdapterDroppingTheConnectionDuringTheOpen)
{
    struct SCase {
        const char* pszName;
        SRequestFilter filter;
        const char* pszText;
    };
    // The two faults strike at different depths of the open: 0xFE while the client registers, 0xFA
    // later, while the analog server is opened. Both have to undo the steps that had already
    // worked.
    const SCase aCases[] = {
        {"at the registration", SRequestFilter(0xFE), "Device error in client connection."},
        {"at the analog server", SRequestFilter(0xFA), "Device error in connecting to programming voltage."},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.ClearFaults();
        m_sim.AddFault(SFault(c.filter, EFault::DropConnection));
        auto pDevice = NewDevice();
        EXPECT_STATUS(ERR_FAILED, pDevice->vOpenDevice(Request("KVX ZV").get()));
        EXPECT_EQ(LastError(), c.pszText);
        EXPECT_FALSE(pDevice->IsDeviceOpen());
        EXPECT_FALSE(pDevice->vIsDeviceConnected(false));
        // A failed open must not leave a driver behind, as no later close would come to release
        // it.
        EXPECT_EQ(pDevice->Driver(), nullptr);
        pDevice.reset();
        // The router's port is free again: the next open works.
        m_sim.ClearFaults();
        auto pNext = NewDevice();
        EXPECT_STATUS(STATUS_NOERROR, pNext->vOpenDevice(Request("KVX ZV").get()));
    }
}

TEST_F(DeviceNextGenTest, RouterFailingTheOpenRequest)
{
    struct SCase {
        const char* pszName;
        EFault eFault;
    };
    const SCase aCases[] = {
        {"no open reply", EFault::NoReply},
        {"open reply with a bad sum", EFault::BadSum},
        {"router drops the control connection", EFault::DropConnection},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.ClearFaults();
        // The fault strikes request type 0x01 only, so the discovery that an open by name runs
        // first still succeeds and the failure comes from the open request. All three faults end
        // in the same text, "Open Timeout.".
        m_sim.AddControlFault(SFault(SRequestFilter(0x01), c.eFault));
        auto pDevice = NewDevice();
        EXPECT_STATUS(ERR_FAILED, pDevice->vOpenDevice(Request("KVX ZV").get()));
        EXPECT_EQ(LastError(), "Open Timeout.");
        EXPECT_FALSE(pDevice->IsDeviceOpen());
        EXPECT_EQ(pDevice->Driver(), nullptr);
    }
}

TEST_F(DeviceNextGenTest, CloseWithoutACloseReplyStillClosesEverything)
{
    m_sim.AddControlFault(SFault(SRequestFilter(0x03), EFault::NoReply));
    auto pDevice = NewDevice();
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vCloseDevice());
    // The close reports success and leaves the timeout in the last error text only. The missing
    // reply may not stop the rest of the cleanup: the driver is gone and the host connection ends.
    EXPECT_EQ(LastError(), "ERROR timeout");
    EXPECT_FALSE(pDevice->IsDeviceOpen());
    EXPECT_EQ(pDevice->Driver(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !m_sim.IsHostConnected(0); }));
}

TEST_F(DeviceNextGenTest, SelfTestDescriptionThatCannotBeReadDoesNotFailTheOpen)
{
    kvxsim::SAdapterConfig adapter = Adapter(1, "COM5", "111");
    // Two codes make the device ask for two descriptions. The fault uses itself up on the first
    // request, so entry 0 fails and entry 1 is still read and traced, which shows that the loop
    // goes on after a failure.
    adapter.vSelfTestCodes = {0x21, 0x22};
    m_sim.SetAdapters({adapter});
    m_sim.AddFault(SFault(SRequestFilter(kSysMngrRequest, kSystemManager, 30), EFault::ErrorReply));
    auto pDevice = NewDevice();
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    EXPECT_TRUE(pDevice->IsDeviceOpen());
    EXPECT_EQ(CountRequests(SRequestFilter(kSysMngrRequest, kSystemManager, 30)), 2u);
    pDevice.reset();
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("GetSelfTestPass Num Error Code 0x02"), std::string::npos);
    EXPECT_NE(strTrace.find("vGetSelfTestErrorDesc returned 0x07"), std::string::npos);
    EXPECT_NE(strTrace.find("vGetSelfTestErrorDesc [1] Self-test error 0x22"), std::string::npos);
}

TEST_F(DeviceNextGenTest, DeviceDisconnectedEventClearsTheConnection)
{
    auto pDevice = NewDevice();
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    ASSERT_TRUE(m_sim.SendDisconnect());
    // Polled, because the event reaches the device on its own time after SendDisconnect has
    // returned.
    EXPECT_TRUE(WaitUntil([&] { return !pDevice->vIsDeviceConnected(false); }));
    EXPECT_TRUE(pDevice->IsDeviceOpen()) << "the port stays open until closed";
}

TEST_F(DeviceNextGenTest, OpenByRecordWithAnUnknownPortTypeIsRefused)
{
    auto pRecord = std::make_unique<SDISCOVERED_DEVICE>();
    std::memset(pRecord.get(), 0, sizeof(SDISCOVERED_DEVICE));
    // The path is valid and the type alone is wrong. The same record with type 1 opens below, so a
    // refusal leaves the device ready for another open.
    pRecord->ulPortType = 3;
    std::strcpy(pRecord->szDevicePath, "\\\\.\\COM5");
    auto pDevice = NewDevice();
    EXPECT_STATUS(ERR_FAILED, pDevice->vOpenDevice(pRecord.get()));
    EXPECT_EQ(LastError(), "Invalid Comm Port");
    EXPECT_FALSE(pDevice->IsDeviceOpen());
    pRecord->ulPortType = 1;
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(pRecord.get()));
    EXPECT_TRUE(pDevice->vIsDeviceConnected(false));
    EXPECT_EQ(CountRequests(SRequestFilter(kSysMngrRequest, kSystemManager, 23)), 0u) << "no ELM mode in form B";
}

// ---- Router manager ----------------------------------------------------------

TEST_F(DeviceNextGenTest, RouterManagerThatStartsTooSlowlyFailsTheOpenAndIsStopped)
{
    devicetest::SRouterRecord& record = m_router;
    // The fake manager takes 1500 ms to start, longer than the open is ready to wait. The open
    // gives up before it contacts the router, hence the count of 0 control connections below.
    devicetest::UseFakeRouterManager(record, 1500);
    auto pDevice = NewDevice();
    EXPECT_STATUS(ERR_FAILED, pDevice->vOpenDevice(Request("KVX ZV").get()));
    EXPECT_EQ(LastError(), "ERROR Initialize");
    EXPECT_TRUE(pDevice->StopRouterOnDelete());
    EXPECT_EQ(m_sim.ControlConnectionCount(), 0u);
    // The destructor signals the thread's stop before it waits, so the wait
    // ends once the slow start has returned.
    pDevice.reset();
    EXPECT_EQ(record.iStarted.load(), 1);
    EXPECT_EQ(record.iStopped.load(), 1);
    EXPECT_EQ(record.iDestroyed.load(), 1);
    EXPECT_FALSE(CDeviceNextGen::IsRouterManagerStarted());

    // The counters of the record run on: this open needs a new manager because the first was
    // stopped, which brings iCreated to 2.
    devicetest::UseFakeRouterManager(record, 0);
    auto pNext = NewDevice();
    EXPECT_STATUS(STATUS_NOERROR, pNext->vOpenDevice(Request("KVX ZV").get()));
    EXPECT_EQ(record.iCreated.load(), 2);
}

TEST_F(DeviceNextGenTest, RouterManagerStaysForTheProcessAfterASuccessfulOpen)
{
    devicetest::SRouterRecord& record = m_router;
    devicetest::UseFakeRouterManager(record, 0);
    // Two devices one after the other share one manager. The first open clears the wish to stop
    // the thread on deletion, so the second device finds it running and iCreated stays at 1.
    for (int i = 0; i < 2; ++i) {
        auto pDevice = NewDevice();
        ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
        EXPECT_FALSE(pDevice->StopRouterOnDelete());
        pDevice->vCloseDevice();
    }
    EXPECT_TRUE(CDeviceNextGen::IsRouterManagerStarted());
    EXPECT_TRUE(CDeviceNextGen::StartRouterManager()) << "a running thread answers at once";
    EXPECT_EQ(record.iCreated.load(), 1);
    EXPECT_EQ(record.iStopped.load(), 0);
}

TEST_F(DeviceNextGenTest, DiscoveryThatFindsNothingStopsTheRouterManagerItStarted)
{
    devicetest::SRouterRecord& record = m_router;
    devicetest::UseFakeRouterManager(record, 0);
    m_sim.SetAdapters({});
    auto pDevice = NewDevice();
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vDiscoverDevices(1, 0, vecDevices));
    EXPECT_TRUE(vecDevices.empty());
    // The call answered STATUS_NOERROR, yet finding no device leaves the stop request standing. A
    // successful discovery status alone does not keep the thread.
    EXPECT_TRUE(pDevice->StopRouterOnDelete());
    pDevice.reset();
    EXPECT_EQ(record.iStopped.load(), 1);
    EXPECT_FALSE(CDeviceNextGen::IsRouterManagerStarted());
}

TEST_F(DeviceNextGenTest, RouterManagerObjectThatCannotBeCreatedIsNotReported)
{
    devicetest::SRouterRecord& record = m_router;
    // The last argument makes the creation fail. iCreated still reaches 1, so it counts attempts
    // and not objects. The open goes on without a manager.
    devicetest::UseFakeRouterManager(record, 0, true);
    auto pDevice = NewDevice();
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    EXPECT_EQ(record.iCreated.load(), 1);
    EXPECT_EQ(CDeviceNextGen::StopRouterManager(), true);
}

// ---- Information and settings -------------------------------------------------

TEST_F(DeviceNextGenTest, ProgrammingVoltageRules)
{
    auto pDevice = NewDevice();
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    const uint8_t ucAnalog = pDevice->AnalogServerId();
    // One call and what it must lead to. bSent tells whether a request reaches the adapter, which
    // the status alone does not show: a short on pin 6 succeeds without one.
    struct SStep {
        uint32_t ulPin;
        uint32_t ulVoltage;
        uint32_t ulStatus;
        bool bSent;
    };
    // In order: each step sees the pins that the steps before it set.
    const SStep aSteps[] = {
        {15, 12000, ERR_NOT_SUPPORTED, false},  // pin 15 takes only short and off
        {16, 12000, ERR_PIN_INVALID, false},    // no such pin
        {12, 4999, ERR_NOT_SUPPORTED, false},   // "Battery voltage is Low"
        {12, 20001, ERR_NOT_SUPPORTED, false},  // "Battery voltage is High"
        {12, 5000, STATUS_NOERROR, true},
        {11, 12000, ERR_PIN_INVALID, false},  // one pin at a time
        {12, kVoltageOff, STATUS_NOERROR, true},
        {11, 20000, STATUS_NOERROR, true},
        {6, kShortToGround, STATUS_NOERROR, false},  // answered without a request
        {15, kShortToGround, STATUS_NOERROR, true},
        {9, kShortToGround, ERR_NOT_SUPPORTED, false},  // refused while pin 15 is shorted
        {0, kShortToGround, ERR_NOT_SUPPORTED, false},  // short on pin 0 reads as too high
    };
    for (const SStep& step : aSteps) {
        SCOPED_TRACE("pin " + std::to_string(step.ulPin) + " value " + std::to_string(step.ulVoltage));
        // Counted around each call, so that a refused step is seen to send nothing.
        const size_t nBefore = CountRequests(SRequestFilter(kAnalogIoControl, ucAnalog));
        EXPECT_STATUS(step.ulStatus, pDevice->vProgrammingVoltage(0, step.ulPin, step.ulVoltage));
        EXPECT_EQ(CountRequests(SRequestFilter(kAnalogIoControl, ucAnalog)) - nBefore, step.bSent ? 1u : 0u);
    }
    SRequest found;
    // Finds the first matching request of the test. The steps before pin 12 at 5000 mV sent
    // nothing, so it is that one, and 5000 is 0x1388 in the last two bytes.
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kAnalogIoControl, ucAnalog), 0, &found));
    EXPECT_EQ(found.vData, (Bytes{1, 12, 0x00, 0x00, 0x13, 0x88})) << "pin and big-endian millivolts";
    EXPECT_EQ(pDevice->PinVoltage(11), 20000);
    // A pin that was switched off reads -1 again, the same state that allowed pin 11 to be set.
    EXPECT_EQ(pDevice->PinVoltage(12), -1);
}

TEST_F(DeviceNextGenTest, DataStorageIsKeptAsHexText)
{
    auto pDevice = NewDevice();
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    uint32_t aulValues[10];
    // Filled with a value the storage does not hold, so the zeros below must have been written by
    // the read.
    std::fill(std::begin(aulValues), std::end(aulValues), 0xABCDu);
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vDataStorage(0x8007, aulValues, 10));
    for (uint32_t ulValue : aulValues) {
        EXPECT_EQ(ulValue, 0u);
    }
    SRequest found;
    ASSERT_TRUE(m_sim.WaitForRequest(SRequestFilter(kSysMngrRequest, kSystemManager, 19), 0, &found));
    // Each value is written as hex text with a comma behind it, the last one too. Ten zeros
    // therefore give twenty characters.
    EXPECT_EQ(std::string(found.vData.begin() + 1, found.vData.end()), "0,0,0,0,0,0,0,0,0,0,")
        << "an empty storage is written back as zeros";

    uint32_t aulWrite[3] = {0x1A, 0, 0xFF};
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vDataStorage(0x8008, aulWrite, 3));
    // Seeded with 7 because the storage holds three values and four are asked for: the last
    // element shows what happens past the end of the text.
    uint32_t aulRead[4] = {7, 7, 7, 7};
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vDataStorage(0x8007, aulRead, 4));
    EXPECT_EQ(aulRead[0], 0x1Au);
    EXPECT_EQ(aulRead[1], 0u);
    EXPECT_EQ(aulRead[2], 0xFFu);
    EXPECT_EQ(aulRead[3], 7u) << "values beyond the pieces keep what they held";
    EXPECT_STATUS(ERR_NULL_PARAMETER, pDevice->vDataStorage(0x8007, nullptr, 4));

    // Empty pieces are passed over; the pieces after them are still read.
    m_sim.SetRequestHook([](const SRequest& request, kvxsim::SReply& reply) {
        if (request.ucCommand == kSysMngrRequest && !request.vData.empty() && request.vData[0] == 20) {
            const std::string strText = "1a,,ff,";
            reply.vData = {20};
            reply.vData.insert(reply.vData.end(), strText.begin(), strText.end());
            return true;
        }
        return false;
    });
    std::fill(std::begin(aulRead), std::end(aulRead), 7u);
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vDataStorage(0x8007, aulRead, 4));
    EXPECT_EQ(aulRead[0], 0x1Au);
    // The empty piece takes up no element: "1a,,ff," gives 0x1A and then 0xFF in element 1, and
    // elements 2 and 3 are not written.
    EXPECT_EQ(aulRead[1], 0xFFu);
    EXPECT_EQ(aulRead[2], 7u);
    m_sim.SetRequestHook(nullptr);
}

TEST_F(DeviceNextGenTest, CrpStatusNeedsAOneByteReply)
{
    auto pDevice = NewDevice();
    uint32_t ulLevel = 0;
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, pDevice->vGetCRPStatus(&ulLevel)) << "not open";
    ASSERT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(Request("KVX ZV").get()));
    Bytes vecReply = {3};
    // Captures vecReply by reference, so assigning to it below changes the next answer without a
    // new hook. The hook must be removed before the test ends, since the simulator outlives this
    // local variable.
    m_sim.SetRequestHook([&vecReply](const SRequest& request, kvxsim::SReply& reply) {
        if (request.ucCommand == kSysMngrRequest && !request.vData.empty() && request.vData[0] == 22) {
            reply.vData = vecReply;
            return true;
        }
        return false;
    });
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vGetCRPStatus(&ulLevel));
    EXPECT_EQ(ulLevel, 3u);
    // Two bytes instead of one: the device refuses the reply and traces its length, which the last
    // check looks for.
    vecReply = {1, 2};
    EXPECT_STATUS(ERR_FAILED, pDevice->vGetCRPStatus(&ulLevel));
    m_sim.SetRequestHook(nullptr);
    pDevice.reset();
    EXPECT_NE(TraceText().find("Invalid Output Length 2"), std::string::npos);
}

TEST_F(DeviceNextGenTest, PredicatesOfTheProtocolIds)
{
    // The device is never opened here. These answers depend on the number alone, so callers may
    // ask before there is a connection.
    auto pDevice = NewDevice();
    EXPECT_TRUE(pDevice->vIsLogicalProtocol(0x200));
    EXPECT_TRUE(pDevice->vIsLogicalProtocol(0x8200));
    EXPECT_FALSE(pDevice->vIsLogicalProtocol(0x6));
    EXPECT_TRUE(pDevice->vIsResourceInfoProtocol(5));
    EXPECT_FALSE(pDevice->vIsResourceInfoProtocol(2));
    // The logical test above accepts 0x8200 as well as 0x200, but this one refuses 0x8004, so the
    // two predicates do not treat the high bit alike.
    EXPECT_FALSE(pDevice->vIsResourceInfoProtocol(0x8004));
    EXPECT_TRUE(pDevice->vSetDataLogging(true)) << "no data logger: nothing to switch";
}

}  // namespace
