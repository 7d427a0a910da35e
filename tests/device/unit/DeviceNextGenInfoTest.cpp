// CDeviceNextGen's device information and settings against the adapter
// simulator: the text getters, the Bluetooth and flag settings, the
// self-test reads, the reset, and the connection and traffic questions,
// each with its request on the wire, its answer and its trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "DeviceTestSupport.h"
#include "common/J2534Defs.h"
#include "common/LogCall.h"
#include "common/TraceLogFile.h"
#include "device/DeviceNextGen.h"
#include "device/RouterManagerThread.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "support/FirmwareRequests.h"
#include "support/StatusNames.h"

namespace {

using devicetest::Adapter;
using devicetest::Bytes;
using devicetest::LastError;
using fwreq::kSysMngrRequest;
using fwreq::kSystemManager;
using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;

// The system manager's IO_Control request and its sub-commands.
constexpr uint8_t kSubHwVersion = 2;
constexpr uint8_t kSubBlVersion = 4;
constexpr uint8_t kSubFwVersion = 5;
constexpr uint8_t kSubSerialNumber = 7;
constexpr uint8_t kSubReset = 13;
constexpr uint8_t kSubBrandId = 17;
constexpr uint8_t kSubPingBt = 24;
// vEnableBluetoothDiscovery, vDisableBluetoothDiscovery and vBTDiscovery share this sub-command
// and differ in the value byte behind it. The session setting has a sub-command of its own.
constexpr uint8_t kSubBtDiscovery = 25;
constexpr uint8_t kSubSessionBtDiscovery = 28;
constexpr uint8_t kSubSelfTest = 29;
constexpr uint8_t kSubSelfTestDesc = 30;
constexpr uint8_t kSubQfm = 31;

// One line of the trace log: "file, function, LEVEL, text, tick".
struct STraceLine {
    // Holds the three middle columns; the file name and the tick are dropped. Function and text
    // have their padding spaces removed, the level is kept exactly as written.
    std::string strFunction;
    std::string strLevel;
    std::string strText;
};

// Strips spaces at both ends and no other white space. Text of nothing but spaces becomes empty;
// without that case substr would be called with npos and throw.
std::string Trimmed(const std::string& str)
{
    const size_t nBegin = str.find_first_not_of(' ');
    const size_t nEnd = str.find_last_not_of(' ');
    return nBegin == std::string::npos ? std::string() : str.substr(nBegin, nEnd - nBegin + 1);
}

// The text column may itself contain ", ". The first three separators are therefore searched from
// the left and the tick's from the right: "f.cpp, vReset(), COMMENT, a, b, 17" gives the text "a,
// b".
std::vector<STraceLine> TraceLines(const std::string& strTrace)
{
    std::vector<STraceLine> vecLines;
    std::istringstream stream(strTrace);
    std::string strLine;
    while (std::getline(stream, strLine)) {
        const size_t nFile = strLine.find(", ");
        // A separator that is not found is handed on as npos, so the one check of nLevel below
        // covers all three.
        const size_t nFunction = nFile == std::string::npos ? nFile : strLine.find(", ", nFile + 2);
        const size_t nLevel = nFunction == std::string::npos ? nFunction : strLine.find(", ", nFunction + 2);
        const size_t nTick = strLine.rfind(", ");
        // With three separators the last one is also the third: in "a, b, c, d" both searches end
        // at position 7. Such a line has no tick column and is skipped.
        if (nLevel == std::string::npos || nTick <= nLevel) {
            continue;
        }
        STraceLine line;
        // Each start moves 2 past its separator, and each length is 2 shorter than the distance
        // between separators, because ", " is two characters long.
        line.strFunction = Trimmed(strLine.substr(nFile + 2, nFunction - nFile - 2));
        line.strLevel = strLine.substr(nFunction + 2, nLevel - nFunction - 2);
        line.strText = Trimmed(strLine.substr(nLevel + 2, nTick - nLevel - 2));
        vecLines.push_back(line);
    }
    return vecLines;
}

// Compares whole columns, not parts of them. "returned 0x07" therefore does not also count the
// longer line "XRB_Server_SysMngr_IO_Control returned 0x07".
size_t CountLines(const std::vector<STraceLine>& vecLines, const std::string& strFunction, const std::string& strLevel,
                  const std::string& strText)
{
    size_t n = 0;
    for (const STraceLine& line : vecLines) {
        n += line.strFunction == strFunction && line.strLevel == strLevel && line.strText == strText ? 1u : 0u;
    }
    return n;
}

// The lines of one request forwarded by pszFunction that passed once and
// was refused once.
void ExpectForwardedLines(const std::vector<STraceLine>& vecTrace, const char* pszFunction, const char* pszPass)
{
    // Each call leaves two lines: the adapter's status and the function's own result. A pass
    // writes both as COMMENT, a refusal both as ERROR, where 0x07 is the value of ERR_FAILED.
    // Exact counts mean that a caller may run the function once each way and no more.
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "COMMENT", "XRB_Server_SysMngr_IO_Control returned 0x00"), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "COMMENT", pszPass), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "ERROR", "XRB_Server_SysMngr_IO_Control returned 0x07"), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "ERROR", "returned 0x07"), 1u);
}

