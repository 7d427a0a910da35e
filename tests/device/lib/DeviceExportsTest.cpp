// The discovery, open, close, version and serial-number exports of the built
// libpassbridge.so, loaded by path as an application loads it, against the
// adapter simulator on a control port of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "j2534/J2534TestSupport.h"
#include "platform/PlatformDefs.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SharedFlag.h"
#include "support/StatusNames.h"

// Helpers that the library makes once and never frees are seen as lost once
// it is really unloaded (only OpenBeforeAnyScanAnswersErrDeviceNotConnectedAndKeepsTheText does).
KVX_EXPORT const char* __lsan_default_suppressions()
{
    // LeakSanitizer matches each newline-separated pattern as a substring of the functions in an
    // allocation's stack. The first pattern is the name of the first test below, so renaming that
    // test without changing this string brings the reports back.
    return "leak:OpenBeforeAnyScanAnswersErrDeviceNotConnectedAndKeepsTheText\nleak:call_init\n";
}

namespace {

using devicetest::Adapter;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequestFilter;

using FnScan = int32_t (*)(uint32_t*);
using FnNext = int32_t (*)(SDEVICE*);
using FnOpen = int32_t (*)(void*, uint32_t*);
using FnClose = int32_t (*)(uint32_t);
using FnReadVersion = int32_t (*)(uint32_t, char*, char*, char*);
using FnText = int32_t (*)(uint32_t, char*);
using FnLastError = int32_t (*)(char*);
using FnIoctl = int32_t (*)(uint32_t, uint32_t, void*, void*);

// Each test gets a new folder and simulator and calls the library only through the function
// pointers resolved in SetUp. Ids run on across closes and scans, so a test that expects 101 first
// supposes a library that has not opened a device yet.
class DeviceExportsTest : public ::testing::Test {
protected:
    // The order matters: the simulator's start stores its control port in the settings and the
    // device key must exist before the library is loaded, because the library reads its settings
    // at load. A fatal failure here makes the test body be skipped.
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        // The 3 is the logging level and the logs folder is where the trace files go, which is
        // what TraceText() reads back.
        j2534test::WriteDeviceKey(j2534test::kDeviceKeyPath, "KVX ZV", "Zel Technologies", 3, m_folder.Path("logs"));
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, j2534test::kDeviceKeyPath));
        key.SetString("FunctionLibrary", PASSBRIDGE_PATH);
        // Kept loaded until the process ends, as an application keeps it.
        s_pLibrary = new plat::CLibrary();
        ASSERT_TRUE(s_pLibrary->Load(PASSBRIDGE_PATH)) << s_pLibrary->Error();
        // From here on a missing export does not stop the set-up, so one run reports every missing
        // name.
        Scan = Export<FnScan>("PassThruScanForDevices");
        Next = Export<FnNext>("PassThruGetNextDevice");
        Open = Export<FnOpen>("PassThruOpen");
        Close = Export<FnClose>("PassThruClose");
        ReadVersion = Export<FnReadVersion>("PassThruReadVersion");
        ReadSerialNum = Export<FnText>("PassThruReadSerialNum");
        ReadJWSerialNum = Export<FnText>("PassThruReadJWSerialNum");
        ReadHWVersion = Export<FnText>("PassThruReadHWVersion");
        ReadBLVersion = Export<FnText>("PassThruReadBLVersion");
        ReadJWString = Export<FnText>("PassThruReadJWString");
        GetLastError = Export<FnLastError>("PassThruGetLastError");
        Ioctl = Export<FnIoctl>("PassThruIoctl");
    }

    // The cast is unchecked: Fn has to match the export's real signature, since neither compiler
    // nor loader can notice a difference. A missing symbol is reported as a non-fatal failure and
    // comes back as null.
    template <typename Fn>
    Fn Export(const char* pszName)
    {
        void* pSymbol = s_pLibrary->Symbol(pszName);
        EXPECT_NE(pSymbol, nullptr) << pszName;
        return reinterpret_cast<Fn>(pSymbol);
    }
    std::string LastError()
    {
        char szText[80] = {0};
        EXPECT_STATUS(STATUS_NOERROR, GetLastError(szText));
        return szText;
    }
    // The export takes the name as a non-const void pointer, so the cast only fits a literal to
    // that signature.
    int32_t OpenDevice(const char* pszName, uint32_t* pulId) { return Open(const_cast<char*>(pszName), pulId); }
    uint32_t ScanCount()
    {
        // Starts at a value no scan here returns, so a scan that succeeds without writing the
        // count is not mistaken for one that found nothing.
        uint32_t ulCount = 0xFFFF;
        EXPECT_STATUS(STATUS_NOERROR, Scan(&ulCount));
        return ulCount;
    }
    // The trace log that the configuration asks for (Logging 3).
    std::string TraceText()
    {
        std::string strText;
        // Joins whatever files the folder holds, so no log file name is assumed. The iteration
        // order is unspecified, so search the result for text but do not rely on the order between
        // files.
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path("logs"))) {
            strText += devicetest::ReadFile(entry.path().string());
        }
        return strText;
    }

    devicetest::CTestFolder m_folder;  // before the library: its settings are read at load
    kvxsim::CAdapterSim m_sim;
    // The fixture never deletes this object, so the end of a test does not unload the library.
    // Being static, it stays reachable after the test object is gone.
    static plat::CLibrary* s_pLibrary;
    FnScan Scan = nullptr;
    FnNext Next = nullptr;
    FnOpen Open = nullptr;
    FnClose Close = nullptr;
    FnReadVersion ReadVersion = nullptr;
    FnText ReadSerialNum = nullptr;
    FnText ReadJWSerialNum = nullptr;
    FnText ReadHWVersion = nullptr;
    FnText ReadBLVersion = nullptr;
    FnText ReadJWString = nullptr;
    FnLastError GetLastError = nullptr;
    FnIoctl Ioctl = nullptr;
};

