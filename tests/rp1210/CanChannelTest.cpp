// The CAN channel of the RP1210 library: against the fake device for the
// channel's own rules (rates, protocol ids, the send conversion, filter
// entries, the read record, configuration, pins, bus statistics and the
// caller flag of the ioctl, the callback against the clearing of its
// tables), and against the simulator for the traffic that reaches a bus.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/RepeatIoctl.h"
#include "common/rp1210/FilterMsg.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "rp1210/RP1210Codes.h"
#include "sim/AdapterSim.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// Tests CCAN through its public methods, first on a fake device and then on a simulated adapter.
// On the fake, a send passes the channel's checks and its write pump before CStatsDevice notes it,
// while an injected frame passes the echo and filter rules into the queue that Read empties.
// IoctlScript is shared by these tests: it sets the results the device gives and keeps the ioctls
// and send flags it saw, under one lock. SetUp must reset it and install the device factory before
// a channel is made, and an old channel must be gone before the next one exists.
const uint32_t kBoth = CANRULES_ID_BOTH;

// ---- A fake device that also shows the ioctls' records and the send flags ----

struct SIoctlCall {
    // A copy of what the device was handed, taken before it writes an answer into the entry.
    uint32_t ulIoctlID;
    uint32_t ulParameter;
    uint32_t ulValue;
};

struct SIoctlScript {
    // Guards all the members below, since the write pump adds flags while the test's own thread
    // reads or resets them.
    std::mutex lock;
    std::vector<SIoctlCall> vecCalls;
    std::vector<uint32_t> vecTxFlags;
    // Returned for SET_CONFIG alone; a test sets it to an error to play an adapter that refuses a
    // value.
    uint32_t ulSetConfigResult = STATUS_NOERROR;
    // Returned for the ioctls other than SET_CONFIG, not just for the statistics.
    uint32_t ulStatsResult = STATUS_NOERROR;

    // Puts the results back to success as well as emptying the lists, so a failure set up by one
    // test can't leak into the next.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecCalls.clear();
        vecTxFlags.clear();
        ulSetConfigResult = STATUS_NOERROR;
        ulStatsResult = STATUS_NOERROR;
    }
};

SIoctlScript& IoctlScript()
{
    // Allocated once and never deleted, so it stays usable for threads or destructors that still
    // run while the process ends.
    static SIoctlScript* s_pScript = new SIoctlScript();
    return *s_pScript;
}

// A read of a statistic answers 0x100 times the adapter's index.
class CStatsDevice : public CFakeDevice {
public:
    // Notes the ioctl, then picks the result by its id. A call without input is noted with
    // parameter and value 0.
    uint32_t vIoctl(uint32_t ulChannel, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        // The base device sees the call too, but its result is dropped; it runs before the
        // script's lock is taken.
        CFakeDevice::vIoctl(ulChannel, ulIoctlID, pInput, pOutput);
        SIoctlScript& script = IoctlScript();
        std::lock_guard<std::mutex> guard(script.lock);
        auto* pConfig = static_cast<SCONFIG*>(pInput);
        script.vecCalls.push_back(
            {ulIoctlID, pConfig != nullptr ? pConfig->ulParameter : 0, pConfig != nullptr ? pConfig->ulValue : 0});
        if (ulIoctlID == SET_CONFIG) {
            return script.ulSetConfigResult;
        }
        if (ulIoctlID == CANFAMILY_STAT_READ && pConfig != nullptr) {
            // Written after the call was noted, so the log keeps the caller's value. Counter 20
            // answers 0x1400.
            pConfig->ulValue = pConfig->ulParameter * 0x100;
        }
        return script.ulStatsResult;
    }
    // Notes the flags and then leaves the write to the base device. The order matters: once the
    // base shows the write, its flags are already in the list.
    uint32_t vWriteMsgs(uint32_t ulChannel, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override
    {
        {
            // The inner block gives the lock back before the base device runs, so this lock is not
            // held during the base's own work.
            std::lock_guard<std::mutex> guard(IoctlScript().lock);
            IoctlScript().vecTxFlags.push_back(pMsg->ulTxFlags);
        }
        return CFakeDevice::vWriteMsgs(ulChannel, pMsg, pulCount);
    }
};

// Takes at most one message and doesn't wait for it. An empty queue is no error: the result is
// STATUS_NOERROR and the record is empty, which the tests use to show that nothing was queued.
uint32_t Read(CCAN& channel, Bytes* pvecRecord, uint32_t* pulRxStatus = nullptr)
{
    // 64 bytes are ample: a 29-bit record with echo byte and eight data bytes has 4 + 1 + 1 + 4 +
    // 8 = 18.
    std::vector<uint8_t> vecBuffer(64);
    PASSTHRU_MSG stMsg = {};
    stMsg.pucDataBuffer = vecBuffer.data();
    stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
    uint32_t ulCount = 1;
    const uint32_t ulResult = channel.vReadMsgs(&stMsg, &ulCount, 0);
    // Cleared on each call, so a record from an earlier read can't be taken for a new one.
    pvecRecord->clear();
    // The count comes back as 0 when nothing was read; pulRxStatus is then left as it was.
    if (ulCount == 1) {
        pvecRecord->assign(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
        if (pulRxStatus != nullptr) {
            *pulRxStatus = stMsg.ulRxStatus;
        }
    }
    return ulResult;
}

// A list of one or more SCONFIG entries.
class CConfigList {
public:
    // m_stList points into the object's own vector, so the entries must not be added to later, and
    // a copied object would still point at the first one's entries.
    explicit CConfigList(std::vector<SCONFIG> vecEntries) : m_vecEntries(std::move(vecEntries)), m_stList()
    {
        m_stList.ulNumOfParams = static_cast<uint32_t>(m_vecEntries.size());
        // An empty list gets a null pointer along with its count of 0.
        m_stList.pConfigPtr = m_vecEntries.empty() ? nullptr : m_vecEntries.data();
    }
    SCONFIG_LIST* Get() { return &m_stList; }
    // The channel writes its answers through pConfigPtr, so this returns what GET_CONFIG or a
    // statistics read filled in.
    uint32_t Value(size_t n) const { return m_vecEntries.at(n).ulValue; }
    uint32_t Parameter(size_t n) const { return m_vecEntries.at(n).ulParameter; }

private:
    std::vector<SCONFIG> m_vecEntries;
    SCONFIG_LIST m_stList;
};

// A channel on the fake device.
class CCanFakeTest : public rp1210test::CFakeDeviceTest {
protected:
    // The channel obtains its device through the factory, so the factory has to be set before
    // NewChannel runs.
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        IoctlScript().Reset();
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CStatsDevice(); });
        NewChannel();
    }
    void TearDown() override
    {
        // The channel goes first, while the fake device's surroundings from the base fixture still
        // exist.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    // The channel goes before the next is made: the last one closes the device.
    void NewChannel()
    {
        // Needed although the next line assigns: make_unique would otherwise build the new channel
        // while the old one still lives.
        m_pChannel.reset();
        m_pChannel = std::make_unique<CCAN>(nullptr, nullptr, nullptr);
    }
    // The defaults give a channel for both identifier widths at 500000; flags of 0 give an 11-bit
    // channel.
    uint32_t Connect(uint32_t ulCode, uint32_t ulFlags = kBoth, uint32_t ulRate = 500000)
    {
        return m_pChannel->vConnect(ulCode, ulFlags, ulRate, 0, 0, nullptr, nullptr);
    }
    // A frame of the adapter in the CAN form: 4-byte identifier and data.
    void Inject(Bytes vecData, uint32_t ulRxStatus, uint32_t ulTimeStamp = 0x01020304)
    {
        // The frame carries the id the channel was connected with, so the helper also serves
        // channels such as 0x9002.
        CMsg msg(m_pChannel->ProtocolCode(), std::move(vecData), 0, ulRxStatus);
        msg.Get()->ulTimeStamp = ulTimeStamp;
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    // The final true marks the library itself as the caller; with false the channel refuses
    // SET_CONFIG.
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        CConfigList list({{ulParameter, ulValue}});
        return m_pChannel->vIoctl(SET_CONFIG, list.Get(), nullptr, true);
    }
    // Hands back the entry's value even when the call fails. The 0xDEAD put in beforehand tells a
    // value that was filled in from one left alone.
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue)
    {
        CConfigList list({{ulParameter, 0xDEAD}});
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, list.Get(), nullptr, true);
        *pulValue = list.Value(0);
        return ulResult;
    }
    // Filter entries of 9 bytes: type, mask, pattern.
    uint32_t StartFilters(const Bytes& vecEntries, uint32_t* pulFilterID, uint32_t ulType = PASS_FILTER)
    {
        CMsg entries(m_pChannel->ProtocolCode(), vecEntries);
        return m_pChannel->vStartMsgFilter(ulType, nullptr, entries.Get(), nullptr, pulFilterID);
    }
    // What the write pump handed to the device so far.
    static std::vector<Bytes> DeviceWrites()
    {
        std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
        return CFakeDevice::Current()->Writes();
    }
    std::vector<SIoctlCall> IoctlCalls()
    {
        std::lock_guard<std::mutex> guard(IoctlScript().lock);
        return IoctlScript().vecCalls;
    }

    std::unique_ptr<CCAN> m_pChannel;
};

