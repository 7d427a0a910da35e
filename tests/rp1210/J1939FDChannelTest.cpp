// The J1939 FD channel of the RP1210 library, against the recording fake
// device (no manager creates it, and what the adapter makes of the bytes U,
// V, P and L is its own business): the send buffers in the adapter's form,
// the received messages as read records, the bound on the trailer length,
// filters, the protected addresses, the data-phase rate and the other
// parameters, and the application's ioctls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/J1939_FD.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// The tests connect with this id unless they pass another; the raw-frame form changes the id the
// adapter sees, not the id in the read records.
constexpr uint32_t kChannel = RP1210J1939FD_CH1;
constexpr uint32_t kJ1939Flags = CAN_29BIT_ID;
constexpr uint32_t kBothFlags = CAN_29BIT_ID | 0x800;  // CAN_ID_BOTH
constexpr uint32_t kRawFlags = CAN_29BIT_ID | 0x01;    // the raw-frame flag
constexpr uint32_t kFdFrame = RP1210J1939FD_FD_FORMAT;
constexpr uint32_t kBrs = RP1210J1939FD_BRS;

// Nonzero on purpose: the protect ioctl takes a NAME of eight zero bytes as a release, so a claim
// needs at least one other byte.
const Bytes kName = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The first argument is taken by value, so brace lists can be passed and the caller's bytes stay
// as they are while the copy grows.
Bytes Concat(Bytes vecFirst, const Bytes& vecSecond)
{
    vecFirst.insert(vecFirst.end(), vecSecond.begin(), vecSecond.end());
    return vecFirst;
}

// Fixture around one channel object and the fake device behind it. A test calls Connect first,
// since the other channel helpers dereference m_pChannel, which is null until then. For the
// receive path a filter must be set with PassAll or Filter, then Inject plays the adapter and Read
// takes the record. For the send path Send queues a buffer and WaitForWrites must succeed before
// Writes is indexed.
class CJ1939FdChannel : public rp1210test::CFakeDeviceTest {
protected:
    // The channel is destroyed before the base fixture cleans up. Left to the member's own
    // destructor, it would go only after TearDown had finished, when the base is already torn
    // down.
    void TearDown() override
    {
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    static CFakeDevice::SScript& Script() { return CFakeDevice::Script(); }
    static CFakeDevice& Device() { return *CFakeDevice::Current(); }
    // What the write pump handed the device so far, with the transmit flags.
    static std::vector<Bytes> Writes()
    {
        // The lock is held while the vector is copied, so the caller compares a snapshot the pump
        // can no longer change.
        std::lock_guard<std::mutex> guard(Script().lock);
        return Device().Writes();
    }
    static std::vector<uint32_t> WriteFlags()
    {
        std::lock_guard<std::mutex> guard(Script().lock);
        return Device().WriteFlags();
    }
    // Sending is asynchronous: vWriteMsgs can return before the pump has passed the message on, so
    // tests poll here first. The condition is "at least", so a test that cares about surplus
    // writes checks the exact size afterwards.
    static bool WaitForWrites(size_t nCount)
    {
        return rp1210test::WaitUntil([nCount] { return Writes().size() >= nCount; });
    }

    // Builds a fresh object each time, so nothing a test set on the previous channel carries over.
    // The new object is constructed before the old one is destroyed, and the old one is gone
    // before vConnect runs. A test that wants to reconnect the same object calls vConnect itself.
    uint32_t Connect(uint32_t ulFlags, uint32_t ulBaudRate = 500000, uint32_t ulProtocolID = kChannel)
    {
        m_pChannel = std::make_unique<CJ1939_FD>(nullptr, nullptr, nullptr);
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, 0, 0, nullptr, nullptr);
    }
    uint32_t Send(const Bytes& vecBuffer, uint32_t ulProtocolID = kChannel)
    {
        CMsg msg(ulProtocolID, vecBuffer);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    // Filter entries of 8 bytes, handed as the RP1210 layer hands them.
    uint32_t Filter(const Bytes& vecEntries, uint32_t ulType = PASS_FILTER)
    {
        // One message serves as both mask and pattern; the entries carry their own flags for what
        // is compared, so there is no separate mask.
        CMsg entries(kChannel, vecEntries);
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(ulType, entries.Get(), entries.Get(), nullptr, &ulFilterID);
    }
    // A filter that passes every J1939 message (and, with bBoth, every
    // message with an 11-bit identifier too).
    void PassAll(bool bBoth = false)
    {
        // Type byte 1 with a flags byte of 0 selects no field to compare, so any 29-bit message
        // matches. The second entry has type byte 0 and is refused on a 29-bit channel, so bBoth
        // belongs with kBothFlags only.
        ASSERT_STATUS(STATUS_NOERROR, Filter({1, 0, 0, 0, 0, 0, 0, 0}));
        if (bBoth) {
            ASSERT_STATUS(STATUS_NOERROR, Filter({0, 0, 0, 0, 0, 0, 0, 0}));
        }
    }
    // Plays a message from the adapter into the channel. Read follows with a zero timeout, so the
    // tests count on the message being handled by the time Inject returns. The default time stamp
    // has four different bytes, which shows in the record that it is stored high byte first: 01 02
    // 03 04.
    void Inject(const Bytes& vecData, uint32_t ulRxStatus, uint32_t ulExtraDataIndex = 0,
                uint32_t ulProtocolID = kChannel, uint32_t ulTimeStamp = 0x01020304)
    {
        CMsg msg(ulProtocolID, vecData, 0, ulRxStatus);
        msg.Get()->ulExtraDataIndex = ulExtraDataIndex;
        msg.Get()->ulTimeStamp = ulTimeStamp;
        Device().Inject(1, *msg.Get());
    }
    // The next read record; empty when none is queued.
    Bytes Read(uint32_t* pulProtocolID = nullptr)
    {
        Bytes vecBuffer(40000);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        m_pChannel->vReadMsgs(&stMsg, &ulCount, 0);
        // The count decides, not the returned status, so an empty result means that no record was
        // handed over, whatever the reason.
        if (ulCount != 1) {
            return {};
        }
        if (pulProtocolID != nullptr) {
            *pulProtocolID = stMsg.ulProtocolID;
        }
        // Cut to the size the channel reported; the rest of the 40000 bytes is unused buffer.
        return Bytes(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
    }
    // bInternal true is a call from the library itself, false one from the application; the
    // channel refuses the latter. The input is copied because the array structure wants a pointer
    // to writable bytes.
    uint32_t Ioctl(uint32_t ulIoctlID, const Bytes& vecInput, void* pOutput = nullptr, bool bInternal = true)
    {
        Bytes vecBytes = vecInput;
        SBYTE_ARRAY stArray = {};
        stArray.ulNumOfBytes = static_cast<uint32_t>(vecBytes.size());
        stArray.pucBytePtr = vecBytes.data();
        return m_pChannel->vIoctl(ulIoctlID, &stArray, pOutput, bInternal);
    }
    // The ioctl input is nine bytes: the address, then the eight bytes of the NAME. With a zero
    // NAME the same call releases the address.
    uint32_t Protect(uint8_t ucAddress, const Bytes& vecName = kName)
    {
        return Ioctl(RP1210J1939FD_PROTECT_ADDR, Concat({ucAddress}, vecName));
    }
    // Runs a list of one parameter and copies the value back, whether or not the call succeeded.
    // For a set this only touches SetConfig's own parameter copy.
    uint32_t Config(uint32_t ulIoctlID, uint32_t ulParameter, uint32_t* pulValue)
    {
        SCONFIG stConfig = {ulParameter, *pulValue};
        SCONFIG_LIST stList = {};
        stList.ulNumOfParams = 1;
        stList.pConfigPtr = &stConfig;
        const uint32_t ulResult = m_pChannel->vIoctl(ulIoctlID, &stList, nullptr, true);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue) { return Config(SET_CONFIG, ulParameter, &ulValue); }
    // The value is preset to a marker, so a get that reports success without storing anything
    // fails the comparison instead of passing on a leftover value.
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue)
    {
        *pulValue = 0xDEADBEEF;
        return Config(GET_CONFIG, ulParameter, pulValue);
    }
    // Copies the recorded ioctls with this id in the order they were made, under the script's
    // lock.
    std::vector<CFakeDevice::SScript::SIoctl> Ioctls(uint32_t ulIoctlID)
    {
        std::vector<CFakeDevice::SScript::SIoctl> vecSeen;
        std::lock_guard<std::mutex> guard(Script().lock);
        for (const auto& stSeen : Script().vecIoctls) {
            if (stSeen.ulIoctlID == ulIoctlID) {
                vecSeen.push_back(stSeen);
            }
        }
        return vecSeen;
    }

    std::unique_ptr<CJ1939_FD> m_pChannel;
};

}  // namespace

