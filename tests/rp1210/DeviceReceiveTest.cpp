// The receive dispatch of the RP1210 device: the event layouts through the
// pure decoder (every layout, batches with plain CAN frames among them, the
// J1939 FD record, and events whose counts and lengths lie), and the device
// against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "common/J2534Defs.h"
#include "device/ConnectionRows.h"
#include "device/rp1210/Rp1210RxLayouts.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct SDecoded {
    uint32_t ulProtocolID;
    uint32_t ulRxStatus;
    uint32_t ulTxFlags;
    uint32_t ulTimeStamp;
    uint32_t ulDataSize;
    uint32_t ulExtraDataIndex;
    Bytes vecData;
    bool bDelivered;
    uint8_t ucIndication;
    uint8_t ucAddress;
    Bytes vecName;
};

// Decodes a copy of exactly the event's size and collects the records; every
// record must lie inside the event. pbOk gets the decoder's answer.
std::vector<SDecoded> Decode(uint32_t ulProtocolID, const Bytes& vecEvent, bool* pbOk = nullptr)
{
    const Bytes vecCopy = vecEvent;
    const uint8_t* pBegin = vecCopy.data();
    const uint8_t* pEnd = pBegin + vecCopy.size();
    std::vector<SDecoded> vecOut;
    const bool bOk = DecodeRp1210RxEvent(
        ulProtocolID, pBegin, static_cast<uint16_t>(vecCopy.size()), [&](const SRP1210_RX_RECORD& record) {
            const SRX_MESSAGE& message = record.message;
            const PASSTHRU_MSG& msg = message.stMsg;
            const uint32_t ulHead = msg.ulDataSize - record.ulTailSize;
            EXPECT_LE(record.ulTailSize, msg.ulDataSize);
            if (ulHead != 0) {
                EXPECT_TRUE(message.pData >= pBegin && message.pData + ulHead <= pEnd) << "data outside the event";
            }
            if (record.ulTailSize != 0) {
                EXPECT_TRUE(record.pTail >= pBegin && record.pTail + record.ulTailSize <= pEnd)
                    << "tail outside the event";
            }
            SDecoded decoded{msg.ulProtocolID,
                             msg.ulRxStatus,
                             msg.ulTxFlags,
                             msg.ulTimeStamp,
                             msg.ulDataSize,
                             msg.ulExtraDataIndex,
                             Bytes(msg.ulDataSize),
                             IsDeliveredRecord(record),
                             message.ucIndication,
                             message.ucAddress,
                             {}};
            CopyRecordData(record, decoded.vecData.data());
            if (message.ucIndication != J1939_INDICATION_NONE) {
                EXPECT_TRUE(message.pName >= pBegin && message.pName + 8 <= pEnd) << "NAME outside the event";
                decoded.vecName.assign(message.pName, message.pName + 8);
            }
            vecOut.push_back(decoded);
        });
    if (pbOk != nullptr) {
        *pbOk = bOk;
    }
    return vecOut;
}

// One ISO 15765 batch record {second flags, flags, kind, identifier and data}.
struct SRecord {
    uint8_t ucSecond;
    uint8_t ucFlags;
    uint8_t ucKind;
    Bytes vecMessage;
};
Bytes Batch(const std::vector<SRecord>& vecRecords)
{
    Bytes vecEvent = {0, static_cast<uint8_t>(vecRecords.size())};
    for (const SRecord& record : vecRecords) {
        const size_t nLength = 8 + record.vecMessage.size();
        const Bytes vecHead = {static_cast<uint8_t>(nLength >> 8),
                               static_cast<uint8_t>(nLength),
                               0x00,
                               record.ucSecond,
                               record.ucFlags,
                               record.ucKind,
                               0x11,
                               0x22,
                               0x33,
                               0x44};
        vecEvent.insert(vecEvent.end(), vecHead.begin(), vecHead.end());
        vecEvent.insert(vecEvent.end(), record.vecMessage.begin(), record.vecMessage.end());
    }
    return vecEvent;
}

// A J1939 FD record: flags, length N, the first N + 6 data bytes, the time
// stamp 0x0A0B0C0D and the rest.
Bytes J1939FdEvent(uint8_t ucFlags, const Bytes& vecHead, const Bytes& vecRest)
{
    const uint32_t ulN = static_cast<uint32_t>(vecHead.size() - 6);
    Bytes vecEvent = {0x00,
                      0x00,
                      ucFlags,
                      static_cast<uint8_t>(ulN >> 24),
                      static_cast<uint8_t>(ulN >> 16),
                      static_cast<uint8_t>(ulN >> 8),
                      static_cast<uint8_t>(ulN)};
    vecEvent.insert(vecEvent.end(), vecHead.begin(), vecHead.end());
    vecEvent.insert(vecEvent.end(), {0x0A, 0x0B, 0x0C, 0x0D});
    vecEvent.insert(vecEvent.end(), vecRest.begin(), vecRest.end());
    return vecEvent;
}

const Bytes kFrame = {0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00};
const Bytes kName = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88};

}  // namespace