// Type 0 with an all-zero mask: no identifier bit is compared, so each 11-bit frame matches.
const Bytes kPassAll11 = {0, 0, 0, 0, 0, 0, 0, 0, 0};

// ---- Connect ----------------------------------------------------------------

TEST_F(CCanFakeTest, ConnectTakesTheLibrarysRateListForEveryCanCode)
{
    struct SCase {
        uint32_t ulCode;
        uint32_t ulRate;
        uint32_t ulResult;
    };
    // Membership in the list decides, not the range: 33333 and 500001 lie between accepted rates
    // and are refused. 0xFFFFFFFF is taken although 1000001 is not.
    const SCase aCases[] = {
        {CAN, 95200, STATUS_NOERROR},
        {CAN, 95238, STATUS_NOERROR},
        {CAN, 125000, STATUS_NOERROR},
        {CAN, 250000, STATUS_NOERROR},
        {CAN, 500000, STATUS_NOERROR},
        {CAN, 666000, STATUS_NOERROR},
        {CAN, 1000000, STATUS_NOERROR},
        {CAN, 0xFFFFFFFF, STATUS_NOERROR},
        {CANRULES_PS, 666000, STATUS_NOERROR},
        {0x9003, 1000000, STATUS_NOERROR},
        {CAN, 33333, ERR_INVALID_BAUDRATE},
        {CAN, 0, ERR_INVALID_BAUDRATE},
        {CAN, 1000001, ERR_INVALID_BAUDRATE},
        {0x9000, 83333, ERR_INVALID_BAUDRATE},
        {CANRULES_PS, 500001, ERR_INVALID_BAUDRATE},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.ulCode << " rate " << std::dec << c.ulRate);
        NewChannel();
        // Comes after NewChannel, so that whatever the old channel did to the device while closing
        // is wiped from the log as well.
        CFakeDevice::Script().Reset();
        EXPECT_STATUS(c.ulResult, Connect(c.ulCode, kBoth, c.ulRate));
        const bool bConnected = c.ulResult == STATUS_NOERROR;
        EXPECT_EQ(m_pChannel->IsConnected(), bConnected);
        EXPECT_EQ(CFakeDevice::Script().IndexOf("connect " + CFakeDevice::Hex(c.ulCode)) >= 0, bConnected)
            << "a refused rate never reaches the device";
        // A CANRULES_PS channel answers GET_CONFIG with ERR_PIN_INVALID until its pins are set, so
        // its rate can't be read here.
        if (bConnected && c.ulCode != CANRULES_PS) {
            uint32_t ulRate = 0;
            EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulRate));
            EXPECT_EQ(ulRate, c.ulRate);
        }
    }
}

// Needs no device: it looks up the row for each code and checks the real type of the object that
// the row creates.
TEST(CanChannelRow, TheLibraryCreatesTheCanChannelForEachCanCode)
{
    for (uint32_t ulCode : {uint32_t{CAN}, uint32_t{CANRULES_PS}, 0x9000u, 0x9001u, 0x9002u, 0x9003u}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << ulCode);
        const SChannelClassRow* pRow = ChannelClassList().Find(ulCode, false);
        // A fatal check, because the row and its function pointer are used on the following lines.
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pfnCreate, nullptr);
        std::unique_ptr<CProtocolBase> pChannel(pRow->pfnCreate(nullptr, nullptr, nullptr));
        EXPECT_NE(dynamic_cast<CCAN*>(pChannel.get()), nullptr);
    }
    EXPECT_EQ(CCAN::ClassRow().RangeOf(0x9004), nullptr) << "the library has four CAN channels";
}

// ---- Sending -------------------------------------------------------------------