// Tests create their devices as local variables, drive them against m_sim, and then compare the
// simulator's recorded requests, the last-error text and the trace lines. A device must be
// destroyed before Trace() closes the log it writes to.
class DeviceNextGenInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(m_trace.Open(TracePath(), 0xF, "", 4096));
        // A marker text. A test that still reads "before" after a call knows that the call set no
        // error text.
        SetLastErrorText("before");
    }
    void TearDown() override
    {
        // The tick source is process-wide and a test may have left its own installed; later tests
        // must get the real clock back.
        plat::SetTickSourceForTest(nullptr);
        m_sim.SetRequestHook(nullptr);
        // Tests that called Trace() have closed the log already, so this is often the second
        // Close().
        m_trace.Close();
        CRouterManagerThread::Shutdown();
    }

    // The device is constructed but not opened, which is what the tests of the closed state need.
    std::unique_ptr<CDeviceNextGen> NewDevice() { return std::make_unique<CDeviceNextGen>(&m_trace, nullptr); }
    // A device opened by name on the simulator's first USB adapter.
    std::unique_ptr<CDeviceNextGen> OpenDevice()
    {
        auto pRequest = std::make_unique<SOPEN_DEVICE_REQUEST>();
        // Clears the whole request, so fields that are not filled below are 0 and the text fields
        // are terminated.
        std::memset(pRequest.get(), 0, sizeof(SOPEN_DEVICE_REQUEST));
        pRequest->lModelSelector = 1;
        // These two texts are kept by the device: vGetRevision hands them back as the API and
        // library versions.
        std::strcpy(pRequest->szApiVersion, "05.00");
        std::strcpy(pRequest->szLibraryVersion, "3.06");
        std::strcpy(pRequest->szDeviceName, "KVX ZV");
        auto pDevice = NewDevice();
        // A failed open is recorded, but the device is returned all the same; a test that cannot
        // go on without it checks IsDeviceOpen() itself.
        EXPECT_STATUS(STATUS_NOERROR, pDevice->vOpenDevice(pRequest.get()));
        return pDevice;
    }
    std::string TracePath() const { return m_folder.Path("logs/trace.csv"); }
    // Closes the trace log and answers its lines.
    std::vector<STraceLine> Trace()
    {
        // Closed before reading so that the file is complete. Nothing can be logged afterwards,
        // which is why tests call this once, at their end.
        m_trace.Close();
        return TraceLines(devicetest::ReadFile(TracePath()));
    }
    // The system-manager requests of one sub-command sent since nFrom.
    std::vector<SRequest> SysMngrRequests(uint8_t ucSub, size_t nFrom = 0) const
    {
        std::vector<SRequest> vecFound;
        const SRequestFilter filter(kSysMngrRequest, kSystemManager, ucSub);
        for (const SRequest& request : m_sim.Requests()) {
            // nFrom is an earlier RequestCount(). Request indexes count from 0, so the first
            // request sent after that moment has exactly this index and is included.
            if (request.nIndex >= nFrom && filter(request)) {
                vecFound.push_back(request);
            }
        }
        return vecFound;
    }
    size_t RequestCount() const { return m_sim.Requests().size(); }
    // Replies to the sub-command with these data instead of the firmware's.
    void ReplyTo(uint8_t ucSub, const Bytes& vecData)
    {
        // The sub-command and the data are captured by value because the hook stays installed
        // after this method has returned. It answers true when it has filled the reply and false
        // for the requests it leaves alone. A new hook takes the place of the old one.
        m_sim.SetRequestHook([ucSub, vecData](const SRequest& request, kvxsim::SReply& reply) {
            // The empty check comes first because a request may have no data byte to compare.
            if (request.ucCommand == kSysMngrRequest && !request.vData.empty() && request.vData[0] == ucSub) {
                reply.vData = vecData;
                return true;
            }
            return false;
        });
    }
    void RefuseOnce(uint8_t ucSub)
    {
        // The fault is used up by one request: the Bluetooth test refuses the enable call and then
        // expects the disable call, with the same sub-command, to pass.
        m_sim.AddFault(SFault(SRequestFilter(kSysMngrRequest, kSystemManager, ucSub), EFault::ErrorReply));
    }

    devicetest::CTestFolder m_folder;
    kvxsim::CAdapterSim m_sim;
    CTraceLogFile m_trace;
};

