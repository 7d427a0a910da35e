// The CAN FD and ISO 15765 FD channels of the RP1210 library against the
// fake device, for
// what no export reaches: the state without a data-phase rate (writes and
// periodic messages refused with the data-phase text, received frames
// dropped), the pin-switched code's refusals until its pins are chosen, the
// pins chosen once and a pair that the adapter refuses, and the channel's
// own layouts: the send conversion, the classic periodic frame and the read
// record with its two frame bytes; for ISO 15765 on CAN FD also the
// single-frame limit of the transmit data length, STMIN_TX as the adapter
// takes it, and the read records that are longer than the message.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/LastErrorText.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CAN_FD.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/ISO15765_FD.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// The default connect flags of the fixture. Tests with 11-bit and with 29-bit frames share them,
// so the identifier type is chosen by the record or the filter and not by the connect.
const uint32_t kBoth = CANRULES_ID_BOTH;
// Compared as a whole string with the last-error text, so a change of wording in the channel fails
// the test.
const char kCanFdRateText[] = "CAN_FD : Data phase baud rate not set";

// What the device got besides the writes: the SET_CONFIG entries and the
// periodic frames; a SET_CONFIG of ulRefusedParameter answers ERR_FAILED.
struct SDeviceRecord {
    // Guards the vectors. The device overrides take it for each entry, so a test must not hold it
    // while it calls something that reaches the device: std::mutex is not recursive and the thread
    // would block itself.
    std::mutex lock;
    std::vector<SCONFIG> vecSetConfigs;
    std::vector<Bytes> vecPeriodicData;
    std::vector<uint32_t> vecPeriodicFlags;
    std::vector<uint32_t> vecWriteFlags;
    // Compared with the parameter of each SET_CONFIG entry. The initial 0 matches none of the
    // parameters that the tests set, so nothing is refused until a test asks for it.
    uint32_t ulRefusedParameter = 0;

    // Runs in SetUp and again in NewChannel, so that counts and exact comparisons such as "one
    // SET_CONFIG" cover one channel only.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecSetConfigs.clear();
        vecPeriodicData.clear();
        vecPeriodicFlags.clear();
        vecWriteFlags.clear();
        ulRefusedParameter = 0;
    }
};

SDeviceRecord& Record()
{
    // Allocated once and never deleted: the record outlives each device and each channel, and no
    // destruction at process exit can take it away from a device call that comes late.
    static SDeviceRecord* s_pRecord = new SDeviceRecord();
    return *s_pRecord;
}