TEST_F(CCanFakeTest, SendRecordsAreTurnedIntoTheCanFormBeforeTheirChecks)
{
    struct SCase {
        const char* pszName;
        uint32_t ulFlags;
        Bytes vecRecord;
        uint32_t ulResult;
        Bytes vecSent;  // what reaches the device
        uint32_t ulTxFlags;
    };
    // The shortest records are 3 bytes for type 0 and 5 for type 1, so {1, 0x18, 0xDA, 0xF1} is
    // one short. Width and data length are judged after the conversion: twelve bytes of type 0
    // leave nine data bytes, one more than a CAN frame carries. The 29-bit record is sent with
    // flag 0x100.
    const SCase aCases[] = {
        {"11-bit", kBoth, {0, 0x07, 0xDF, 0x02, 0x01, 0x00}, STATUS_NOERROR, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x00}, 0},
        {"29-bit", kBoth, {1, 0x18, 0xDA, 0xF1, 0x10, 0x3E}, STATUS_NOERROR, {0x18, 0xDA, 0xF1, 0x10, 0x3E}, 0x100},
        {"11-bit without data", 0, {0, 0x07, 0xDF}, STATUS_NOERROR, {0, 0, 0x07, 0xDF}, 0},
        {"identifier bytes are not checked", 0, {0, 0xFF, 0xFF}, STATUS_NOERROR, {0, 0, 0xFF, 0xFF}, 0},
        {"type byte 2", kBoth, {2, 0x07, 0xDF, 0x00}, ERR_INVALID_MSG, {}, 0},
        {"three identifier bytes", kBoth, {1, 0x18, 0xDA, 0xF1}, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
        {"one identifier byte", kBoth, {0, 0x07}, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
        {"empty", kBoth, {}, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
        {"nine data bytes", kBoth, {0, 0x07, 0xDF, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ERR_INVALID_MSG, {}, 0},
        {"29-bit on an 11-bit channel", 0, {1, 0x18, 0xDA, 0xF1, 0x10}, ERR_INVALID_MSG, {}, 0},
        {"11-bit on a 29-bit channel", CAN_29BIT_ID, {0, 0x07, 0xDF}, ERR_INVALID_MSG, {}, 0},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        CFakeDevice::Script().Reset();
        // The flags list would otherwise still hold the previous row's entry and fail the
        // comparison with a single element.
        IoctlScript().Reset();
        ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, c.ulFlags));
        // The caller leaves room for the longer 11-bit form.
        CMsg msg(CAN, c.vecRecord, 0, 0, static_cast<uint32_t>(c.vecRecord.size()) + 1);
        uint32_t ulCount = 1;
        EXPECT_STATUS(c.ulResult, m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0));
        if (c.ulResult != STATUS_NOERROR) {
            continue;
        }
        // The pump writes after vWriteMsgs has returned, so the test has to wait; the check is
        // fatal because element 0 is read next.
        ASSERT_TRUE(rp1210test::WaitUntil([] { return DeviceWrites().size() == 1; }));
        EXPECT_EQ(DeviceWrites()[0], c.vecSent);
        // The flags are noted before the write itself shows up, so after the wait above they are
        // sure to be there.
        std::lock_guard<std::mutex> guard(IoctlScript().lock);
        EXPECT_EQ(IoctlScript().vecTxFlags, std::vector<uint32_t>{c.ulTxFlags});
    }
}

// The array is checked as a whole before anything is queued: two good records in front of a bad
// one must not go out.
TEST_F(CCanFakeTest, OneBadRecordOfAnArrayQueuesNone)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    std::vector<std::unique_ptr<CMsg>> vecMsgs;
    std::vector<PASSTHRU_MSG> vecArray;
    // Types 0 and 1 are both good with these bytes, as three data bytes or one; type 2 spoils the
    // third record.
    for (uint8_t ucType : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        vecMsgs.push_back(std::make_unique<CMsg>(CAN, Bytes{ucType, 0x07, 0xDF, 0x00, 0x00, 0x01}, 0, 0, 8));
        // The copied structure still points at the buffer of its CMsg, so vecMsgs must stay alive
        // until the send.
        vecArray.push_back(*vecMsgs.back()->Get());
    }
    uint32_t ulCount = 3;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(vecArray.data(), &ulCount, 0));
    // A write would arrive late from the pump, so its absence means something only after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(DeviceWrites().empty());
}

TEST_F(CCanFakeTest, MessagesOfAnotherCodeAreTakenWhereTheChannelAllowsThem)
{
    // The two periodic forms are the two overloads of vStartPeriodicMsg, with three and with four
    // arguments; they don't accept the same ids.
    enum EForm { kWrite, kFirstPeriodic, kSecondPeriodic };
    struct SCase {
        uint32_t ulChannel;
        bool bPins;  // J1962 pins set on a CAN_PS channel
        uint32_t ulMsgProtocol;
        EForm eForm;
        uint32_t ulResult;
    };
    // A message with the CANRULES_PS code may be written on CAN and on 0x9001, but on 0x9001 the
    // three-argument periodic call refuses it while the four-argument one takes it. A CANRULES_PS
    // channel takes its own code and CAN once it has pins; before that, both end in
    // ERR_PIN_INVALID.
    const SCase aCases[] = {
        {CAN, false, CAN, kWrite, STATUS_NOERROR},
        {CAN, false, CANRULES_PS, kWrite, STATUS_NOERROR},
        {CAN, false, CANRULES_PS, kFirstPeriodic, STATUS_NOERROR},
        {CAN, false, CANRULES_PS, kSecondPeriodic, STATUS_NOERROR},
        {CAN, false, 0x9000, kWrite, ERR_MSG_PROTOCOL_ID},
        {CAN, false, ISO15765, kFirstPeriodic, ERR_MSG_PROTOCOL_ID},
        {0x9001, false, CANRULES_PS, kWrite, STATUS_NOERROR},
        {0x9001, false, CANRULES_PS, kFirstPeriodic, ERR_MSG_PROTOCOL_ID},
        {0x9001, false, CANRULES_PS, kSecondPeriodic, STATUS_NOERROR},
        {0x9001, false, CAN, kWrite, ERR_MSG_PROTOCOL_ID},
        {CANRULES_PS, false, CANRULES_PS, kWrite, ERR_PIN_INVALID},
        {CANRULES_PS, false, CAN, kWrite, ERR_PIN_INVALID},
        {CANRULES_PS, false, CANRULES_PS, kFirstPeriodic, ERR_PIN_INVALID},
        {CANRULES_PS, true, CAN, kWrite, STATUS_NOERROR},
        {CANRULES_PS, true, CANRULES_PS, kFirstPeriodic, STATUS_NOERROR},
        {CANRULES_PS, true, 0x9000, kWrite, ERR_MSG_PROTOCOL_ID},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "channel 0x" << std::hex << c.ulChannel << " message 0x" << c.ulMsgProtocol
                                          << " form " << c.eForm << " pins " << c.bPins);
        NewChannel();
        CFakeDevice::Script().Reset();
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulChannel));
        if (c.bPins) {
            // The pair is packed into two bytes: 0x060E stands for pins 6 and 14.
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
        }
        CMsg msg(c.ulMsgProtocol, {0, 0x07, 0xDF, 0x02, 0x01, 0x00}, 0, 0, 7);
        uint32_t ulCount = 1;
        uint32_t ulID = 0;
        switch (c.eForm) {
        case kWrite:
            EXPECT_STATUS(c.ulResult, m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0));
            break;
        case kFirstPeriodic:
            EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulID, 100));
            break;
        case kSecondPeriodic:
            // The fourth argument is what selects the other overload.
            EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulID, 100, 0));
            break;
        }
    }
}