TEST(Rp1210RxLayouts, SingleRecordLayoutsOfEveryServerFamily)
{
    const struct {
        uint32_t ulProtocolID;
        Bytes vecEvent;
        uint32_t ulRxStatus;
        uint32_t ulTxFlags;
        uint32_t ulTimeStamp;
        Bytes vecData;
        uint32_t ulExtraDataIndex;
    } aCases[] = {
        // [1] flags, [2..5] time stamp, [6..] data
        {1, {0, 0x00, 0, 0, 1, 0, 0x48, 0x6B}, 0, 0, 0x100, {0x48, 0x6B}, 2},
        {1, {0, 0x04, 0, 0, 1, 0, 0x48}, RX_BREAK, 0, 0x100, {0x48}, 0},
        {0x8002, {0, 0x06, 0, 0, 0, 2, 0x55}, START_OF_MESSAGE, 0, 2, {0x55}, 0},
        {4, {0, 0x02, 0, 0, 0, 3, 0x80, 0x11}, TX_MSG_TYPE, 0, 3, {0x80, 0x11}, 2},
        {0x9780, {0, 0x02, 0, 1, 0, 0, 0x80, 0x00}, TX_MSG_TYPE, 0, 0x10000, {0x80, 0x00}, 2},
        {0x9681, {0, 0x00, 0, 0, 0, 9, 0x10}, 0, 0, 9, {0x10}, 1},
        // UART echo byte: [1..4] time stamp, [5..] data, no flags
        {0x9600, {0, 0, 0, 0, 7, 0x33}, 0, 0, 7, {0x33}, 1},
        // multi-purpose: [1] flags, [2..] data, no time stamp
        {0x11000, {0, 0x02, 0xAA, 0xBB}, TX_MSG_TYPE, 0, 0, {0xAA, 0xBB}, 2},
        // CAN family: [2] flags, [3..6] time stamp, [7..] identifier and data
        {5,
         {0, 0, 0x44, 0, 0, 0, 5, 0x18, 0xDA, 0xF1, 0x10, 0x01},
         0x40000100,
         0,
         5,
         {0x18, 0xDA, 0xF1, 0x10, 0x01},
         5},
        {0x9003, {0, 0, 0x06, 0, 0, 0, 5, 0, 0, 7, 0xE0}, TX_MSG_TYPE | 0x100, 0x100, 5, {0, 0, 7, 0xE0}, 4},
        {0x9300, {0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 1, 0}, TX_MSG_TYPE | 0x10000, 0x400, 1, {0, 0, 1, 0}, 4},
        {0x9481, {0, 0, 0x08, 0, 0, 0, 1, 0, 0, 1, 0}, 0x20000, 0, 1, {0, 0, 1, 0}, 4},
        {0x9882, {0, 0, 0x3A, 0, 0, 0, 1, 0, 0, 1, 0}, TX_MSG_TYPE | 0x380000, 0x180000, 1, {0, 0, 1, 0}, 4},
        {0x9702,
         {0, 0, 0x04, 0, 0, 0, 1, 0x18, 0xFE, 0xF1, 0x00, 0xAA},
         0x100,
         0,
         1,
         {0x18, 0xFE, 0xF1, 0x00, 0xAA},
         5},
    };
    for (const auto& c : aCases) {
        bool bOk = false;
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, c.vecEvent, &bOk);
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        EXPECT_TRUE(bOk);
        const SDecoded& d = vecOut[0];
        EXPECT_EQ(d.ulProtocolID, c.ulProtocolID);
        EXPECT_EQ(d.ulRxStatus, c.ulRxStatus) << std::hex << c.ulProtocolID;
        EXPECT_EQ(d.ulTxFlags, c.ulTxFlags) << std::hex << c.ulProtocolID;
        EXPECT_EQ(d.ulTimeStamp, c.ulTimeStamp) << std::hex << c.ulProtocolID;
        EXPECT_EQ(d.vecData, c.vecData) << std::hex << c.ulProtocolID;
        EXPECT_EQ(d.ulExtraDataIndex, c.ulExtraDataIndex) << std::hex << c.ulProtocolID;
        EXPECT_TRUE(d.bDelivered);
    }
}

TEST(Rp1210RxLayouts, BatchesCarrySeveralRecordsWithPlainCanFramesAmongThem)
{
    // An ISO 15765 message, a plain CAN frame, a first-frame indication and
    // an own transmission with every addressing bit.
    const Bytes vecEvent =
        Batch({{0, 0x00, 1, kFrame}, {0, 0x04, 0, kFrame}, {0, 0x40, 1, kFrame}, {0, 0x1E, 1, kFrame}});
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulCanID;
    } aFamilies[] = {{6, 5},           {0x8005, 0x8004}, {0x9280, 0x9000}, {0x9284, 0x9004},
                     {0x8007, 0x8008}, {0x9380, 0x9300}, {0x8010, 0x800F}, {0x9500, 0x9480},
                     {0x9501, 0x9481}, {0x8012, 0x8011}, {0x9900, 0x9880}, {0x9903, 0x9883}};
    for (const auto& family : aFamilies) {
        bool bOk = false;
        const std::vector<SDecoded> vecOut = Decode(family.ulProtocolID, vecEvent, &bOk);
        ASSERT_EQ(vecOut.size(), 4u) << std::hex << family.ulProtocolID;
        EXPECT_TRUE(bOk);
        EXPECT_EQ(vecOut[0].ulProtocolID, family.ulProtocolID);
        EXPECT_EQ(vecOut[1].ulProtocolID, family.ulCanID) << "a plain CAN frame takes the family's CAN id";
        EXPECT_EQ(vecOut[2].ulProtocolID, family.ulProtocolID);
        for (const SDecoded& d : vecOut) {
            EXPECT_EQ(d.vecData, kFrame);
            EXPECT_EQ(d.ulTimeStamp, 0x11223344u);
        }
        EXPECT_EQ(vecOut[0].ulExtraDataIndex, kFrame.size());
        EXPECT_EQ(vecOut[1].ulRxStatus, 0x100u);
        EXPECT_EQ(vecOut[2].ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE)) << "first-frame indication";
        EXPECT_EQ(vecOut[2].ulExtraDataIndex, 0u);
        EXPECT_EQ(vecOut[3].ulRxStatus, TX_MSG_TYPE | 0x100u | ISO15765_EXT_ADDR);
        EXPECT_EQ(vecOut[3].ulTxFlags, 0x100u | 0x80u | 0x40u) << "own transmission: 29-bit, extended, padding";
    }
}

