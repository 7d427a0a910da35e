// The RP1210 library's ISO 15765 channel: the send layout and its conversion,
// the read records (echo, confirmation, first frame, complete message, raw
// single frames in mixed format), the filter entries with their flow-control
// values, the parameters with the caller flag, the bus statistics, and a
// receive storm while the tables change; against a recording device, and end
// to end against the simulator's scripted engine controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ISO15765.h"
#include "rp1210/RP1210Codes.h"
#include "sim/UdsNode.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIsoPs = 0x8005;
constexpr uint32_t kIdBoth = 0x800;  // connect flag: 11- and 29-bit identifiers
constexpr uint32_t kTimeStamp = 0x01020304;
constexpr uint32_t kStopFlowControl = 0x10106;
const Bytes kTesterId = {0x00, 0x00, 0x07, 0xE0};
const Bytes kEcuId = {0x00, 0x00, 0x07, 0xE8};

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the recording device was asked: SET_CONFIG entries, other ioctls
// with their first entry, and every write with its flags.
struct SSeenConfig {
    uint32_t ulIoctlID;
    uint32_t ulParameter;
    uint32_t ulValue;
};
struct SSeenWrite {
    uint32_t ulTxFlags;
    Bytes vecData;
};
struct SRecording {
    std::mutex lock;
    std::vector<SSeenConfig> vecConfigs;
    std::vector<SSeenWrite> vecWrites;
    uint32_t ulRefusedParameter = 0;  // SET_CONFIG of it answers ERR_FAILED
    uint32_t ulStatisticValue = 0;    // what a statistics read fills in

    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecConfigs.clear();
        vecWrites.clear();
        ulRefusedParameter = 0;
        ulStatisticValue = 0;
    }
    std::vector<SSeenConfig> Configs()
    {
        std::lock_guard<std::mutex> guard(lock);
        return vecConfigs;
    }
    std::vector<SSeenWrite> Writes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return vecWrites;
    }
};
SRecording& Recording()
{
    static SRecording* s_pRecording = new SRecording();
    return *s_pRecording;
}

// The ioctls the channel hands to the device: SET_CONFIG and the statistics
// take one SCONFIG.
uint32_t RecordIoctl(uint32_t ulIoctlID, void* pInput)
{
    if (pInput == nullptr) {
        return STATUS_NOERROR;
    }
    SCONFIG* pConfig = static_cast<SCONFIG*>(pInput);
    std::lock_guard<std::mutex> guard(Recording().lock);
    Recording().vecConfigs.push_back({ulIoctlID, pConfig->ulParameter, pConfig->ulValue});
    if (ulIoctlID == CANFAMILY_STAT_READ) {
        pConfig->ulValue = Recording().ulStatisticValue;
    }
    return ulIoctlID == SET_CONFIG && pConfig->ulParameter == Recording().ulRefusedParameter
               ? static_cast<uint32_t>(ERR_FAILED)
               : static_cast<uint32_t>(STATUS_NOERROR);
}

class CRecordingDevice : public CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulConnection, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        CFakeDevice::vIoctl(ulConnection, ulIoctlID, pInput, pOutput);
        return RecordIoctl(ulIoctlID, pInput);
    }
    uint32_t vWriteMsgs(uint32_t ulConnection, PASSTHRU_MSG* pMsg, uint32_t* pulCount) override
    {
        const uint8_t* pucData = pMsg->pucDataBuffer;
        {
            std::lock_guard<std::mutex> guard(Recording().lock);
            Recording().vecWrites.push_back({pMsg->ulTxFlags, Bytes(pucData, pucData + pMsg->ulDataSize)});
        }
        return CFakeDevice::vWriteMsgs(ulConnection, pMsg, pulCount);
    }
};

// Reads what the channel holds now, each record whole.
std::vector<Bytes> ReadAll(CISO15765& channel, uint32_t ulTimeout = 0)
{
    std::vector<Bytes> vecRecords;
    for (;;) {
        CMsg msg(0, {}, 0, 0, 4200);
        uint32_t ulCount = 1;
        if (channel.vReadMsgs(msg.Get(), &ulCount, ulTimeout) != STATUS_NOERROR || ulCount == 0) {
            return vecRecords;
        }
        vecRecords.push_back(msg.Bytes());
    }
}

// A read record: time stamp, [echo], indication, type, identifier, extended
// address, payload.
Bytes Record(std::initializer_list<uint8_t> head, const Bytes& vecId, uint8_t ucExt, const Bytes& vecPayload)
{
    Bytes vecRecord = {0x01, 0x02, 0x03, 0x04};
    vecRecord.insert(vecRecord.end(), head);
    vecRecord = Cat(vecRecord, vecId);
    vecRecord.push_back(ucExt);
    return Cat(vecRecord, vecPayload);
}