// ---- Text getters ---------------------------------------------------------------

TEST_F(DeviceNextGenInfoTest, TextGettersReadTheirSubCommandAndReportPassOrFailure)
{
    kvxsim::SAdapterConfig adapter = Adapter(1, "COM5", "00012345ABCDEF01");
    // Set up before the device is opened, so that the serial number and brand are the ones the
    // simulator reports to it.
    adapter.strBrandId = "Corvat";
    m_sim.SetAdapters({adapter});
    using FnGet = std::function<uint32_t(CDeviceNextGen&, char*)>;
    struct SCase {
        const char* pszFunction;
        FnGet fnGet;
        uint8_t ucSub;
        const char* pszText;
        const char* pszPass;
        const char* pszFailure;
    };
    // Outside the table because the revision getter alone fills them, through its lambda's
    // captured references. They are checked after the loop.
    char szLibrary[DEVICE_TEXT_SIZE] = {};
    char szApi[DEVICE_TEXT_SIZE] = {};
    const SCase aCases[] = {
        {"vGetRevision()",
         [&](CDeviceNextGen& device, char* psz) { return device.vGetRevision(1, psz, szLibrary, szApi); },
         kSubFwVersion, "5.00.12", "GetRevisionPass", "Device error in retrieving version information."},
        {"vGetSerialNum()", [](CDeviceNextGen& device, char* psz) { return device.vGetSerialNum(1, psz); },
         kSubSerialNumber, "00012345ABCDEF01", "GetSerialNumPass", "Device error in retrieving serial number."},
        {"vGetBrandID()", [](CDeviceNextGen& device, char* psz) { return device.vGetBrandID(1, psz); }, kSubBrandId,
         "Corvat", "GetBrandIDPass", "Device error in retrieving Brand ID."},
        {"vGetBLVersion()", [](CDeviceNextGen& device, char* psz) { return device.vGetBLVersion(1, psz); },
         kSubBlVersion, "1.04", "GetBLVersionPass", "Device error in retrieving BL version."},
        {"vGetHWVersion()", [](CDeviceNextGen& device, char* psz) { return device.vGetHWVersion(1, psz); },
         kSubHwVersion, "C.1", "GetHWVersionPass", "Device error in retrieving HW version."},
    };
    auto pDevice = OpenDevice();
    ASSERT_TRUE(pDevice->IsDeviceOpen());
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // Needed in each round, because the refusal at the end of the previous one left its
        // failure text.
        SetLastErrorText("before");
        size_t nFrom = RequestCount();
        EXPECT_STATUS(ERR_NULL_PARAMETER, c.fnGet(*pDevice, nullptr));
        EXPECT_EQ(RequestCount(), nFrom) << "a missing output sends nothing";

        char szText[DEVICE_TEXT_SIZE];
        // Filling the buffer with 'x' makes a missing zero byte visible: the comparison would run
        // on into the filling.
        std::memset(szText, 'x', sizeof(szText));
        EXPECT_STATUS(STATUS_NOERROR, c.fnGet(*pDevice, szText));
        EXPECT_STREQ(szText, c.pszText);
        const std::vector<SRequest> vecSent = SysMngrRequests(c.ucSub, nFrom);
        ASSERT_EQ(vecSent.size(), 1u);
        // The request consists of the sub-command alone, with no argument byte.
        EXPECT_EQ(vecSent[0].vData, Bytes{c.ucSub});
        EXPECT_EQ(LastError(), "before");

        RefuseOnce(c.ucSub);
        // Refused after the successful call, so the function leaves one pass and one failure in
        // the trace, as ExpectForwardedLines() requires.
        EXPECT_STATUS(ERR_FAILED, c.fnGet(*pDevice, szText));
        EXPECT_EQ(LastError(), c.pszFailure);
    }
    EXPECT_STREQ(szLibrary, "3.06") << "the open request's texts come with the firmware version";
    EXPECT_STREQ(szApi, "05.00");

    // Destroying the device first keeps it from using the log while Trace() closes it.
    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        ExpectForwardedLines(vecTrace, c.pszFunction, c.pszPass);
    }
}