TEST(Rp1210RxLayouts, BatchFlagsOfTheFamilies)
{
    const struct {
        uint32_t ulProtocolID;
        SRecord record;
        uint32_t ulRxStatus;
        uint32_t ulTxFlags;
    } aCases[] = {
        {6, {0, 0x10, 1, kFrame}, ISO15765_PADDING_ERROR, 0},
        {6, {0, 0x20, 1, kFrame}, 9, 0},
        {0x9380, {0, 0x82, 1, kFrame}, TX_MSG_TYPE | 0x10000u, 0x400},
        {0x9380, {0, 0x80, 1, kFrame}, 0x10000, 0},
        {0x9501, {0, 0x80, 1, kFrame}, 0x20000, 0},
        {0x9901, {0x03, 0x82, 1, kFrame}, TX_MSG_TYPE | 0x380000u, 0x180000},
        {0x8012, {0x02, 0x00, 1, kFrame}, 0x200000, 0},
    };
    for (const auto& c : aCases) {
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, Batch({c.record}));
        ASSERT_EQ(vecOut.size(), 1u);
        EXPECT_EQ(vecOut[0].ulRxStatus, c.ulRxStatus) << std::hex << c.ulProtocolID << " flags " << +c.record.ucFlags;
        EXPECT_EQ(vecOut[0].ulTxFlags, c.ulTxFlags) << std::hex << c.ulProtocolID << " flags " << +c.record.ucFlags;
    }
}

TEST(Rp1210RxLayouts, DoneRecordsWithoutTheEchoFlagAreNotDelivered)
{
    const struct {
        uint32_t ulProtocolID;
        Bytes vecEvent;
        bool bDelivered;
    } aCases[] = {
        {5, {0, 0, 0x01, 0, 0, 0, 1, 0, 0, 7, 0xE0}, false},
        {5, {0, 0, 0x03, 0, 0, 0, 1, 0, 0, 7, 0xE0}, true},
        {0x800D, {0, 0x01, 0, 0, 0, 1, 0x80}, false},
        {0x9280, Batch({{0, 0x01, 1, kFrame}}), false},
        {0x9280, Batch({{0, 0x03, 1, kFrame}}), true},
        // J1939 FD: none of its flags marks an own transmission
        {0x10001, J1939FdEvent(0x03, Bytes(6 + 2, 0x11), {}), false},
        {0x10002, J1939FdEvent(0x02, Bytes(6 + 2, 0x11), {}), true},
    };
    for (const auto& c : aCases) {
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, c.vecEvent);
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        EXPECT_EQ(vecOut[0].bDelivered, c.bDelivered) << std::hex << c.ulProtocolID;
    }
}

TEST(Rp1210RxLayouts, J1939FdRecordsLeaveTheEmbeddedTimeStampOut)
{
    const Bytes vecHead = {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00, 0xD1, 0xD2, 0xD3};  // N = 3
    const Bytes vecRest = {0xE1, 0xE2};
    bool bOk = false;
    const std::vector<SDecoded> vecOut = Decode(0x10003, J1939FdEvent(0x0E, vecHead, vecRest), &bOk);
    ASSERT_EQ(vecOut.size(), 1u);
    EXPECT_TRUE(bOk);
    const SDecoded& d = vecOut[0];
    Bytes vecData = vecHead;
    vecData.insert(vecData.end(), vecRest.begin(), vecRest.end());
    EXPECT_EQ(d.vecData, vecData);
    EXPECT_EQ(d.ulDataSize, 7u + 3u + 6u + 4u + 2u - 11u);
    EXPECT_EQ(d.ulExtraDataIndex, 3u + 6u);
    EXPECT_EQ(d.ulTimeStamp, 0x0A0B0C0Du);
    EXPECT_EQ(d.ulRxStatus, 0x100000u | 0x100u | 0x80000u);
    EXPECT_EQ(d.ulTxFlags, 0u);
    EXPECT_EQ(d.ulProtocolID, 0x10003u);
}

TEST(Rp1210RxLayouts, AddressIndicationsCarryAddressAndName)
{
    Bytes vecFdClaim = {0, 0, 0x10, 0, 0, 0, 9, 0x80};  // N = 9: the address and the NAME
    vecFdClaim.insert(vecFdClaim.end(), kName.begin(), kName.end());
    vecFdClaim.insert(vecFdClaim.end(), {0, 0, 0x30, 0x39});
    Bytes vecFdLost = vecFdClaim;
    vecFdLost[2] = 0x20;
    Bytes vecClaim = {0, 0, 0x08, 0, 0, 0x30, 0x39, 0x80};
    vecClaim.insert(vecClaim.end(), kName.begin(), kName.end());
    Bytes vecLost = vecClaim;
    vecLost[2] = 0x10;
    const struct {
        uint32_t ulProtocolID;
        Bytes vecEvent;
        uint8_t ucIndication;
        uint32_t ulRxStatus;
    } aCases[] = {
        {0x9700, vecClaim, J1939_ADDRESS_CLAIMED, 0x10000},
        {0x800C, vecLost, J1939_ADDRESS_LOST, 0x20000},
        {0x10001, vecFdClaim, J1939_ADDRESS_CLAIMED, 0x10000},
        {0x10001, vecFdLost, J1939_ADDRESS_LOST, 0x20000},
    };
    for (const auto& c : aCases) {
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, c.vecEvent);
        ASSERT_EQ(vecOut.size(), 1u) << std::hex << c.ulProtocolID;
        const SDecoded& d = vecOut[0];
        EXPECT_EQ(d.ucIndication, c.ucIndication);
        EXPECT_EQ(d.ulRxStatus, c.ulRxStatus);
        EXPECT_EQ(d.ucAddress, 0x80);
        EXPECT_EQ(d.vecName, kName);
        EXPECT_EQ(d.vecData, Bytes{0x80});
        EXPECT_EQ(d.ulExtraDataIndex, 0u);
        EXPECT_EQ(d.ulTimeStamp, 0x3039u);
    }
}