TEST_F(CJ1939FdChannel, NoManagerRowCreatesTheClass)
{
    // The manager gets the library's real class list, so the test fails as soon as a row for one
    // of these four ids is added.
    CProtocolManager manager{nullptr, nullptr, ChannelClassList()};
    for (uint32_t ulProtocolID = RP1210J1939FD_CH1; ulProtocolID <= RP1210J1939FD_CH4; ++ulProtocolID) {
        // Preset to a value that must survive: a refused creation may not write a client id.
        uint32_t ulClientID = 0xFFFF;
        EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, manager.CreateProtocolObject(ulProtocolID, nullptr, &ulClientID))
            << "protocol 0x" << std::hex << ulProtocolID;
        EXPECT_EQ(ulClientID, 0xFFFFu);
    }
}

// The J1939 form passes the protocol id on unchanged, as with 0x10004. With the raw-frame flag the
// channel connects a CAN FD protocol instead, and the channel number must carry over: 0x10003
// becomes 0x9882, just as the first channel's raw frames arrive under 0x9880.
TEST_F(CJ1939FdChannel, ConnectTakesTheJ1939RatesAndTheRawFrameFormConnectsCanFd)
{
    // 0xFFFFFFFF is accepted here next to the real rates, while 800000, 95238 and 2000000 below
    // are refused by the connect itself.
    for (const uint32_t ulRate : {125000u, 250000u, 500000u, 666000u, 1000000u, 0xFFFFFFFFu}) {
        EXPECT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags, ulRate)) << ulRate;
    }
    for (const uint32_t ulRate : {800000u, 95238u, 2000000u}) {
        EXPECT_STATUS(ERR_INVALID_BAUDRATE, Connect(kJ1939Flags, ulRate)) << ulRate;
    }
    ASSERT_STATUS(STATUS_NOERROR, Connect(kRawFlags, 500000, 0x10003));
    EXPECT_EQ(Device().Connections().back().ulProtocolID, 0x9882u) << "CAN FD on the same adapter channel";
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags, 500000, 0x10004));
    EXPECT_EQ(Device().Connections().back().ulProtocolID, 0x10004u);
}

