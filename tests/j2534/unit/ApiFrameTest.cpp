// The export frame: the API mutex tried without waiting (38 while another
// thread is inside a call), the abandoned and recursive cases, the last-error
// hand-out, and the argument checks that come before the device.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "J2534TestSupport.h"
#include "common/J2534Defs.h"
#include "common/TraceLogFile.h"
#include "j2534/Globals.h"
#include "j2534/J2534Main.h"
#include "j2534/LastError.h"
#include "platform/Event.h"
#include "support/StatusNames.h"

namespace {

// Calls the exports directly in the test process and checks three things around them: the returned
// status, the last-error text and the hold on theApp.m_hApiMutex. CMutexHolder supplies the second
// thread that keeps the mutex while the test thread calls. The last-error text is read through an
// export too, so reading it needs a free mutex, or one that the calling thread already holds. No
// device is opened, so a call whose arguments pass ends at a missing-device status. The mutex, the
// text, the device list and the trace log are shared by the whole process, so a test must leave
// the mutex free for the next one.
std::string GetLastErrorText()
{
    char szText[80] = {0};
    EXPECT_STATUS(STATUS_NOERROR, PassThruGetLastError(szText));
    return szText;
}

// A thread that sits "inside a call": it holds the API mutex until released.
class CMutexHolder {
public:
    CMutexHolder()
        : m_thread([this] {
              // Taken and released inside this thread, because the hold belongs to the thread that
              // acquired it. The result is stored before m_held is set, so the test can read it
              // once the constructor has returned.
              m_eResult = theApp.m_hApiMutex.TryLock();
              m_held.Set();
              // The limit lets the thread end even if nobody releases it, so calls that should be
              // refused have to be made within these ten seconds.
              m_release.Wait(10000);
              // The hooks are looked at only after the wait, which is why a test may assign them
              // while the thread already runs, as long as it does so before Release.
              if (m_fnBeforeUnlock) {
                  m_fnBeforeUnlock();
              }
              theApp.m_hApiMutex.Unlock();
              if (m_fnAfterUnlock) {
                  m_fnAfterUnlock();
              }
          })
    {
        // The constructor returns only after the thread has tried the mutex; without this wait the
        // test's first call could come earlier and succeed.
        m_held.Wait(10000);
    }
    // Ends the thread when a test leaves early on a failed assertion; destroying a std::thread
    // that is still joinable would terminate the process.
    ~CMutexHolder() { Release(); }
    void Release()
    {
        m_release.Set();
        // After the first join the thread is no longer joinable, so the destructor may call
        // Release again after the test has done so. The join also makes whatever the hooks wrote
        // readable for the test.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    plat::CApiMutex::TryResult Result() const { return m_eResult; }
    // Runs on the holder's thread while it still has the mutex, the place to ask whether that
    // thread's hold is intact.
    std::function<void()> m_fnBeforeUnlock;
    // Runs on the holder's thread with the mutex given up, so the hook can call an export like any
    // new caller.
    std::function<void()> m_fnAfterUnlock;

private:
    plat::CEvent m_held{true, false};
    plat::CEvent m_release{true, false};
    // Starts as Busy, so a thread that never got as far as the try is not mistaken for a holder.
    plat::CApiMutex::TryResult m_eResult = plat::CApiMutex::TryResult::Busy;
    // Declared last because members are initialised in this order: the thread uses the events, the
    // result and the hooks as soon as it starts.
    std::thread m_thread;
};

using j2534test::Resources;

TEST(ApiFrame, BusyMutexAnswersErrConcurrentApiCallAtOnceAndLeavesItsText)
{
    SetLastErrorText("before");
    CMutexHolder holder;
    ASSERT_EQ(holder.Result(), plat::CApiMutex::TryResult::Acquired);
    std::string strHolderText;
    // The text is fetched on the holder's own thread, to show that a refusal on one thread is
    // visible to the other. The string is filled by the time Release returns, since that joins the
    // thread.
    holder.m_fnAfterUnlock = [&] { strHolderText = GetLastErrorText(); };

    char szText[80] = {0};
    EXPECT_STATUS(ERR_CONCURRENT_API_CALL, PassThruGetLastError(szText));
    EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << "a call that answers ERR_CONCURRENT_API_CALL holds nothing";
    holder.Release();

    // The refused call has replaced "before" with this text although it never held the mutex.
    const std::string strConcurrentCallText = "A J2534 API function has been called during a J2534 function call";
    EXPECT_EQ(strHolderText, strConcurrentCallText) << "the next call from the other thread";
    EXPECT_EQ(GetLastErrorText(), strConcurrentCallText) << "the next call from this thread";
    EXPECT_EQ(GetLastErrorText(), strConcurrentCallText) << "reading the text does not change it";
}

TEST(ApiFrame, EveryExportAnswersErrConcurrentApiCallWhileAnotherThreadIsInsideACall)
{
    uint32_t ulPins[1] = {16};
    uint32_t ulValue = 0;
    char szBuffer[120] = {0};
    SDEVICE stDevice{};
    SCHANNELSET stSet{};
    PASSTHRU_MSG stMsg{};
    // The arguments need not make sense, as the mutex is tried before they are checked. With a
    // free mutex PassThruClose(101) answers ERR_INVALID_DEVICE_ID here, while under the holder it
    // has to answer 38 like the rest.
    const std::function<int32_t()> kCalls[] = {
        [&] { return PassThruOpen(const_cast<char*>("KVX ZV"), &ulValue); },
        [&] { return PassThruClose(101); },
        [&] { return PassThruConnect(101, CAN, 0, 500000, Resources(1, 1, ulPins), &ulValue); },
        [&] { return PassThruDisconnect(1); },
        [&] { return PassThruReadMsgs(1, &stMsg, &ulValue, 0); },
        [&] { return PassThruStartPeriodicMsg(1, &stMsg, &ulValue, 100); },
        [&] { return PassThruStopPeriodicMsg(1, 1); },
        [&] { return PassThruStartMsgFilter(1, PASS_FILTER, &stMsg, &stMsg, &ulValue); },
        [&] { return PassThruStopMsgFilter(1, 1); },
        [&] { return PassThruSetProgrammingVoltage(101, Resources(1, 1, ulPins), 5000); },
        [&] { return PassThruReadVersion(101, szBuffer, szBuffer, szBuffer); },
        [&] { return PassThruGetLastError(szBuffer); },
        [&] { return PassThruIoctl(1, GET_CONFIG, nullptr, nullptr); },
        [&] { return PassThruQueueMsgs(1, &stMsg, &ulValue); },
        [&] { return PassThruScanForDevices(&ulValue); },
        [&] { return PassThruGetNextDevice(&stDevice); },
        [&] { return PassThruLogicalConnect(1, ISO15765_LOGICAL, 0, nullptr, &ulValue); },
        [&] { return PassThruLogicalDisconnect(2); },
        [&] { return PassThruSelect(&stSet, 1, 0); },
        [&] { return PassThruReadJWSerialNum(101, szBuffer); },
        [&] { return PassThruWriteJWString(101, szBuffer); },
        [&] { return PassThruReadJWString(101, szBuffer); },
        [&] { return GetVersionStr(szBuffer, 5); },
        [&] { return PassThruReadSerialNum(101, szBuffer); },
        [&] { return PassThruReadHWVersion(101, szBuffer); },
        [&] { return PassThruReadBLVersion(101, szBuffer); },
    };
    CMutexHolder holder;
    size_t nIndex = 0;
    for (const auto& fnCall : kCalls) {
        EXPECT_EQ(fnCall(), 38) << "call " << nIndex;
        // Checked after each call, since a hold left by one export would belong to this thread and
        // stay unnoticed by its next, recursive try.
        EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << "call " << nIndex;
        ++nIndex;
    }
    bool bHolderStillHeld = false;
    // IsHeldByCaller answers for the thread that asks, so the question has to be put on the
    // holder's thread and before its unlock.
    holder.m_fnBeforeUnlock = [&] { bHolderStillHeld = theApp.m_hApiMutex.IsHeldByCaller(); };
    holder.Release();
    EXPECT_TRUE(bHolderStillHeld) << "no refused call released the holder's acquisition";
    // Shows that the mutex is usable after all the refusals, and the unlock leaves it free for the
    // next test.
    EXPECT_EQ(theApp.m_hApiMutex.TryLock(), plat::CApiMutex::TryResult::Acquired);
    EXPECT_TRUE(theApp.m_hApiMutex.Unlock());
}

// A thread that ended inside a call leaves the mutex abandoned: the next try
// takes it over as acquired, and the call releases it completely.
TEST(ApiFrame, AbandonedMutexCountsAsAcquiredAndIsReleased)
{
    // The thread ends without an unlock, and the join makes sure that it has ended before the next
    // call tries the mutex.
    std::thread([] { EXPECT_EQ(theApp.m_hApiMutex.TryLock(), plat::CApiMutex::TryResult::Acquired); }).join();
    SetLastErrorText("left by the ended thread");
    // One export call is enough to take the mutex over and to give it back; the text set before it
    // is still handed out.
    EXPECT_EQ(GetLastErrorText(), "left by the ended thread");
    EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller());
    plat::CApiMutex::TryResult eOther = plat::CApiMutex::TryResult::Busy;
    // Asked from another thread, because the mutex is recursive: a try on this thread would
    // succeed even if the call had kept its hold.
    std::thread([&] {
        eOther = theApp.m_hApiMutex.TryLock();
        theApp.m_hApiMutex.Unlock();
    }).join();
    EXPECT_EQ(eOther, plat::CApiMutex::TryResult::Acquired) << "free for everyone after the call";
}

// An export called while this thread already holds the mutex (as PassThruOpen
// calls PassThruReadVersion) re-acquires it and releases only its own hold.
TEST(ApiFrame, NestedCallsOnOneThreadReleaseOnlyTheirOwnHold)
{
    // This outer hold stands for the calling export. Each call below adds one hold and drops it
    // again, also when it fails as PassThruClose(0) does, so a single unlock at the end must free
    // the mutex.
    ASSERT_EQ(theApp.m_hApiMutex.TryLock(), plat::CApiMutex::TryResult::Acquired);
    char szVersion[80] = {0};
    EXPECT_STATUS(STATUS_NOERROR, GetVersionStr(szVersion, sizeof(szVersion)));
    EXPECT_STATUS(ERR_DEVICE_NOT_OPEN, PassThruClose(0));
    EXPECT_TRUE(theApp.m_hApiMutex.IsHeldByCaller());
    EXPECT_TRUE(theApp.m_hApiMutex.Unlock());
    EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller());
}