TEST_F(DeviceNextGenInfoTest, VersionTextRunsToItsZeroByteOrTheEndOfTheReply)
{
    auto pDevice = OpenDevice();
    struct SCase {
        const char* pszName;
        Bytes vecReply;
        const char* pszText;
    };
    // The reply's first byte repeats the sub-command and the text starts behind it. In the first
    // case the text "2.1" stops at the 0, and the two 9s after it are ignored.
    const SCase aCases[] = {
        {"text ends at its 0 byte", {kSubBlVersion, '2', '.', '1', 0, '9', '9'}, "2.1"},
        {"text without a 0 byte", {kSubBlVersion, '3', '.', '0'}, "3.0"},
        {"sub-command only", {kSubBlVersion}, ""},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ReplyTo(kSubBlVersion, c.vecReply);
        char szText[DEVICE_TEXT_SIZE];
        std::memset(szText, 'x', sizeof(szText));
        // A reply holding nothing but the sub-command is still a success and gives an empty text,
        // unlike the self-test reads, which refuse such a reply.
        EXPECT_STATUS(STATUS_NOERROR, pDevice->vGetBLVersion(1, szText));
        EXPECT_STREQ(szText, c.pszText);
    }
}

// ---- Bluetooth and flag settings -------------------------------------------------

TEST_F(DeviceNextGenInfoTest, BluetoothSettingsSendTheirValueAndReportPassOrFailure)
{
    struct SCase {
        const char* pszFunction;
        std::function<uint32_t(CDeviceNextGen&)> fnSet;
        // The complete request: the sub-command, then the value. Its first byte also serves to
        // find the request and to aim the fault.
        Bytes vecData;
        const char* pszPass;
        const char* pszFailure;
    };
    const SCase aCases[] = {
        {"vEnableBluetoothDiscovery()",
         [](CDeviceNextGen& device) { return device.vEnableBluetoothDiscovery(); },
         {kSubBtDiscovery, 1},
         "EnableBluetoothPass",
         "Device error in enable bluetooth discovery."},
        {"vDisableBluetoothDiscovery()",
         [](CDeviceNextGen& device) { return device.vDisableBluetoothDiscovery(); },
         {kSubBtDiscovery, 0},
         "DisableBluetoothPass",
         "Device error in disable bluetooth discovery."},
        {"vSetSessionBluetoothDiscovery()",
         [](CDeviceNextGen& device) { return device.vSetSessionBluetoothDiscovery(); },
         {kSubSessionBtDiscovery, 1},
         "SetSessionBluetoothPass",
         "Device error in set session bluetooth discovery."},
    };
    auto pDevice = OpenDevice();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // Put back for each case, since the refusal of the previous case replaced it with that
        // case's failure text.
        SetLastErrorText("before");
        const size_t nFrom = RequestCount();
        EXPECT_STATUS(STATUS_NOERROR, c.fnSet(*pDevice));
        const std::vector<SRequest> vecSent = SysMngrRequests(c.vecData[0], nFrom);
        ASSERT_EQ(vecSent.size(), 1u);
        // Comparing the whole data tells enable from disable, which differ just in the second
        // byte.
        EXPECT_EQ(vecSent[0].vData, c.vecData);
        EXPECT_EQ(LastError(), "before");

        RefuseOnce(c.vecData[0]);
        EXPECT_STATUS(ERR_FAILED, c.fnSet(*pDevice));
        EXPECT_EQ(LastError(), c.pszFailure);
    }
    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // Enable and disable are told apart here by their function names, because their requests
        // share one sub-command.
        ExpectForwardedLines(vecTrace, c.pszFunction, c.pszPass);
    }
}