// The device belongs to the library, which makes it through the factory and closes it with the
// last channel. What it sees is therefore kept in Record(), outside the object, where a test can
// read it whatever happens to the device.
class CRecordingDevice : public CFakeDevice {
public:
    // The fake's own handling runs first and its result is dropped. The answer is success for
    // every request except a SET_CONFIG of the refused parameter, so a failure in a test comes
    // from the channel or from that one setting.
    uint32_t vIoctl(uint32_t ulChannel, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        CFakeDevice::vIoctl(ulChannel, ulIoctlID, pInput, pOutput);
        if (ulIoctlID != SET_CONFIG || pInput == nullptr) {
            return STATUS_NOERROR;
        }
        // The input is read as a single SCONFIG and not as an SCONFIG_LIST: the device gets one
        // entry per call, while the channel's own vIoctl takes a list.
        const SCONFIG stConfig = *static_cast<const SCONFIG*>(pInput);
        std::lock_guard<std::mutex> guard(Record().lock);
        // Recorded before the answer is chosen, so SetConfigsOf counts a refused entry as well. A
        // count of 0 means that the channel itself stopped the setting.
        Record().vecSetConfigs.push_back(stConfig);
        return stConfig.ulParameter == Record().ulRefusedParameter ? static_cast<uint32_t>(ERR_FAILED)
                                                                   : static_cast<uint32_t>(STATUS_NOERROR);
    }
    // Copies the data and flags as the device receives them, since the buffer belongs to the
    // caller. The inner block ends the lock before the fake's own code runs, so that Record().lock
    // is never held across the base call.
    uint32_t vStartPeriodic(uint32_t ulChannel, const PASSTHRU_MSG* pMsg, uint32_t ulInterval,
                            uint32_t* pulPeriodicID) override
    {
        {
            std::lock_guard<std::mutex> guard(Record().lock);
            Record().vecPeriodicData.emplace_back(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
            Record().vecPeriodicFlags.push_back(pMsg->ulTxFlags);
        }
        return CFakeDevice::vStartPeriodic(ulChannel, pMsg, ulInterval, pulPeriodicID);
    }
    uint32_t vWriteMsgs(uint32_t ulChannel, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override
    {
        {
            std::lock_guard<std::mutex> guard(Record().lock);
            // Stored before the base class gets the frame. A test waits until the frame shows in
            // DeviceWrites() and then reads the flags, so the flags have to be there first. The
            // data are not copied here, as the fake keeps them.
            Record().vecWriteFlags.push_back(pMsg->ulTxFlags);
        }
        return CFakeDevice::vWriteMsgs(ulChannel, pMsg, pulCount);
    }
};

// A list of SCONFIG entries.
class CConfigList {
public:
    // m_vecEntries is declared before m_stList and so is built first; the list then points into
    // the vector of this same object. The object must stay alive during the call that uses Get().
    // No entries give a count of 0 and a null pointer, which one test uses as an invalid list.
    explicit CConfigList(std::vector<SCONFIG> vecEntries) : m_vecEntries(std::move(vecEntries)), m_stList()
    {
        m_stList.ulNumOfParams = static_cast<uint32_t>(m_vecEntries.size());
        m_stList.pConfigPtr = m_vecEntries.empty() ? nullptr : m_vecEntries.data();
    }
    SCONFIG_LIST* Get() { return &m_stList; }
    // Reads the entry after the call, which shows what GET_CONFIG wrote into it or whether
    // SET_CONFIG changed the caller's value. An index past the end throws.
    uint32_t Value(size_t n) const { return m_vecEntries.at(n).ulValue; }

private:
    std::vector<SCONFIG> m_vecEntries;
    SCONFIG_LIST m_stList;
};

// A channel class on the recording device, with the calls of the tests.
template <class TChannel>
class CFdChannelTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        Record().Reset();
        // Set after the base class's set-up, so that this factory is the one in force, and before
        // the first channel is made, so that no channel works on a device without the recording.
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CRecordingDevice(); });
        NewChannel();
    }
    void TearDown() override
    {
        // The channel goes first, while the fixture's device support is still in place for the
        // calls that its destructor makes.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    // The channel goes before the next is made: the last one closes the device.
    void NewChannel()
    {
        // The explicit reset matters: make_unique alone would build the new channel before the old
        // one is destroyed, and the device would stay open across both. The script and the record
        // are cleared after it, so that nothing from the end of the old channel counts for the new
        // one.
        m_pChannel.reset();
        CFakeDevice::Script().Reset();
        Record().Reset();
        m_pChannel = std::make_unique<TChannel>(nullptr, nullptr, nullptr);
    }
    uint32_t Connect(uint32_t ulCode, uint32_t ulFlags = kBoth, uint32_t ulRate = 500000)
    {
        // Kept for Write, StartPeriodic and Inject, which build their messages under this id. It
        // is stored before the result is known, so it also changes when the connect is refused.
        m_ulCode = ulCode;
        return m_pChannel->vConnect(ulCode, ulFlags, ulRate, 0, 0, nullptr, nullptr);
    }
    // With bInternal true the call is the RP1210 layer's own, with false it stands for an
    // application's RP1210_Ioctl. The channel answers the two differently, so a test of the
    // application side has to pass false.
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue, bool bInternal = true)
    {
        CConfigList list({{ulParameter, ulValue}});
        return m_pChannel->vIoctl(SET_CONFIG, list.Get(), nullptr, bInternal);
    }
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        // The entry starts with 0xDEAD, so a result that GET_CONFIG never filled in cannot pass
        // for a real value such as 0 or 80. The value is handed back after a refusal too; tests
        // that expect a refusal do not look at it.
        CConfigList list({{ulParameter, 0xDEAD}});
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, list.Get(), nullptr, bInternal);
        *pulValue = list.Value(0);
        return ulResult;
    }
    uint32_t Write(const Bytes& vecRecord, uint32_t ulProtocolID = 0)
    {
        // Protocol id 0 stands for the id of the connect. Another id is given only for the raw
        // frames of mixed format, for example 0x9881 on a channel connected as 0x9901.
        CMsg msg(ulProtocolID != 0 ? ulProtocolID : m_ulCode, vecRecord, 0, 0,
                 static_cast<uint32_t>(vecRecord.size()) + 2);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    uint32_t StartPeriodic(const Bytes& vecRecord)
    {
        // The message id is dropped, as no test stops a periodic message by itself. What the
        // device got is found in vecPeriodicData and vecPeriodicFlags.
        CMsg msg(m_ulCode, vecRecord, 0, 0, static_cast<uint32_t>(vecRecord.size()) + 2);
        uint32_t ulMsgID = 0;
        return m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100);
    }
    // A frame of the adapter: 4-byte identifier and data.
    void Inject(Bytes vecFrame, uint32_t ulRxStatus, uint32_t ulTimeStamp = 0x01020304)
    {
        // The default time stamp 0x01020304 has four different bytes, so the 01 02 03 04 at the
        // head of an expected record also proves the byte order, high byte first.
        CMsg msg(m_ulCode, std::move(vecFrame), 0, ulRxStatus);
        msg.Get()->ulTimeStamp = ulTimeStamp;
        // Connection 1 is right because NewChannel drops the old channel, and with it the device,
        // before the next connect: each test channel is the first connection of its device.
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    // The records in the receive ring now.
    std::vector<Bytes> ReadAll()
    {
        std::vector<Bytes> vecRecords;
        // Reads one message per call without waiting. A failing status ends the loop just as an
        // empty ring does, so the caller gets the records read up to then and no status.
        for (;;) {
            // 4200 bytes hold the longest record of these tests: 14 bytes of header and 4095 of
            // payload make 4109.
            std::vector<uint8_t> vecBuffer(4200);
            PASSTHRU_MSG stMsg = {};
            stMsg.pucDataBuffer = vecBuffer.data();
            stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRecords;
            }
            vecRecords.emplace_back(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
        }
    }
    static std::vector<Bytes> DeviceWrites()
    {
        // The frames are kept by the fake and guarded by the script's lock, not by Record().lock.
        // The result is a copy, so it can be examined after the lock is gone. A device must exist,
        // so this is for use after a connect.
        std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
        return CFakeDevice::Current()->Writes();
    }
    static size_t SetConfigsOf(uint32_t ulParameter)
    {
        std::lock_guard<std::mutex> guard(Record().lock);
        size_t nCount = 0;
        for (const SCONFIG& stConfig : Record().vecSetConfigs) {
            nCount += stConfig.ulParameter == ulParameter ? 1 : 0;
        }
        return nCount;
    }

    std::unique_ptr<TChannel> m_pChannel;
    uint32_t m_ulCode = 0;
};

// ---- CCAN_FD ------------------------------------------------------------------------

using CCanFdFakeTest = CFdChannelTest<CCAN_FD>;

// One type byte, 0 for 11-bit, then four bytes of mask and four of pattern. With a mask of 0 no
// identifier bit is compared, so each 11-bit frame passes; 29-bit frames need an entry with type
// 1.
const Bytes kPassAll11 = {0, 0, 0, 0, 0, 0, 0, 0, 0};

// Goes through the library's own table: the row found for a code makes an object, and the
// dynamic_cast then tells whether it is the CAN FD class or another channel class behind the same
// base pointer.
TEST(CanFdChannelRow, TheLibraryCreatesTheCanFdChannelForItsCodes)
{
    // CAN_FD_PS is converted by hand because the elements of a braced list in a range-for must all
    // have one type.
    for (uint32_t ulCode : {uint32_t{CAN_FD_PS}, 0x9880u, 0x9881u, 0x9882u}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << ulCode);
        const SChannelClassRow* pRow = ChannelClassList().Find(ulCode, false);
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pfnCreate, nullptr);
        // pfnCreate hands over a plain pointer; the unique_ptr takes it at once, so that the
        // object is freed even when the check fails.
        std::unique_ptr<CProtocolBase> pChannel(pRow->pfnCreate(nullptr, nullptr, nullptr));
        EXPECT_NE(dynamic_cast<CCAN_FD*>(pChannel.get()), nullptr);
    }
}