// A record that does not fit ends the event there; the records before it are
// delivered, and nothing past the event is read (Decode checks every piece).
TEST(Rp1210RxLayouts, RecordsWhoseLengthsLieEndTheEventThere)
{
    const Bytes vecThree = Batch({{0, 0x00, 1, kFrame}, {0, 0x00, 0, kFrame}, {0, 0x00, 1, kFrame}});
    const size_t nRecord = 2 + 8 + kFrame.size();
    Bytes vecCountHigh = vecThree;
    vecCountHigh[1] = 5;
    Bytes vecCountHuge = vecThree;
    vecCountHuge[0] = 0xFF;
    Bytes vecCountLow = vecThree;
    vecCountLow[1] = 2;
    Bytes vecSecondPastEnd = vecThree;
    vecSecondPastEnd[2 + nRecord] = 0x01;  // second record's length, high byte
    Bytes vecSecondShort = vecThree;
    vecSecondShort[2 + nRecord + 1] = 7;
    Bytes vecFirstShort = vecThree;
    vecFirstShort[3] = 0;
    Bytes vecLastCut = vecThree;
    vecLastCut.pop_back();
    Bytes vecHalfLength = Batch({{0, 0x00, 1, kFrame}});
    vecHalfLength[1] = 2;
    vecHalfLength.push_back(0x00);
    const Bytes vecFdLong = J1939FdEvent(0x00, Bytes(6 + 4, 0x11), {});
    Bytes vecFdLengthLies = vecFdLong;
    vecFdLengthLies[6] = 5;  // N + 17 passes the record by one byte
    Bytes vecFdLengthHuge = vecFdLong;
    vecFdLengthHuge[3] = 0xFF;
    Bytes vecFdClaimShort = {0, 0, 0x10, 0, 0, 0, 9, 0x80};
    vecFdClaimShort.insert(vecFdClaimShort.end(), kName.begin(), kName.end());
    vecFdClaimShort.insert(vecFdClaimShort.end(), {0, 0, 0x30});          // N + 11 passes the record
    Bytes vecFdClaimNoName = {0, 0, 0x20, 0, 0, 0, 0, 0x80, 1, 2, 3, 4};  // N + 11 fits, the NAME does not
    const struct {
        const char* pszName;
        uint32_t ulProtocolID;
        Bytes vecEvent;
        size_t nDelivered;
        bool bOk;
    } aCases[] = {
        {"count above the records", 6, vecCountHigh, 3, false},
        {"count far above the records", 0x9281, vecCountHuge, 3, false},
        {"count below the records: the rest is ignored", 6, vecCountLow, 2, true},
        {"second record past the end", 0x8005, vecSecondPastEnd, 1, false},
        {"second record shorter than its head", 0x9900, vecSecondShort, 1, false},
        {"first record without its head", 0x8010, vecFirstShort, 0, false},
        {"last record cut short", 6, vecLastCut, 2, false},
        {"half a record length", 6, vecHalfLength, 1, false},
        {"half a count", 6, {0x01}, 0, false},
        {"no records", 6, {0x00, 0x00}, 0, true},
        {"J1939 FD length one past the record", 0x10001, vecFdLengthLies, 0, false},
        {"J1939 FD length far past the record", 0x10002, vecFdLengthHuge, 0, false},
        {"J1939 FD record without its length", 0x10001, {0, 0, 0, 0, 0, 0}, 0, false},
        {"J1939 FD claim without its time stamp", 0x10001, vecFdClaimShort, 0, false},
        {"J1939 FD loss without its NAME", 0x10003, vecFdClaimNoName, 0, false},
        {"CAN record shorter than its head", 5, {0, 0, 0, 0, 0, 0}, 0, false},
        {"J1939 claim without its NAME", 0x9700, {0, 0, 0x08, 0, 0, 0, 0, 0x80, 1, 2}, 0, false},
    };
    for (const auto& c : aCases) {
        bool bOk = !c.bOk;
        const std::vector<SDecoded> vecOut = Decode(c.ulProtocolID, c.vecEvent, &bOk);
        EXPECT_EQ(vecOut.size(), c.nDelivered) << c.pszName;
        EXPECT_EQ(bOk, c.bOk) << c.pszName;
        for (const SDecoded& d : vecOut) {
            EXPECT_EQ(d.vecData, kFrame) << c.pszName;
        }
    }
}

// ---- The dispatch of the device against the simulator ---------------------------