// The periodic call converts records as a send does, but has fewer error codes: records too short
// to convert end in ERR_INVALID_MSG, where vWriteMsgs answers ERR_RP1210_RECORD_TOO_SHORT.
TEST_F(CCanFakeTest, PeriodicMessagesAreConvertedAndCheckedLikeSends)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, 0));
    struct SCase {
        Bytes vecRecord;
        uint32_t ulResult;
    };
    const SCase aCases[] = {
        {{0, 0x07, 0xDF, 0x02, 0x3E, 0x00}, STATUS_NOERROR},
        {{}, ERR_INVALID_MSG},
        {{3, 0x07, 0xDF}, ERR_INVALID_MSG},
        {{0, 0x07}, ERR_INVALID_MSG},
        {{1, 0x18, 0xDA, 0xF1, 0x10}, ERR_INVALID_MSG},  // 29-bit on an 11-bit channel
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::PrintToString(c.vecRecord));
        CMsg msg(CAN, c.vecRecord, 0, 0, static_cast<uint32_t>(c.vecRecord.size()) + 1);
        uint32_t ulID = 0;
        EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulID, 100));
        if (c.ulResult == STATUS_NOERROR) {
            // The conversion happens in the caller's own buffer, so the message itself shows the
            // 7-byte form after the call.
            EXPECT_EQ(msg.Bytes(), (Bytes{0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00})) << "started in the CAN form";
            EXPECT_NE(CFakeDevice::Script().IndexOf("startperiodic 1"), -1);
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulID));
        }
    }
}

// ---- Filters ------------------------------------------------------------------

TEST_F(CCanFakeTest, EachNineByteEntryStartsOneFilterAndTheLastIdComesBack)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    // Two entries of 9 bytes: 11-bit with mask 0x7FF and pattern 0x7E8, then 29-bit with mask
    // 0x1FFFFFFF and pattern 0x18DAF110.
    const Bytes vecTwo = {0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8, 1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10};
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(vecTwo, &ulID));
    EXPECT_NE(CFakeDevice::Script().IndexOf("startfilter 2"), -1);
    EXPECT_EQ(ulID, 2u) << "the id of the second filter";

    // An empty buffer starts nothing and answers STATUS_NOERROR.
    ulID = 77;
    // A length of 0 holds no entry and no piece of one, so it is not an error.
    EXPECT_STATUS(STATUS_NOERROR, StartFilters({}, &ulID));
    EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter 3"), -1);
}

// Some faults are seen before the first entry is started and others only when the loop reaches the
// bad entry; nStarted tells the two apart.
TEST_F(CCanFakeTest, BadFilterBuffersAreRefusedAtTheirEntry)
{
    struct SCase {
        const char* pszName;
        uint32_t ulFlags;
        uint32_t ulFilterType;
        Bytes vecEntries;
        uint32_t ulResult;
        int nStarted;  // filters started before the refusal
    };
    const Bytes kGood = {0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8};
    Bytes vecGoodThenType2 = kGood;
    vecGoodThenType2.insert(vecGoodThenType2.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0});
    // Nine bytes and one more: the length is no multiple of 9, so the buffer is refused before
    // even its good first entry starts.
    Bytes vecPiece = kGood;
    vecPiece.push_back(0);
    const SCase aCases[] = {
        {"a piece of an entry", kBoth, PASS_FILTER, vecPiece, ERR_INVALID_MSG, 0},
        {"type byte 2 after a good entry", kBoth, PASS_FILTER, vecGoodThenType2, ERR_INVALID_MSG, 1},
        {"flow control", kBoth, FLOW_CONTROL_FILTER, kGood, ERR_INVALID_FILTER_ID, 0},
        {"29-bit entry on an 11-bit channel", 0, PASS_FILTER, {1, 0, 0, 0, 0, 0, 0, 0, 0}, ERR_INVALID_MSG, 0},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        CFakeDevice::Script().Reset();
        ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, c.ulFlags));
        uint32_t ulID = 0;
        EXPECT_STATUS(c.ulResult, StartFilters(c.vecEntries, &ulID, c.ulFilterType));
        // The rows start either no filter or one, so it is enough to look for the first and to
        // rule out a second.
        EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter 1") != -1, c.nStarted == 1);
        EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter 2"), -1);
    }
    EXPECT_EQ(rp1210test::LastErrorText(), "CAN : Invalid FilterType value");
}

// ---- Receiving -------------------------------------------------------------------

TEST_F(CCanFakeTest, ReceivedFramesAreQueuedAsReadRecordsWhenTheFiltersPassThem)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9002));
    Bytes vecRecord;
    Inject({0, 0, 0x07, 0xE8, 0x11}, 0);
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "nothing is queued before a filter";

    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters({0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8, 1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18,
                                                0xDA, 0xF1, 0x10},
                                               &ulID));
    // 0x7E9 under mask 0x7FF is not 0x7E8, so this frame is dropped; it comes first, so the first
    // read would return it if it got through.
    Inject({0, 0, 0x07, 0xE9, 0x11}, 0);
    Inject({0, 0, 0x07, 0xE8, 0x02, 0x41, 0x00}, 0, 0xA1B2C3D4);
    Inject({0x18, 0xDA, 0xF1, 0x10, 0x7E}, CAN_29BIT_ID, 0x00000010);
    uint32_t ulRxStatus = 0;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord, &ulRxStatus));
    EXPECT_EQ(vecRecord, (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0, 0x07, 0xE8, 0x02, 0x41, 0x00}))
        << "time stamp, type 0, the two low identifier bytes, data";
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord, &ulRxStatus));
    // The time stamp 0x00000010 keeps its leading zero bytes, and type 1 is followed by all four
    // identifier bytes.
    EXPECT_EQ(vecRecord, (Bytes{0, 0, 0, 0x10, 1, 0x18, 0xDA, 0xF1, 0x10, 0x7E}));
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "0x7E9 passes no filter";

    // CLEAR_MSG_FILTERS: no table, nothing queued again.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, true));
    // The same identifier passed before the clearing, so an empty read now can only come from the
    // missing filters.
    Inject({0, 0, 0x07, 0xE8, 0x11}, 0);
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty());
}