TEST(ApiFrame, GetLastErrorHandsOutAtMost79Characters)
{
    // 119 characters, of which 79 fit beside the terminator: the 70 x and the first 9 y. The
    // change of letter lets a wrong cut show in the comparison.
    const std::string strLong = std::string(70, 'x') + std::string(49, 'y');
    SetLastErrorText("%s", strLong.c_str());
    char szBuffer[130];
    // A fill value other than zero makes a stray terminator or padding visible in bytes 80 to 129.
    std::memset(szBuffer, 0x7F, sizeof(szBuffer));
    EXPECT_STATUS(STATUS_NOERROR, PassThruGetLastError(szBuffer));
    EXPECT_EQ(std::string(szBuffer), strLong.substr(0, 79));
    for (size_t i = 80; i < sizeof(szBuffer); ++i) {
        ASSERT_EQ(szBuffer[i], 0x7F) << "byte " << i << " lies beyond the 80-character buffer";
    }
}

TEST(ApiFrame, GetLastErrorWithNullAnswersErrNullParameterAndKeepsTheText)
{
    SetLastErrorText("Prot Mansger : Cannot create new channel");
    // A null buffer is refused without storing the text of that refusal, so the earlier error can
    // still be fetched.
    EXPECT_STATUS(ERR_NULL_PARAMETER, PassThruGetLastError(nullptr));
    EXPECT_EQ(GetLastErrorText(), "Prot Mansger : Cannot create new channel");
}