class Iso15765Channel : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        Recording().Reset();
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CRecordingDevice(); });
        m_pChannel = std::make_unique<CISO15765>(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    uint32_t Connect(uint32_t ulProtocolID = ISO15765, uint32_t ulFlags = kIdBoth, uint32_t ulRate = 500000)
    {
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulRate, 0, 0, nullptr, nullptr);
    }
    uint32_t Set(uint32_t ulParameter, uint32_t ulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, bInternal);
    }
    uint32_t Get(uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr, bInternal);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    uint32_t GetValue(uint32_t ulParameter)
    {
        uint32_t ulValue = 0;
        EXPECT_STATUS(STATUS_NOERROR, Get(ulParameter, &ulValue));
        return ulValue;
    }
    // A filter command's buffer, handed as mask, pattern and flow-control
    // records as the RP1210 layer does.
    uint32_t Filter(uint32_t ulFilterType, const Bytes& vecEntries, uint32_t ulProtocolID, uint32_t* pulFilterID)
    {
        CMsg mask(ulProtocolID, vecEntries);
        CMsg pattern(ulProtocolID, vecEntries);
        CMsg flow(ulProtocolID, vecEntries);
        return m_pChannel->vStartMsgFilter(ulFilterType, mask.Get(), pattern.Get(),
                                           ulFilterType == FLOW_CONTROL_FILTER ? flow.Get() : nullptr, pulFilterID);
    }
    // A flow-control entry: receive on 7E8, send flow control on 7E0; BS and
    // STmin (13 bytes), and STMIN_TX (15 bytes).
    static Bytes FlowControlEntry(std::initializer_list<uint8_t> tail = {0x08, 0x14})
    {
        Bytes vecEntry = Cat(Cat({0x00}, kEcuId), Cat({0x00}, Cat(kTesterId, {0x00})));
        vecEntry.insert(vecEntry.end(), tail);
        return vecEntry;
    }
    // A pass entry on raw frames of 7E8 (mixed format needed).
    static Bytes PassEntry(const Bytes& vecId = kEcuId)
    {
        return Cat(Cat({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, vecId), {0x00});
    }
    void Inject(uint32_t ulProtocolID, uint32_t ulRxStatus, const Bytes& vecData, uint32_t ulTxFlags = 0)
    {
        CMsg msg(ulProtocolID, vecData, ulTxFlags, ulRxStatus);
        msg.Get()->ulTimeStamp = kTimeStamp;
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    uint32_t Write(const Bytes& vecRecord, uint32_t ulProtocolID = ISO15765)
    {
        CMsg msg(ulProtocolID, vecRecord);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 1000);
    }
    // The SET_CONFIG entries the device saw.
    static std::vector<std::pair<uint32_t, uint32_t>> SentConfigs()
    {
        std::vector<std::pair<uint32_t, uint32_t>> vecSent;
        for (const SSeenConfig& seen : Recording().Configs()) {
            if (seen.ulIoctlID == SET_CONFIG) {
                vecSent.emplace_back(seen.ulParameter, seen.ulValue);
            }
        }
        return vecSent;
    }

    std::unique_ptr<CISO15765> m_pChannel;
};

}  // namespace

TEST_F(Iso15765Channel, ConnectTakesTheCanRatesOnlyAndARefusedRateReachesNoDevice)
{
    for (uint32_t ulRate : {95200u, 95238u, 125000u, 250000u, 500000u, 666000u, 1000000u, 0xFFFFFFFFu}) {
        ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765, 0, ulRate)) << ulRate;
        EXPECT_EQ(GetValue(CANFAMILY_PARAM_DATA_RATE), ulRate);
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
    CFakeDevice::Script().Reset();
    for (uint32_t ulRate : {33333u, 10400u, 500u}) {
        EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(ISO15765, 0, ulRate)) << ulRate;
    }
    EXPECT_TRUE(CFakeDevice::Script().Calls().empty()) << "a refused rate neither opens nor connects";
    EXPECT_FALSE(m_pChannel->IsConnected());
}

// The send layout: type, identifier, extended address, payload. Types 0 and
// 1 lose the extended-address byte; the type sets the identifier flags and
// every message goes out with frame padding.
TEST_F(Iso15765Channel, SendLayoutBecomesTheInternalMessageWithPadding)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const struct {
        const char* pszCase;
        Bytes vecRecord;
        uint32_t ulResult;
        uint32_t ulTxFlags;
        Bytes vecSent;
    } aCases[] = {
        {"type 0", {0, 0, 0, 7, 0xE0, 0x55, 0x02, 0x10, 0x03}, STATUS_NOERROR, 0x40, {0, 0, 7, 0xE0, 0x02, 0x10, 0x03}},
        {"type 1",
         {1, 0x18, 0xDA, 0x10, 0xF1, 0x55, 0x3E, 0x00},
         STATUS_NOERROR,
         0x140,
         {0x18, 0xDA, 0x10, 0xF1, 0x3E, 0x00}},
        {"type 2 keeps the address", {2, 0, 0, 7, 0xE0, 0x33, 0x3E}, STATUS_NOERROR, 0xC0, {0, 0, 7, 0xE0, 0x33, 0x3E}},
        {"type 3",
         {3, 0x18, 0xDA, 0x10, 0xF1, 0x33, 0x3E},
         STATUS_NOERROR,
         0x1C0,
         {0x18, 0xDA, 0x10, 0xF1, 0x33, 0x3E}},
        {"type 4 mixed addressing", {4, 0, 0, 7, 0xE0, 0x33, 0x3E}, STATUS_NOERROR, 0xC0, {0, 0, 7, 0xE0, 0x33, 0x3E}},
        {"type 5", {5, 0, 0, 7, 0xE0, 0x33, 0x3E}, ERR_INVALID_MSG, 0, {}},
        {"five bytes", {0, 0, 0, 7, 0xE0}, ERR_RP1210_RECORD_TOO_SHORT, 0, {}},
        {"multi-frame without flow control", Cat({0, 0, 0, 7, 0xE0, 0}, Bytes(8, 0x11)), ERR_NO_FLOW_CONTROL, 0, {}},
    };
    for (const auto& c : aCases) {
        Recording().Reset();
        EXPECT_STATUS(c.ulResult, Write(c.vecRecord)) << c.pszCase;
        const std::vector<SSeenWrite> vecWrites = Recording().Writes();
        if (c.ulResult != STATUS_NOERROR) {
            EXPECT_TRUE(vecWrites.empty()) << c.pszCase;
            continue;
        }
        ASSERT_EQ(vecWrites.size(), 1u) << c.pszCase;
        EXPECT_EQ(vecWrites[0].ulTxFlags, c.ulTxFlags) << c.pszCase;
        EXPECT_EQ(vecWrites[0].vecData, c.vecSent) << c.pszCase;
    }
}