namespace {

using rp1210test::CRp1210DeviceSim;
using rp1210test::WaitUntil;

constexpr uint32_t kWaitMs = 5000;

// What one channel's receive callback saw. The callback rewrites the message
// and fills the spare bytes behind the data, as the channels do, so that a
// message not restored for the next channel shows.
struct SSeen {
    uint32_t ulProtocolID;
    uint32_t ulRxStatus;
    uint32_t ulTxFlags;
    uint32_t ulTimeStamp;
    uint32_t ulExtraDataIndex;
    uint32_t ulDataBufferSize;
    Bytes vecData;
};

class CRecorder {
public:
    // Each call first waits this long, as a slow channel would.
    void SetDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    void Note(PASSTHRU_MSG* pMsg)
    {
        if (m_delay.count() != 0) {
            std::this_thread::sleep_for(m_delay);
        }
        uint8_t* pData = pMsg->pucDataBuffer;
        const uint32_t ulSize = pMsg->ulDataSize;
        SSeen seen{pMsg->ulProtocolID,          pMsg->ulRxStatus,       pMsg->ulTxFlags,
                   pMsg->ulTimeStamp,           pMsg->ulExtraDataIndex, pMsg->ulDataBufferSize,
                   Bytes(pData, pData + ulSize)};
        // Grow the data in place by the spare bytes and rewrite the fields.
        for (uint32_t i = 0; i < ulSize + DEVICE_RX_SPARE_BYTES; ++i) {
            pData[i] = 0xEE;
        }
        pMsg->ulDataSize = ulSize + DEVICE_RX_SPARE_BYTES;
        pMsg->ulProtocolID = 0xDEAD;
        pMsg->ulRxStatus = 0xFFFFFFFF;
        pMsg->ulExtraDataIndex = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bGone) {
            ++m_ulAfterGone;
        }
        m_vecSeen.push_back(seen);
    }
    std::vector<SSeen> Seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecSeen;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecSeen.size();
    }
    // From now on the channel is gone: any further call is a fault.
    void MarkGone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bGone = true;
    }
    uint32_t CallsAfterGone() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ulAfterGone;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SSeen> m_vecSeen;
    bool m_bGone = false;
    uint32_t m_ulAfterGone = 0;
    std::chrono::milliseconds m_delay{0};
};

// The channel object handed to the device is the recorder itself: the
// device never looks inside it, it only hands it back.
void RecordRx(PASSTHRU_MSG* pMsg, CProtocolBase* pChannel)
{
    reinterpret_cast<CRecorder*>(pChannel)->Note(pMsg);
}

CProtocolBase* AsChannel(CRecorder& recorder)
{
    return reinterpret_cast<CProtocolBase*>(&recorder);
}

class DeviceReceiveTest : public CRp1210DeviceSim {
protected:
    // Connects a channel whose callback records into recorder; its channel number.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulBaudRate, CRecorder& recorder)
    {
        uint32_t ulChannel = 0;
        EXPECT_STATUS(STATUS_NOERROR, Device().vConnectProtocol(ulProtocolID, 0, ulBaudRate, &RecordRx,
                                                                AsChannel(recorder), &ulChannel, 0))
            << rp1210test::LastError();
        return ulChannel;
    }
    // The id of the open server of that type (0: none).
    uint8_t ServerOf(uint8_t ucType)
    {
        for (uint8_t ucInstance = 0; ucInstance < CDeviceNextGen::kServerInstances; ++ucInstance) {
            if (Device().ServerId(ucType, ucInstance) != 0) {
                return Device().ServerId(ucType, ucInstance);
            }
        }
        return 0;
    }
    // Sends the events, then a marker event, and waits until the marker came:
    // everything before it was dispatched.
    void SendAndSettle(uint8_t ucServer, const std::vector<Bytes>& vecEvents, const Bytes& vecMarker,
                       CRecorder& recorder)
    {
        for (const Bytes& vecEvent : vecEvents) {
            ASSERT_TRUE(Sim().SendEvent(ucServer, vecEvent));
        }
        // A request answered after those events: the receive thread has
        // dispatched them once its reply is in, so no record of theirs can
        // be taken for the marker's.
        uint32_t ulLevel = 0;
        EXPECT_STATUS(STATUS_NOERROR, Device().vGetCRPStatus(&ulLevel));
        const size_t nBefore = recorder.Count();
        ASSERT_TRUE(Sim().SendEvent(ucServer, vecMarker));
        ASSERT_TRUE(WaitUntil([&] { return recorder.Count() > nBefore; }, kWaitMs));
    }

    CRecorder m_first;
    CRecorder m_second;
};

// A CAN event with flags and identifier+data bytes.
Bytes CanEvent(uint8_t ucFlags, const Bytes& vecMessage, uint32_t ulTimeStamp = 0x01020304)
{
    Bytes vecEvent = {0,
                      0,
                      ucFlags,
                      static_cast<uint8_t>(ulTimeStamp >> 24),
                      static_cast<uint8_t>(ulTimeStamp >> 16),
                      static_cast<uint8_t>(ulTimeStamp >> 8),
                      static_cast<uint8_t>(ulTimeStamp)};
    vecEvent.insert(vecEvent.end(), vecMessage.begin(), vecMessage.end());
    return vecEvent;
}

const Bytes kMarker = {0x00, 0x00, 0x07, 0xFF};

}  // namespace