TEST_F(DeviceNextGenInfoTest, FlagSettingsNeedAnOpenDeviceAndSetNoErrorText)
{
    struct SCase {
        const char* pszFunction;
        std::function<uint32_t(CDeviceNextGen&, bool)> fnSet;
        uint8_t ucSub;
    };
    const SCase aCases[] = {
        {"vPingBT()", [](CDeviceNextGen& device, bool bValue) { return device.vPingBT(bValue); }, kSubPingBt},
        {"vBTDiscovery()", [](CDeviceNextGen& device, bool bValue) { return device.vBTDiscovery(bValue); },
         kSubBtDiscovery},
        {"vQFMSetting()", [](CDeviceNextGen& device, bool bValue) { return device.vQFMSetting(bValue); }, kSubQfm},
    };
    // The closed device exists beside an open one. The simulator can be reached, so the refusal
    // comes from the device's own state.
    auto pClosed = NewDevice();
    auto pDevice = OpenDevice();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        size_t nFrom = RequestCount();
        EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, c.fnSet(*pClosed, true));
        EXPECT_EQ(RequestCount(), nFrom) << "nothing is sent for a closed device";

        // Both values are sent, and the requests must arrive in this order: true as 1, then false
        // as 0.
        EXPECT_STATUS(STATUS_NOERROR, c.fnSet(*pDevice, true));
        EXPECT_STATUS(STATUS_NOERROR, c.fnSet(*pDevice, false));
        const std::vector<SRequest> vecSent = SysMngrRequests(c.ucSub, nFrom);
        ASSERT_EQ(vecSent.size(), 2u);
        EXPECT_EQ(vecSent[0].vData, (Bytes{c.ucSub, 1}));
        EXPECT_EQ(vecSent[1].vData, (Bytes{c.ucSub, 0}));

        RefuseOnce(c.ucSub);
        EXPECT_STATUS(ERR_FAILED, c.fnSet(*pDevice, true));
        // These setters return ERR_FAILED without an error text, unlike the Bluetooth settings
        // above. The marker from SetUp() therefore survives all rounds and is not set again in the
        // loop.
        EXPECT_EQ(LastError(), "before");
    }
    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // Two successful calls and one refusal per function. The call on the closed device must
        // not add to either count.
        EXPECT_EQ(CountLines(vecTrace, c.pszFunction, "COMMENT", "returned 0x00"), 2u);
        EXPECT_EQ(CountLines(vecTrace, c.pszFunction, "ERROR", "returned 0x07"), 1u);
    }
}

// ---- Self-test reads ---------------------------------------------------------------