// The channel rebuilds the identifier from the J1939 header. Priority 6 becomes 0x18 in the top
// byte, so PGN 0xEF00 from 0xF9 gives 18 EF 00 F9. With priority 3 and page bits 0x03 the top byte
// is 0x0C + 0x03 = 0x0F. In the how/priority byte 0xFB only the low three bits count here, because
// the message is short.
TEST_F(CJ1939FdChannel, SendBuffersGoToTheAdapterWithTheTrailerMovedToTheFront)
{
    const struct {
        const char* pszCase;
        uint32_t ulConnectFlags;
        // Bytes 0 to 4 are FD format, identifier type, bit-rate switch, U and V. A J1939 body
        // follows: PGN in three bytes, low byte first, then how/priority, source, destination and
        // data. With identifier type 0 the body is a four-byte identifier, high byte first, then
        // data. 0x1234FFDF is cut to its low 11 bits, 0x7DF.
        Bytes vecBuffer;
        // U and V come first, then the last V bytes of the body, then what remains of it. With V 2
        // the body 18 EF 00 F9 21 AA BB goes out as AA BB 18 EF 00 F9 21. A J1939 frame has its
        // destination in a byte behind the identifier. A raw frame has no such byte: for PDU1 the
        // destination goes into PS (EF 21), for PDU2 (PF 0xFE) PS belongs to the PGN and the
        // destination is dropped.
        Bytes vecAdapter;
        // 0x100 marks the 29-bit identifier, 0x100000 the FD format and 0x80000 the bit-rate
        // switch, so 0x180100 is all three. The switch follows its own byte: the 11-bit case sets
        // it without the FD format.
        uint32_t ulTxFlags;
    } aCases[] = {
        {"FD frame, J1939, BRS, V 0",
         kJ1939Flags,
         {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA, 0xBB},
         {0x00, 0x00, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA, 0xBB},
         0x180100},
        {"the last two body bytes after U and V",
         kJ1939Flags,
         {0x01, 0x01, 0x01, 0x00, 0x02, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA, 0xBB},
         {0x00, 0x02, 0xAA, 0xBB, 0x18, 0xEF, 0x00, 0xF9, 0x21},
         0x180100},
        {"classic frame, data pages and priority 3, U kept",
         kJ1939Flags,
         {0x00, 0x01, 0x00, 0x5A, 0x00, 0x00, 0xFE, 0x03, 0xFB, 0x10, 0xFF, 0x01},
         {0x5A, 0x00, 0x0F, 0xFE, 0x00, 0x10, 0xFF, 0x01},
         0x100},
        {"the whole body as trailer",
         kJ1939Flags,
         {0x01, 0x01, 0x00, 0x00, 0x06, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA},
         {0x00, 0x06, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA},
         0x100100},
        {"11-bit identifier cut to its bits and a zero byte behind it",
         kBothFlags,
         {0x00, 0x00, 0x01, 0x07, 0x01, 0x12, 0x34, 0xFF, 0xDF, 0x02, 0x3E},
         {0x07, 0x01, 0x3E, 0x00, 0x00, 0x07, 0xDF, 0x00, 0x02},
         0x80000},
        {"raw frame: destination in PS",
         kRawFlags,
         {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0x01},
         {0x00, 0x00, 0x18, 0xEF, 0x21, 0xF9, 0x01},
         0x100100},
        {"raw frame of a PDU2 PGN keeps PS",
         kRawFlags,
         {0x01, 0x01, 0x00, 0x00, 0x00, 0xF1, 0xFE, 0x00, 0x06, 0xF9, 0x21, 0x01},
         {0x00, 0x00, 0x18, 0xFE, 0xF1, 0xF9, 0x01},
         0x100100},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        // Each case has its own connection because the connect flags decide which of the adapter
        // forms is built.
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulConnectFlags));
        ASSERT_STATUS(STATUS_NOERROR, Send(c.vecBuffer));
        ASSERT_TRUE(WaitForWrites(1));
        EXPECT_EQ(Writes().back(), c.vecAdapter);
        EXPECT_EQ(WriteFlags().back(), c.ulTxFlags);
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
}