plat::CLibrary* DeviceExportsTest::s_pLibrary = nullptr;

TEST_F(DeviceExportsTest, OpenBeforeAnyScanAnswersErrDeviceNotConnectedAndKeepsTheText)
{
    // Called from a thread that ends before the unload (a thread that used
    // the library keeps it loaded), so that the unload closes the trace log.
    std::thread([&] {
        // Read on the same thread just before the open, so the comparison below shows that the
        // failed open left the text alone rather than set one of its own.
        const std::string strBefore = LastError();
        uint32_t ulId = 0;
        EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, OpenDevice("KVX ZV-USB-1", &ulId));
        EXPECT_EQ(LastError(), strBefore);
        EXPECT_EQ(ulId, 0u);
        SDEVICE stDevice{};
        // Without a scan there is no record list, which is told apart from a list read to its end:
        // that answers ERR_EXCEEDED_LIMIT.
        EXPECT_STATUS(ERR_BUFFER_EMPTY, Next(&stDevice));
    }).join();
    // Must follow the join and precede TraceText(), because it is the unload that closes the log
    // whose lines are checked.
    s_pLibrary->Unload();
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("No device detected"), std::string::npos);
    // The open's system line is written to the log; nothing in the open
    // waits for a person to answer.
    EXPECT_NE(strTrace.find("Processor Frequency: "), std::string::npos);
}

TEST_F(DeviceExportsTest, ScanOpenReadAndCloseWithDeviceIdsFrom101)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "000123456")});
    ASSERT_EQ(ScanCount(), 1u);
    SDEVICE stDevice{};
    ASSERT_STATUS(STATUS_NOERROR, Next(&stDevice));
    EXPECT_STREQ(stDevice.szDeviceName, "KVX ZV-USB-000123456");
    // The scan found one adapter and the call above consumed its record, so this one runs past the
    // end of the list.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Next(&stDevice));

    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV-USB-000123456", &ulId)) << LastError();
    EXPECT_EQ(ulId, 101u);
    // A variable of its own keeps ulId intact for the calls that follow the refused open.
    uint32_t ulSecond = 0;
    EXPECT_STATUS(ERR_DEVICE_IN_USE, OpenDevice("KVX ZV-USB-000123456", &ulSecond));
    EXPECT_EQ(LastError(), "Device is currently open.");

    char szFirmware[80] = {0};
    char szLibrary[80] = {0};
    char szApi[80] = {0};
    ASSERT_STATUS(STATUS_NOERROR, ReadVersion(ulId, szFirmware, szLibrary, szApi));
    EXPECT_STREQ(szFirmware, "5.00.12");
    EXPECT_STREQ(szLibrary, "3.06");
    EXPECT_STREQ(szApi, "05.00");
    struct STextCase {
        const char* pszName;
        FnText pfn;
        uint32_t ulStatus;
        const char* pszText;
    };
    // The two serial number exports differ for the same adapter: "000123456" is cut to "123456" by
    // the first and returned whole by the second. The unsupported JW string has to leave the
    // zeroed buffer empty.
    const STextCase aTexts[] = {
        {"serial number", ReadSerialNum, STATUS_NOERROR, "123456"},
        {"JW serial number", ReadJWSerialNum, STATUS_NOERROR, "000123456"},
        {"HW version", ReadHWVersion, STATUS_NOERROR, "C.1"},
        {"BL version", ReadBLVersion, STATUS_NOERROR, "1.04"},
        {"JW string", ReadJWString, ERR_NOT_SUPPORTED, ""},
    };
    for (const STextCase& c : aTexts) {
        char szText[120] = {0};
        EXPECT_STATUS(c.ulStatus, c.pfn(ulId, szText)) << c.pszName;
        EXPECT_STREQ(szText, c.pszText) << c.pszName;
        // With 101 open, this asks for 102, an id not handed out yet. Each export has to check the
        // id, not just whether some device is open.
        EXPECT_STATUS(ERR_INVALID_DEVICE_ID, c.pfn(ulId + 1, szText)) << c.pszName << " with another id";
    }

    // Id 0 gets an answer of its own, unlike other unknown ids, and leaves device 101 open for the
    // next line to close.
    EXPECT_STATUS(ERR_DEVICE_NOT_OPEN, Close(0));
    EXPECT_STATUS(STATUS_NOERROR, Close(ulId));
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID, Close(ulId));
    uint32_t ulReopened = 0;
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV-USB-000123456", &ulReopened))
        << "the scan stays valid for later opens";
    // Ids are not reused: the second open gets 102 although 101 is free again, so a stale 101
    // cannot close the new device.
    EXPECT_EQ(ulReopened, 102u);
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID, Close(101));
    EXPECT_STATUS(STATUS_NOERROR, Close(102));
}