// The pass-all filter of the RP1210 layer: the mask buffer marks its second
// entry as the 29-bit one, the pattern buffer is all zero. Frames of both
// widths come in.
TEST_F(CCanFakeTest, TheEntriesOfAMaskBufferGiveTheFilterWidths)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    Bytes vecMask(18, 0);
    // Index 9 is the first byte of the second entry, its type byte. The pattern has 0 at that
    // place, so the 29-bit frame below gets in only if the mask's type byte decides the width.
    vecMask[9] = 1;
    CMsg mask(CAN, vecMask);
    CMsg pattern(CAN, Bytes(18, 0));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulID));
    Inject({0, 0, 0x01, 0x23, 0x01}, 0);
    Inject({0x18, 0xDA, 0xF1, 0x00, 0x02}, CAN_29BIT_ID);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0x01, 0x23, 0x01}));
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0x01, 0x02, 0x03, 0x04, 1, 0x18, 0xDA, 0xF1, 0x00, 0x02})) << "the 29-bit frame";
}

// The entry matches 0x7E8 alone, so the exclusive filter holds back the first frame and lets the
// second one in.
TEST_F(CCanFakeTest, ExclusiveFiltersLetInWhatTheyDoNotMatch)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters({0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8}, &ulID, EXCLUSIVE_FILTER));
    Inject({0, 0, 0x07, 0xE8, 0x01}, 0);
    Inject({0, 0, 0x07, 0xE9, 0x02}, 0);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0x07, 0xE9, 0x02}));
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty());
}

// Uses one channel in three steps: echo off, echo on without filters, and echo on with a filter
// for received frames.
TEST_F(CCanFakeTest, EchoAddsTheEchoByteAndQueuesOwnTransmissionsWithoutFilters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    Bytes vecRecord;
    Inject({0, 0, 0x07, 0xDF, 0x3E}, TX_MSG_TYPE);
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "echo off: own transmissions stay out";

    // From here on the records have one more byte after the time stamp: 1 for the channel's own
    // transmission, 0 for a received frame.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    // No filter has been started yet, so the queued record shows that own transmissions are not
    // put to the filters.
    Inject({0, 0, 0x07, 0xDF, 0x3E}, TX_MSG_TYPE);
    Inject({0, 0, 0x07, 0xDF, 0x3F}, CANRULES_OTHER_CLIENT_ECHO);
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0x01, 0x02, 0x03, 0x04, 1, 0, 0x07, 0xDF, 0x3E}));
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "another client's frame is never queued";

    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll11, &ulID));
    Inject({0, 0, 0x07, 0xE8, 0x7E}, 0);
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_EQ(vecRecord, (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0, 0x07, 0xE8, 0x7E})) << "echo byte 0 for a received frame";

    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_LOOPBACK, &ulValue));
    EXPECT_EQ(ulValue, 1u);
}

// With flags of 0 the channel takes 11-bit frames only, and a 29-bit frame must leave the queue
// empty.
TEST_F(CCanFakeTest, FramesOfTheOtherWidthAreDroppedUnlessTheChannelTakesBoth)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, 0));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll11, &ulID));
    Inject({0x18, 0xDA, 0xF1, 0x10, 0x7E}, CAN_29BIT_ID);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty());
}

// ---- Configuration and pins ----------------------------------------------------------

TEST_F(CCanFakeTest, ConfigurationParametersAreCheckedStoredAndSent)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    uint32_t ulValue = 0xFFFF;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_805E, &ulValue));
    EXPECT_EQ(ulValue, 0u) << "0x805E before any SET_CONFIG of it";

    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        bool bSent;
        uint32_t ulRead;  // GET_CONFIG afterwards
    };
    // After 666000 is accepted, the three refused rates all read back as 666000. The values 4 and
    // 1000001 are outside the range, while 83333 is inside it but not offered, hence the different
    // code. Sample point 70 and jump width 20 are accepted without reaching the device and still
    // read back as 80 and 15.
    const SCase aCases[] = {
        {CANFAMILY_PARAM_DATA_RATE, 1000000, STATUS_NOERROR, true, 1000000},
        {CANFAMILY_PARAM_DATA_RATE, 666000, STATUS_NOERROR, true, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, false, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE, false, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 83333, ERR_NOT_SUPPORTED, false, 666000},
        {CANFAMILY_PARAM_805E, 3, STATUS_NOERROR, true, 3},
        {CANFAMILY_PARAM_805E, 2, ERR_INVALID_IOCTL_VALUE, false, 3},
        {CANFAMILY_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, false, 0},
        {CANFAMILY_PARAM_BIT_SAMPLE_POINT, 70, STATUS_NOERROR, false, 80},
        {CANFAMILY_PARAM_SYNC_JUMP_WIDTH, 20, STATUS_NOERROR, false, 15},
        {0x31, 1, ERR_NOT_SUPPORTED, false, 0},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "parameter 0x" << std::hex << c.ulParameter << " value " << std::dec << c.ulValue);
        // Empties the call log, so the count below belongs to this row alone.
        IoctlScript().Reset();
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulValue));
        const std::vector<SIoctlCall> vecCalls = IoctlCalls();
        EXPECT_EQ(vecCalls.size(), c.bSent ? 1u : 0u);
        if (c.bSent && vecCalls.size() == 1) {
            EXPECT_EQ(vecCalls[0].ulIoctlID, static_cast<uint32_t>(SET_CONFIG));
            EXPECT_EQ(vecCalls[0].ulParameter, c.ulParameter);
            EXPECT_EQ(vecCalls[0].ulValue, c.ulValue);
        }
        uint32_t ulRead = 0xFFFF;
        // 0x31 is unknown to reading as well as to setting, so no value is compared for it.
        EXPECT_EQ(GetConfig(c.ulParameter, &ulRead), c.ulParameter == 0x31 ? ERR_NOT_SUPPORTED : STATUS_NOERROR);
        if (c.ulParameter != 0x31) {
            EXPECT_EQ(ulRead, c.ulRead);
        }
    }

    // 0x805E outlives a new connection of the same channel.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    // The channel object is the same one, and it is the object that keeps the 3 from the table.
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_805E, &ulValue));
    EXPECT_EQ(ulValue, 3u);
}