TEST_F(CCanFdFakeTest, ConnectTakesTheFourArbitrationRates)
{
    struct SCase {
        uint32_t ulCode;
        uint32_t ulRate;
        uint32_t ulResult;
    };
    // 125000, 250000, 500000 and 1000000 are taken. 2000000 is refused here although the tests use
    // it as the data-phase rate: the rate of the connect is the arbitration rate, and the two are
    // checked apart.
    const SCase aCases[] = {
        {0x9880, 125000, STATUS_NOERROR},        {0x9881, 250000, STATUS_NOERROR},
        {CAN_FD_PS, 1000000, STATUS_NOERROR},    {0x9882, 500000, STATUS_NOERROR},
        {0x9880, 666000, ERR_INVALID_BAUDRATE},  {CAN_FD_PS, 0xFFFFFFFF, ERR_INVALID_BAUDRATE},
        {0x9883, 2000000, ERR_INVALID_BAUDRATE},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.ulCode << " rate " << std::dec << c.ulRate);
        // The new channel also empties the script; otherwise a "connect" line of an earlier case
        // with the same code, such as 0x9880, would be found for the refused one.
        NewChannel();
        EXPECT_STATUS(c.ulResult, Connect(c.ulCode, kBoth, c.ulRate));
        EXPECT_EQ(CFakeDevice::Script().IndexOf("connect " + CFakeDevice::Hex(c.ulCode)) >= 0,
                  c.ulResult == STATUS_NOERROR)
            << "a refused rate never reaches the device";
    }
}

// Without a data-phase rate nothing is sent and nothing is received; the
// RP1210 layer's SET_CONFIG right after the connect opens both ways.
TEST_F(CCanFdFakeTest, WithoutADataPhaseRateTrafficIsRefusedAndFramesAreDropped)
{
    // The numbered code shows the effect of the missing rate alone. The pin-switched code adds a
    // second condition, and so some steps come later for it.
    for (uint32_t ulCode : {0x9880u, uint32_t{CAN_FD_PS}}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << ulCode);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulCode));
        uint32_t ulFilterID = 0;
        // Built for both codes, but CAN_FD_PS can use it only after its pins are chosen.
        CMsg entries(ulCode, kPassAll11);
        if (ulCode == 0x9880) {
            // Filters do not wait for the rate.
            EXPECT_STATUS(STATUS_NOERROR,
                          m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulFilterID));
        }
        const Bytes vecRecord = {1, 0, 0x07, 0xDF, 0x02, 0x10, 0x03};
        // For CAN_FD_PS neither rate nor pins are set at this point. The answer is ERR_FAILED with
        // the rate text and not ERR_PIN_INVALID, so the rate is checked before the pins.
        EXPECT_STATUS(ERR_FAILED, Write(vecRecord));
        EXPECT_EQ(rp1210test::LastErrorText(), kCanFdRateText);
        EXPECT_STATUS(ERR_FAILED, StartPeriodic(vecRecord));
        uint32_t ulValue = 0;
        if (ulCode == CAN_FD_PS) {
            EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E))
                << "the pins wait for the data-phase rate";
        } else {
            // GET_CONFIG waits for the pins of CAN_FD_PS.
            EXPECT_STATUS(ERR_FAILED, GetConfig(CANFD_PARAM_DATA_PHASE_RATE, &ulValue));
            // A known text is planted first, because the refused calls above have already left the
            // rate text: only a fresh marker shows whether the drop of the frame writes one.
            SetLastErrorText("%s", "untouched");
            Inject({0, 0, 0x07, 0xE8, 0x01}, 0);
            EXPECT_TRUE(ReadAll().empty()) << "a frame without a data-phase rate is dropped";
            EXPECT_EQ(rp1210test::LastErrorText(), "untouched") << "the receive thread sets no last-error text";
        }

        // The rate has to come before the pins, as the refusal above shows. For the numbered code
        // the filter started earlier stays in force.
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        if (ulCode == CAN_FD_PS) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
            ASSERT_STATUS(STATUS_NOERROR,
                          m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulFilterID));
        }
        EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFD_PARAM_DATA_PHASE_RATE, &ulValue));
        EXPECT_EQ(ulValue, 2000000u);
        EXPECT_STATUS(STATUS_NOERROR, Write(vecRecord));
        EXPECT_STATUS(STATUS_NOERROR, StartPeriodic(vecRecord));
        Inject({0, 0, 0x07, 0xE8, 0x01}, 0);
        // Exactly one record: the frame injected before the rate was set was thrown away, not held
        // back for later delivery.
        EXPECT_EQ(ReadAll().size(), 1u);
    }
}

// CAN_FD_PS refuses traffic until a pin pair of this library's list is
// chosen, takes one pair per connection, and keeps refusing when the
// adapter refused the pair.
TEST_F(CCanFdFakeTest, ThePinSwitchedCodeWaitsForOnePairOfItsList)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(CAN_FD_PS));
    // With the rate set, the refusals below can only come from the missing pins, and their status
    // changes from ERR_FAILED to ERR_PIN_INVALID.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    const Bytes vecRecord = {0, 0, 0x07, 0xDF, 0x3E};
    CMsg entries(CAN_FD_PS, kPassAll11);
    uint32_t ulFilterID = 0;
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, Write(vecRecord));
    EXPECT_STATUS(ERR_PIN_INVALID, StartPeriodic(vecRecord));
    EXPECT_STATUS(ERR_PIN_INVALID,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulFilterID));
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));
    uint32_t ulCount = 1;
    // No buffer is given, since the channel is expected to refuse before it has a record to store.
    PASSTHRU_MSG stRead = {};
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&stRead, &ulCount, 0));

    struct SPairCase {
        uint32_t ulPins;
        uint32_t ulResult;
    };
    // 0x030B is a CAN FD pair of the J2534 library, not of this one.
    const SPairCase aRefused[] = {{0x030B, ERR_NOT_SUPPORTED}, {0x0606, ERR_INVALID_IOCTL_VALUE}};
    // The two refusals differ: 0x030B names two different pins that are not on the list, while
    // 0x0606 names pin 6 twice and is an invalid value.
    for (const SPairCase& c : aRefused) {
        SCOPED_TRACE(::testing::Message() << "pins 0x" << std::hex << c.ulPins);
        EXPECT_STATUS(c.ulResult, SetConfig(CANFAMILY_PARAM_J1962_PINS, c.ulPins));
    }
    EXPECT_EQ(SetConfigsOf(CANFAMILY_PARAM_J1962_PINS), 0u) << "a pair off the list never reaches the adapter";

    // From here the adapter turns the setting down, so the pair passes the channel's list and
    // fails one step later.
    Record().ulRefusedParameter = CANFAMILY_PARAM_J1962_PINS;
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_PIN_INVALID, Write(vecRecord)) << "the refused pair chose nothing";
    Record().ulRefusedParameter = 0;

    // This succeeds after the failed attempt with 0x060E, so a pair that the adapter refused does
    // not use up the single choice. Only a pair that was accepted closes it, as the next call
    // shows.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x0C0D));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x0109)) << "one pair per connection";
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
    // The refused second pair 0x0109 has not replaced the stored one.
    EXPECT_EQ(ulValue, 0x0C0Du);
    EXPECT_STATUS(STATUS_NOERROR, Write(vecRecord));

    // A numbered channel has no pins to choose.
    NewChannel();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9880));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
}