TEST(ApiFrame, GetVersionStrChecksItsBufferAndKeepsTheText)
{
    SetLastErrorText("unchanged");
    char szVersion[8];
    std::memset(szVersion, 'q', sizeof(szVersion));
    // "3.06" needs five bytes with its terminator. A size of 4 is refused and the buffer stays as
    // it was, while 5 is just enough.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, GetVersionStr(szVersion, 4));
    EXPECT_EQ(szVersion[0], 'q');
    EXPECT_STATUS(ERR_NULL_PARAMETER, GetVersionStr(nullptr, 5));
    EXPECT_STATUS(STATUS_NOERROR, GetVersionStr(szVersion, 5));
    EXPECT_STREQ(szVersion, "3.06");
    EXPECT_EQ(GetLastErrorText(), "unchanged");
}

// The checks that every export makes before it needs the device; no device
// is open in this process.
struct SCheckCase {
    const char* pszName;
    // Stored as a function and run in the loop, so that the last-error text can be set right
    // before the call.
    std::function<int32_t()> fnCall;
    // Stands for two expectations: the returned status and, through GetStatusText, the last-error
    // text.
    uint32_t ulStatus;
};

TEST(ApiFrame, ArgumentAndStateChecksBeforeTheDevice)
{
    // An open device would carry the calls past the checks that the table is about.
    ASSERT_EQ(g_pDevice, nullptr);
    // Static, so the lambdas in the table can use these objects without a capture.
    static uint32_t s_ulPins[2] = {16, 15};
    static uint32_t s_ulValue = 0;
    static char s_szBuffer[120] = {0};
    static SDEVICE s_stDevice{};
    static SCHANNELSET s_stSet{2, 3, nullptr};
    auto connect = [](uint32_t ulDevice, uint32_t ulProtocol, uint32_t ulFlags, uint32_t ulConnector) {
        // Captures by value, because the parameters are gone by the time the table's loop runs the
        // call.
        return [=] {
            return PassThruConnect(ulDevice, ulProtocol, ulFlags, 500000, Resources(ulConnector, 1, s_ulPins),
                                   &s_ulValue);
        };
    };
    // In the Connect rows ERR_INVALID_DEVICE_ID means that the arguments passed and the call got
    // as far as looking for device 101; another status names the check that stopped it. For 0x800C
    // the flags 0x100 pass and 0x900 do not, while for 0x800E it is the other way round. The first
    // row combines two errors to fix their order: the null resource list is reported before device
    // 0.
    const SCheckCase kCases[] = {
        {"Connect null resource list, device 0",
         [] { return PassThruConnect(0, CAN, 0, 500000, Resources(1, 1, nullptr), &s_ulValue); }, ERR_NULL_PARAMETER},
        {"Connect device 0", connect(0, CAN, 0, 1), ERR_DEVICE_NOT_OPEN},
        {"Connect connector 2, CAN", connect(101, CAN, 0, 2), ERR_PIN_INVALID},
        {"Connect connector 2, 0x8013 passes the connector", connect(101, 0x8013, 0, 2), ERR_INVALID_DEVICE_ID},
        {"Connect adapter connector 0x10003", connect(101, CAN, 0, 0x10003), ERR_INVALID_DEVICE_ID},
        {"Connect CAN flags 0", connect(101, CAN, 0, 1), ERR_INVALID_DEVICE_ID},
        {"Connect J1939 without 29-bit", connect(101, 0x800C, 0, 1), ERR_NOT_SUPPORTED},
        {"Connect J1939 29-bit", connect(101, 0x800C, 0x100, 1), ERR_INVALID_DEVICE_ID},
        {"Connect J1939 with 0x800", connect(101, 0x800C, 0x900, 1), ERR_INVALID_FLAGS},
        {"Connect J1939 channel id with 0x10000", connect(101, 0x9703, 0x10100, 1), ERR_INVALID_DEVICE_ID},
        {"Connect TP 2.0 29-bit alone", connect(101, 0x800E, 0x100, 1), ERR_NOT_SUPPORTED},
        {"Connect TP 2.0 29-bit with 0x800", connect(101, 0x800E, 0x900, 1), ERR_INVALID_DEVICE_ID},
        {"Connect ISO9141 K-line flags", connect(101, ISO9141, 0x1200, 1), ERR_INVALID_DEVICE_ID},
        {"Connect CAN no-checksum flag", connect(101, CAN, 0x200, 1), ERR_INVALID_FLAGS},
        {"Connect J1850VPW with 0x800", connect(101, J1850VPW, 0x800, 1), ERR_INVALID_FLAGS},
        {"Connect CAN with 0x20000", connect(101, CAN, 0x20000, 1), ERR_INVALID_FLAGS},
        {"Connect 0x8013 with 0x20000", connect(101, 0x8013, 0x20000, 1), ERR_INVALID_DEVICE_ID},
        {"Connect CAN with 0x10000", connect(101, CAN, 0x10000, 1), ERR_INVALID_FLAGS},
        {"Connect ISO14230 with 29-bit", connect(101, ISO14230, 0x100, 1), ERR_INVALID_FLAGS},
        {"Close device 0", [] { return PassThruClose(0); }, ERR_DEVICE_NOT_OPEN},
        {"Close without an open device", [] { return PassThruClose(101); }, ERR_INVALID_DEVICE_ID},
        {"GetNextDevice before any scan", [] { return PassThruGetNextDevice(&s_stDevice); }, ERR_BUFFER_EMPTY},
        {"GetNextDevice null", [] { return PassThruGetNextDevice(nullptr); }, ERR_NULL_PARAMETER},
        {"ScanForDevices null", [] { return PassThruScanForDevices(nullptr); }, ERR_NULL_PARAMETER},
        {"Open null name", [] { return PassThruOpen(nullptr, &s_ulValue); }, ERR_NULL_PARAMETER},
        {"SetProgrammingVoltage two resources",
         [] { return PassThruSetProgrammingVoltage(101, Resources(1, 2, s_ulPins), 5000); }, ERR_PIN_INVALID},
        {"SetProgrammingVoltage connector 2",
         [] { return PassThruSetProgrammingVoltage(101, Resources(2, 1, s_ulPins), 5000); }, ERR_PIN_INVALID},
        {"SetProgrammingVoltage null list",
         [] { return PassThruSetProgrammingVoltage(101, Resources(1, 1, nullptr), 5000); }, ERR_NULL_PARAMETER},
        {"SetProgrammingVoltage without device",
         [] { return PassThruSetProgrammingVoltage(101, Resources(1, 1, s_ulPins), 5000); }, ERR_INVALID_DEVICE_ID},
        {"Ioctl without device", [] { return PassThruIoctl(101, READ_PROG_VOLTAGE, nullptr, nullptr); },
         ERR_INVALID_DEVICE_ID},
        {"ReadMsgs without device", [] { return PassThruReadMsgs(1, nullptr, &s_ulValue, 0); }, ERR_INVALID_DEVICE_ID},
        {"QueueMsgs without device", [] { return PassThruQueueMsgs(1, nullptr, &s_ulValue); }, ERR_INVALID_DEVICE_ID},
        {"StartMsgFilter without device", [] { return PassThruStartMsgFilter(1, 3, nullptr, nullptr, nullptr); },
         ERR_INVALID_DEVICE_ID},
        {"LogicalConnect without device",
         [] { return PassThruLogicalConnect(1, ISO15765_LOGICAL, 0, nullptr, &s_ulValue); }, ERR_DEVICE_NOT_OPEN},
        {"LogicalDisconnect without device", [] { return PassThruLogicalDisconnect(2); }, ERR_DEVICE_NOT_OPEN},
        {"Select without device", [] { return PassThruSelect(&s_stSet, 2, 0); }, ERR_DEVICE_NOT_OPEN},
        {"ReadVersion without device", [] { return PassThruReadVersion(101, s_szBuffer, s_szBuffer, s_szBuffer); },
         ERR_INVALID_DEVICE_ID},
        {"ReadHWVersion without device", [] { return PassThruReadHWVersion(101, s_szBuffer); }, ERR_INVALID_DEVICE_ID},
        {"ReadSerialNum without device", [] { return PassThruReadSerialNum(101, s_szBuffer); }, ERR_INVALID_DEVICE_ID},
        {"ReadJWString without device", [] { return PassThruReadJWString(101, s_szBuffer); }, ERR_INVALID_DEVICE_ID},
    };
    for (const SCheckCase& c : kCases) {
        // Overwritten before each case, so a call that leaves the text alone cannot pass on the
        // text of the case before it.
        SetLastErrorText("previous");
        EXPECT_STATUS(c.ulStatus, c.fnCall()) << c.pszName;
        EXPECT_EQ(GetLastErrorText(), GetStatusText(c.ulStatus)) << c.pszName;
        EXPECT_FALSE(theApp.m_hApiMutex.IsHeldByCaller()) << c.pszName;
    }
}