TEST_F(DeviceExportsTest, ScansReportMediaSpeedAndCount)
{
    struct SCase {
        const char* pszName;
        std::vector<kvxsim::SAdapterConfig> vecAdapters;
        std::vector<std::string> vecNames;
        // These are not the port types given to Adapter(): port type 2 (Bluetooth) is expected as
        // media 1, and port type 1 (USB) as media 2.
        std::vector<uint32_t> vecMedia;
    };
    const SCase aCases[] = {
        {"two adapters",
         {Adapter(2, "rfcomm0", "222"), Adapter(1, "COM5", "111")},
         {"KVX ZV-BT-222", "KVX ZV-USB-111"},
         {1, 2}},
        {"one", {Adapter(1, "COM7", "777")}, {"KVX ZV-USB-777"}, {2}},
        {"none", {}, {}, {}},
    };
    // All cases run against the same loaded library, so each scan also has to replace the records
    // of the one before. The second case expects one record, not three.
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_sim.SetAdapters(c.vecAdapters);
        ASSERT_EQ(ScanCount(), c.vecNames.size());
        // Records come in the simulator's order, not sorted by port type: the first case lists its
        // Bluetooth adapter before the USB one.
        for (size_t i = 0; i < c.vecNames.size(); ++i) {
            SDEVICE stDevice{};
            ASSERT_STATUS(STATUS_NOERROR, Next(&stDevice));
            EXPECT_EQ(stDevice.szDeviceName, c.vecNames[i]);
            EXPECT_EQ(stDevice.ulDeviceAvailable, 0u);
            EXPECT_EQ(stDevice.ulDeviceDLLFWStatus, 0u);
            EXPECT_EQ(stDevice.ulDeviceConnectMedia, c.vecMedia[i]);
            // The speed follows from the media code alone: 921600 for media 1 and 115200 for media
            // 2.
            EXPECT_EQ(stDevice.ulDeviceConnectSpeed, c.vecMedia[i] == 1 ? 921600u : 115200u);
            EXPECT_EQ(stDevice.ulDeviceSignalQuality, 0xFFFFFFFFu);
            EXPECT_EQ(stDevice.ulDeviceSignalStrength, 0xFFFFFFFFu);
        }
        SDEVICE stDevice{};
        // 12 is ERR_EXCEEDED_LIMIT, for a list read to its end, and 16 is ERR_BUFFER_EMPTY, for a
        // scan that found nothing.
        EXPECT_EQ(Next(&stDevice), c.vecNames.empty() ? 16 : 12);
    }
    uint32_t ulId = 0;
    // The last case scanned no adapters, so the adapters of the earlier cases must no longer be
    // there to open.
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, OpenDevice("KVX ZV", &ulId)) << "the last scan found nothing";
}