// Each refusal must come from vWriteMsgs itself, before anything is queued, and the status tells
// which check failed. Length is checked against the identifier type: an 11-bit message needs 5 + 4
// = 9 bytes, a J1939 message 5 + 6 = 11, so eight and ten bytes are too short.
TEST_F(CJ1939FdChannel, RefusedSendBuffersReachNothing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    // 65 data bytes, one more than a source may send without being protected.
    const Bytes vecLong = Concat({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, Bytes(65, 0x5A));
    const struct {
        const char* pszCase;
        // In the case "V past the body" the bound is the body in the adapter's form, not the
        // application's. The six header bytes become four identifier bytes and a destination, five
        // in all, so V 6 is refused although six bytes stand behind V in the buffer.
        Bytes vecBuffer;
        uint32_t ulExpected;
    } aCases[] = {
        {"eight bytes", {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0xDF}, ERR_RP1210_RECORD_TOO_SHORT},
        {"J1939 without its whole header",
         {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9},
         ERR_RP1210_RECORD_TOO_SHORT},
        {"FD format byte 2", {0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, ERR_INVALID_MSG},
        {"identifier type 2", {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, ERR_INVALID_MSG},
        {"bit-rate switch 2", {0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, ERR_INVALID_MSG},
        {"V past the body", {0x01, 0x01, 0x01, 0x00, 0x06, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, ERR_INVALID_MSG},
        {"11-bit identifier on a 29-bit channel",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x01},
         ERR_INVALID_MSG},
        {"more than 64 data bytes from an address not protected", vecLong, ERR_ADDRESS_NOT_CLAIMED},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulExpected, Send(c.vecBuffer)) << c.pszCase;
    }
    // The buffer ends with the header, so a message without data is valid too.
    EXPECT_STATUS(STATUS_NOERROR, Send({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, 0x9700))
        << "an FD channel takes any protocol id";
    // The accepted message was sent last. A refused one that had been queued after all would have
    // gone out ahead of it and raised the count.
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(Writes().size(), 1u) << "only the last message reached the device";
}

// 65 data bytes are the smallest long message. Its source must be in the table of protected
// addresses, and bit 7 of how/priority then replaces the destination with 0xFF.
TEST_F(CJ1939FdChannel, MoreThan64DataBytesNeedAProtectedSourceAndHowBit7SendsThemToAll)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    const Bytes vecData(65, 0x5A);
    const Bytes vecToNode = Concat({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, vecData);
    // 0x86 is priority 6 with bit 7 set; the named destination 0x21 must not reach the adapter.
    const Bytes vecToAll = Concat({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x86, 0xF9, 0x21}, vecData);
    // Source 0xF7 is never protected in this test and bit 7 is set as well, so one message at the
    // 64-byte limit shows that neither rule applies yet.
    const Bytes vecEight = Concat({0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x86, 0xF7, 0x21}, Bytes(64, 1));
    ASSERT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Send(vecToNode));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0xF9));
    ASSERT_STATUS(STATUS_NOERROR, Send(vecToNode));
    ASSERT_STATUS(STATUS_NOERROR, Send(vecToAll));
    ASSERT_STATUS(STATUS_NOERROR, Send(vecEight)) << "64 data bytes need no protected source";
    ASSERT_TRUE(WaitForWrites(3));
    // The refused first attempt left nothing behind, so the first write is already the send made
    // after the claim.
    EXPECT_EQ(Writes()[0], Concat({0x00, 0x00, 0x18, 0xEF, 0x00, 0xF9, 0x21}, vecData));
    EXPECT_EQ(Writes()[1], Concat({0x00, 0x00, 0x18, 0xEF, 0x00, 0xF9, 0xFF}, vecData));
    EXPECT_EQ(Writes()[2], Concat({0x00, 0x00, 0x18, 0xEF, 0x00, 0xF7, 0x21}, Bytes(64, 1)))
        << "how/priority bit 7 counts for long messages only";
}

// The record is built from the adapter's bytes, its status flags and the trailer index. The
// identifier is taken apart again: 18 EF 00 F9 gives PGN 00 EF 00, priority 6 and source F9. Bit 7
// of how/priority comes back only for more than 64 data bytes sent to 0xFF, so the eight-byte
// message to 0xFF reads 0x06 and the 65-byte one 0x86.
TEST_F(CJ1939FdChannel, ReceivedMessagesReadWithTheirPrefixAndTheTrailerLength)
{
    const Bytes vecLongData(65, 0x33);
    const struct {
        const char* pszCase;
        uint32_t ulConnectFlags;
        // The id the adapter reports: 0x9880 for raw frames on this channel. The reader must still
        // see the id it connected with.
        uint32_t ulProtocolID;
        // P comes first, then the four identifier bytes. A J1939 message has its destination next,
        // and an 11-bit one a zero byte that is left out of the record. A raw frame goes straight
        // on to the data, so the destination is taken from PS, or is 0xFF for a PDU2 PGN.
        Bytes vecAdapter;
        uint32_t ulRxStatus;
        // Position of the L byte, counted from P at 0. It is used only when P is not 0: the first
        // case points at 9, in the middle of the data, and loses nothing. In the second case index
        // 8 holds L 2. That byte leaves the data, C1 and C2 behind it stay and C3 is cut.
        uint32_t ulExtraDataIndex;
        // Four time stamp bytes, then FD format, identifier type, bit-rate switch, P and L, then
        // the body in the order of the send buffer. L is 0 when P is 0.
        Bytes vecRecord;
    } aCases[] = {
        {"P 0: no trailer",
         kJ1939Flags,
         kChannel,
         {0x00, 0x18, 0xFE, 0xF1, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},
         CAN_29BIT_ID | kFdFrame | kBrs,
         9,
         {0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x01, 0x00, 0x00, 0xF1, 0xFE, 0x00,
          0x06, 0x00, 0xFF, 1,    2,    3,    4,    5,    6,    7,    8}},
        {"L at the index, two trailer bytes kept, the rest cut",
         kJ1939Flags,
         kChannel,
         {0x05, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA, 0xBB, 0x02, 0xC1, 0xC2, 0xC3},
         CAN_29BIT_ID | kFdFrame,
         8,
         {0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x00, 0x05, 0x02, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA, 0xBB, 0xC1,
          0xC2}},
        {"L 0 at the last byte",
         kJ1939Flags,
         kChannel,
         {0x01, 0x0C, 0xEA, 0x00, 0xF9, 0x21, 0xAA, 0x00},
         CAN_29BIT_ID,
         7,
         {0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xEA, 0x00, 0x03, 0xF9, 0x21, 0xAA}},
        {"more than 64 data bytes to all", kJ1939Flags, kChannel,
         Concat({0x00, 0x18, 0xEF, 0x00, 0xF9, 0xFF}, vecLongData), CAN_29BIT_ID | kFdFrame, 0,
         Concat({0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x86, 0xF9, 0xFF},
                vecLongData)},
        {"11-bit identifier without the adapter's zero byte",
         kBothFlags,
         kChannel,
         {0x00, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x02, 0x41, 0x00},
         kFdFrame,
         0,
         {0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0xE8, 0x02, 0x41, 0x00}},
        {"raw frame: destination back from PS",
         kRawFlags,
         0x9880,
         {0x00, 0x18, 0xEF, 0x21, 0xF9, 0x01, 0x02},
         CAN_29BIT_ID | kFdFrame,
         0,
         {0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0x01, 0x02}},
        {"raw frame of a PDU2 PGN to all",
         kRawFlags,
         0x9880,
         {0x00, 0x18, 0xFE, 0xF1, 0xF9, 0x01},
         CAN_29BIT_ID,
         0,
         {0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF1, 0xFE, 0x00, 0x06, 0xF9, 0xFF, 0x01}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulConnectFlags));
        // Only this connection accepts the 11-bit filter entry; on the others the second filter
        // would be refused and end the test.
        PassAll(c.ulConnectFlags == kBothFlags);
        Inject(c.vecAdapter, c.ulRxStatus, c.ulExtraDataIndex, c.ulProtocolID);
        uint32_t ulProtocolID = 0;
        EXPECT_EQ(Read(&ulProtocolID), c.vecRecord);
        EXPECT_EQ(ulProtocolID, kChannel);
        // One injected message gives exactly one record.
        EXPECT_TRUE(Read().empty());
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    }
}