// The adapter's own messages: firmware events and errors go to the trace
// with their dump, a voltage report without a periodic-voltage callback goes
// nowhere, and a disconnection report leaves the device open but no longer
// connected.
TEST_F(DeviceReceiveTest, FirmwareMessagesVoltageWithoutCallbackAndTheDisconnectionReport)
{
    const uint8_t ucAnalog = Device().ServerId(CDeviceNextGen::kAnalogServerType, 0);
    ASSERT_NE(ucAnalog, 0);
    ASSERT_TRUE(Sim().SendEvent(ucAnalog, {0, 0, 0x30, 0x39, 0, 0, 0x30, 0xD4}));
    ASSERT_TRUE(Sim().SendFirmwareEvent("Self test passed, all fine here"));
    ASSERT_TRUE(Sim().SendMessage(0xFF, 0, 0x22, 0, {0x05, 0x06}));
    ASSERT_TRUE(Sim().SendDisconnect());
    ASSERT_TRUE(WaitUntil([&] { return !Device().vIsDeviceConnected(false); }, kWaitMs));
    EXPECT_TRUE(Device().IsDeviceOpen());
    const std::string strTrace = TraceText();
    EXPECT_NE(strTrace.find("FIRMWARE EVENT u1_XRB_Command 0xF1"), std::string::npos);
    EXPECT_NE(strTrace.find("53 65 6C 66 20 t e s t   p a s s e d ,   a l l   f i n e   h e r ..."), std::string::npos)
        << "the first 30 bytes: five in hex, then characters";
    EXPECT_NE(strTrace.find("FIRMWARE ERROR u1_XRB_Command 0xFF u1_Source_Id 0x22 u2_Input_Size 0x2"),
              std::string::npos);
    EXPECT_NE(strTrace.find("DEVICE DISCONNECTED u1_XRB_Command 0xF5"), std::string::npos);
    EXPECT_EQ(strTrace.find("Periodic Voltage"), std::string::npos);
    EXPECT_EQ(strTrace.find("Rx CallBack"), std::string::npos) << "a voltage report goes to no channel";
}