TEST_F(DeviceNextGenInfoTest, SelfTestCodesAndDescriptionsAreRead)
{
    kvxsim::SAdapterConfig adapter = Adapter(1, "COM5", "111");
    // Two codes, but a text for just one of them: 0x21 shows what is read for a code without a
    // configured description.
    adapter.vSelfTestCodes = {0x21, 0x5A};
    adapter.mapSelfTestTexts[0x5A] = "Battery sense line open";
    m_sim.SetAdapters({adapter});
    auto pDevice = OpenDevice();

    size_t nFrom = RequestCount();
    uint32_t ulCount = 0;
    uint8_t aucCodes[255] = {};
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vGetSelfTestErrorCode(&ulCount, aucCodes));
    EXPECT_EQ(ulCount, 2u);
    EXPECT_EQ(aucCodes[0], 0x21);
    EXPECT_EQ(aucCodes[1], 0x5A);
    std::vector<SRequest> vecSent = SysMngrRequests(kSubSelfTest, nFrom);
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].vData, Bytes{kSubSelfTest});

    // Taken again so that the requests of the code read above are not counted with the description
    // reads.
    nFrom = RequestCount();
    char szText[256];
    std::memset(szText, 'x', sizeof(szText));
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vGetSelfTestErrorDesc(0x5A, szText));
    EXPECT_STREQ(szText, "Battery sense line open");
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vGetSelfTestErrorDesc(0x21, szText));
    EXPECT_STREQ(szText, "Self-test error 0x21");
    vecSent = SysMngrRequests(kSubSelfTestDesc, nFrom);
    ASSERT_EQ(vecSent.size(), 2u);
    EXPECT_EQ(vecSent[0].vData, (Bytes{kSubSelfTestDesc, 0x5A}));
    EXPECT_EQ(vecSent[1].vData, (Bytes{kSubSelfTestDesc, 0x21}));

    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    const char* const pszCodes = "vGetSelfTestErrorCode()";
    // A successful read logs the number of codes and then one line per code with its position from
    // 0, so two codes give three lines.
    EXPECT_EQ(CountLines(vecTrace, pszCodes, "COMMENT", "GetSelfTestPass Num Error Code 0x02"), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszCodes, "COMMENT", "GetSelfTestPass Error Code 0 0x21"), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszCodes, "COMMENT", "GetSelfTestPass Error Code 1 0x5A"), 1u);
    const char* const pszDesc = "vGetSelfTestErrorDesc()";
    EXPECT_EQ(CountLines(vecTrace, pszDesc, "COMMENT", "vGetSelfTestErrorDesc Battery sense line open"), 1u);
    EXPECT_EQ(CountLines(vecTrace, pszDesc, "COMMENT", "vGetSelfTestErrorDesc Self-test error 0x21"), 1u);
}

TEST_F(DeviceNextGenInfoTest, SelfTestReadsRefuseShortRepliesAndMissingOutputs)
{
    uint32_t ulCount = 0;
    uint8_t aucCodes[255] = {};
    char szText[256] = {};
    struct SCase {
        const char* pszFunction;
        std::function<uint32_t(CDeviceNextGen&)> fnRead;
        // The same call with its buffer missing. For the code read the count pointer stays valid,
        // so a null code array is enough to refuse the call.
        std::function<uint32_t(CDeviceNextGen&)> fnReadWithoutOutput;
        uint8_t ucSub;
    };
    const SCase aCases[] = {
        {"vGetSelfTestErrorCode()",
         [&](CDeviceNextGen& device) { return device.vGetSelfTestErrorCode(&ulCount, aucCodes); },
         [&](CDeviceNextGen& device) { return device.vGetSelfTestErrorCode(&ulCount, nullptr); }, kSubSelfTest},
        {"vGetSelfTestErrorDesc()", [&](CDeviceNextGen& device) { return device.vGetSelfTestErrorDesc(3, szText); },
         [&](CDeviceNextGen& device) { return device.vGetSelfTestErrorDesc(3, nullptr); }, kSubSelfTestDesc},
    };
    auto pClosed = NewDevice();
    auto pDevice = OpenDevice();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // Covers both refusals below, the closed device and the missing output; neither may reach
        // the adapter.
        const size_t nFrom = RequestCount();
        EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, c.fnRead(*pClosed));
        EXPECT_STATUS(ERR_NULL_PARAMETER, c.fnReadWithoutOutput(*pDevice));
        EXPECT_EQ(RequestCount(), nFrom) << "nothing is sent";

        // One byte: the sub-command without a count or a code.
        ReplyTo(c.ucSub, Bytes{c.ucSub});
        EXPECT_STATUS(ERR_FAILED, c.fnRead(*pDevice));
        // The hook has to go before the refusal is set up; otherwise the one-byte reply would
        // still be in force for the next read.
        m_sim.SetRequestHook(nullptr);

        RefuseOnce(c.ucSub);
        EXPECT_STATUS(ERR_FAILED, c.fnRead(*pDevice));
        // Holds for every failure so far in this test: closed device, missing output, short reply
        // and refusal all leave the marker in place.
        EXPECT_EQ(LastError(), "before") << "no last-error text";
    }
    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszFunction);
        // The length in the line is that of the short reply, 1 byte, and it appears for that
        // failure alone.
        EXPECT_EQ(CountLines(vecTrace, c.pszFunction, "ERROR", "Invalid Output Length 1"), 1u);
        EXPECT_EQ(CountLines(vecTrace, c.pszFunction, "ERROR", "XRB_Server_SysMngr_IO_Control returned 0x07"), 1u);
    }
}