// With P not 0 the index must lie behind P and inside the message, and the L bytes it announces
// must exist. Otherwise the whole message is dropped rather than read with a shortened trailer.
TEST_F(CJ1939FdChannel, AMessageWhoseTrailerIndexOrLengthDoesNotFitIsDropped)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    PassAll();
    // Ten bytes, with L 2 at index 8 and a single byte behind it, so even the correct index
    // announces one byte too many.
    const Bytes vecMessage = {0x05, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA, 0xBB, 0x02, 0xC1};
    const struct {
        const char* pszCase;
        Bytes vecAdapter;
        // 0xFFFFFFF0 lies close to the top of the 32-bit range, where adding L to the index could
        // wrap around to a small number and pass a bound check.
        uint32_t ulExtraDataIndex;
    } aCases[] = {
        {"L two bytes, one behind it", vecMessage, 8},
        {"index at the size", vecMessage, 10},
        {"index far past the size", vecMessage, 0xFFFFFFF0},
        {"index on P itself", vecMessage, 0},
        {"L 255 at the last byte", {0x05, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA, 0xFF}, 7},
        {"no data at all", {}, 0},
    };
    for (const auto& c : aCases) {
        Inject(c.vecAdapter, CAN_29BIT_ID, c.ulExtraDataIndex);
        EXPECT_TRUE(Read().empty()) << c.pszCase;
    }
    // The same message with L 1 fits. The size adds up to the time stamp (4), the prefix (5), the
    // header (6) and the data AA BB C1 (3), without the L byte. It also shows that the dropped
    // messages did not stall the channel.
    Inject({0x05, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA, 0xBB, 0x01, 0xC1}, CAN_29BIT_ID, 8);
    EXPECT_EQ(Read().size(), 4u + 5u + 6u + 3u) << "a trailer that fits is read";
}

// The status flags are looked at before a message is queued. The pass-all filter is in place, so
// it is the flags and not the filter that keep these four out.
TEST_F(CJ1939FdChannel, EchoesStartsOfMessagesAndAddressIndicationsQueueNothing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    PassAll();
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x80));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x81));
    const Bytes vecFrame = {0x00, 0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA};
    Inject(vecFrame, CAN_29BIT_ID | TX_MSG_TYPE);
    Inject(vecFrame, CAN_29BIT_ID | START_OF_MESSAGE);
    // An address indication carries the address as its only data byte. A lost address is taken out
    // of the table of protected addresses, a claimed one stays in it.
    Inject({0x80}, CAN_29BIT_ID | RP1210J1939FD_ADDRESS_LOST);
    Inject({0x81}, CAN_29BIT_ID | RP1210J1939FD_ADDRESS_CLAIMED);
    EXPECT_TRUE(Read().empty());
    EXPECT_FALSE(m_pChannel->IsAddressProtected(0x80)) << "a lost address leaves the table";
    EXPECT_TRUE(m_pChannel->IsAddressProtected(0x81));
}

// Byte 1 of an entry selects what is compared: 0x01 the PGN, 0x04 the source, 0x08 the
// destination. So 0x05 is PGN and source together, and both must match. The entries are
// alternatives: the first case passes by entry one although it goes to 0xFF, the fifth by entry
// two although its PGN is another.
TEST_F(CJ1939FdChannel, FilterEntriesOfEightBytesPassByPgnSourceAndDestination)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    // On PGN 0xFEF1 from 0x00, and on destination 0x21.
    ASSERT_STATUS(STATUS_NOERROR, Filter({0x01, 0x05, 0xF1, 0xFE, 0x00, 0x00, 0x00, 0x00,  //
                                          0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21}));
    const struct {
        Bytes vecAdapter;
        bool bRead;
    } aCases[] = {
        {{0x00, 0x18, 0xFE, 0xF1, 0x00, 0xFF, 0x01}, true},
        {{0x00, 0x1C, 0xFE, 0xF1, 0x00, 0xFF, 0x01}, true},   // priority is never compared
        {{0x00, 0x18, 0xFE, 0xF1, 0x01, 0xFF, 0x01}, false},  // another source
        {{0x00, 0x18, 0xFE, 0xF2, 0x00, 0xFF, 0x01}, false},  // another PGN
        {{0x00, 0x18, 0xEF, 0x00, 0x05, 0x21, 0x01}, true},   // to 0x21
        {{0x00, 0x18, 0xEF, 0x00, 0x05, 0x22, 0x01}, false},
    };
    for (size_t i = 0; i < std::size(aCases); ++i) {
        Inject(aCases[i].vecAdapter, CAN_29BIT_ID);
        // Reading also empties the queue, so a message that passed cannot be mistaken for the next
        // one.
        EXPECT_EQ(!Read().empty(), aCases[i].bRead) << "case " << i;
    }
}

// A raw frame has no destination byte, so the filter must work on the destination recovered from
// PS. Otherwise 0x21 would have nothing to match. The unwanted frame goes in first, so the first
// read would show it if it had passed.
TEST_F(CJ1939FdChannel, ARawFrameClientsDestinationFilterHoldsForFramesToThatNode)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kRawFlags));
    ASSERT_STATUS(STATUS_NOERROR, Filter({0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21}));
    Inject({0x00, 0x18, 0xEF, 0x22, 0xF9, 0x01}, CAN_29BIT_ID, 0, 0x9880);
    Inject({0x00, 0x18, 0xEF, 0x21, 0xF9, 0x02}, CAN_29BIT_ID, 0, 0x9880);
    EXPECT_EQ(Read(),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0x02}));
    EXPECT_TRUE(Read().empty()) << "the frame to 0x22 stays out";
}