TEST_F(CCanFdFakeTest, SendRecordsBecomeCanFdFramesAndPeriodicRecordsClassicOnes)
{
    struct SCase {
        const char* pszName;
        Bytes vecRecord;
        uint32_t ulResult;
        Bytes vecSent;
        // In the refused cases this and vecSent are only fillers: the loop leaves before it
        // compares them.
        uint32_t ulTxFlags;  // of the write; a periodic frame has no CAN_FD_FORMAT
    };
    // Switch byte 1, type byte 1 and four identifier bytes. The two leading bytes become flags and
    // do not travel, so a record of 70 bytes reaches the device as a frame of 68.
    Bytes vec64Data = {1, 1, 0x18, 0xDA, 0xF1, 0x10};
    Bytes vec64Sent = {0x18, 0xDA, 0xF1, 0x10};
    for (uint8_t i = 0; i < 64; ++i) {
        vec64Data.push_back(i);
        vec64Sent.push_back(i);
    }
    // An 11-bit record carries two identifier bytes and the frame four. {1, 0, 07, DF, ...}
    // becomes {0, 0, 07, DF, ...} with the same length, but the zeros in front are the upper
    // identifier bytes and the 1 has moved to CANFD_BRS. A wrong value in either leading byte
    // gives ERR_INVALID_MSG, a record that ends inside the identifier ERR_RP1210_RECORD_TOO_SHORT.
    // Above 8 data bytes CAN FD has only the lengths 12, 16, 20, 24, 32, 48 and 64, so 9 is
    // refused.
    const SCase aCases[] = {
        {"11-bit with bit-rate switch",
         {1, 0, 0x07, 0xDF, 0x02, 0x10, 0x03},
         STATUS_NOERROR,
         {0, 0, 0x07, 0xDF, 0x02, 0x10, 0x03},
         CANFD_FORMAT | CANFD_BRS},
        {"11-bit without", {0, 0, 0x07, 0xDF, 0x3E}, STATUS_NOERROR, {0, 0, 0x07, 0xDF, 0x3E}, CANFD_FORMAT},
        {"29-bit, 64 data bytes", vec64Data, STATUS_NOERROR, vec64Sent, CANFD_FORMAT | CANFD_BRS | CAN_29BIT_ID},
        {"bit-rate-switch byte 2", {2, 0, 0x07, 0xDF}, ERR_INVALID_MSG, {}, 0},
        {"type byte 2", {0, 2, 0x07, 0xDF}, ERR_INVALID_MSG, {}, 0},
        {"one byte", {0}, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
        {"three identifier bytes", {0, 1, 0x18, 0xDA, 0xF1}, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
        {"nine data bytes: no CAN FD length", {0, 0, 0x07, 0xDF, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ERR_INVALID_MSG, {}, 0},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(0x9880));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        EXPECT_STATUS(c.ulResult, Write(c.vecRecord));
        if (c.ulResult != STATUS_NOERROR) {
            continue;
        }
        // The frame need not be at the device when the write returns, hence the wait. The ASSERT
        // also protects the next line, which takes element 0.
        ASSERT_TRUE(rp1210test::WaitUntil([this] { return DeviceWrites().size() == 1; }));
        EXPECT_EQ(DeviceWrites()[0], c.vecSent);
        // The guard ends with this pass of the loop. It must not live longer, because NewChannel
        // resets the record under the same lock.
        std::lock_guard<std::mutex> guard(Record().lock);
        EXPECT_EQ(Record().vecWriteFlags, std::vector<uint32_t>{c.ulTxFlags});
    }

    // The same 11-bit record as a periodic message: a classic frame that
    // keeps the bit-rate switch; a record beyond 8 data bytes is refused.
    NewChannel();
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9880));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic({1, 0, 0x07, 0xDF, 0x02, 0x10, 0x03}));
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic({0, 0, 0x07, 0xDF, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The periodic conversion answers ERR_INVALID_MSG for a record that is too short, where the
    // write of the same single byte gives ERR_RP1210_RECORD_TOO_SHORT.
    EXPECT_STATUS(ERR_INVALID_MSG, StartPeriodic({0}));
    // Taken only after the last StartPeriodic, since the device override needs this lock to record
    // the frame.
    std::lock_guard<std::mutex> guard(Record().lock);
    // The list has one element, which also shows that neither of the two refused records reached
    // the device.
    EXPECT_EQ(Record().vecPeriodicData, std::vector<Bytes>{Bytes({0, 0, 0x07, 0xDF, 0x02, 0x10, 0x03})});
    EXPECT_EQ(Record().vecPeriodicFlags, std::vector<uint32_t>{CANFD_BRS});
}

// The read record: time stamp, echo byte while echo is on, the bit-rate
// switch and bit 21 of the receive status, type, identifier, data.
TEST_F(CCanFdFakeTest, ReadRecordsCarryTheTwoFrameBytes)
{
    struct SCase {
        const char* pszName;
        // Decides whether the record has the additional byte after the time stamp, and so where
        // all the later fields lie.
        bool bEcho;
        Bytes vecFrame;
        uint32_t ulRxStatus;
        Bytes vecRecord;
    };
    Bytes vec64Frame = {0x18, 0xDA, 0xF1, 0x10};
    // Time stamp, echo byte 0 for a received frame, switch 1, bit 21 as 1, type 1, then the
    // identifier. That is 12 bytes, and with 64 data bytes the record is 76 bytes long.
    Bytes vec64Record = {0x01, 0x02, 0x03, 0x04, 0, 1, 1, 1, 0x18, 0xDA, 0xF1, 0x10};
    for (uint8_t i = 0; i < 64; ++i) {
        vec64Frame.push_back(i);
        vec64Record.push_back(i);
    }
    // With echo off the switch byte follows the time stamp at offset 4, with echo on it moves to
    // offset 5. An 11-bit frame loses its two upper identifier bytes: {0, 0, 07, E8, 01} ends as
    // type 0, 07, E8, 01. The echo byte is 1 only for the frame with TX_MSG_TYPE, the channel's
    // own. The second case has no CANFD_FORMAT, so a classic frame passes through the same layout.
    const SCase aCases[] = {
        {"29-bit with bit-rate switch, echo off",
         false,
         {0x18, 0xDA, 0xF1, 0x10, 0x7E},
         CAN_29BIT_ID | CANFD_FORMAT | CANFD_BRS,
         {0x01, 0x02, 0x03, 0x04, 1, 0, 1, 0x18, 0xDA, 0xF1, 0x10, 0x7E}},
        {"11-bit classic with bit 21",
         false,
         {0, 0, 0x07, 0xE8, 0x01},
         RP1210CANFD_RX_STATUS_BIT21,
         {0x01, 0x02, 0x03, 0x04, 0, 1, 0, 0x07, 0xE8, 0x01}},
        {"echo on, received", true, {0, 0, 0x07, 0xE8}, 0, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x07, 0xE8}},
        {"echo on, own frame",
         true,
         {0, 0, 0x07, 0xDF, 0x3E},
         TX_MSG_TYPE | CANFD_FORMAT | CANFD_BRS,
         {0x01, 0x02, 0x03, 0x04, 1, 1, 0, 0, 0x07, 0xDF, 0x3E}},
        {"the longest record", true, vec64Frame, CAN_29BIT_ID | CANFD_FORMAT | CANFD_BRS | RP1210CANFD_RX_STATUS_BIT21,
         vec64Record},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(0x9881));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, c.bEcho ? 1 : 0));
        CMsg entries(0x9881, kPassAll11);
        // A filter entry covers one identifier type, so a second one with type 1 is needed for the
        // 29-bit cases. Both are started for each case, which keeps the set-up the same.
        CMsg entries29(0x9881, {1, 0, 0, 0, 0, 0, 0, 0, 0});
        uint32_t ulFilterID = 0;
        ASSERT_STATUS(STATUS_NOERROR,
                      m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulFilterID));
        ASSERT_STATUS(STATUS_NOERROR,
                      m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries29.Get(), nullptr, &ulFilterID));
        Inject(c.vecFrame, c.ulRxStatus);
        // The whole list is compared, so a frame delivered twice under the two filters would fail
        // as well.
        EXPECT_EQ(ReadAll(), std::vector<Bytes>{c.vecRecord});
    }
}