// ---- Reset -------------------------------------------------------------------------

TEST_F(DeviceNextGenInfoTest, ResetSendsItsRequestAndAnswersZeroWhateverTheResult)
{
    auto pDevice = OpenDevice();
    const size_t nFrom = RequestCount();
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vReset());
    // The second reset is refused by the adapter, yet the caller gets the same status as for the
    // first.
    RefuseOnce(kSubReset);
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vReset());
    const std::vector<SRequest> vecSent = SysMngrRequests(kSubReset, nFrom);
    // The refused request counts as well: the simulator records it even though it answers with an
    // error.
    ASSERT_EQ(vecSent.size(), 2u);
    EXPECT_EQ(vecSent[0].vData, Bytes{kSubReset});
    EXPECT_EQ(LastError(), "before");
    pDevice->vCloseDevice();
    // Even without an open device the status is 0, so a caller cannot learn from it whether a
    // reset took place.
    EXPECT_STATUS(STATUS_NOERROR, pDevice->vReset()) << "a closed device";

    pDevice.reset();
    size_t nLines = 0;
    for (const STraceLine& line : Trace()) {
        if (line.strFunction == "vReset()") {
            // The refused and the closed call are logged as COMMENT too; the three calls above
            // make the three lines counted below.
            EXPECT_EQ(line.strLevel, "COMMENT") << line.strText;
            ++nLines;
        }
    }
    EXPECT_EQ(nLines, 3u) << "one line per call";
}

// ---- Connection and traffic --------------------------------------------------------

TEST_F(DeviceNextGenInfoTest, DeviceConnectedFollowsTheOpenAndLogsOnlyWhenAsked)
{
    auto pDevice = NewDevice();
    EXPECT_FALSE(pDevice->vIsDeviceConnected(true));
    EXPECT_FALSE(pDevice->vIsDeviceConnected(false));
    // Destroys the first device before the next one is created. The assignment alone would open
    // the new device while the old one still existed.
    pDevice.reset();
    pDevice = OpenDevice();
    EXPECT_TRUE(pDevice->vIsDeviceConnected(true));
    EXPECT_TRUE(pDevice->vIsDeviceConnected(false));
    pDevice->vCloseDevice();
    EXPECT_FALSE(pDevice->vIsDeviceConnected(true));

    pDevice.reset();
    const std::vector<STraceLine> vecTrace = Trace();
    const char* const pszFunction = "vIsDeviceConnected()";
    // Each of the five calls logs its start. Three of them found no connection, and two of those
    // passed true, which gives the two lines counted below.
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "COMMENT", "Start"), 5u);
    EXPECT_EQ(CountLines(vecTrace, pszFunction, "COMMENT", "Device currently not connected"), 2u)
        << "only the calls that ask for it, and only while not connected";
}