// Protocol ids of a record: its own, the tolerated neighbour, and the CAN
// counterpart only in mixed format (then as a raw frame, unconverted).
TEST_F(Iso15765Channel, RecordProtocolIdsAndRawFramesInMixedFormat)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const Bytes vecRecord = {0, 0, 0, 7, 0xE0, 0, 0x3E, 0x00};
    EXPECT_STATUS(STATUS_NOERROR, Write(vecRecord, kIsoPs)) << "0x8005 records are taken on an ISO15765 channel";
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(vecRecord, CAN)) << "no raw frames without mixed format";
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    Recording().Reset();
    const Bytes vecFrame = {0, 0, 7, 0xDF, 0x02, 0x01, 0x00};
    EXPECT_STATUS(STATUS_NOERROR, Write(vecFrame, CAN));
    EXPECT_STATUS(ERR_RP1210_RECORD_TOO_SHORT, Write({0, 0, 7}, CAN));
    EXPECT_STATUS(ERR_INVALID_MSG, Write(Cat(vecFrame, Bytes(6, 0)), CAN)) << "more than 8 data bytes";
    const std::vector<SSeenWrite> vecWrites = Recording().Writes();
    ASSERT_EQ(vecWrites.size(), 1u);
    EXPECT_EQ(vecWrites[0].vecData, vecFrame) << "a raw frame goes out as given";
    EXPECT_EQ(vecWrites[0].ulTxFlags, 0u);
}

// The converting periodic start takes the send layout of a single frame; the
// other form takes an internal message as it is.
TEST_F(Iso15765Channel, PeriodicMessagesAreSingleFrames)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const struct {
        const char* pszCase;
        Bytes vecRecord;
        bool bConvert;
        uint32_t ulResult;
    } aCases[] = {
        {"send layout of a single frame", {0, 0, 0, 7, 0xDF, 0, 0x02, 0x3E, 0x80, 0, 0, 0}, true, STATUS_NOERROR},
        {"send layout of twelve bytes", {0, 0, 0, 7, 0xDF, 0, 0x02, 0x3E, 0x80, 0, 0, 0, 0, 0}, true, ERR_INVALID_MSG},
        {"five bytes", {0, 0, 0, 7, 0xDF}, true, ERR_INVALID_MSG},
        {"type 5", {5, 0, 0, 7, 0xDF, 0, 0x3E}, true, ERR_INVALID_MSG},
        {"internal single frame", {0, 0, 7, 0xDF, 0x02, 0x3E, 0x80}, false, STATUS_NOERROR},
        {"internal twelve bytes", {0, 0, 7, 0xDF, 1, 2, 3, 4, 5, 6, 7, 8}, false, ERR_INVALID_MSG},
    };
    for (const auto& c : aCases) {
        CMsg msg(ISO15765, c.vecRecord);
        uint32_t ulMsgID = 0xFF;
        const uint32_t ulResult = c.bConvert ? m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100, 0)
                                             : m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100);
        EXPECT_STATUS(c.ulResult, ulResult) << c.pszCase;
        if (ulResult == STATUS_NOERROR) {
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStopPeriodicMsg(ulMsgID)) << c.pszCase;
        }
    }
    EXPECT_EQ(CFakeDevice::Script().IndexOf("startperiodic 3"), -1) << "only the two single frames started";
    EXPECT_GE(CFakeDevice::Script().IndexOf("startperiodic 2"), 0);
}

// A flow-control buffer: exactly 13 bytes is one 13-byte entry that leaves
// the transport values alone; 15-byte entries also set BS, STmin, STMIN_TX
// (sent with bit 15) and WFT_MAX 5; multiples are split accordingly.
TEST_F(Iso15765Channel, FlowControlEntriesOf13And15Bytes)
{
    const Bytes vecShort = FlowControlEntry();
    const Bytes vecLong = FlowControlEntry({0x08, 0x14, 0x00, 0x05});
    const Bytes vecLong2 = Cat(Cat({0x00}, {0, 0, 7, 0xE9, 0}), Cat({0, 0, 7, 0xE1, 0}, {0x02, 0x0A, 0x00, 0x07}));
    const struct {
        const char* pszCase;
        Bytes vecBuffer;
        size_t nFilters;
        std::vector<std::pair<uint32_t, uint32_t>> vecSent;
    } aCases[] = {
        {"one 13-byte entry", vecShort, 1, {}},
        {"one 15-byte entry",
         vecLong,
         1,
         {{ISO15765_PARAM_BS, 0x08},
          {ISO15765_PARAM_STMIN, 0x14},
          {ISO15765_PARAM_STMIN_TX, 0x8005},
          {ISO15765_PARAM_WFT_MAX, 5}}},
        {"two 13-byte entries", Cat(vecShort, Cat({0x00}, {0, 0, 7, 0xE9, 0, 0, 0, 7, 0xE1, 0, 0x02, 0x0A})), 2, {}},
        {"two 15-byte entries",
         Cat(vecLong, vecLong2),
         2,
         {{ISO15765_PARAM_BS, 0x08},
          {ISO15765_PARAM_STMIN, 0x14},
          {ISO15765_PARAM_STMIN_TX, 0x8005},
          {ISO15765_PARAM_WFT_MAX, 5},
          {ISO15765_PARAM_BS, 0x02},
          {ISO15765_PARAM_STMIN, 0x0A},
          {ISO15765_PARAM_STMIN_TX, 0x8007},
          {ISO15765_PARAM_WFT_MAX, 5}}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        Recording().Reset();
        CFakeDevice::Script().Reset();
        uint32_t ulFilterID = 0;
        ASSERT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, c.vecBuffer, ISO15765, &ulFilterID));
        EXPECT_EQ(ulFilterID, c.nFilters) << "the last entry's filter id";
        EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter " + std::to_string(c.nFilters)) >= 0, true);
        EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter " + std::to_string(c.nFilters + 1)), -1);
        EXPECT_EQ(SentConfigs(), c.vecSent);
        const bool bLong = !c.vecSent.empty();
        EXPECT_EQ(GetValue(ISO15765_PARAM_BS), bLong ? c.vecSent[c.vecSent.size() - 4].second : 0u);
        EXPECT_EQ(GetValue(ISO15765_PARAM_STMIN_TX),
                  bLong ? (c.vecSent[c.vecSent.size() - 2].second & 0xFF) : ISO15765_FROM_FLOW_CONTROL)
            << "the member keeps the value without bit 15";
        EXPECT_EQ(GetValue(ISO15765_PARAM_WFT_MAX), bLong ? 5u : 0u);
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
}