// A value is stored only after the device has accepted it. If it were stored first, GET_CONFIG
// would report settings that the adapter doesn't have.
TEST_F(CCanFakeTest, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    // The connect above succeeded at 500000, so that is the rate which must remain.
    IoctlScript().ulSetConfigResult = ERR_FAILED;
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_805E, 3));
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_DATA_RATE, 250000));
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
    } aKept[] = {{CANFAMILY_PARAM_LOOPBACK, 0}, {CANFAMILY_PARAM_805E, 0}, {CANFAMILY_PARAM_DATA_RATE, 500000}};
    for (const auto& c : aKept) {
        uint32_t ulValue = 0xFFFF;
        EXPECT_STATUS(STATUS_NOERROR, GetConfig(c.ulParameter, &ulValue));
        EXPECT_EQ(ulValue, c.ulValue) << std::hex << c.ulParameter;
    }
    // Looks at the behaviour as well as the stored value: with echo on, this frame would have been
    // queued.
    Inject({0, 0, 0x07, 0xDF, 0x3E}, TX_MSG_TYPE);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "echo stays off";
}

// A null list and an empty one have different codes, and both are refused before an entry is
// looked at.
TEST_F(CCanFakeTest, ConfigurationListsAreCheckedBeforeTheirEntries)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    for (uint32_t ulIoctl : {uint32_t{GET_CONFIG}, uint32_t{SET_CONFIG}}) {
        SCOPED_TRACE(ulIoctl);
        EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr, true));
        CConfigList empty({});
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, empty.Get(), nullptr, true));
        EXPECT_EQ(rp1210test::LastErrorText(), "CAN : Invalid NumOfParams value");
    }
    // The entries before an unknown one stay applied and filled.
    CConfigList set({{CANFAMILY_PARAM_LOOPBACK, 1}, {0x99, 1}, {CANFAMILY_PARAM_805E, 3}});
    // The loop stops at the unknown 0x99: echo has been switched on by then, and the third entry
    // is not applied.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(SET_CONFIG, set.Get(), nullptr, true));
    // The presets 0, 7 and 9 show how far the read came: only the first changes, to the 1 set
    // before.
    CConfigList get({{CANFAMILY_PARAM_LOOPBACK, 0}, {0x99, 7}, {CANFAMILY_PARAM_805E, 9}});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, get.Get(), nullptr, true));
    EXPECT_EQ(get.Value(0), 1u);
    EXPECT_EQ(get.Value(1), 7u);
    EXPECT_EQ(get.Value(2), 9u) << "0x805E was never applied and is not read";
}

// Until a pair is set, a CANRULES_PS channel answers reads and other settings with
// ERR_PIN_INVALID. An accepted pair holds until the next connect.
TEST_F(CCanFakeTest, APinSwitchedChannelTakesOnePinPairPerConnect)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CANRULES_PS));
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulValue)) << "no pins yet";
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    Bytes vecRecord;
    EXPECT_STATUS(ERR_PIN_INVALID, Read(*m_pChannel, &vecRecord));

    struct SCase {
        uint32_t ulParameter;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // 0x010609 doesn't fit into two bytes, 0x0606 names one pin twice, and 0x1106 asks for pin 17
    // of a 16-pin connector; these are malformed values. Well-formed pairs outside the list, such
    // as 0x0607, get ERR_NOT_SUPPORTED instead.
    const SCase aRefused[] = {
        {CANFAMILY_PARAM_J1962_PINS, 0x0109, ERR_NOT_SUPPORTED},  // not in this library's list
        {CANFAMILY_PARAM_J1962_PINS, 0x010609, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0x0606, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0x1106, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1939_PINS, 0x0607, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1939_PINS, 0x0102, ERR_INVALID_IOCTL_VALUE},
    };
    for (const SCase& c : aRefused) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulParameter << " " << c.ulPins);
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulPins));
        // A refused pair must not count as the one pair of this connection, or the good pair after
        // the loop would be turned away.
        EXPECT_STATUS(ERR_PIN_INVALID, Read(*m_pChannel, &vecRecord)) << "still without pins";
    }

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x060Eu);
    // One pair per connection counts across both parameters: after J1962 pins, J1939 pins are
    // refused too.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304)) << "a second pair";
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x030B));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));

    // The next connect forgets the pins.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    ASSERT_STATUS(STATUS_NOERROR, Connect(CANRULES_PS));
    EXPECT_STATUS(ERR_PIN_INVALID, Read(*m_pChannel, &vecRecord));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304));
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_J1939_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0304u);
    // The read is allowed because the channel has its J1939 pins; the 0 shows that 0x060E didn't
    // survive the reconnect.
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0u);
}

// The pair takes effect only when the adapter accepts it, so after a failure the channel is still
// without pins and still open to another pair.
TEST_F(CCanFakeTest, PinsRefusedByTheAdapterLeaveTheChannelWithoutPins)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CANRULES_PS));
    IoctlScript().ulSetConfigResult = ERR_FAILED;
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0809));
    Bytes vecRecord;
    EXPECT_STATUS(ERR_PIN_INVALID, Read(*m_pChannel, &vecRecord));
    IoctlScript().ulSetConfigResult = STATUS_NOERROR;
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x0C0D)) << "a later pair is still taken";
}

// On a plain CAN channel the pin parameters are refused inside the channel, before the device is
// asked.
TEST_F(CCanFakeTest, PinsBelongToThePinSwitchedChannelOnly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304));
    uint32_t ulValue = 0xFFFF;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
    // The helper put 0xDEAD into the entry, so a 0 means that the channel wrote to it in spite of
    // the error.
    EXPECT_EQ(ulValue, 0u) << "the value is filled all the same";
    EXPECT_TRUE(IoctlCalls().empty());
}

// ---- The caller flag and the bus statistics ---------------------------------------------

TEST_F(CCanFakeTest, AnApplicationsIoctlReachesTheBusStatisticsOnly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll11, &ulID));
    CConfigList get({{CANFAMILY_PARAM_DATA_RATE, 0}});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(GET_CONFIG, get.Get(), nullptr, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(SET_CONFIG, get.Get(), nullptr, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, false));
    // The refused clearing must have had no effect, so a frame still has to pass the filter
    // started above.
    Inject({0, 0, 0x07, 0xE8, 0x01}, 0);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_FALSE(vecRecord.empty()) << "the filters stayed";

    // The channel puts the adapter's index into the entry for the call and restores the id
    // afterwards: 83 goes out as 20, and the fake answers 20 times 0x100.
    CConfigList stats({{1, 0}, {83, 0}});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CANFAMILY_STAT_READ, stats.Get(), nullptr, false));
    EXPECT_EQ(stats.Value(0), 0x100u);
    EXPECT_EQ(stats.Value(1), 20u * 0x100u) << "statistic 83 is the adapter's counter 20";
    EXPECT_EQ(stats.Parameter(1), 83u) << "the id is put back";
}