TEST_F(DeviceNextGenInfoTest, TrafficDetectedWithinTheIntervalSinceTheLastReceive)
{
    // Nothing has been received: the last-receive time of every connection
    // is 0, so the tick count itself is the time since it.
    auto pDevice = NewDevice();
    struct SCase {
        uint64_t ullNow;
        uint32_t ulIndex;
        uint32_t ulInterval;
        bool bDetected;
    };
    // Detected means that the time since the last receive is at most the interval: 100 against 100
    // is still traffic, 101 is not. Index 137 is the last connection, so 138 answers false
    // although 50 would lie within 100.
    const SCase aCases[] = {
        {50, 0, 100, true},     {50, 0, 10, false},
        {100, 137, 100, true},                                  // at most the interval
        {101, 137, 100, false}, {0x100000005ull, 5, 10, true},  // the 32-bit count has wrapped to 5
        {50, 138, 100, false},                                  // no such connection
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE("now " + std::to_string(c.ullNow) + " index " + std::to_string(c.ulIndex) + " interval " +
                     std::to_string(c.ulInterval));
        // The case is captured by value because the tick source remains installed after the loop
        // has moved on, up to the next round or TearDown().
        plat::SetTickSourceForTest([c] { return c.ullNow; });
        EXPECT_EQ(pDevice->vIsTrafficDetected(c.ulIndex, c.ulInterval), c.bDetected);
    }
}

// ---- Control-channel trace ---------------------------------------------------------

TEST_F(DeviceNextGenInfoTest, ControlChannelTraceNamesTheSocketOfItsConnection)
{
    // The first device keeps its control connection while the second one
    // discovers over a connection of its own: the two socket numbers differ.
    auto pOpen = OpenDevice();
    ASSERT_TRUE(pOpen->IsDeviceOpen());
    // The second device gets a log of its own; in a shared file its socket numbers could not be
    // told from the first device's.
    CTraceLogFile traceSecond;
    const std::string strSecondPath = m_folder.Path("logs/second.csv");
    ASSERT_TRUE(traceSecond.Open(strSecondPath, 0xF, "", 4096));
    auto pSecond = std::make_unique<CDeviceNextGen>(&traceSecond, nullptr);
    std::vector<SDISCOVERED_DEVICE> vecDevices;
    // The devices found are of no interest here. The call is made for the control connection it
    // opens and the trace lines that leaves.
    pSecond->vDiscoverDevices(1, 0, vecDevices);
    pSecond.reset();
    traceSecond.Close();

    // Collects the socket numbers in the order of the log. The read thread's lines have a file
    // name in the function column, hence the comparison with "SerialThread.cpp".
    const auto fnSockets = [](const std::vector<STraceLine>& vecLines) {
        std::vector<std::string> vecSockets;
        const std::string strPrefix = "ReadThread() sockfd ";
        for (const STraceLine& line : vecLines) {
            if (line.strFunction == "SerialThread.cpp" && line.strText.compare(0, strPrefix.size(), strPrefix) == 0) {
                EXPECT_EQ(line.strLevel, "COMMENT");
                vecSockets.push_back(line.strText.substr(strPrefix.size()));
            }
        }
        return vecSockets;
    };
    // The second log is read while the first device is still open, so its control socket stays in
    // use throughout the second device's discovery.
    const std::vector<std::string> vecSecond = fnSockets(TraceLines(devicetest::ReadFile(strSecondPath)));
    // Closing the device brings the close reply, whose line is the last one in the first log.
    // Reading the log earlier would miss it.
    pOpen.reset();
    const std::vector<std::string> vecFirst = fnSockets(Trace());
    // The first device: a discovery reply, then the open and close replies of
    // the connection that it kept.
    ASSERT_GE(vecFirst.size(), 3u);
    ASSERT_FALSE(vecSecond.empty());
    // The last line belongs to the close reply and so names the kept connection. The one before it
    // is the open reply; the discovery reply earlier in the list may have come over another
    // socket.
    const std::string& strKept = vecFirst[vecFirst.size() - 1];
    EXPECT_EQ(vecFirst[vecFirst.size() - 2], strKept) << "open and close reply came over one socket";
    for (const std::string& strSocket : vecSecond) {
        EXPECT_NE(strSocket, strKept);
        // The rest of the line must be a plain decimal number, without a sign or further text.
        EXPECT_EQ(strSocket.find_first_not_of("0123456789"), std::string::npos) << strSocket;
    }
}

}  // namespace