TEST_F(DeviceExportsTest, RouterThatDoesNotAnswerFailsTheScan)
{
    // 0x00 is the type byte of the discovery request. The simulator receives it but stays silent,
    // so the scan can end only by its timeout.
    m_sim.AddControlFault(SFault(SRequestFilter(0x00), EFault::NoReply, 0));
    uint32_t ulCount = 5;
    EXPECT_STATUS(ERR_FAILED, Scan(&ulCount));
    EXPECT_EQ(LastError(), "Discovery Timeout.");
    SDEVICE stDevice{};
    EXPECT_STATUS(ERR_BUFFER_EMPTY, Next(&stDevice));
}

TEST_F(DeviceExportsTest, SerialNumberLosesItsLeadingZeros)
{
    struct SCase {
        const char* pszSerial;
        const char* pszExpected;  // what the caller's buffer holds afterwards
    };
    // Only leading zeros go, so "A0B1" stays whole. For "0000" nothing is left and the call
    // succeeds without writing to the buffer. In the last case the expected 21 digits are the
    // first 24 characters of the serial less its three zeros; the final two digits are lost.
    const SCase aCases[] = {
        {"000123456", "123456"},
        {"A0B1", "A0B1"},
        {"0000", "untouched"},
        {"00012345678901234567890123", "123456789012345678901"},
    };
    uint32_t ulExpectedId = 101;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszSerial);
        m_sim.SetAdapters({Adapter(1, "COM5", c.pszSerial)});
        ASSERT_EQ(ScanCount(), 1u);
        uint32_t ulId = 0;
        // The bare model name without port and serial part opens the adapter that the scan found.
        ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV", &ulId));
        // Every round closes its device, yet the ids go on through 101, 102, 103 and 104, across
        // the new scans too.
        EXPECT_EQ(ulId, ulExpectedId++);
        // Filled beforehand so that a buffer left alone can be told from one that received an
        // empty string.
        char szSerial[40] = "untouched";
        EXPECT_STATUS(STATUS_NOERROR, ReadSerialNum(ulId, szSerial));
        EXPECT_STREQ(szSerial, c.pszExpected);
        EXPECT_STATUS(STATUS_NOERROR, Close(ulId));
    }
}

// The information ids reach the device under the numbers applications pass;
// the numbers of other API versions are not taken for them.
TEST_F(DeviceExportsTest, InformationIdsAreAnsweredUnderTheirApplicationNumbers)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "000123456")});
    ASSERT_EQ(ScanCount(), 1u);
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV", &ulId)) << LastError();

    // The value starts at 1 and the supported mark at 0, so both expectations below hold only if
    // the call writes them.
    SPARAM stDevice{2, 1, 0};
    SPARAM_LIST stDeviceList{1, &stDevice};
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ulId, GET_DEVICE_INFO, nullptr, &stDeviceList)) << LastError();
    EXPECT_EQ(stDevice.ulValue, 0x10001u);
    EXPECT_EQ(stDevice.ulSupported, 1u);

    uint32_t ulProtocolID = 0x200;
    SPARAM stProtocol{107, 0, 0};
    SPARAM_LIST stProtocolList{1, &stProtocol};
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ulId, GET_PROTOCOL_INFO, &ulProtocolID, &stProtocolList)) << LastError();
    EXPECT_EQ(stProtocol.ulValue, 4100u);
    EXPECT_EQ(stProtocol.ulSupported, 1u);

    // Pins 6 and 14 are the CAN pair of the OBD-II connector, so the query for CAN on them is
    // expected to be answered with 1.
    uint32_t aulPins[2] = {6, 14};
    RESOURCE_STRUCT stResource{1, 2, aulPins};
    // The call gets this block through a void pointer, so field order and types are part of the
    // interface. The answer starts at 9 to show that the 1 was really written.
    struct {
        uint32_t ulProtocolID;
        RESOURCE_STRUCT* pResource;
        uint32_t ulAnswer;
    } stQuery{CAN, &stResource, 9};
    uint32_t ulKind = 0;
    EXPECT_STATUS(STATUS_NOERROR, Ioctl(ulId, GET_RESOURCE_INFO, &ulKind, &stQuery)) << LastError();
    EXPECT_EQ(stQuery.ulAnswer, 1u);

    for (uint32_t ulOther : {0x12u, 0x13u, 0x14u}) {
        SCOPED_TRACE(ulOther);
        // The earlier successful query set the supported mark to 1. Without this reset the check
        // below could not show that the refused call wrote nothing.
        stDevice = {2, 1, 0};
        EXPECT_STATUS(ERR_INVALID_IOCTL_ID, Ioctl(ulId, ulOther, &ulProtocolID, &stDeviceList));
        EXPECT_EQ(stDevice.ulSupported, 0u) << "nothing answered";
    }
    EXPECT_STATUS(STATUS_NOERROR, Close(ulId));
}