// Compares the ids a caller uses with the indexes that arrive at the device; the two differ in
// value, and some ids are not passed on.
TEST_F(CCanFakeTest, BusStatisticIdsMapOntoTheAdaptersCounters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN));
    struct SCase {
        uint32_t ulIoctl;
        std::vector<uint32_t> vecIds;
        uint32_t ulResult;
        std::vector<uint32_t> vecAsked;  // the adapter's indexes, in order
    };
    // Nine ids give only seven calls when read, so some are skipped without an error. Clearing
    // reaches fewer counters: 20, which 83 reads, is not among them. An unknown id ends the loop:
    // after {3, 19, 4} only 3 was asked.
    const SCase aCases[] = {
        {CANFAMILY_STAT_READ, {1, 4, 5, 6, 7, 18, 80, 82, 83}, STATUS_NOERROR, {1, 4, 5, 16, 17, 19, 20}},
        {CANFAMILY_STAT_CLEAR, {2, 5, 7, 18, 80, 83}, STATUS_NOERROR, {2, 5, 16}},
        {CANFAMILY_STAT_READ, {3, 19, 4}, ERR_NOT_SUPPORTED, {3}},
        {CANFAMILY_STAT_CLEAR, {0}, ERR_NOT_SUPPORTED, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulIoctl << " " << ::testing::PrintToString(c.vecIds));
        IoctlScript().Reset();
        std::vector<SCONFIG> vecEntries;
        for (uint32_t ulId : c.vecIds) {
            vecEntries.push_back({ulId, 0xABCD});
        }
        CConfigList list(vecEntries);
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(c.ulIoctl, list.Get(), nullptr, false));
        std::vector<uint32_t> vecAsked;
        for (const SIoctlCall& call : IoctlCalls()) {
            EXPECT_EQ(call.ulIoctlID, c.ulIoctl);
            vecAsked.push_back(call.ulParameter);
        }
        EXPECT_EQ(vecAsked, c.vecAsked);
        for (size_t i = 0; i < c.vecIds.size(); ++i) {
            // The ids must be back in place in the failed rows too, because the caller goes on
            // using its list.
            EXPECT_EQ(list.Parameter(i), c.vecIds[i]);
        }
    }
    // A skipped statistic keeps its value.
    CConfigList skipped({{5, 0xABCD}});
    // A skipped id makes no call and counts as success, so a caller can't tell it from a counter
    // that was read.
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->GetBusStats(skipped.Get()));
    EXPECT_EQ(skipped.Value(0), 0xABCDu);

    IoctlScript().ulStatsResult = ERR_FAILED;
    CConfigList failing({{1, 0}, {2, 0}});
    EXPECT_STATUS(ERR_FAILED, m_pChannel->ClearBusStats(failing.Get()));
    // The log was empty before this call, as neither the last row nor the skipped id reached the
    // device; the one entry is the statistic that failed.
    EXPECT_EQ(IoctlCalls().size(), 1u) << "a device error ends the loop";
}

// Repeat messages are given in the CAN form, with 4 identifier bytes and no type byte. They meet
// the same width and length rules as sends.
TEST_F(CCanFakeTest, RepeatMessagesAreCheckedWithThisLibrarysMessageRules)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, 0));
    struct SCase {
        const char* pszName;
        Bytes vecMessage;
        uint32_t ulMessageFlags;
        uint32_t ulResult;
    };
    // The first row has identifier 0x800, which doesn't fit into 11 bits and is accepted all the
    // same; the second lacks the fourth identifier byte.
    const SCase aCases[] = {
        {"identifier bytes are not checked", {0, 0, 0x08, 0x00, 0x01}, 0, STATUS_NOERROR},
        {"three bytes", {0, 0, 0x07}, 0, ERR_INVALID_MSG},
        {"29-bit on an 11-bit channel", {0, 0, 0x07, 0xDF}, CAN_29BIT_ID, ERR_INVALID_MSG},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CMsg message(CAN, c.vecMessage, c.ulMessageFlags);
        CMsg mask(CAN, {0, 0, 0x07, 0xFF});
        CMsg pattern(CAN, {0, 0, 0x07, 0xE8});
        // The request copies the three structures but not their data, so message, mask and pattern
        // must live until the ioctl returns.
        SREPEAT_MSG_REQUEST stRequest = {100, 0, *message.Get(), *mask.Get(), *pattern.Get()};
        uint32_t ulRepeatID = 0;
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID, true));
    }
    // A pin-switched channel without pins refuses the ioctls of the class.
    NewChannel();
    ASSERT_STATUS(STATUS_NOERROR, Connect(CANRULES_PS));
    for (uint32_t ulIoctl : {uint32_t{CLEAR_MSG_FILTERS}, uint32_t{CLEAR_RX_QUEUE}, uint32_t{CANFAMILY_STAT_READ}}) {
        CConfigList stats({{1, 0}});
        // The missing pins are noticed before the ioctl is carried out, even for those that make
        // no use of a list.
        EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(ulIoctl, stats.Get(), nullptr, true)) << ulIoctl;
    }
    uint32_t ulID = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, StartFilters(kPassAll11, &ulID));
}

// ---- The callback against the clearing of its tables --------------------------------------

// A receive storm on the device's side while the filters are started and
// cleared, the echo switched and the repeat table made: the callback must
// never reach a table that is being freed (run under the asan and tsan presets).
TEST_F(CCanFakeTest, ReceiveStormWhileTablesComeAndGo)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN, kBoth, 500000));
    // Shared with the thread below, hence atomic; ulInjected counts finished rounds of two frames.
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> ulInjected{0};
    // The thread captures the locals by reference, so it has to be joined before the test returns.
    std::thread storm([&] {
        CMsg frame(CAN, {0, 0, 0x07, 0xE8, 0x01, 0x02});
        CMsg echo(CAN, {0, 0, 0x07, 0xDF, 0x03}, 0, TX_MSG_TYPE);
        while (!bStop) {
            CFakeDevice::Current()->Inject(1, *frame.Get());
            CFakeDevice::Current()->Inject(1, *echo.Get());
            ++ulInjected;
        }
    });
    // Non-fatal checks are used here on purpose: a fatal one would leave the test while the thread
    // is still joinable, and the std::thread destructor would then end the whole process.
    for (int i = 0; i < 300; ++i) {
        uint32_t ulID = 0;
        EXPECT_STATUS(STATUS_NOERROR, StartFilters(kPassAll11, &ulID));
        // The echo alternates and ends switched on, since the last i is 299.
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, static_cast<uint32_t>(i % 2)));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, true));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr, true));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));
    }
    // Makes sure that the storm really ran, in case the thread was slow to start and the loop
    // finished first.
    EXPECT_TRUE(rp1210test::WaitUntil([&] { return ulInjected.load() > 10; }));
    bStop = true;
    storm.join();

    // The channel still works.
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, StartFilters(kPassAll11, &ulID));
    // Removes the frames the storm left behind, so that the read below gets the one injected here.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));
    Inject({0, 0, 0x07, 0xE8, 0x55}, 0);
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    // Only the presence of the record is checked; with the echo still on, it carries the
    // additional echo byte.
    EXPECT_FALSE(vecRecord.empty());
}