// A transport value the adapter refuses stops the filter of its entry; the
// filters of earlier entries stay.
TEST_F(Iso15765Channel, RefusedFlowControlValueStopsOnlyItsOwnFilter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, FlowControlEntry({1, 1, 0, 1}), ISO15765, nullptr));
    Recording().ulRefusedParameter = ISO15765_PARAM_STMIN;
    const Bytes vecSecond = Cat(Cat({0x00}, {0, 0, 7, 0xE9, 0}), Cat({0, 0, 7, 0xE1, 0}, {2, 2, 0, 2}));
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_FAILED, Filter(FLOW_CONTROL_FILTER, vecSecond, ISO15765, &ulFilterID));
    EXPECT_GE(CFakeDevice::Script().IndexOf("stopfilter 2"), 0) << "the second entry's filter is stopped";
    EXPECT_EQ(CFakeDevice::Script().IndexOf("stopfilter 1"), -1) << "the first entry's filter stays";
}

// Flow-control and pass entries check their types, ids and mixed format.
TEST_F(Iso15765Channel, FilterEntryRefusals)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, {}, ISO15765, nullptr)) << "an empty buffer";
    Bytes vecBadType = FlowControlEntry();
    vecBadType[0] = 5;
    EXPECT_STATUS(ERR_INVALID_MSG, Filter(FLOW_CONTROL_FILTER, vecBadType, ISO15765, nullptr));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), CAN, nullptr));
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, Filter(PASS_FILTER, PassEntry(), CAN, nullptr)) << "mixed format is off";
    EXPECT_EQ(rp1210test::LastErrorText(), "ISO15765 : Invalid FilterType value");
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Filter(PASS_FILTER, PassEntry(), ISO15765, nullptr))
        << "pass entries are raw frames of the CAN counterpart";
    EXPECT_STATUS(STATUS_NOERROR, Filter(PASS_FILTER, PassEntry(), CAN, nullptr));
}

// The confirmation of an own message: 12 bytes without echo; with echo the
// echo record (echo 1, indication 0, whole payload) first, then the 13-byte
// confirmation, whether the adapter reports the message in one record or by
// a transmit-done record of the address followed by the echo.
TEST_F(Iso15765Channel, EchoRecordComesBeforeTheConfirmation)
{
    const Bytes vecMessage = Cat(kTesterId, {0x22, 0xF1, 0x90});
    const uint32_t ulDone = TX_MSG_TYPE | TX_INDICATION_SUCCESS;
    const Bytes vecEcho = Record({1, 0, 0}, kTesterId, 0, {0x22, 0xF1, 0x90});
    const struct {
        const char* pszCase;
        bool bEcho;
        std::vector<std::pair<uint32_t, Bytes>> vecInjected;  // receive status, data
        std::vector<Bytes> vecRead;
    } aCases[] = {
        {"echo off, one record", false, {{ulDone, vecMessage}}, {Record({1, 0}, kTesterId, 0, {0})}},
        {"echo off, address only", false, {{ulDone, kTesterId}}, {Record({1, 0}, kTesterId, 0, {0})}},
        {"echo on, one record", true, {{ulDone, vecMessage}}, {vecEcho, Record({0, 1, 0}, kTesterId, 0, {0})}},
        {"echo on, address then echo",
         true,
         {{ulDone, kTesterId}, {TX_MSG_TYPE, vecMessage}},
         {vecEcho, Record({0, 1, 0}, kTesterId, 0, {0})}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        ASSERT_STATUS(STATUS_NOERROR, Set(CANFAMILY_PARAM_LOOPBACK, c.bEcho ? 1 : 0));
        for (const auto& injected : c.vecInjected) {
            Inject(ISO15765, injected.first, injected.second, ISO15765_FRAME_PAD);
        }
        EXPECT_EQ(ReadAll(*m_pChannel), c.vecRead);
        EXPECT_EQ(c.vecRead.back().size(), c.bEcho ? 13u : 12u);
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
}

// Echo the adapter refused stays off in the channel too: the confirmation
// of an address-only transmit-done record is not held back for an echo that
// never comes.
TEST_F(Iso15765Channel, RefusedEchoKeepsConfirmationsFlowing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    Recording().ulRefusedParameter = CANFAMILY_PARAM_LOOPBACK;
    EXPECT_STATUS(ERR_FAILED, Set(CANFAMILY_PARAM_LOOPBACK, 1));
    EXPECT_EQ(GetValue(CANFAMILY_PARAM_LOOPBACK), 0u);
    Inject(ISO15765, TX_MSG_TYPE | TX_INDICATION_SUCCESS, kTesterId);
    EXPECT_EQ(ReadAll(*m_pChannel), std::vector<Bytes>{Record({1, 0}, kTesterId, 0, {0})});
}

// A first-frame indication passes the flow-control filters only and ends
// after the extended address; a complete message passes the pass filters
// only. The extended-address byte of types 0 and 1 carries 0.
TEST_F(Iso15765Channel, FirstFramesAgainstFlowControlCompleteMessagesAgainstPassFilters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    ASSERT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), ISO15765, nullptr));
    const Bytes vecOtherId = {0, 0, 7, 0xE9};
    ASSERT_STATUS(STATUS_NOERROR, Filter(PASS_FILTER, PassEntry(vecOtherId), CAN, nullptr));
    Inject(ISO15765, START_OF_MESSAGE, kEcuId);                          // flow-control filter: in
    Inject(ISO15765, START_OF_MESSAGE, vecOtherId);                      // only a pass filter: out
    Inject(ISO15765, 0, Cat(kEcuId, {0x62, 0xF1, 0x90, 0x4B}));          // only flow control: out
    Inject(ISO15765, 0, Cat(vecOtherId, {0x62, 0xF1, 0x90, 0x4B}));      // pass filter: in
    Inject(ISO15765, ISO15765_EXT_ADDR, Cat(vecOtherId, {0x33, 0x7E}));  // type 2 keeps its address
    const std::vector<Bytes> vecExpected = {
        Record({2, 0}, kEcuId, 0, {}),
        Record({0, 0}, vecOtherId, 0, {0x62, 0xF1, 0x90, 0x4B}),
        Record({0, 2}, vecOtherId, 0x33, {0x7E}),
    };
    EXPECT_EQ(ReadAll(*m_pChannel), vecExpected);
    EXPECT_EQ(vecExpected[0].size(), 11u) << "a first-frame indication without echo";
}