// Entries are checked before the device is called, so a refusal leaves no filter start in its log.
// PGNs from 0x020000 up are out of range here, although a send buffer may carry page bits 0x03.
// The text of the refused filter type begins with J1939, not with J1939_FD as the parameter errors
// do.
TEST_F(CJ1939FdChannel, FilterEntriesAreRefusedByTypeByteRangeAndKind)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    EXPECT_STATUS(ERR_INVALID_MSG, Filter({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_STATUS(ERR_INVALID_MSG, Filter({0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})) << "PGN 0x020000";
    EXPECT_STATUS(ERR_INVALID_MSG, Filter({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}))
        << "an 11-bit entry on a 29-bit channel";
    // Seven bytes: the length must be a multiple of eight.
    EXPECT_STATUS(ERR_INVALID_MSG, Filter({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})) << "a piece of an entry";
    EXPECT_EQ(Script().IndexOf("startfilter 1"), -1);
    EXPECT_STATUS(ERR_FAILED, Filter({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, FLOW_CONTROL_FILTER));
    EXPECT_EQ(rp1210test::LastErrorText(), "J1939 : Invalid FilterType value");
    EXPECT_STATUS(STATUS_NOERROR, Filter({})) << "no entry, no filter";
    EXPECT_EQ(Script().IndexOf("startfilter 1"), -1);
}

// Two rates limit each other: the data phase may not be slower than the data rate. Equal rates are
// allowed, as the step to 500000 shows. A value outside the accepted rates gives
// ERR_INVALID_IOCTL_VALUE, one that conflicts with the other rate ERR_NOT_SUPPORTED.
TEST_F(CJ1939FdChannel, TheDataPhaseRateIsUnsetUntilSetAndBoundsTheDataRate)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags, 500000));
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_FAILED, GetConfig(RP1210J1939FD_PARAM_DATA_PHASE_RATE, &ulValue));
    EXPECT_EQ(rp1210test::LastErrorText(), "J1939_FD : Data phase baud rate not set");
    // The order of the steps matters, because each is judged by the rates the earlier ones left
    // behind. 1000000 is taken as data rate while no data phase is set, and refused once the data
    // phase stands at 500000.
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulExpected;
    } aSteps[] = {
        {RP1210J1939FD_PARAM_DATA_PHASE_RATE, 3000000, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1939FD_PARAM_DATA_PHASE_RATE, 5000001, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1939FD_PARAM_DATA_PHASE_RATE, 250000, ERR_NOT_SUPPORTED},  // below the data rate
        {CANFAMILY_PARAM_DATA_RATE, 1000000, STATUS_NOERROR},              // no data phase yet
        {CANFAMILY_PARAM_DATA_RATE, 500000, STATUS_NOERROR},
        {RP1210J1939FD_PARAM_DATA_PHASE_RATE, 500000, STATUS_NOERROR},
        {CANFAMILY_PARAM_DATA_RATE, 1000000, ERR_NOT_SUPPORTED},  // above the data phase
        {CANFAMILY_PARAM_DATA_RATE, 800000, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_DATA_RATE, 1000001, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1939FD_PARAM_DATA_PHASE_RATE, 2000000, STATUS_NOERROR},
    };
    for (const auto& step : aSteps) {
        EXPECT_STATUS(step.ulExpected, SetConfig(step.ulParameter, step.ulValue))
            << "parameter 0x" << std::hex << step.ulParameter << " value " << std::dec << step.ulValue;
    }
    // The last accepted values are reported; the refused steps in between changed neither rate.
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(RP1210J1939FD_PARAM_DATA_PHASE_RATE, &ulValue));
    EXPECT_EQ(ulValue, 2000000u);
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_DATA_RATE, &ulValue));
    EXPECT_EQ(ulValue, 500000u);
    // What reached the adapter: the accepted values only.
    std::vector<uint32_t> vecSent;
    for (const auto& stSeen : Ioctls(SET_CONFIG)) {
        vecSent.push_back(stSeen.stConfig.ulValue);
    }
    // The first two are data rates, the last two data phase rates. The refused values were stopped
    // in the channel and do not show up here.
    EXPECT_EQ(vecSent, (std::vector<uint32_t>{1000000, 500000, 500000, 2000000}));

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    // The same object connects again, not a new one from Connect, so the rate must be cleared by
    // the channel's own connect or disconnect and not merely by its constructor.
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(kChannel, kJ1939Flags, 250000, 0, 0, nullptr, nullptr));
    EXPECT_STATUS(ERR_FAILED, GetConfig(RP1210J1939FD_PARAM_DATA_PHASE_RATE, &ulValue)) << "unset at every connect";
}