// ---- Against the simulator ---------------------------------------------------------------

// A channel of the adapter's device, which the channel base creates and
// opens itself (the USB adapter by discovery), on a simulated bus.
class CCanSimTest : public rp1210test::CRp1210SimTest {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        // A failed fatal check in the base SetUp returns from that function alone; without this
        // line the set-up would go on without a simulator.
        ASSERT_FALSE(HasFatalFailure());
        // The factory is static and the fake-device tests replace it, so it has to be put back
        // before a channel is made here.
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
        m_pChannel = std::make_unique<CCAN>(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        // The channel is destroyed while the simulator still runs, so that it can close its device
        // properly.
        m_pChannel.reset();
        CRp1210SimTest::TearDown();
    }

    uint32_t Write(const Bytes& vecRecord)
    {
        // One spare byte, because an 11-bit record grows by one when it is converted.
        CMsg msg(CAN, vecRecord, 0, 0, static_cast<uint32_t>(vecRecord.size()) + 1);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }

    std::unique_ptr<CCAN> m_pChannel;
};

// Checks the conversion at its far end: the type byte has become the frame's width, and the
// identifier bytes have become a number.
TEST_F(CCanSimTest, SentRecordsReachTheBusAsFramesOfTheirWidth)
{
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(CAN, kBoth, 500000, 0, 0, nullptr, nullptr))
        << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, Write({0, 0x07, 0xDF, 0x02, 0x01, 0x00}));
    ASSERT_STATUS(STATUS_NOERROR, Write({1, 0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x0D}));
    kvxsim::SCanFrame frame;
    // The frame reaches the simulated bus some time after the write returned, so the test waits up
    // to 5 seconds for it.
    ASSERT_TRUE(Sim().WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.ulId == 0x7DF; }, 5000, &frame));
    EXPECT_FALSE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{0x02, 0x01, 0x00}));
    ASSERT_TRUE(Sim().WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.ulId == 0x18DB33F1; }, 5000, &frame));
    EXPECT_TRUE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{0x02, 0x01, 0x0D}));
}

// Frames of a simulated node take the whole way through the adapter to the read record, so their
// arrival has to be waited for.
TEST_F(CCanSimTest, ANodesFramesAreReadBackThroughThePassFilters)
{
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(CAN, kBoth, 500000, 0, 0, nullptr, nullptr))
        << rp1210test::LastError();
    uint32_t ulID = 0;
    CMsg entries(CAN, {0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8, 1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x10});
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulID));

    struct SNodeFrame {
        uint32_t ulId;
        bool b29Bit;
        Bytes vecData;
        Bytes vecAfterTimeStamp;  // empty: not read
    };
    // 0x7E9 goes first. If it passed, it would be read in place of 0x7E8 and fail the comparison;
    // once the later two have arrived, the empty queue at the end really means that it was
    // dropped.
    const SNodeFrame aFrames[] = {
        {0x7E9, false, {0x01}, {}},
        {0x7E8, false, {0x03, 0x41, 0x0D, 0x20}, {0, 0x07, 0xE8, 0x03, 0x41, 0x0D, 0x20}},
        {0x18DAF110, true, {0x02, 0x50}, {1, 0x18, 0xDA, 0xF1, 0x10, 0x02, 0x50}},
    };
    for (const SNodeFrame& f : aFrames) {
        kvxsim::SCanFrame frame;
        frame.ulId = f.ulId;
        frame.b29Bit = f.b29Bit;
        frame.vData = f.vecData;
        frame.ulTimeStamp = 0x00C0FFEE;
        ASSERT_TRUE(Sim().InjectCanFrame(frame));
    }
    for (const SNodeFrame& f : aFrames) {
        if (f.vecAfterTimeStamp.empty()) {
            continue;
        }
        Bytes vecRecord;
        // Read succeeds with an empty record while nothing has come in, so the condition needs
        // both parts.
        ASSERT_TRUE(rp1210test::WaitUntil([&] {
            return Read(*m_pChannel, &vecRecord) == STATUS_NOERROR && !vecRecord.empty();
        })) << std::hex
            << f.ulId;
        // Fatal, because the next line steps 4 bytes past the beginning of the record.
        ASSERT_GT(vecRecord.size(), 4u);
        EXPECT_EQ(Bytes(vecRecord.begin() + 4, vecRecord.end()), f.vecAfterTimeStamp);
        const uint32_t ulTimeStamp = (uint32_t{vecRecord[0]} << 24) | (uint32_t{vecRecord[1]} << 16) |
                                     (uint32_t{vecRecord[2]} << 8) | vecRecord[3];
        // Only a nonzero stamp is required; the test doesn't expect the value given to the
        // injected frame.
        EXPECT_NE(ulTimeStamp, 0u) << "the adapter's time stamp, most significant byte first";
    }
    Bytes vecRecord;
    EXPECT_STATUS(STATUS_NOERROR, Read(*m_pChannel, &vecRecord));
    EXPECT_TRUE(vecRecord.empty()) << "0x7E9 passes no filter";
}

// Watches the repeated frames on the bus itself, on a channel opened under the id 0x9000.
TEST_F(CCanSimTest, PeriodicMessagesRunOnTheBusUntilStopped)
{
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(0x9000, kBoth, 250000, 0, 0, nullptr, nullptr))
        << rp1210test::LastError();
    CMsg msg(0x9000, {0, 0x07, 0xDF, 0x01, 0x3E}, 0, 0, 6);
    uint32_t ulID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(msg.Get(), &ulID, 20));
    // Each wait starts behind the frame found last. Without it, the first frame would be found
    // three times and one transmission would be enough to pass.
    size_t nFrom = 0;
    for (int i = 0; i < 3; ++i) {
        kvxsim::SCanFrame frame;
        ASSERT_TRUE(Sim().WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.ulId == 0x7DF && f.bPeriodic; },
                                          5000, &frame, nFrom));
        EXPECT_EQ(frame.vData, (Bytes{0x01, 0x3E}));
        nFrom = frame.nIndex + 1;
    }
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulID));
    // Cleared after the stop, so frames sent while the message was still running don't count
    // against it.
    Sim().ClearCanTraffic();
    // 200 ms is ten periods of 20 ms, time enough for a message that wasn't stopped to show up
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const kvxsim::SCanFrame& f : Sim().CanTraffic()) {
        EXPECT_FALSE(f.bPeriodic) << "a stopped periodic message is sent no more";
    }
}

}  // namespace