// Two channels of one server get every record of every layout, each the
// message as received with the protocol id of the lower-numbered entry,
// restored after the first callback rewrote it and grew it into the spare
// bytes; a confirmation without the echo flag reaches neither.
TEST_F(DeviceReceiveTest, EveryLayoutReachesBothChannelsOfTheServerRestored)
{
    const struct {
        uint32_t ulFirst;
        uint32_t ulSecond;
        uint32_t ulRate;
        uint8_t ucType;
        std::vector<Bytes> vecEvents;
        Bytes vecMarker;
        std::vector<uint32_t> vecProtocols;  // of the delivered records, marker excluded
    } aCases[] = {
        {5,
         0x9000,
         500000,
         SERVER_TYPE_CAN,
         {CanEvent(0x00, {0, 0, 7, 0xE8, 1, 2, 3}), CanEvent(0x01, {0, 0, 7, 0xE0, 9}),
          CanEvent(0x03, {0, 0, 7, 0xE0, 9}), CanEvent(0x44, {0x18, 0xDA, 0xF1, 0x10, 4})},
         CanEvent(0, kMarker),
         {5, 5, 5}},
        {6,
         0x9280,
         500000,
         SERVER_TYPE_ISO15765,
         {Batch({{0, 0x00, 1, kFrame}, {0, 0x00, 0, kFrame}, {0, 0x01, 1, kFrame}, {0, 0x40, 1, kFrame}})},
         Batch({{0, 0x00, 0, kMarker}}),
         {6, 5, 6}},
        {0x9700,
         0x9700,
         250000,
         SERVER_TYPE_J1939,
         {CanEvent(0x04, {0x18, 0xFE, 0xF1, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8})},
         CanEvent(0, kMarker),
         {0x9700}},
        {0x9780,
         0x9780,
         9600,
         SERVER_TYPE_J1708,
         {{0, 0x00, 0, 0, 0, 5, 0x80, 0x00, 0x01}, {0, 0x01, 0, 0, 0, 6, 0x80}},
         Bytes{0, 0x00, 0, 0, 0, 7, 0x80, 0x7F},
         {0x9780}},
        {1, 1, 10400, SERVER_TYPE_J1850_VPW, {{0, 0x04, 0, 0, 0, 5, 0x48, 0x6B}}, Bytes{0, 0, 0, 0, 0, 7, 0x7F}, {1}},
        {0x9600, 0x9600, 62500, SERVER_TYPE_UEB, {{0, 0, 0, 0, 5, 0x33, 0x34}}, Bytes{0, 0, 0, 0, 7, 0x7F}, {0x9600}},
        {0x9883,
         0x9883,
         500000,
         SERVER_TYPE_CAN_FD,
         {CanEvent(0x3A, {0, 0, 7, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
         CanEvent(0, kMarker),
         {0x9883}},
        {0x10003,
         0x10003,
         500000,
         SERVER_TYPE_J1939_FD,
         {J1939FdEvent(0x0E, {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00, 0xD1, 0xD2}, {0xE1}),
          J1939FdEvent(0x01, {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00}, {})},
         J1939FdEvent(0x00, {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00, 0x7F}, {}),
         {0x10003}},
    };
    // The first record of each case as the channels get it: status and data.
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulRxStatus;
        Bytes vecData;
    } aFirstRecords[] = {
        {5, 0, {0, 0, 7, 0xE8, 1, 2, 3}},
        {6, 0, kFrame},
        {0x9700, 0x100, {0x18, 0xFE, 0xF1, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
        {0x9780, 0, {0x80, 0x00, 0x01}},
        {1, RX_BREAK, {0x48, 0x6B}},
        {0x9600, 0, {0x33, 0x34}},
        {0x9883, TX_MSG_TYPE | 0x380000u, {0, 0, 7, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0x10003, 0x180100, {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00, 0xD1, 0xD2, 0xE1}},
    };
    ASSERT_EQ(std::size(aFirstRecords), std::size(aCases));
    size_t nCase = 0;
    for (const auto& c : aCases) {
        SCOPED_TRACE(testing::Message() << "protocols 0x" << std::hex << c.ulFirst << ", 0x" << c.ulSecond);
        const auto& expected = aFirstRecords[nCase++];
        CRecorder first;
        CRecorder second;
        const uint32_t ulFirst = Connect(c.ulFirst, c.ulRate, first);
        const uint32_t ulSecond = Connect(c.ulSecond, c.ulRate, second);
        // Whatever assertion ends this case, the channels leave before their
        // recorders do.
        bool bLeft = false;
        const std::unique_ptr<void, std::function<void(void*)>> leave(this, [&](void*) {
            if (!bLeft) {
                Device().vDisconnectProtocol(ulSecond);
                Device().vDisconnectProtocol(ulFirst);
            }
        });
        ASSERT_LT(ulFirst, ulSecond);
        const uint8_t ucServer = ServerOf(c.ucType);
        ASSERT_NE(ucServer, 0);
        SendAndSettle(ucServer, c.vecEvents, c.vecMarker, second);
        const std::vector<SSeen> vecFirst = first.Seen();
        const std::vector<SSeen> vecSecond = second.Seen();
        ASSERT_EQ(vecFirst.size(), c.vecProtocols.size() + 1);
        ASSERT_EQ(vecSecond.size(), vecFirst.size());
        EXPECT_EQ(vecFirst[0].ulProtocolID, expected.ulProtocolID);
        EXPECT_EQ(vecFirst[0].ulRxStatus, expected.ulRxStatus);
        EXPECT_EQ(vecFirst[0].vecData, expected.vecData);
        for (size_t i = 0; i < vecFirst.size(); ++i) {
            if (i < c.vecProtocols.size()) {
                EXPECT_EQ(vecFirst[i].ulProtocolID, c.vecProtocols[i]) << "record " << i;
            }
            EXPECT_EQ(vecSecond[i].ulProtocolID, vecFirst[i].ulProtocolID) << "record " << i;
            EXPECT_EQ(vecSecond[i].ulRxStatus, vecFirst[i].ulRxStatus) << "record " << i;
            EXPECT_EQ(vecSecond[i].ulTxFlags, vecFirst[i].ulTxFlags) << "record " << i;
            EXPECT_EQ(vecSecond[i].ulTimeStamp, vecFirst[i].ulTimeStamp) << "record " << i;
            EXPECT_EQ(vecSecond[i].ulExtraDataIndex, vecFirst[i].ulExtraDataIndex) << "record " << i;
            EXPECT_EQ(vecSecond[i].vecData, vecFirst[i].vecData) << "record " << i;
            EXPECT_EQ(vecFirst[i].ulDataBufferSize, 0u);
            EXPECT_EQ(std::count(vecSecond[i].vecData.begin(), vecSecond[i].vecData.end(), 0xEE), 0)
                << "the second channel saw the first one's rewrite";
        }
        bLeft = true;
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulSecond));
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulFirst));
    }
}

// J1939 and J1939 FD address indications: a claim of the requested NAME at
// the requested address answers the claim; a loss reported for another NAME
// than the one held is thrown out; a loss of the held NAME clears it and is
// delivered, and answers a release but not a claim.
TEST_F(DeviceReceiveTest, J1939ClaimAndAddressLostIndications)
{
    const Bytes vecOther = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulRate;
        uint8_t ucType;
        uint8_t ucClaimed;
        uint8_t ucLost;
        bool bFd;
    } aLayouts[] = {
        {0x9700, 250000, SERVER_TYPE_J1939, 0x08, 0x10, false},
        {0x10003, 500000, SERVER_TYPE_J1939_FD, 0x10, 0x20, true},
    };
    for (const auto& layout : aLayouts) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << layout.ulProtocolID);
        CRecorder recorder;
        const uint32_t ulChannel = Connect(layout.ulProtocolID, layout.ulRate, recorder);
        const uint8_t ucServer = ServerOf(layout.ucType);
        ASSERT_NE(ucServer, 0);
        // The address 0x80 and a NAME; J1939 FD: N = 9, the time stamp after them.
        const auto Indication = [&](uint8_t ucFlags, const Bytes& vecNameBytes) {
            Bytes vecMessage = {0x80};
            vecMessage.insert(vecMessage.end(), vecNameBytes.begin(), vecNameBytes.end());
            if (!layout.bFd) {
                return CanEvent(ucFlags, vecMessage);
            }
            Bytes vecEvent = {0, 0, ucFlags, 0, 0, 0, 9};
            vecEvent.insert(vecEvent.end(), vecMessage.begin(), vecMessage.end());
            vecEvent.insert(vecEvent.end(), {0, 0, 0x30, 0x39});
            return vecEvent;
        };
        const Bytes vecMarker =
            layout.bFd ? J1939FdEvent(0, {0x18, 0xEF, 0x00, 0xF9, 0x06, 0x00}, {}) : CanEvent(0, kMarker);
        const auto Settle = [&](const Bytes& vecEvent) { SendAndSettle(ucServer, {vecEvent}, vecMarker, recorder); };
        const auto Held = [&] {
            Bytes vecHeld(8);
            EXPECT_TRUE(Device().J1939NameHeld(ulChannel, 0x80, vecHeld.data()));
            return vecHeld;
        };

        Device().NoteJ1939AddressRequest(ulChannel, 0x80, kName.data(), false);
        Settle(Indication(layout.ucClaimed, vecOther));
        EXPECT_FALSE(Device().IsJ1939AddressEventSet(ulChannel)) << "a claim of another NAME answers nothing";
        Settle(Indication(layout.ucClaimed, kName));
        EXPECT_TRUE(Device().IsJ1939AddressEventSet(ulChannel));
        // Delivered: the claim of the other NAME, the marker, the claim, the marker.
        std::vector<SSeen> vecSeen = recorder.Seen();
        ASSERT_EQ(vecSeen.size(), 4u);
        EXPECT_EQ(vecSeen[2].ulRxStatus, 0x10000u);
        EXPECT_EQ(vecSeen[2].vecData, Bytes{0x80}) << "the address alone";
        EXPECT_EQ(vecSeen[2].ulExtraDataIndex, 0u);

        // A loss for another NAME while ours is held: thrown out.
        Settle(Indication(layout.ucLost, vecOther));
        EXPECT_EQ(recorder.Count(), 5u) << "only the marker";
        EXPECT_EQ(Held(), kName);

        // A claim that the adapter loses: cleared and delivered, the claim unanswered.
        Device().NoteJ1939AddressRequest(ulChannel, 0x80, kName.data(), false);
        Settle(Indication(layout.ucLost, kName));
        EXPECT_FALSE(Device().IsJ1939AddressEventSet(ulChannel));
        EXPECT_EQ(Held(), Bytes(8, 0));
        EXPECT_EQ(recorder.Count(), 7u);

        // The release: the loss of our NAME clears it, is delivered and answers it.
        Device().NoteJ1939AddressRequest(ulChannel, 0x80, kName.data(), false);
        Device().NoteJ1939AddressRequest(ulChannel, 0x80, nullptr, true);
        EXPECT_FALSE(Device().IsJ1939AddressEventSet(ulChannel));
        Settle(Indication(layout.ucLost, kName));
        EXPECT_TRUE(Device().IsJ1939AddressEventSet(ulChannel));
        EXPECT_EQ(Held(), Bytes(8, 0));
        vecSeen = recorder.Seen();
        ASSERT_EQ(vecSeen.size(), 9u);
        EXPECT_EQ(vecSeen[7].ulRxStatus, 0x20000u);
        EXPECT_EQ(vecSeen[7].vecData, Bytes{0x80});
        EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
    }
}