// Gets answer with defaults after the connect. A set is checked against the bounds of its
// parameter and may be stored, accepted without being stored, or refused.
TEST_F(CJ1939FdChannel, ParametersAnswerByTheirRows)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags, 250000));
    const struct {
        uint32_t ulParameter;
        uint32_t ulConnectValue;
        uint32_t ulSet;
        uint32_t ulSetResult;
    } aRows[] = {
        {0x803F, 750, 0xFFFF, STATUS_NOERROR},             // J1939_T1
        {0x8042, 1050, 0x10000, ERR_INVALID_IOCTL_VALUE},  // J1939_T4
        {0x8043, 10, 20, STATUS_NOERROR},                  // J1939_BRDCST_MIN_DELAY
        {0x805E, 0, 3, STATUS_NOERROR},
        {0x805E, 0, 2, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_BIT_SAMPLE_POINT, 88, 70, STATUS_NOERROR},
        {CANFAMILY_PARAM_SYNC_JUMP_WIDTH, 6, 10, STATUS_NOERROR},
        {CANFAMILY_PARAM_LOOPBACK, 0, 1, ERR_NOT_SUPPORTED},
    };
    // All gets come before the first set, so what is compared is the state after the connect. That
    // also lets 0x805E stand in two rows with the same connect value.
    for (const auto& row : aRows) {
        uint32_t ulValue = 0;
        EXPECT_STATUS(STATUS_NOERROR, GetConfig(row.ulParameter, &ulValue)) << std::hex << row.ulParameter;
        EXPECT_EQ(ulValue, row.ulConnectValue) << std::hex << row.ulParameter;
    }
    for (const auto& row : aRows) {
        EXPECT_STATUS(row.ulSetResult, SetConfig(row.ulParameter, row.ulSet)) << std::hex << row.ulParameter;
    }
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(0x803F, &ulValue));
    EXPECT_EQ(ulValue, 0xFFFFu);
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(0x8043, &ulValue));
    EXPECT_EQ(ulValue, 20u);
    // The set to 70 was accepted above, yet the get still gives the 88 from the connect.
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(CANFAMILY_PARAM_BIT_SAMPLE_POINT, &ulValue));
    EXPECT_EQ(ulValue, 88u) << "taken, not kept";

    // 0x10004 is the adapter's: forwarded within 16 bits, never reported.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(RP1210J1939FD_PARAM_10004, 0xFFFF));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(RP1210J1939FD_PARAM_10004, 0x10000));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(RP1210J1939FD_PARAM_10004, &ulValue));
    const auto vecSent = Ioctls(SET_CONFIG);
    ASSERT_FALSE(vecSent.empty());
    // The last forwarded set is the one with 0xFFFF, so the 0x10000 tried after it was refused
    // before the adapter.
    EXPECT_EQ(vecSent.back().stConfig.ulParameter, uint32_t{RP1210J1939FD_PARAM_10004});
    EXPECT_EQ(vecSent.back().stConfig.ulValue, 0xFFFFu);

    // The pins belong to the pin-switched code, which this class never serves.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(0x8001, &ulValue));

    SCONFIG_LIST stEmpty = {};
    // A list with no parameters is an error, not a call that does nothing.
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "J1939_FD : Invalid NumOfParams value");
}

TEST_F(CJ1939FdChannel, AnApplicationsIoctlsAreNotSupportedAndReachNothing)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    // The connect has already made device calls, so the log is compared with its length at this
    // point.
    const size_t nCalls = Script().Calls().size();
    SCONFIG stConfig = {CANFAMILY_PARAM_DATA_RATE, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    for (const uint32_t ulIoctlID : {uint32_t{GET_CONFIG}, uint32_t{SET_CONFIG}, uint32_t{CANFAMILY_STAT_READ},
                                     uint32_t{CANFAMILY_STAT_CLEAR}, uint32_t{CLEAR_RX_QUEUE}}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctlID, &stList, nullptr, false)) << ulIoctlID;
    }
    // The input is a valid claim, so only the bInternal flag can be the reason for the refusal.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Ioctl(RP1210J1939FD_PROTECT_ADDR, Concat({0x80}, kName), nullptr, false));
    EXPECT_EQ(Script().Calls().size(), nCalls);
    // These ids are refused for internal calls too, unlike GET_CONFIG and SET_CONFIG, which the
    // library itself may use.
    for (const uint32_t ulIoctlID : {uint32_t{CANFAMILY_STAT_READ}, 0x10008u, 0x8004u}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctlID, &stList, nullptr, true))
            << "no bus statistics, release or repeat ioctl";
    }
}

// The table holds ten addresses. An entry is taken or freed only when the device has accepted the
// ioctl, so the table and the adapter do not drift apart.
TEST_F(CJ1939FdChannel, ProtectingTakesTenAddressesAndAZeroNameReleases)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    // 0x80 to 0x89, exactly the ten entries.
    for (uint8_t ucAddress = 0x80; ucAddress < 0x8A; ++ucAddress) {
        ASSERT_STATUS(STATUS_NOERROR, Protect(ucAddress));
    }
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x90)) << "an eleventh address";
    // 0x85 is already held, but claiming it again is not treated as a harmless repeat.
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(0x85)) << "the same address twice";

    ASSERT_STATUS(STATUS_NOERROR, Protect(0x85, Bytes(8, 0)));
    EXPECT_FALSE(m_pChannel->IsAddressProtected(0x85));
    const auto vecSeen = Ioctls(RP1210J1939FD_PROTECT_ADDR);
    ASSERT_FALSE(vecSeen.empty());
    EXPECT_EQ(vecSeen.back().vecBytes, Concat({0x85}, Bytes(8, 0))) << "the release is the zero-NAME claim";
    EXPECT_STATUS(STATUS_NOERROR, Protect(0x90)) << "the freed entry is taken again";
    // The release goes through without an entry to free and leaves the table full.
    EXPECT_STATUS(STATUS_NOERROR, Protect(0x42, Bytes(8, 0))) << "releasing an address never held";

    // The table is full again at this point, yet the status is not ERR_EXCEEDED_LIMIT, so address
    // and length are checked before free space is looked for. The input must be exactly nine bytes
    // with an address below 254.
    const struct {
        const char* pszCase;
        Bytes vecInput;
        uint32_t ulExpected;
    } aRefused[] = {
        {"address 254", Concat({0xFE}, kName), ERR_INVALID_IOCTL_VALUE},
        {"address 255", Concat({0xFF}, kName), ERR_INVALID_IOCTL_VALUE},
        {"ten bytes", Concat({0x20, 0x00}, kName), ERR_INVALID_IOCTL_VALUE},
        {"the address alone", {0x20}, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aRefused) {
        EXPECT_STATUS(c.ulExpected, Ioctl(RP1210J1939FD_PROTECT_ADDR, c.vecInput)) << c.pszCase;
    }
    uint32_t ulOutput = 0;
    EXPECT_STATUS(ERR_FAILED, Ioctl(RP1210J1939FD_PROTECT_ADDR, Concat({0x20}, kName), &ulOutput));
    EXPECT_EQ(rp1210test::LastErrorText(), "pOutput must be NULL");
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(RP1210J1939FD_PROTECT_ADDR, nullptr, nullptr, true));

    // Frees an entry while the device still answers normally. Without it the claim of 0x20 below
    // would end at the full table and never get to the device's refusal.
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x86, Bytes(8, 0)));
    // From here on the fake device refuses this ioctl, for claims and releases alike.
    Script().mapIoctlResults[RP1210J1939FD_PROTECT_ADDR] = ERR_FAILED;
    EXPECT_STATUS(ERR_FAILED, Protect(0x81, Bytes(8, 0)));
    EXPECT_TRUE(m_pChannel->IsAddressProtected(0x81)) << "a refused release keeps the address";
    EXPECT_STATUS(ERR_FAILED, Protect(0x20));
    EXPECT_FALSE(m_pChannel->IsAddressProtected(0x20)) << "a refused claim takes no entry";
}