// The lines that an export writes while it holds the API mutex stand
// together in the trace: no line that another call writes under the mutex
// falls between a device hand-out's "returned" and its "End". Another thread
// keeps calling an export that writes under the mutex.
TEST(ApiFrame, DeviceHandOutWritesEndBeforeItReleasesTheMutex)
{
    j2534test::CTestEnvironment env;
    const std::string strPath = env.Path("trace.csv");
    ASSERT_TRUE(g_TraceLog.Open(strPath, TRACE_ERROR | TRACE_COMMENT | TRACE_DATA, "", 0));
    // One list entry made by hand takes the place of a scan, so PassThruGetNextDevice has
    // something to hand out without an adapter.
    std::memset(&g_stDeviceList[0], 0, sizeof(SDEVICE));
    std::strcpy(g_stDeviceList[0].szDeviceName, "KVX ZV-USB-1");
    j2534_device_count = 1;

    constexpr int kHandOuts = 20000;
    std::atomic<bool> bDone{false};
    std::thread other([&] {
        SCHANNELSET stSet{1, 1, nullptr};
        while (!bDone.load()) {
            PassThruSelect(&stSet, 1, 0);  // no device: written under the mutex, answered ERR_DEVICE_NOT_OPEN
        }
    });
    int iHandedOut = 0;
    // A try that meets the other thread inside its call is refused and does not count. The limit
    // of 2,000,000 tries ends the loop if the 20,000 hand-outs are never reached.
    for (int i = 0; i < 100 * kHandOuts && iHandedOut < kHandOuts; ++i) {
        // Back to the start of the list, so that its single entry can be handed out again.
        j2534_device_count_traverse = 0;
        SDEVICE stDevice{};
        if (PassThruGetNextDevice(&stDevice) == STATUS_NOERROR) {
            ++iHandedOut;
        }
    }
    bDone = true;
    // The other thread has to be finished before the log is closed and read, as it writes trace
    // lines until then.
    other.join();
    // Empties the list again; the check for a hand-out before any scan relies on finding no
    // device.
    j2534_device_count = 0;
    j2534_device_count_traverse = 0;
    ASSERT_TRUE(g_TraceLog.Close());
    EXPECT_EQ(iHandedOut, kHandOuts);

    std::ifstream file(strPath);
    std::string strLine;
    bool bInsideHandOut = false;
    int iEnds = 0;
    auto has = [&](const char* psz) { return strLine.find(psz) != std::string::npos; };
    while (std::getline(file, strLine)) {
        if (has("PassThruGetNextDevice()")) {
            if (has(", returned 0x00 ")) {
                // Only a successful hand-out opens the section, and its End line closes it. Since
                // the End lines must add up to the successful hand-outs, a refused try may not
                // write one.
                bInsideHandOut = true;
            } else if (has(", End ")) {
                bInsideHandOut = false;
                ++iEnds;
            }
        } else if (has("PassThruSelect()") && !has(", Start ") && !has(", returned 0x26 ")) {
            // The Select lines with 0x26, which is 38, come from refused calls that hold no mutex.
            // They may fall anywhere and are passed over, as are the Start lines.
            ASSERT_FALSE(bInsideHandOut) << "a line written under another call's hold: " << strLine;
        }
    }
    EXPECT_EQ(iEnds, kHandOuts);
}

TEST(ApiFrame, VendorCommandOutsideTheFrame)
{
    // Command 9 is refused as unsupported although no device is open, so the command is checked
    // first; command 2 passes that check and fails for want of a device. Both store the text of
    // their status.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, ZelPassThruCommand(9, 0, 0));
    EXPECT_EQ(GetLastErrorText(), GetStatusText(ERR_NOT_SUPPORTED));
    EXPECT_STATUS(ERR_INVALID_DEVICE_ID, ZelPassThruCommand(2, 0, 0));
    EXPECT_EQ(GetLastErrorText(), GetStatusText(ERR_INVALID_DEVICE_ID));
}

}  // namespace