// An application's RP1210_Ioctl reaches nothing on this channel, and the
// layer's own call knows no bus statistics.
TEST_F(CCanFdFakeTest, NoIoctlServesAnApplicationAndNoBusStatisticsTheLayer)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9880));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    uint32_t ulValue = 0;
    // The same parameter can be read by the layer's call; here only the false for bInternal makes
    // the difference.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulValue, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1, false));
    // A well-formed list with one entry, so that the refusals are about the request itself and not
    // about its input.
    CConfigList stats({{1, 0}});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_READ, stats.Get(), nullptr, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_READ, stats.Get(), nullptr, true));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_CLEAR, stats.Get(), nullptr, true));
    // The floats that nothing sets read as the CAN channel's defaults.
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_BIT_SAMPLE_POINT, &ulValue));
    EXPECT_EQ(ulValue, 80u);
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_SYNC_JUMP_WIDTH, &ulValue));
    EXPECT_EQ(ulValue, 15u);
}

// ---- CISO15765_FD --------------------------------------------------------------------

using CIsoFdFakeTest = CFdChannelTest<CISO15765_FD>;

const char kIsoFdRateText[] = "ISO15765_FD : Data phase baud rate not set";
const uint32_t kStMinTx = 0x23;  // ISO15765_STMIN_TX
const uint32_t kWftMax = 0x25;   // ISO15765_WFT_MAX

// A flow-control entry of 13 bytes: type 0, pattern 0x7E8, flow control 0x7E0.
const Bytes kFlowControl13 = {0, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0, 0, 0};

// A send record: switch byte, type, identifier 0x7E0, extended address, payload.
Bytes SendRecord(uint8_t ucSwitch, uint8_t ucType, size_t nPayload, uint8_t ucExt = 0)
{
    // The header is seven bytes for each type: the identifier has four bytes even for 11-bit, and
    // the extended-address byte is present even when the type does not use it. SendRecord(1, 0, 3)
    // gives {1, 0, 0, 0, 07, E0, 0, 0, 1, 2}.
    Bytes vec = {ucSwitch, ucType, 0, 0, 0x07, 0xE0, ucExt};
    for (size_t i = 0; i < nPayload; ++i) {
        // The payload counts up from 0, so a lost or shifted byte shows in a comparison.
        vec.push_back(static_cast<uint8_t>(i));
    }
    return vec;
}

// Mixed format and a pass entry of type ucType that takes every message of
// the channel (mask and pattern 0).
void PassEverything(CISO15765_FD& channel, uint32_t ulCode, uint8_t ucType = 0)
{
    // The function returns void because the ASSERT macros leave it with a plain return.
    SCONFIG stConfig = {ISO15765_PARAM_CAN_MIXED_FORMAT, 1};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, channel.vIoctl(SET_CONFIG, &stList, nullptr, true));
    // The entry is filed under the id that ISO15765FDCounterpart gives for the channel's code, not
    // under that code. It has 11 bytes, two more than the CAN FD channel's own 9-byte entry.
    CMsg entry(ISO15765FDCounterpart(ulCode), {ucType, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.vStartMsgFilter(PASS_FILTER, nullptr, entry.Get(), nullptr, &ulFilterID));
}

// The same check as for the CAN FD codes, against the other class: a row that pointed to the wrong
// create function would still give an object, and only the cast would notice.
TEST(IsoFdChannelRow, TheLibraryCreatesTheIsoFdChannelForItsIds)
{
    for (uint32_t ulCode : {ISO15765_FD_PS_CODE, 0x9900u, 0x9901u, 0x9902u}) {
        SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << ulCode);
        const SChannelClassRow* pRow = ChannelClassList().Find(ulCode, false);
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pfnCreate, nullptr);
        std::unique_ptr<CProtocolBase> pChannel(pRow->pfnCreate(nullptr, nullptr, nullptr));
        EXPECT_NE(dynamic_cast<CISO15765_FD*>(pChannel.get()), nullptr);
    }
}