// Raw frames in mixed format: a single frame that a pass filter accepts is
// delivered as a read record with its length byte removed; malformed ones,
// frames of a flow-control conversation and everything with mixed format 0
// are not.
TEST_F(Iso15765Channel, RawSingleFramesBecomeReadRecords)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    ASSERT_STATUS(STATUS_NOERROR, Filter(PASS_FILTER, PassEntry(), CAN, nullptr));
    const struct {
        const char* pszCase;
        Bytes vecFrame;
        std::vector<Bytes> vecRead;
    } aCases[] = {
        {"three bytes of payload",
         {0, 0, 7, 0xE8, 0x03, 0x41, 0x00, 0xFF, 0xFF},
         {Record({0, 0}, kEcuId, 0, {0x41, 0x00, 0xFF})}},
        {"seven bytes", {0, 0, 7, 0xE8, 0x07, 1, 2, 3, 4, 5, 6, 7}, {Record({0, 0}, kEcuId, 0, {1, 2, 3, 4, 5, 6, 7})}},
        {"length above 7", {0, 0, 7, 0xE8, 0x08, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"frame shorter than its length", {0, 0, 7, 0xE8, 0x05, 1, 2}, {}},
        {"no length byte", {0, 0, 7, 0xE8}, {}},
        {"another identifier", {0, 0, 7, 0xE9, 0x01, 0x41}, {}},
    };
    for (const auto& c : aCases) {
        Inject(CAN, 0, c.vecFrame);
        EXPECT_EQ(ReadAll(*m_pChannel), c.vecRead) << c.pszCase;
    }
    // A flow-control filter on the same identifier claims its frames.
    ASSERT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), ISO15765, nullptr));
    Inject(CAN, 0, {0, 0, 7, 0xE8, 0x01, 0x41});
    EXPECT_TRUE(ReadAll(*m_pChannel).empty()) << "part of an ISO 15765 conversation";
    // Mixed format 0 drops raw frames (and stops the pass filters).
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 0));
    Inject(CAN, 0, {0, 0, 7, 0xE8, 0x01, 0x41});
    EXPECT_TRUE(ReadAll(*m_pChannel).empty());
}

// The echo of a raw frame while echo is on is the echo record of a message.
TEST_F(Iso15765Channel, RawFrameEchoIsAnEchoRecord)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    Inject(CAN, TX_MSG_TYPE, {0, 0, 7, 0xDF, 0x02, 0x01, 0x00});
    EXPECT_TRUE(ReadAll(*m_pChannel).empty()) << "echo off";
    ASSERT_STATUS(STATUS_NOERROR, Set(CANFAMILY_PARAM_LOOPBACK, 1));
    Inject(CAN, TX_MSG_TYPE, {0, 0, 7, 0xDF, 0x02, 0x01, 0x00});
    EXPECT_EQ(ReadAll(*m_pChannel), std::vector<Bytes>{Record({1, 0, 0}, {0, 0, 7, 0xDF}, 0, {0x02, 0x01, 0x00})});
}