TEST_F(DeviceExportsTest, SharedFlagFollowsTheOpenAcrossProcesses)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "111")});
    ASSERT_EQ(ScanCount(), 1u);
    // Opens the flag under the name that the test folder put into the settings, so this process,
    // the library and the holder program all look at the same one.
    plat::CSharedFlag flag(m_folder.FlagName());
    {
        // Another process has the adapter open.
        plat::CChildProcess holder;
        ASSERT_TRUE(holder.Start({KVX_FLAG_HOLDER_PATH, m_folder.FlagName(), "30"}));
        // The child sets the flag at some time after its start, so an open made at once could
        // still find it clear.
        ASSERT_TRUE(j2534test::WaitFor([&] { return flag.Get() == 1; }));
        uint32_t ulId = 0;
        EXPECT_STATUS(ERR_DEVICE_IN_USE, OpenDevice("KVX ZV", &ulId));
        EXPECT_EQ(LastError(), "Device is currently open.");
        // The refusal has to come from the flag alone, before the open makes a command connection.
        // The one connection counted is the scan's.
        EXPECT_EQ(m_sim.CommandConnectionCount(), 1u) << "only the scan reached the adapter";
        holder.Stop(2000);
    }
    // The next open would be refused as long as the holder's flag stands, so its clearing is
    // awaited first.
    ASSERT_TRUE(j2534test::WaitFor([&] { return flag.Get() == 0; }));
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV", &ulId));
    EXPECT_EQ(flag.Get(), 1);
    // The same check the other way round: now the library holds the flag, and another process that
    // tries to take it has to exit with 1.
    const plat::SProcessResult busy = plat::RunProcess({KVX_FLAG_HOLDER_PATH, m_folder.FlagName(), "0"}, 10000);
    EXPECT_EQ(busy.iExitCode, 1) << busy.strOutput;
    EXPECT_STATUS(STATUS_NOERROR, Close(ulId));
    EXPECT_EQ(flag.Get(), 0);
}

}  // namespace

namespace {

TEST_F(DeviceExportsTest, UnpluggedAdapterMakesOpenAndCloseAnswerErrDeviceNotConnected)
{
    m_sim.SetAdapters({Adapter(1, "COM5", "111")});
    ASSERT_EQ(ScanCount(), 1u);
    uint32_t ulId = 0;
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV", &ulId));
    ASSERT_TRUE(m_sim.SendDisconnect());
    char szVersion[80] = {0};
    // The disconnect reaches the library asynchronously, so the test polls until a read answers 8,
    // which is ERR_DEVICE_NOT_CONNECTED.
    ASSERT_TRUE(j2534test::WaitFor([&] { return ReadHWVersion(ulId, szVersion) == 8; }));
    uint32_t ulSecond = 0;
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, OpenDevice("KVX ZV", &ulSecond))
        << "the stale device answers until it is closed";
    // Close reports the lost adapter but still does its work: the flag is cleared and the id
    // dropped, so a caller must not repeat it on this error.
    EXPECT_STATUS(ERR_DEVICE_NOT_CONNECTED, Close(ulId));
    plat::CSharedFlag flag(m_folder.FlagName());
    EXPECT_EQ(flag.Get(), 0) << "close clears the flag even so";
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID, Close(ulId)) << "and the device object is gone";
    // Works without a new scan, since the record of the last one outlives both the disconnect and
    // the close.
    ASSERT_STATUS(STATUS_NOERROR, OpenDevice("KVX ZV", &ulSecond));
    EXPECT_EQ(ulSecond, ulId + 1);
    EXPECT_STATUS(STATUS_NOERROR, Close(ulSecond));
}

}  // namespace

namespace {

TEST_F(DeviceExportsTest, ScanKeepsAtMost25Records)
{
    std::vector<kvxsim::SAdapterConfig> vecAdapters;
    // One adapter more than the limit. Serials run from S0 to S25, so the loop below expects S0 to
    // S24 in order, and S25 is the one dropped.
    for (int i = 0; i < 26; ++i) {
        vecAdapters.push_back(Adapter(1, "COM" + std::to_string(10 + i), "S" + std::to_string(i)));
    }
    m_sim.SetAdapters(vecAdapters);
    ASSERT_EQ(ScanCount(), 25u);
    SDEVICE stDevice{};
    for (int i = 0; i < 25; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, Next(&stDevice));
        EXPECT_EQ(stDevice.szDeviceName, "KVX ZV-USB-S" + std::to_string(i));
    }
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Next(&stDevice));
}

}  // namespace