// Follows the CAN FD test of the same rule, with two additions: a flow-control filter, and mixed
// format with a pass entry so that a message without a rate has no other reason to be missing.
TEST_F(CIsoFdFakeTest, WithoutADataPhaseRateTrafficIsRefusedAndMessagesAreDropped)
{
    for (uint32_t ulCode : {0x9903u, ISO15765_FD_PS_CODE}) {
        SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << ulCode);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(ulCode));
        CMsg flowControl(ulCode, kFlowControl13);
        uint32_t ulFilterID = 0;
        // Three payload bytes fit one single frame, so the write does not depend on a flow-control
        // filter and its result speaks for the rate alone.
        const Bytes vecRecord = SendRecord(1, 0, 3);
        EXPECT_STATUS(ERR_FAILED, Write(vecRecord));
        EXPECT_EQ(rp1210test::LastErrorText(), kIsoFdRateText);
        EXPECT_STATUS(ERR_FAILED, StartPeriodic(vecRecord));
        if (ulCode == ISO15765_FD_PS_CODE) {
            EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E))
                << "the pins wait for the data-phase rate";
        } else {
            // Filters do not wait for the rate.
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, flowControl.Get(),
                                                                      flowControl.Get(), &ulFilterID));
            PassEverything(*m_pChannel, ulCode);
            SetLastErrorText("%s", "untouched");
            // The message is already assembled: four identifier bytes and the payload, with no
            // length byte of ISO 15765 in between.
            Inject({0, 0, 0x07, 0xE8, 0x62, 0xF1, 0x90}, CANFD_FORMAT);
            EXPECT_TRUE(ReadAll().empty()) << "a message without a data-phase rate is dropped";
            EXPECT_EQ(rp1210test::LastErrorText(), "untouched") << "the receive thread sets no last-error text";
        }

        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        if (ulCode == ISO15765_FD_PS_CODE) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
            ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, flowControl.Get(),
                                                                      flowControl.Get(), &ulFilterID));
        }
        EXPECT_STATUS(STATUS_NOERROR, Write(vecRecord));
        EXPECT_STATUS(STATUS_NOERROR, StartPeriodic(vecRecord));
        // For 0x9903 this is the second pass entry, yet the one message injected next is still
        // read once.
        PassEverything(*m_pChannel, ulCode);
        Inject({0, 0, 0x07, 0xE8, 0x62, 0xF1, 0x90}, CANFD_FORMAT);
        EXPECT_EQ(ReadAll().size(), 1u);
    }
}

TEST_F(CIsoFdFakeTest, ThePinSwitchedIdWaitsForOnePairOfItsList)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765_FD_PS_CODE));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    CMsg flowControl(ISO15765_FD_PS_CODE, kFlowControl13);
    uint32_t ulFilterID = 0;
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, Write(SendRecord(0, 0, 2)));
    EXPECT_STATUS(ERR_PIN_INVALID, StartPeriodic(SendRecord(0, 0, 2)));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, flowControl.Get(),
                                                               flowControl.Get(), &ulFilterID));
    // Even the wait-frame limit, which applications may read on a numbered channel, waits for the
    // pins.
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(kWftMax, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(CANFD_PARAM_TX_DATA_LENGTH, 32));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x030B)) << "a pair of the J2534 library";
    // The answer is ERR_NOT_SUPPORTED and not ERR_PIN_INVALID although no pins are chosen yet: the
    // pin parameters are judged by themselves and do not wait for a pair.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304)) << "no J1939 pins here";
    Record().ulRefusedParameter = CANFAMILY_PARAM_J1962_PINS;
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_PIN_INVALID, Write(SendRecord(0, 0, 2))) << "the refused pair chose nothing";
    Record().ulRefusedParameter = 0;
    // The very pair that the adapter refused a moment ago is accepted now, so a failed attempt can
    // be repeated.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x0C0D)) << "one pair per connection";
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_J1962_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x060Eu);
}

// Send records become CAN FD messages without padding; a message up to the
// transmit data length + 2 bytes goes as one single frame, without a
// flow-control filter.
TEST_F(CIsoFdFakeTest, SendRecordsBecomeUnpaddedFdMessages)
{
    struct SCase {
        const char* pszName;
        Bytes vecRecord;
        // Set with SET_CONFIG only when it differs from the channel's default; otherwise the case
        // runs on the default itself.
        uint32_t ulTxDataLength;
        uint32_t ulResult;
        Bytes vecSentHead;  // the first bytes that reach the device
        uint32_t ulTxFlags;
    };
    // The limit counts the four identifier bytes. With a transmit data length of 64 it is 66: 62
    // payload bytes make 66 and pass, 63 make 67 and need flow control. With 8 it is 10, and 10
    // payload bytes make 14. No flow-control filter exists in this test, hence
    // ERR_NO_FLOW_CONTROL. Type 2 keeps the byte F1 after the identifier and sets
    // ISO15765_ADDR_TYPE, while type 0 drops the AA. The six-byte record ends before its
    // seven-byte header does.
    const SCase aCases[] = {
        {"extended address, switch",
         SendRecord(1, 2, 2, 0xF1),
         64,
         STATUS_NOERROR,
         {0, 0, 0x07, 0xE0, 0xF1, 0, 1},
         CANFD_FORMAT | CANFD_BRS | ISO15765_ADDR_TYPE},
        {"type 0 drops the filler",
         SendRecord(0, 0, 2, 0xAA),
         64,
         STATUS_NOERROR,
         {0, 0, 0x07, 0xE0, 0, 1},
         CANFD_FORMAT},
        {"62 payload bytes in one frame of 64",
         SendRecord(0, 0, 62),
         64,
         STATUS_NOERROR,
         {0, 0, 0x07, 0xE0, 0},
         CANFD_FORMAT},
        {"63 payload bytes need flow control", SendRecord(0, 0, 63), 64, ERR_NO_FLOW_CONTROL, {}, 0},
        {"10 payload bytes beyond a classic frame", SendRecord(0, 0, 10), 8, ERR_NO_FLOW_CONTROL, {}, 0},
        {"switch byte 2", SendRecord(2, 0, 2), 64, ERR_INVALID_MSG, {}, 0},
        {"type 5", SendRecord(0, 5, 2), 64, ERR_INVALID_MSG, {}, 0},
        {"six bytes", {0, 0, 0, 0, 0x07, 0xE0}, 64, ERR_RP1210_RECORD_TOO_SHORT, {}, 0},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(0x9900));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        if (c.ulTxDataLength != ISO15765_FD_DEFAULT_TX_DL) {
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_TX_DATA_LENGTH, c.ulTxDataLength));
        }
        EXPECT_STATUS(c.ulResult, Write(c.vecRecord));
        if (c.ulResult != STATUS_NOERROR) {
            continue;
        }
        ASSERT_TRUE(rp1210test::WaitUntil([this] { return DeviceWrites().size() == 1; }));
        const Bytes vecSent = DeviceWrites()[0];
        // Has to come before the next line, which would otherwise step past the end of a shorter
        // message. Only the head is compared, so the 62-byte case need not list its payload.
        ASSERT_GE(vecSent.size(), c.vecSentHead.size());
        EXPECT_EQ(Bytes(vecSent.begin(), vecSent.begin() + static_cast<std::ptrdiff_t>(c.vecSentHead.size())),
                  c.vecSentHead);
        std::lock_guard<std::mutex> guard(Record().lock);
        EXPECT_EQ(Record().vecWriteFlags, std::vector<uint32_t>{c.ulTxFlags});
    }
}