// 0x10106 (and the command that clears flow control) stops the flow-control
// filters only: the pass filters go on passing.
TEST_F(Iso15765Channel, StopFlowControlLeavesPassFiltersInPlace)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    ASSERT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
    uint32_t ulFlowControlID = 0;
    uint32_t ulPassID = 0;
    ASSERT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), ISO15765, &ulFlowControlID));
    ASSERT_STATUS(STATUS_NOERROR, Filter(PASS_FILTER, PassEntry(), CAN, &ulPassID));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(kStopFlowControl, nullptr, nullptr, false))
        << "not for applications";
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(kStopFlowControl, nullptr, nullptr, true));
    EXPECT_GE(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulFlowControlID)), 0);
    EXPECT_EQ(CFakeDevice::Script().IndexOf("stopfilter " + std::to_string(ulPassID)), -1);
    Inject(ISO15765, START_OF_MESSAGE, kEcuId);
    Inject(ISO15765, 0, Cat(kEcuId, {0x7E, 0x00}));
    EXPECT_EQ(ReadAll(*m_pChannel), std::vector<Bytes>{Record({0, 0}, kEcuId, 0, {0x7E, 0x00})});
    EXPECT_STATUS(ERR_NO_FLOW_CONTROL, Write(Cat({0, 0, 0, 7, 0xE0, 0}, Bytes(8, 0x11))))
        << "no flow-control filter for a multi-frame message";
}

// RP1210_Ioctl (caller flag clear) reaches ISO15765_WFT_MAX and the bus
// statistics only; the RP1210 layer's own calls reach every parameter.
TEST_F(Iso15765Channel, CallerFlagLimitsApplicationsToTheWaitFrameLimit)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(ISO15765_PARAM_BS, 4, false));
    EXPECT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_WFT_MAX, 3, false));
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, Get(ISO15765_PARAM_WFT_MAX, &ulValue, false));
    EXPECT_EQ(ulValue, 3u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(ISO15765_PARAM_BS, &ulValue, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, false));
    EXPECT_EQ(GetValue(ISO15765_PARAM_BS), 0u) << "the refused value was not stored";
}

// SET_CONFIG values: stored on success, sent to the adapter (STMIN_TX with
// bit 15, the caller's record left as given), refused values neither.
TEST_F(Iso15765Channel, SetConfigValues)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        uint32_t ulSent;  // 0: nothing sent
    } aCases[] = {
        {ISO15765_PARAM_STMIN_TX, 20, STATUS_NOERROR, 0x8014},
        {ISO15765_PARAM_BS, 256, ERR_INVALID_IOCTL_VALUE, 0},
        {ISO15765_PARAM_STMIN_TX, 256, ERR_INVALID_IOCTL_VALUE, 0},
        {ISO15765_PARAM_BS_TX, 0xFFFF, STATUS_NOERROR, 0xFFFF},
        {CANFAMILY_PARAM_DATA_RATE, 666000, STATUS_NOERROR, 666000},
        {CANFAMILY_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, 0},
        {CANFAMILY_PARAM_DATA_RATE, 33333, ERR_NOT_SUPPORTED, 0},
        {CANFAMILY_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, 0},
        {CANFAMILY_PARAM_805E, 1, ERR_INVALID_IOCTL_VALUE, 0},
        {CANFAMILY_PARAM_805E, 3, STATUS_NOERROR, 3},
        {ISO15765_PARAM_CAN_MIXED_FORMAT, 3, ERR_NOT_SUPPORTED, 0},
        {CANFAMILY_PARAM_BIT_SAMPLE_POINT, 70, STATUS_NOERROR, 0},
        {0x31, 1, ERR_NOT_SUPPORTED, 0},
    };
    for (const auto& c : aCases) {
        Recording().Reset();
        SCONFIG stConfig = {c.ulParameter, c.ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true)) << std::hex << c.ulParameter;
        const auto vecSent = SentConfigs();
        if (c.ulSent == 0) {
            EXPECT_TRUE(vecSent.empty()) << std::hex << c.ulParameter;
            EXPECT_EQ(stConfig.ulValue, c.ulValue) << "the caller's record stays as it was";
            continue;
        }
        ASSERT_EQ(vecSent.size(), 1u);
        EXPECT_EQ(vecSent[0].second, c.ulSent) << std::hex << c.ulParameter;
        EXPECT_EQ(stConfig.ulValue, c.ulValue) << "the caller's record stays as it was given";
        EXPECT_EQ(GetValue(c.ulParameter), c.ulValue) << std::hex << c.ulParameter;
    }
    EXPECT_EQ(GetValue(CANFAMILY_PARAM_BIT_SAMPLE_POINT), 80u) << "accepted and ignored";
    SCONFIG_LIST stEmpty = {0, nullptr};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(GET_CONFIG, &stEmpty, nullptr, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "ISO15765 : Invalid NumOfParams value");
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(SET_CONFIG, nullptr, nullptr, true));
}