// Events whose counts and lengths lie: the records before the bad one are
// delivered, nothing else, and the next good event is delivered as usual.
TEST_F(DeviceReceiveTest, MalformedEventsAreDroppedWithoutHarm)
{
    const uint32_t ulChannel = Connect(6, 500000, m_first);
    const uint8_t ucServer = ServerOf(SERVER_TYPE_ISO15765);
    ASSERT_NE(ucServer, 0);
    Bytes vecCountLies = Batch({{0, 0x00, 1, kFrame}, {0, 0x00, 0, kFrame}});
    vecCountLies[1] = 0xFF;
    Bytes vecLengthLies = Batch({{0, 0x00, 1, kFrame}, {0, 0x00, 0, kFrame}});
    vecLengthLies[2 + 2 + 8 + kFrame.size()] = 0xFF;  // the second record's length runs far past the event
    Bytes vecShortRecord = Batch({{0, 0x00, 1, kFrame}});
    vecShortRecord[3] = 3;
    SendAndSettle(ucServer, {vecCountLies, vecLengthLies, vecShortRecord, {0x00}, {}}, Batch({{0, 0x00, 0, kMarker}}),
                  m_first);
    const std::vector<SSeen> vecSeen = m_first.Seen();
    ASSERT_EQ(vecSeen.size(), 2u + 1u + 1u);
    EXPECT_EQ(vecSeen[0].vecData, kFrame);
    EXPECT_EQ(vecSeen[1].ulProtocolID, 5u);
    EXPECT_EQ(vecSeen[2].vecData, kFrame);
    EXPECT_EQ(vecSeen[3].vecData, kMarker);
    EXPECT_TRUE(Device().vIsDeviceConnected(false));
    EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulChannel));
}

// A channel that disconnects on another thread while its server's events
// flow is never called once its disconnect has answered, and the channel of
// the same server that stays keeps receiving.
TEST_F(DeviceReceiveTest, DisconnectWhileEventsFlowNeverCallsTheLeftChannel)
{
    // The staying channel comes first and is slow: a dispatch that took the
    // leaving one along is still under way when the disconnect starts.
    m_first.SetDelay(std::chrono::milliseconds(1));
    const uint32_t ulStay = Connect(5, 500000, m_first);
    const uint32_t ulLeave = Connect(0x9000, 500000, m_second);
    const uint8_t ucServer = ServerOf(SERVER_TYPE_CAN);
    ASSERT_NE(ucServer, 0);
    std::atomic<bool> bStop{false};
    std::thread sender([&] {
        // One event at a time, so that the device's own requests are not
        // queued behind a flood of events.
        while (!bStop.load()) {
            const size_t nBefore = m_first.Count();
            if (!Sim().SendEvent(ucServer, CanEvent(0, {0, 0, 7, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8})) ||
                !WaitUntil([&] { return m_first.Count() > nBefore; }, kWaitMs)) {
                break;
            }
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return m_second.Count() >= 20; }, kWaitMs));
    EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulLeave));
    m_second.MarkGone();
    const size_t nStay = m_first.Count();
    EXPECT_TRUE(WaitUntil([&] { return m_first.Count() >= nStay + 20; }, kWaitMs));
    bStop.store(true);
    sender.join();
    EXPECT_EQ(m_second.CallsAfterGone(), 0u);
    EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulStay));
}