// STMIN_TX goes to the adapter with bit 15 set; the caller's list and the
// channel keep the value as given.
TEST_F(CIsoFdFakeTest, StMinTxReachesTheAdapterMarkedAndStaysPlainForTheCaller)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9900));
    // A list of its own instead of SetConfig, because the test has to look at the caller's entry
    // after the call. The marking must be done on a copy: 5 stays 5 here and goes out as 0x8005.
    CConfigList list({{kStMinTx, 5}});
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, list.Get(), nullptr, true));
    EXPECT_EQ(list.Value(0), 5u);
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(kStMinTx, &ulValue));
    EXPECT_EQ(ulValue, 5u);
    std::lock_guard<std::mutex> guard(Record().lock);
    // Exactly one entry: the connect sends no SET_CONFIG to the device by itself, and the channel
    // does not send the setting twice.
    ASSERT_EQ(Record().vecSetConfigs.size(), 1u);
    EXPECT_EQ(Record().vecSetConfigs[0].ulValue, 0x8005u);
}

// The read records with the two FD bytes after the indication: built apart
// from the message, so that the longest of them (29-bit, echo on) is whole.
TEST_F(CIsoFdFakeTest, ReadRecordsCarryTheTwoFdBytes)
{
    // 0x200000 is bit 21 of the receive status, the source of the second FD byte.
    const uint32_t ulBits = CANFD_FORMAT | CANFD_BRS | 0x200000;
    Bytes vecLong = {0x18, 0xDA, 0xF1, 0x10};
    // Time stamp, echo 0, indication 0, switch 1, bit 21 as 1, type 1, four identifier bytes and
    // the extended-address byte: 14 bytes before the payload. The record is then 4109 bytes long
    // and the message 4099, so it could not be built in place in a buffer of the message's size.
    Bytes vecLongRecord = {0x01, 0x02, 0x03, 0x04, 0, 0, 1, 1, 1, 0x18, 0xDA, 0xF1, 0x10, 0};
    for (size_t i = 0; i < 4095; ++i) {
        vecLong.push_back(static_cast<uint8_t>(i));
        vecLongRecord.push_back(static_cast<uint8_t>(i));
    }
    struct SCase {
        const char* pszName;
        bool bEcho;
        Bytes vecMsg;
        uint32_t ulRxStatus;
        // More than one record can come from a single injected message, so the expectation is a
        // list.
        std::vector<Bytes> vecRecords;
    };
    // The indication is 0 for a complete message, 2 for a first frame and 1 for a confirmation,
    // which carries one more byte after the extended address. With echo on, one own message
    // (TX_MSG_TYPE) yields two records: the echo with echo byte 1 and the payload, then the
    // confirmation with echo byte 0 and indication 1. Both take the switch byte from the same
    // status. Unlike on the CAN FD channel, an 11-bit identifier keeps its four bytes.
    const SCase aCases[] = {
        {"complete, echo off",
         false,
         {0, 0, 0x07, 0xE8, 0x62, 0xF1},
         ulBits,
         {{0x01, 0x02, 0x03, 0x04, 0, 1, 1, 0, 0, 0, 0x07, 0xE8, 0, 0x62, 0xF1}}},
        {"first frame, echo off",
         false,
         {0, 0, 0x07, 0xE8},
         CANFD_FORMAT | START_OF_MESSAGE,
         {{0x01, 0x02, 0x03, 0x04, 2, 0, 0, 0, 0, 0, 0x07, 0xE8, 0}}},
        {"confirmation, echo off",
         false,
         {0, 0, 0x07, 0xE0},
         CANFD_FORMAT | TX_INDICATION_SUCCESS,
         {{0x01, 0x02, 0x03, 0x04, 1, 0, 0, 0, 0, 0, 0x07, 0xE0, 0, 0}}},
        {"echo and confirmation, echo on",
         true,
         {0, 0, 0x07, 0xE0, 0x3E, 0x00},
         CANFD_FORMAT | CANFD_BRS | TX_MSG_TYPE,
         {{0x01, 0x02, 0x03, 0x04, 1, 0, 1, 0, 0, 0, 0, 0x07, 0xE0, 0, 0x3E, 0x00},
          {0x01, 0x02, 0x03, 0x04, 0, 1, 1, 0, 0, 0, 0, 0x07, 0xE0, 0, 0}}},
        {"the longest, 29-bit with echo on", true, vecLong, ulBits | CAN_29BIT_ID, {vecLongRecord}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        NewChannel();
        ASSERT_STATUS(STATUS_NOERROR, Connect(0x9900));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, c.bEcho ? 1 : 0));
        // The status of the injected message also selects the filters, so that both entries have
        // the identifier type of the message.
        const bool b29Bit = (c.ulRxStatus & CAN_29BIT_ID) != 0;
        CMsg flowControl(
            0x9900, b29Bit ? Bytes{1, 0x18, 0xDA, 0xF1, 0x10, 0, 0x18, 0xDA, 0x10, 0xF1, 0, 0, 0} : kFlowControl13);
        uint32_t ulFilterID = 0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, nullptr, flowControl.Get(),
                                                                  flowControl.Get(), &ulFilterID));
        PassEverything(*m_pChannel, 0x9900, b29Bit ? 1 : 0);
        Inject(c.vecMsg, c.ulRxStatus);
        EXPECT_EQ(ReadAll(), c.vecRecords);
    }
}