// Pin pairs: only on the pin-switched channel, this library's pairs, once
// per connection; until then that channel answers ERR_PIN_INVALID.
TEST_F(Iso15765Channel, PinPairsOfThePinSwitchedChannel)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(ISO15765));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));

    ASSERT_STATUS(STATUS_NOERROR, Connect(kIsoPs));
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, Get(ISO15765_PARAM_BS, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, Write({0, 0, 0, 7, 0xE0, 0, 0x3E, 0x00}, kIsoPs));
    EXPECT_STATUS(ERR_PIN_INVALID, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), kIsoPs, nullptr));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(CANFAMILY_PARAM_J1962_PINS, 0x0109)) << "not a pair of this library";
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(CANFAMILY_PARAM_J1939_PINS, 0x0607)) << "not a pair of this library";
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Set(CANFAMILY_PARAM_J1962_PINS, 0x0606));
    Recording().ulRefusedParameter = CANFAMILY_PARAM_J1962_PINS;
    EXPECT_STATUS(ERR_FAILED, Set(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_PIN_INVALID, Get(ISO15765_PARAM_BS, &ulValue)) << "a refused pair leaves the pins unset";
    Recording().ulRefusedParameter = 0;
    EXPECT_STATUS(STATUS_NOERROR, Set(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_EQ(GetValue(CANFAMILY_PARAM_J1962_PINS), 0x060Eu);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Set(CANFAMILY_PARAM_J1939_PINS, 0x0304)) << "once per connection";
    EXPECT_STATUS(STATUS_NOERROR, Write({0, 0, 0, 7, 0xE0, 0, 0x3E, 0x00}, kIsoPs));
}

// Bus statistics: ids mapped onto the adapter's counters and put back, 5
// and 6 (and clearing 80 to 83) not asked, other ids refused.
TEST_F(Iso15765Channel, BusStatisticsMapTheIdsOntoTheAdaptersCounters)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    Recording().ulStatisticValue = 0x1234;
    SCONFIG aConfigs[] = {{1, 0}, {7, 0}, {18, 0}, {83, 0}, {5, 0xAA}};
    SCONFIG_LIST stList = {5, aConfigs};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CANFAMILY_STAT_READ, &stList, nullptr, false));
    std::vector<uint32_t> vecAsked;
    for (const SSeenConfig& seen : Recording().Configs()) {
        vecAsked.push_back(seen.ulParameter);
    }
    EXPECT_EQ(vecAsked, (std::vector<uint32_t>{1, 5, 16, 20}));
    const std::vector<std::pair<uint32_t, uint32_t>> vecExpected = {
        {1, 0x1234}, {7, 0x1234}, {18, 0x1234}, {83, 0x1234}, {5, 0xAA}};
    for (size_t i = 0; i < vecExpected.size(); ++i) {
        EXPECT_EQ(aConfigs[i].ulParameter, vecExpected[i].first) << "the id is put back";
        EXPECT_EQ(aConfigs[i].ulValue, vecExpected[i].second) << aConfigs[i].ulParameter;
    }
    Recording().Reset();
    SCONFIG aClear[] = {{80, 0}, {4, 0}};
    SCONFIG_LIST stClear = {2, aClear};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CANFAMILY_STAT_CLEAR, &stClear, nullptr, false));
    ASSERT_EQ(Recording().Configs().size(), 1u) << "80 is not cleared in the adapter";
    EXPECT_EQ(Recording().Configs()[0].ulIoctlID, uint32_t{CANFAMILY_STAT_CLEAR});
    SCONFIG stUnknown = {19, 0};
    SCONFIG_LIST stOne = {1, &stUnknown};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_READ, &stOne, nullptr, false));
}

// A receive storm while the RP1210 layer clears the filters, switches mixed
// format and echo, and starts filters again: the callback never reaches a
// table that is being freed (run under the asan and tsan presets).
TEST_F(Iso15765Channel, ReceiveStormWhileTablesChange)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    std::atomic<bool> bStop{false};
    std::thread storm([&] {
        const Bytes vecMessage = Cat(kEcuId, {0x62, 0xF1, 0x90});
        while (!bStop) {
            Inject(ISO15765, 0, vecMessage);
            Inject(ISO15765, START_OF_MESSAGE, kEcuId);
            Inject(CAN, 0, {0, 0, 7, 0xE8, 0x01, 0x41});
            Inject(ISO15765, TX_MSG_TYPE | TX_INDICATION_SUCCESS, vecMessage);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        EXPECT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_CAN_MIXED_FORMAT, 1));
        EXPECT_STATUS(STATUS_NOERROR, Filter(FLOW_CONTROL_FILTER, FlowControlEntry(), ISO15765, nullptr));
        EXPECT_STATUS(STATUS_NOERROR, Filter(PASS_FILTER, PassEntry(), CAN, nullptr));
        EXPECT_STATUS(STATUS_NOERROR, Set(CANFAMILY_PARAM_LOOPBACK, static_cast<uint32_t>(i & 1)));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, true));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr, true));
        ReadAll(*m_pChannel);
    }
    bStop = true;
    storm.join();
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
}

// ---- End to end against the simulator's engine controller ---------------------------

