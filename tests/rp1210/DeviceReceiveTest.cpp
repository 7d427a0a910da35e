// The receive dispatch of the RP1210 device: the event layouts through the
// pure decoder (every layout, batches with plain CAN frames among them, the
// J1939 FD record, and events whose counts and lengths lie), and the device
// against the simulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "common/J2534Defs.h"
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

class DeviceReceiveTest : public CRp1210DeviceSim {};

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