// In mixed format the channel carries raw frames of the CAN FD id beside
// it: sent as given after the CAN FD frame checks, and a received single
// frame read as a complete message in the FD layout.
TEST_F(CIsoFdFakeTest, MixedFormatCarriesRawFramesOfTheCanFdId)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9901));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    // A raw frame starts with its four-byte identifier and has no switch or type byte, so it must
    // arrive at the device unchanged.
    const Bytes vecFrame = {0, 0, 0x07, 0xDF, 0x02, 0x10, 0x03};
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(vecFrame, 0x9881)) << "mixed format is off";
    PassEverything(*m_pChannel, 0x9901);
    // Three bytes cannot hold the identifier. The call is made with mixed format on, so the
    // refusal is about the length and no longer about the protocol id.
    EXPECT_STATUS(ERR_RP1210_RECORD_TOO_SHORT, Write({0, 0, 0x07}, 0x9881));
    ASSERT_STATUS(STATUS_NOERROR, Write(vecFrame, 0x9881));
    ASSERT_TRUE(rp1210test::WaitUntil([this] { return DeviceWrites().size() == 1; }));
    EXPECT_EQ(DeviceWrites()[0], vecFrame);

    // Built by hand because Inject would use the id of the connect. The byte 03 after the
    // identifier announces a single frame with three payload bytes; it is removed, and the record
    // ends with 62 F1 90.
    CMsg frame(0x9881, {0, 0, 0x07, 0xE8, 0x03, 0x62, 0xF1, 0x90}, 0, CANFD_FORMAT | CANFD_BRS);
    frame.Get()->ulTimeStamp = 0x01020304;
    CFakeDevice::Current()->Inject(1, *frame.Get());
    EXPECT_EQ(ReadAll(),
              std::vector<Bytes>{Bytes({0x01, 0x02, 0x03, 0x04, 0, 1, 0, 0, 0, 0, 0x07, 0xE8, 0, 0x62, 0xF1, 0x90})});
}

// The message-receive flag (command 18) holds delivery back while it is
// off, on both FD channels.
TEST(FdChannelReceiveFlag, NothingIsDeliveredWhileTheFlagIsOff)
{
    rp1210test::CFakeDevice::Script().Reset();
    // This test has no fixture and sets up the plain fake device itself, as it needs only injected
    // messages and no record of the settings.
    CFakeDevice::Install();
    struct SCase {
        const char* pszName;
        // A function rather than a finished channel, so that each channel is made in its own pass
        // of the loop and destroyed at the end of it.
        std::function<std::unique_ptr<CProtocolBase>()> fnMake;
        uint32_t ulCode;
        Bytes vecMsg;
    };
    const SCase aCases[] = {
        {"CAN FD",
         [] { return std::make_unique<CCAN_FD>(nullptr, nullptr, nullptr); },
         0x9880,
         {0, 0, 0x07, 0xE8, 0x01}},
        {"ISO 15765 FD",
         [] { return std::make_unique<CISO15765_FD>(nullptr, nullptr, nullptr); },
         0x9900,
         {0, 0, 0x07, 0xE8, 0x62, 0xF1}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<CProtocolBase> pChannel = c.fnMake();
        ASSERT_STATUS(STATUS_NOERROR, pChannel->vConnect(c.ulCode, kBoth, 500000, 0, 0, nullptr, nullptr));
        CConfigList rate({{CANFD_PARAM_DATA_PHASE_RATE, 2000000}});
        ASSERT_STATUS(STATUS_NOERROR, pChannel->vIoctl(SET_CONFIG, rate.Get(), nullptr, true));
        if (c.ulCode == 0x9900) {
            // The cast is valid because the case with code 0x9900 is the one whose fnMake builds a
            // CISO15765_FD.
            PassEverything(*static_cast<CISO15765_FD*>(pChannel.get()), c.ulCode);
        } else {
            CMsg entries(c.ulCode, kPassAll11);
            uint32_t ulFilterID = 0;
            ASSERT_STATUS(STATUS_NOERROR,
                          pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entries.Get(), nullptr, &ulFilterID));
        }
        CMsg msg(c.ulCode, c.vecMsg, 0, CANFD_FORMAT);
        // The number of connections after the connect serves as the number of the newest one,
        // which is where the messages have to be injected.
        const size_t nConnection = CFakeDevice::Current()->Connections().size();
        // The flag is off only around the first injection. The message is lost and not queued: it
        // does not appear when the flag comes on again.
        pChannel->SetRxEnabled(0);
        CFakeDevice::Current()->Inject(static_cast<uint32_t>(nConnection), *msg.Get());
        pChannel->SetRxEnabled(1);
        CMsg second(c.ulCode, c.vecMsg, 0, CANFD_FORMAT);
        // The two messages are equal in data, so the time stamp is what tells them apart in the
        // record read below.
        second.Get()->ulTimeStamp = 0x0A0B0C0D;
        CFakeDevice::Current()->Inject(static_cast<uint32_t>(nConnection), *second.Get());
        std::vector<uint8_t> vecBuffer(64);
        PASSTHRU_MSG stRead = {};
        stRead.pucDataBuffer = vecBuffer.data();
        stRead.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        // Two messages are asked for, so that a first message which had slipped through would be
        // counted. The read still reports success when it finds only one.
        uint32_t ulCount = 2;
        PASSTHRU_MSG astRead[2] = {stRead, stRead};
        std::vector<uint8_t> vecSecond(64);
        // Both entries of astRead were copied from stRead and point to the same buffer; the second
        // needs its own, or it would overwrite the first record.
        astRead[1].pucDataBuffer = vecSecond.data();
        EXPECT_STATUS(STATUS_NOERROR, pChannel->vReadMsgs(astRead, &ulCount, 0));
        ASSERT_EQ(ulCount, 1u) << "only the message after the flag went on again";
        EXPECT_EQ(Bytes(vecBuffer.begin(), vecBuffer.begin() + 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    }
}

// An application reaches ISO15765_WFT_MAX only; the layer's own calls know
// no bus statistics and no stop of the flow-control filters.
TEST_F(CIsoFdFakeTest, ApplicationsReachTheWaitFrameLimitOnly)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(0x9900));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFD_PARAM_DATA_PHASE_RATE, 2000000));
    // Passed as an application's call. The parameters refused below go the same way, so the limit
    // is set by the parameter and not by the caller alone.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(kWftMax, 3, false));
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(kWftMax, &ulValue, false));
    EXPECT_EQ(ulValue, 3u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(0x1E, 8, false)) << "ISO15765_BS";
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulValue, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, false));
    CConfigList stats({{1, 0}});
    // The refusal is the same for both kinds of caller, unlike that of the parameters above.
    for (bool bInternal : {false, true}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_READ, stats.Get(), nullptr, bInternal));
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_CLEAR, stats.Get(), nullptr, bInternal));
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(0x10106, nullptr, nullptr, true));
    // The floats that nothing sets read as the CAN channel's defaults, and SET_CONFIG leaves them.
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_BIT_SAMPLE_POINT, &ulValue));
    EXPECT_EQ(ulValue, 80u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_SYNC_JUMP_WIDTH, 20));
    // An empty list has a count of 0 and a null pointer. The channel refuses it as a whole with
    // its own text instead of reporting success for nothing done.
    CConfigList empty({});
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, empty.Get(), nullptr, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "ISO15765_FD : Invalid NumOfParams value");
}

}  // namespace