namespace {

// The adapter device of the library, whose SET_CONFIG entries are kept here
// and answered at once (the device's own rows come with its ioctl); every
// other request goes to the adapter.
class CConfigKeepingDevice : public CDeviceNextGen {
public:
    CConfigKeepingDevice(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog) : CDeviceNextGen(pTraceLog, pDataLog) {}
    uint32_t vIoctl(uint32_t ulConnection, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        if (ulIoctlID == SET_CONFIG) {
            return RecordIoctl(ulIoctlID, pInput);
        }
        return CDeviceNextGen::vIoctl(ulConnection, ulIoctlID, pInput, pOutput);
    }
};

class Iso15765ChannelSim : public rp1210test::CRp1210SimTest {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Recording().Reset();
        Sim().SetUdsNode();
        CProtocolBase::SetDeviceFactory([](CTraceLogFile* pTraceLog, CDataLogFile* pDataLog) -> CDeviceBase* {
            return new CConfigKeepingDevice(pTraceLog, pDataLog);
        });
        m_pChannel = std::make_unique<CISO15765>(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        m_pChannel.reset();
        CProtocolBase::RestoreDefaultDeviceFactory();
        CRp1210SimTest::TearDown();
    }
    uint32_t Write(const Bytes& vecPayload)
    {
        CMsg msg(ISO15765, Cat(Cat({0x00}, kTesterId), Cat({0x00}, vecPayload)));
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 2000);
    }
    // Reads until ulCount records came or the wait ran out.
    std::vector<Bytes> ReadRecords(size_t nCount)
    {
        std::vector<Bytes> vecRecords;
        rp1210test::WaitUntil(
            [&] {
                const std::vector<Bytes> vecMore = ReadAll(*m_pChannel);
                vecRecords.insert(vecRecords.end(), vecMore.begin(), vecMore.end());
                return vecRecords.size() >= nCount;
            },
            10000);
        return vecRecords;
    }
    // The record without its time stamp.
    static Bytes Body(const Bytes& vecRecord) { return Bytes(vecRecord.begin() + 4, vecRecord.end()); }
    // Connects at 500 kbit/s in mixed format with a flow-control entry (7E8
    // from the engine controller, flow control on 7E0) and a pass entry on 7E8.
    uint32_t ConnectWithFilters()
    {
        uint32_t ulResult = m_pChannel->vConnect(ISO15765, 0, 500000, 0, 0, nullptr, nullptr);
        SCONFIG stMixed = {ISO15765_PARAM_CAN_MIXED_FORMAT, 1};
        SCONFIG_LIST stList = {1, &stMixed};
        if (ulResult == STATUS_NOERROR) {
            ulResult = m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true);
        }
        return ulResult == STATUS_NOERROR ? StartFilters() : ulResult;
    }
    uint32_t StartFilters()
    {
        const Bytes vecFlowControl = Cat(Cat({0x00}, kEcuId), Cat({0x00}, Cat(kTesterId, {0x00, 0x00, 0x00})));
        CMsg flow(ISO15765, vecFlowControl);
        CMsg flowPattern(ISO15765, vecFlowControl);
        CMsg flowMessage(ISO15765, vecFlowControl);
        uint32_t ulResult =
            m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, flow.Get(), flowPattern.Get(), flowMessage.Get(), nullptr);
        const Bytes vecPass = Cat(Cat({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, kEcuId), {0x00});
        CMsg pass(CAN, vecPass);
        CMsg passPattern(CAN, vecPass);
        if (ulResult == STATUS_NOERROR) {
            ulResult = m_pChannel->vStartMsgFilter(PASS_FILTER, pass.Get(), passPattern.Get(), nullptr, nullptr);
        }
        return ulResult;
    }

    std::unique_ptr<CISO15765> m_pChannel;
};

}  // namespace

// Connect, a 13-byte flow-control entry and a pass entry, a multi-frame
// request that the engine controller answers, its confirmation, then a long
// answer: its first-frame indication and the complete response.
TEST_F(Iso15765ChannelSim, MultiFrameRequestAndLongAnswer)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectWithFilters()) << rp1210test::LastError();

    // WriteDataByIdentifier with ten data bytes: a first frame and a
    // consecutive frame on the bus.
    const Bytes vecData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_STATUS(STATUS_NOERROR, Write(Cat({0x2E, 0xF1, 0x99}, vecData))) << rp1210test::LastError();
    std::vector<Bytes> vecRecords = ReadRecords(2);
    ASSERT_EQ(vecRecords.size(), 2u);
    EXPECT_EQ(Body(vecRecords[0]), Cat(Cat({1, 0}, kTesterId), {0, 0})) << "the 12-byte confirmation";
    EXPECT_EQ(Body(vecRecords[1]), Cat(Cat({0, 0}, kEcuId), {0, 0x6E, 0xF1, 0x99}));

    // The long identifier: a first-frame indication, then the whole answer.
    ASSERT_STATUS(STATUS_NOERROR, Write({0x22, 0xF1, 0xA0}));
    vecRecords = ReadRecords(3);
    ASSERT_EQ(vecRecords.size(), 3u);
    EXPECT_EQ(Body(vecRecords[0]), Cat(Cat({1, 0}, kTesterId), {0, 0}));
    EXPECT_EQ(Body(vecRecords[1]), Cat(Cat({2, 0}, kEcuId), {0})) << "the first-frame indication";
    const Bytes& vecAnswer = vecRecords[2];
    ASSERT_EQ(vecAnswer.size(), 4 + 2 + 4 + 1 + 3 + kvxsim::CUdsNode::kLongDidSize);
    EXPECT_EQ(Bytes(vecAnswer.begin() + 4, vecAnswer.begin() + 14), Cat(Cat({0, 0}, kEcuId), {0, 0x62, 0xF1, 0xA0}));
    for (size_t i = 0; i < kvxsim::CUdsNode::kLongDidSize; ++i) {
        ASSERT_EQ(vecAnswer[14 + i], static_cast<uint8_t>(i)) << "byte " << i;
    }
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
}

// Single frames of the engine controller's id arrive without pause while the
// channel's filters are cleared and started again, and while the channel
// disconnects and connects: the device's receive thread never reaches a
// table being freed (run under the asan and tsan presets).
TEST_F(Iso15765ChannelSim, ReceiveStormWhileFiltersGoAndTheChannelReconnects)
{
    std::atomic<bool> bStop{false};
    std::thread storm([&] {
        kvxsim::SCanFrame frame;
        frame.ulId = 0x7E8;
        frame.vData = {0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        while (!bStop) {
            Sim().InjectCanFrame(frame);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 6 && !HasFailure(); ++i) {
        EXPECT_STATUS(STATUS_NOERROR, ConnectWithFilters()) << rp1210test::LastError();
        const std::vector<Bytes> vecRecords = ReadRecords(1);
        EXPECT_FALSE(vecRecords.empty()) << "cycle " << i;
        if (!vecRecords.empty()) {
            EXPECT_EQ(Body(vecRecords[0]), Cat(Cat({0, 0}, kEcuId), {0, 0x7E, 0x00}));
        }
        for (int j = 0; j < 5; ++j) {
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, true));
            EXPECT_STATUS(STATUS_NOERROR, StartFilters());
            ReadAll(*m_pChannel);
        }
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
    bStop = true;
    storm.join();
}