// The disconnect sends one release for each address still in the table. 0x80 was released by hand
// before, so it must not be released a second time.
TEST_F(CJ1939FdChannel, DisconnectReleasesEveryProtectedAddressWithAZeroName)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kJ1939Flags));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x80));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x81));
    ASSERT_STATUS(STATUS_NOERROR, Protect(0x80, Bytes(8, 0)));
    // Drops the two claims and the manual release, so only what the disconnect sends is counted.
    Script().vecIoctls.clear();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    const auto vecSeen = Ioctls(RP1210J1939FD_PROTECT_ADDR);
    ASSERT_EQ(vecSeen.size(), 1u);
    EXPECT_EQ(vecSeen[0].vecBytes, Concat({0x81}, Bytes(8, 0)));
    const std::vector<std::string> vecCalls = Script().Calls();
    // Both searches run from the end of the log, so the larger distance is the earlier call. The
    // release is known to be in the log from the size check above; a missing disconnect would give
    // the largest distance and fail the comparison.
    const auto itRelease = std::find(vecCalls.rbegin(), vecCalls.rend(), "ioctl 0x8009");
    const auto itDisconnect = std::find(vecCalls.rbegin(), vecCalls.rend(), "disconnect 1");
    EXPECT_GT(itRelease - vecCalls.rbegin(), itDisconnect - vecCalls.rbegin()) << "released before the disconnect";

    // A raw-frame channel answers a claim with success but makes no entry, so the status alone
    // does not tell that an address is held.
    ASSERT_STATUS(STATUS_NOERROR, Connect(kRawFlags));
    EXPECT_STATUS(STATUS_NOERROR, Protect(0x80)) << "the raw-frame form claims nothing";
    EXPECT_FALSE(m_pChannel->IsAddressProtected(0x80));
}

// A periodic buffer has no FD format, bit-rate switch, U or V: it is the identifier type, then the
// body, at least seven bytes in all. The channel sets the bit-rate switch flag by itself.
TEST_F(CJ1939FdChannel, PeriodicMessagesGoWithTheBitRateSwitchAndAtMost64DataBytes)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(kRawFlags));
    const struct {
        const char* pszCase;
        // Chooses the overload. On this raw-frame connection the three-argument form still keeps
        // the destination in a byte of its own (EF 00 F9 21), while the four-argument form puts it
        // into PS (EF 21 F9).
        bool bFirstForm;
        Bytes vecBuffer;
        uint32_t ulExpected;
        // Left empty for the refused cases, which are not compared.
        Bytes vecAdapter;
    } aCases[] = {
        {"first form keeps the destination byte",
         true,
         {0x01, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA},
         STATUS_NOERROR,
         {0x18, 0xEF, 0x00, 0xF9, 0x21, 0xAA}},
        {"second form in the raw-frame form",
         false,
         {0x01, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21, 0xAA},
         STATUS_NOERROR,
         {0x18, 0xEF, 0x21, 0xF9, 0xAA}},
        {"65 data bytes", true, Concat({0x01, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, Bytes(65, 0)), ERR_INVALID_MSG, {}},
        {"type byte 2", true, {0x02, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21}, ERR_INVALID_MSG, {}},
        {"six bytes", true, {0x01, 0x00, 0xEF, 0x00, 0x06, 0xF9}, ERR_INVALID_MSG, {}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        CMsg msg(kChannel, c.vecBuffer);
        uint32_t ulMsgID = 0;
        const uint32_t ulResult = c.bFirstForm ? m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100)
                                               : m_pChannel->vStartPeriodicMsg(msg.Get(), &ulMsgID, 100, 0);
        ASSERT_STATUS(c.ulExpected, ulResult);
        if (c.ulExpected == STATUS_NOERROR) {
            // The conversion is done in the caller's message, so its bytes and flags are the
            // adapter's after the call. The application's buffer form is gone by then.
            EXPECT_EQ(msg.Bytes(), c.vecAdapter);
            EXPECT_EQ(msg.Get()->ulTxFlags, CAN_29BIT_ID | kBrs);
        }
    }
    // The four-argument form insists on the channel's own protocol id, whereas vWriteMsgs takes
    // this same 0x9700.
    CMsg other(0x9700, {0x01, 0x00, 0xEF, 0x00, 0x06, 0xF9, 0x21});
    uint32_t ulMsgID = 0;
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(other.Get(), &ulMsgID, 100, 0));
}
