// RP1210_SendCommand against a recording channel in the client slot: what
// each command hands to the channel, what it answers, what it writes back
// into the command bytes, and what it changes in the client's settings and
// the process's records. The channel stands in for the classes of every
// client group, so the J1939, J1708, J1850 and K-line commands are covered
// before their classes exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "common/rp1210/ProtocolBase.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/CAN.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"
#include "rp1210/RP1210Main.h"
#include "tests/rp1210/ClientSlots.h"
#include "tests/rp1210/FakeRp1210Device.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCAN = 5;
constexpr uint32_t kISO15765 = 6;
constexpr uint32_t kJ1939 = 0x9700;
constexpr uint32_t kJ1939FD = 0x10001;
constexpr uint32_t kJ1708 = 0x9780;
constexpr uint32_t kJ1850VPW = 1;
constexpr uint32_t kISO14230 = 4;
constexpr uint32_t kNULL = 0x10102;
// Both the default connect rate of AddClient and the rate that the fake device reports after
// SetUp. A reported rate of 0 stands for an unknown one, which makes many commands skip the
// channel.
constexpr uint32_t kKnownRate = 500000;

// A channel that records what the commands ask of it. Filters and ioctls
// stop here with a scripted status; periodic messages are converted in place
// as the CAN class converts them and then kept by the base's table.
class CRecordingChannel : public CProtocolBase {
public:
    // One vStartMsgFilter call, with the bytes copied out of the messages so that they can be
    // compared after the command has returned. vecFlowControl stays empty when the call had no
    // flow-control message.
    struct SFilter {
        uint32_t ulKind;
        uint32_t ulProtocolID;
        Bytes vecMask;
        Bytes vecPattern;
        Bytes vecFlowControl;
    };

    CRecordingChannel() : CProtocolBase(nullptr, nullptr, nullptr) {}
    using CProtocolBase::vStartPeriodicMsg;

    // Sets the base's rate itself before connecting, so the rate is in place whether a test
    // connects at a fixed rate or with 0xFFFFFFFF for a detected one.
    uint32_t Connect(uint32_t ulProtocolID, uint32_t ulBaudRate)
    {
        m_ulBaudRate = ulBaudRate;
        return vConnect(ulProtocolID, 0, ulBaudRate, 0, 0, &CRecordingChannel::Drop, this);
    }
    static void Drop(PASSTHRU_MSG*, CProtocolBase*) {}

    // Turns each request into a short text that the tests compare, in order of arrival: "set
    // 0x3=1" for a SET_CONFIG, "ioctl 0x8009 bytes 9" for a request with input bytes, "ioctl 0xA"
    // for one without input. The scripted status is returned whatever the request was.
    uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal) override
    {
        EXPECT_TRUE(bInternal) << "the commands are the layer's own requests";
        char szCall[64];
        if (ulIoctlID == SET_CONFIG) {
            const SCONFIG_LIST* pList = static_cast<const SCONFIG_LIST*>(pInput);
            // Only the first pair of the list is recorded. A command that set two parameters in
            // one call would show just one of them here.
            const SCONFIG* pConfig = pList->pConfigPtr;
            std::snprintf(szCall, sizeof(szCall), "set 0x%X=%u", pConfig->ulParameter, pConfig->ulValue);
        } else if (pInput != nullptr) {
            // Every request with input other than SET_CONFIG is read as an SBYTE_ARRAY. A command
            // that passes another structure needs a branch of its own before this one.
            const SBYTE_ARRAY* pArray = static_cast<const SBYTE_ARRAY*>(pInput);
            std::snprintf(szCall, sizeof(szCall), "ioctl 0x%X bytes %u", ulIoctlID, pArray->ulNumOfBytes);
        } else {
            std::snprintf(szCall, sizeof(szCall), "ioctl 0x%X", ulIoctlID);
        }
        // The call is recorded before the scripted status goes back, so a request that is made to
        // fail still appears in the list.
        m_vecCalls.emplace_back(szCall);
        return m_ulIoctlResult;
    }
    // Mask and pattern are read without a null check and must be given; only the flow-control
    // message may be null. Filter ids count from 1, being the length of the list after the new
    // entry.
    uint32_t vStartMsgFilter(uint32_t ulKind, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                             const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID) override
    {
        SFilter stFilter = {ulKind, pMask->ulProtocolID, Data(pMask), Data(pPattern),
                            pFlowControl != nullptr ? Data(pFlowControl) : Bytes()};
        m_vecFilters.push_back(stFilter);
        m_vecCalls.emplace_back("filter");
        *pulFilterID = static_cast<uint32_t>(m_vecFilters.size());
        return m_ulFilterResult;
    }
    // The conversion must come before the base call, because the base's table keeps the message as
    // it is handed over and the view command reads it back from there. Only protocol 6 takes the
    // ISO 15765 conversion; every other id is treated as CAN.
    uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval) override
    {
        if (pMsg->ulProtocolID == kISO15765) {
            ConvertISO15765(pMsg);
        } else if (!ConvertCAN(pMsg)) {
            return ERR_INVALID_MSG;
        }
        return CProtocolBase::vStartPeriodicMsg(pMsg, pulMsgID, ulTimeInterval);
    }

    // These four getters open the base's protected settings to the tests, since some commands
    // change a setting without making a call that the list could show.
    bool IsPassAllSet() const { return m_bPassAll; }
    uint32_t FilterType() const { return m_ulFilterType; }
    uint32_t RxEnabled() const { return m_ulRxEnabled; }
    uint32_t BlockTimeout() const { return m_ulBlockTimeout; }

    std::vector<std::string> m_vecCalls;
    std::vector<SFilter> m_vecFilters;
    // The statuses that the next ioctl and filter calls answer. They hold until a test changes
    // them and do not stop the call from being recorded.
    uint32_t m_ulIoctlResult = STATUS_NOERROR;
    uint32_t m_ulFilterResult = STATUS_NOERROR;

private:
    // The CAN send layout into the stored form, in place: type 0 makes the
    // 2-byte identifier 00 00 high low, one byte longer than the message was.
    static bool ConvertCAN(PASSTHRU_MSG* pMsg)
    {
        uint8_t* pucData = pMsg->pucDataBuffer;
        if (pucData[0] == 0) {
            // The 11-bit form grows by one byte, so the buffer must be larger than the message. A
            // command that passed the caller's own buffer of exact size would fail the test here
            // instead of writing past the end.
            if (pMsg->ulDataBufferSize < pMsg->ulDataSize + 1) {
                ADD_FAILURE() << "no room for the conversion in place";
                return false;
            }
            // Source and target overlap, hence memmove. 00 07 E0 01 02 (5 bytes) has its last 4
            // bytes moved up by one, and with the two leading zeros becomes 00 00 07 E0 01 02 (6
            // bytes).
            std::memmove(pucData + 2, pucData + 1, pMsg->ulDataSize - 1);
            pucData[0] = 0;
            pucData[1] = 0;
            pMsg->ulDataSize += 1;
            pMsg->ulTxFlags = 0;
        } else {
            // A 29-bit message only loses its type byte: 01 18 DA F1 00 3E 80 (7 bytes) becomes 18
            // DA F1 00 3E 80 (6 bytes), and the type lives on in the flag.
            std::memmove(pucData, pucData + 1, pMsg->ulDataSize - 1);
            pMsg->ulDataSize -= 1;
            pMsg->ulTxFlags = CAN_29BIT_ID;
        }
        return true;
    }
    // The ISO 15765 send layout (type, identifier, extended address,
    // payload) into the stored form: the type becomes flags, types 0 and 1
    // drop the extended-address byte.
    static void ConvertISO15765(PASSTHRU_MSG* pMsg)
    {
        uint8_t* pucData = pMsg->pucDataBuffer;
        // Read before the move below overwrites byte 0; the flags and the second move both depend
        // on it.
        const uint8_t ucType = pucData[0];
        const uint32_t ul29Bit = CAN_29BIT_ID;
        const uint32_t ulExtended = ISO15765_EXT_ADDR;
        // Bit 0 of the type selects the 29-bit identifier and types from 2 up carry an extended
        // address. Type 0 gives no flag, 1 the first, 2 the second and 3 both.
        pMsg->ulTxFlags = ((ucType & 1) != 0 ? ul29Bit : 0) | (ucType >= 2 ? ulExtended : 0);
        std::memmove(pucData, pucData + 1, pMsg->ulDataSize - 1);
        pMsg->ulDataSize -= 1;
        if (ucType < 2) {
            // After the first move the unused extended address is at index 4. 00 00 00 07 E0 00 02
            // 3E 00 (9 bytes) is by now 00 00 07 E0 00 02 3E 00 (8 bytes), and moving the last 3
            // bytes down leaves 00 00 07 E0 02 3E 00 (7 bytes). The size is unsigned, so the
            // message must have come in with at least 6 bytes.
            std::memmove(pucData + 4, pucData + 5, pMsg->ulDataSize - 5);
            pMsg->ulDataSize -= 1;
        }
    }

    static Bytes Data(const PASSTHRU_MSG* pMsg)
    {
        const uint8_t* pucData = pMsg->pucDataBuffer;
        return Bytes(pucData, pucData + pMsg->ulDataSize);
    }
};

// Runs every command against the process-wide client tables and the fake device. The tables
// outlive a single test, so each test starts by clearing them and ends by taking its channels out
// again.
class CommandExportsTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        // The base fixture is set up first. Count and marks are reset by hand because a test may
        // leave them changed, such as m_bDevice160, and later commands answer from them.
        theApp.ClearClientTables();
        theApp.m_ulClientCount = 0;
        theApp.m_bDisallowConnections = 0;
        theApp.m_bDevice160 = 0;
        rp1210test::CFakeDevice::Script().ulCurrentRate = kKnownRate;
    }
    void TearDown() override
    {
        // The channels are disconnected before the base fixture is torn down, so they still go
        // while its set-up is in force.
        rp1210test::RemoveClientChannels();
        CFakeDeviceTest::TearDown();
    }

    // Connects a recording channel and enters it into the client table as a
    // connect does; its client id.
    int16_t AddClient(uint32_t ulProtocolID, const char* pszProtocol = "CAN", uint32_t ulBaudRate = kKnownRate)
    {
        CRecordingChannel* pChannel = new CRecordingChannel();
        // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot
        // be used in a function that returns one. A failed connect is reported, and the channel is
        // entered all the same.
        EXPECT_EQ(pChannel->Connect(ulProtocolID, ulBaudRate), STATUS_NOERROR);
        return AddChannel(pChannel, ulProtocolID, pszProtocol);
    }
    // Enters a connected channel (which the manager deletes) as a client.
    static int16_t AddChannel(CProtocolBase* pChannel, uint32_t ulProtocolID, const char* pszProtocol)
    {
        return rp1210test::EnterClient(pChannel, ulProtocolID, pszProtocol);
    }
    static CRecordingChannel& Channel(int16_t nClient)
    {
        // The cast is unchecked: it holds only for ids from AddClient. A client entered through
        // AddChannel with another class, such as CCAN, must not be looked up here.
        return *static_cast<CRecordingChannel*>(g_ProtocolManager.m_pProtocolObj[nClient]);
    }
    // The declared size is separate from the vector's length, so a test can pass a negative or
    // wrong size, or let a command write a longer answer than the size it declares.
    static int16_t Send(int16_t nCommand, int16_t nClient, Bytes& vecBytes, int16_t nSize)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()), nSize, nullptr);
    }
    // The whole vector as the command bytes; results written back land in it.
    static int16_t Send(int16_t nCommand, int16_t nClient, Bytes& vecBytes)
    {
        return Send(nCommand, nClient, vecBytes, static_cast<int16_t>(vecBytes.size()));
    }
    static int16_t Send(int16_t nCommand, int16_t nClient, Bytes&& vecBytes)
    {
        // A named rvalue reference is an lvalue, so this reaches the overload above and not
        // itself. It lets tests pass a braced list when they do not need the bytes written back.
        return Send(nCommand, nClient, vecBytes);
    }
    static int16_t Send(int16_t nCommand, int16_t nClient, const Bytes& vecBytes)
    {
        // Commands write results into their bytes, so constant case tables are sent as a copy and
        // stay intact for the comparisons that follow.
        Bytes vecCopy = vecBytes;
        return Send(nCommand, nClient, vecCopy);
    }
};

// ---- The frame --------------------------------------------------------------------------------

TEST_F(CommandExportsTest, RefusesUnknownNumbersForeignClientsAndBadArgumentsBeforeTheChannel)
{
    const int16_t nCAN = AddClient(kCAN);
    const int16_t nNull = AddClient(kNULL, "NULL");
    struct SCase {
        int16_t nCommand;
        int16_t nClient;
        Bytes vecBytes;
        int16_t nSize;
        int16_t nCode;
        const char* pszCase;
    };
    // One well-formed record of 9 bytes, so in the two cases that use it only the declared size
    // can be the cause of the refusal.
    const Bytes vecCanRecord = {0, 0, 0, 7, 0xFF, 0, 0, 7, 0xE8};
    // Each row is wrong in one respect, while the code expected tells which check answered. Size
    // -9 matters because it leaves no remainder when divided by 9: a divisibility test alone would
    // let it through.
    const SCase kCases[] = {
        {1, nCAN, {}, 0, ERR_INVALID_COMMAND, "command 1 is not one of this build"},
        {216, nCAN, {}, 0, ERR_INVALID_COMMAND, "command 216 is not one of this build"},
        {4, nCAN, Bytes(7, 0), 7, ERR_INVALID_CLIENT_ID, "J1939 filters for a CAN client"},
        {33, nCAN, {5}, 1, ERR_INVALID_CLIENT_ID, "ISO 15765 broadcast for a CAN client"},
        {5, nCAN, vecCanRecord, -9, ERR_INVALID_COMMAND, "a negative multiple of 9"},
        {5, nCAN, vecCanRecord, 8, ERR_INVALID_COMMAND, "not a whole record"},
        {16, nCAN, {1}, -1, ERR_INVALID_COMMAND, "a negative size"},
        {16, nCAN, {2}, 1, ERR_INVALID_COMMAND, "echo neither 0 nor 1"},
        {16, nNull, {1}, 1, ERR_INVALID_CLIENT_ID, "a client of the NULL protocol"},
        {16, 100, {1}, 1, ERR_INVALID_CLIENT_ID, "a client id without a client"},
        {16, -1, {1}, 1, ERR_INVALID_CLIENT_ID, "a client id out of range"},
    };
    for (const SCase& c : kCases) {
        Bytes vecBytes = c.vecBytes;
        EXPECT_EQ(Send(c.nCommand, c.nClient, vecBytes, c.nSize), c.nCode) << c.pszCase;
    }
    // The ioctls and filters would show up in this list, so its being empty proves that the checks
    // come before any request to the channel.
    EXPECT_TRUE(Channel(nCAN).m_vecCalls.empty()) << "nothing reached the channel";
}

TEST_F(CommandExportsTest, ChannelFailuresBecomeTheCommandsCodes)
{
    const int16_t nCAN = AddClient(kCAN);
    const int16_t nISO = AddClient(kISO15765, "ISO15765");
    const int16_t nJ1939 = AddClient(kJ1939, "J1939");
    const Bytes vecClaim = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    struct SCase {
        int16_t nCommand;
        int16_t nClient;
        Bytes vecBytes;
        uint32_t ulStatus;
        int16_t nCode;
    };
    // The same status can end in different codes. ERR_FAILED becomes ERR_J1939_COMMAND_FAILED for
    // command 19 but ERR_HARDWARE_NOT_RESPONDING for 16 and 31, whereas ERR_DEVICE_NOT_CONNECTED
    // gives the hardware code in all three rows that use it.
    const SCase kCases[] = {
        {16, nCAN, {1}, ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
        {16, nCAN, {1}, ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
        {16, nCAN, {1}, ERR_INVALID_MSG, ERR_INVALID_COMMAND},
        {19, nJ1939, vecClaim, ERR_FAILED, ERR_J1939_COMMAND_FAILED},
        {19, nJ1939, vecClaim, ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
        {19, nJ1939, vecClaim, ERR_EXCEEDED_LIMIT, ERR_ADDRESS_CLAIM_FAILED},
        {19, nJ1939, vecClaim, ERR_INVALID_MSG, ERR_INVALID_COMMAND},
        {31, nJ1939, {0x80}, ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
        {39, nCAN, {}, ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
        {35, nISO, {}, ERR_INVALID_MSG, ERR_INVALID_COMMAND},
    };
    for (const SCase& c : kCases) {
        // The scripted status stays on the channel, so it is set again for each row before
        // sending.
        Channel(c.nClient).m_ulIoctlResult = c.ulStatus;
        EXPECT_EQ(Send(c.nCommand, c.nClient, c.vecBytes), c.nCode)
            << "command " << c.nCommand << " with status 0x" << std::hex << c.ulStatus;
    }
    EXPECT_EQ(Channel(nJ1939).m_vecCalls.front(), "ioctl 0x8009 bytes 9") << "the first 9 of the 10 bytes";
}

// ---- Filters ----------------------------------------------------------------------------------

TEST_F(CommandExportsTest, MessageFiltersHandTheRecordsToTheChannelAsMaskAndPattern)
{
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        Bytes vecBytes;
        uint32_t ulFilterProtocol;
        Bytes vecPattern;
        Bytes vecMask;  // empty: the command's bytes
    };
    // Two records of 9 bytes, each a type byte followed by two groups of 4: type 0 with 000007FF
    // and 000007E8, then type 1 with 1FFFFFFF and 18DAF100. The channel is given all 18 bytes both
    // as mask and as pattern.
    const Bytes vecTwoCan = {0, 0, 0, 7, 0xFF, 0, 0, 7, 0xE8, 1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x00};
    const Bytes vecIso = {0, 0, 0, 7, 0xFF, 0, 0, 0, 7, 0xE8, 0};
    // The filter's protocol is the client's own except for command 9, where the id changes, for
    // example 6 to 5 or 0x9282 to 0x9002. The 7-byte J1939 and 8-byte J1939 FD rows hold two
    // records each to show that a list is not split.
    const SCase kCases[] = {
        {5, kCAN, vecTwoCan, kCAN, vecTwoCan, {}},
        {5, 0x9881, vecTwoCan, 0x9881, vecTwoCan, {}},
        // ISO 15765 records filter the CAN frames of the channel.
        {9, kISO15765, vecIso, kCAN, vecIso, {}},
        {9, 0x9282, vecIso, 0x9002, vecIso, {}},
        {9, 0x9500, vecIso, 0x9480, vecIso, {}},
        {9, 0x9901, vecIso, 0x9881, vecIso, {}},
        {4, kJ1939, Bytes(14, 3), kJ1939, Bytes(14, 3), {}},
        {4, kJ1939FD, Bytes(16, 3), kJ1939FD, Bytes(16, 3), {}},
        {8, kJ1850VPW, Bytes(6, 4), kJ1850VPW, Bytes(6, 4), {}},
        // The J1708 bytes are a MID list: each is compared whole.
        {7, kJ1708, {0x80, 0x81, 0x82}, kJ1708, {0x80, 0x81, 0x82}, {0xFF, 0xFF, 0xFF}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand << " protocol 0x" << std::hex << c.ulProtocolID);
        // Each row gets a client of its own, so the filter count of 1 checked below belongs to
        // this row alone. The clients stay until TearDown.
        const int16_t nClient = AddClient(c.ulProtocolID);
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), RP1210_NO_ERRORS);
        const CRecordingChannel& channel = Channel(nClient);
        ASSERT_EQ(channel.m_vecFilters.size(), 1u) << "one filter call with every record";
        const CRecordingChannel::SFilter& stFilter = channel.m_vecFilters[0];
        // The braces give the constant the unsigned type of the recorded field, so both sides of
        // the comparison have the same type.
        EXPECT_EQ(stFilter.ulKind, uint32_t{COMMAND_PASS_FILTER});
        EXPECT_EQ(stFilter.ulProtocolID, c.ulFilterProtocol);
        EXPECT_EQ(stFilter.vecMask, c.vecMask.empty() ? c.vecBytes : c.vecMask);
        EXPECT_EQ(stFilter.vecPattern, c.vecPattern);
        EXPECT_TRUE(stFilter.vecFlowControl.empty());
    }
}

TEST_F(CommandExportsTest, PassAllOnceThenAFilterClearsItFirst)
{
    const int16_t nClient = AddClient(kCAN);
    CRecordingChannel& channel = Channel(nClient);
    EXPECT_EQ(Send(3, nClient, {}), RP1210_NO_ERRORS);
    // Pass all first clears the filters (0xA) and then installs its own.
    ASSERT_EQ(channel.m_vecCalls, (std::vector<std::string>{"ioctl 0xA", "filter"}));
    Bytes vecMask(18, 0);
    // Byte 9 is the type byte of the second 9-byte record, so one record covers each identifier
    // length. All other mask bytes are 0 and therefore compare nothing.
    vecMask[9] = 1;
    EXPECT_EQ(channel.m_vecFilters[0].vecMask, vecMask) << "an 11-bit and a 29-bit record";
    EXPECT_EQ(channel.m_vecFilters[0].vecPattern, Bytes(18, 0));
    EXPECT_TRUE(channel.IsPassAllSet());

    EXPECT_EQ(Send(3, nClient, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.m_vecCalls.size(), 2u) << "the second pass all installs nothing";

    EXPECT_EQ(Send(5, nClient, Bytes(9, 0)), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.m_vecCalls, (std::vector<std::string>{"ioctl 0xA", "filter", "ioctl 0xA", "filter"}))
        << "the pass filter goes before the first own filter";
    EXPECT_FALSE(channel.IsPassAllSet());
    // With the pass-all mark gone, this filter must be added to the one before it. Another
    // clearing here would throw away the client's own first filter.
    EXPECT_EQ(Send(5, nClient, Bytes(9, 0)), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.m_vecCalls.back(), "filter") << "no second clearing";
}

TEST_F(CommandExportsTest, PassAllFilterOfEachClientGroup)
{
    // nSize is the length of the pass-all mask and pattern; nOneByte is the index of the mask byte
    // that is 1, or -1 if the mask is all zeros.
    struct SCase {
        uint32_t ulProtocolID;
        size_t nSize;
        int nOneByte;
    };
    // The index follows from the record length: two 9-byte records put the second type byte at 9,
    // two 8-byte ones for J1939 FD put it at 8. The other groups need a single record or byte
    // without such a mark.
    const SCase kCases[] = {
        {0x9300, 18, 9}, {kJ1939, 7, -1}, {kJ1939FD, 16, 8}, {kJ1850VPW, 6, -1}, {kJ1708, 1, -1}, {kISO14230, 1, -1},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        const int16_t nClient = AddClient(c.ulProtocolID);
        EXPECT_EQ(Send(3, nClient, {}), RP1210_NO_ERRORS);
        const CRecordingChannel& channel = Channel(nClient);
        ASSERT_EQ(channel.m_vecFilters.size(), 1u);
        Bytes vecMask(c.nSize, 0);
        if (c.nOneByte >= 0) {
            vecMask[static_cast<size_t>(c.nOneByte)] = 1;
        }
        EXPECT_EQ(channel.m_vecFilters[0].vecMask, vecMask);
        EXPECT_EQ(channel.m_vecFilters[0].vecPattern, Bytes(c.nSize, 0));
    }
    const int16_t nISO = AddClient(kISO15765);
    EXPECT_EQ(Send(3, nISO, {}), RP1210_NO_ERRORS);
    EXPECT_TRUE(Channel(nISO).m_vecCalls.empty()) << "ISO 15765 clients keep their filters";
}

TEST_F(CommandExportsTest, FilterTypeExclusiveInstallsExclusiveFilters)
{
    const int16_t nClient = AddClient(kCAN);
    CRecordingChannel& channel = Channel(nClient);
    EXPECT_EQ(Send(26, nClient, {2}), ERR_INVALID_COMMAND);
    // The refused value 2 before this line must leave no trace: the single 0xA expected below is
    // that of the accepted change.
    EXPECT_EQ(Send(26, nClient, {1}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.m_vecCalls, (std::vector<std::string>{"ioctl 0xA"}));
    EXPECT_EQ(channel.FilterType(), 1u);
    EXPECT_EQ(Send(5, nClient, Bytes(9, 0)), RP1210_NO_ERRORS);
    ASSERT_EQ(channel.m_vecFilters.size(), 1u);
    EXPECT_EQ(channel.m_vecFilters[0].ulKind, uint32_t{EXCLUSIVE_FILTER});
    EXPECT_EQ(Send(26, nClient, {0}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(5, nClient, Bytes(9, 0)), RP1210_NO_ERRORS);
    // Back at type 0 the next filter is a pass filter again. The list still holds the exclusive
    // one at index 0, so the new one is at index 1.
    EXPECT_EQ(channel.m_vecFilters[1].ulKind, uint32_t{COMMAND_PASS_FILTER});
}

TEST_F(CommandExportsTest, DiscardAllStopsTheFiltersOfEachGroupItsOwnWay)
{
    const int16_t nCAN = AddClient(kCAN);
    const int16_t nISO = AddClient(kISO15765);
    const int16_t nJ1708 = AddClient(kJ1708);
    // Installs pass all first, since the mark has to be set for its clearing by command 17 to be
    // visible.
    EXPECT_EQ(Send(3, nCAN, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(17, nCAN, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(Channel(nCAN).m_vecCalls.back(), "ioctl 0xA");
    EXPECT_FALSE(Channel(nCAN).IsPassAllSet()) << "a later pass all installs again";
    EXPECT_EQ(Send(17, nISO, {}), RP1210_NO_ERRORS);
    // No 0xA is sent for this group: setting the one parameter is the whole effect on the channel.
    EXPECT_EQ(Channel(nISO).m_vecCalls, (std::vector<std::string>{"set 0x8000=1"})) << "mixed format stops them";
    EXPECT_EQ(Send(17, nJ1708, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(Channel(nJ1708).m_vecCalls, (std::vector<std::string>{"ioctl 0xA"}));
}

TEST_F(CommandExportsTest, FlowControlHandsTheEntriesAsMaskPatternAndFlowControl)
{
    const int16_t nClient = AddClient(kISO15765);
    // One entry is 13 bytes long. It is handed over undivided in all three roles, so 14 bytes,
    // which is no whole number of entries, are refused below.
    const Bytes vecEntry = {0, 0, 0, 7, 0xE8, 0, 0, 0, 7, 0xE0, 0, 8, 20};
    EXPECT_EQ(Send(34, nClient, vecEntry), RP1210_NO_ERRORS);
    CRecordingChannel& channel = Channel(nClient);
    ASSERT_EQ(channel.m_vecFilters.size(), 1u);
    EXPECT_EQ(channel.m_vecFilters[0].ulKind, uint32_t{COMMAND_FLOW_CONTROL_FILTER});
    EXPECT_EQ(channel.m_vecFilters[0].vecMask, vecEntry);
    EXPECT_EQ(channel.m_vecFilters[0].vecPattern, vecEntry);
    EXPECT_EQ(channel.m_vecFilters[0].vecFlowControl, vecEntry);
    EXPECT_EQ(Send(34, nClient, Bytes(14, 0)), ERR_INVALID_COMMAND);
    EXPECT_EQ(Send(35, nClient, {}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.m_vecCalls.back(), "ioctl 0x10106") << "the flow-control filters only";
}

// While the adapter does not know the rate of a CAN-bus client's channel,
// these commands leave the channel alone and answer RP1210_NO_ERRORS.
TEST_F(CommandExportsTest, CommandsThatWaitForAKnownRate)
{
    const int16_t nCAN = AddClient(kCAN);
    const int16_t nISO = AddClient(kISO15765);
    const int16_t nJ1939 = AddClient(kJ1939, "J1939");
    // Set to 0 only after the three clients have connected, so the connects ran at a known rate
    // and only the commands see the unknown one.
    rp1210test::CFakeDevice::Script().ulCurrentRate = 0;
    struct SCase {
        int16_t nCommand;
        int16_t nClient;
        Bytes vecBytes;
    };
    // The bytes have the right length for each command, such as 9 for a CAN filter and 13 for flow
    // control. RP1210_NO_ERRORS therefore means that the work was skipped, which a caller cannot
    // tell from success.
    const SCase kCases[] = {
        {3, nCAN, {}},
        {5, nCAN, Bytes(9, 0)},
        {16, nCAN, {1}},
        {17, nCAN, {}},
        {26, nCAN, {1}},
        {9, nISO, Bytes(11, 0)},
        {34, nISO, Bytes(13, 0)},
        {35, nISO, {}},
        {19, nJ1939, Bytes(10, 0)},
        {31, nJ1939, {0x80}},
        {4, nJ1939, Bytes(7, 0)},
        {47, nCAN, {0, 6}},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(Send(c.nCommand, c.nClient, c.vecBytes), RP1210_NO_ERRORS) << "command " << c.nCommand;
    }
    // The CAN, J1939 and ISO 15765 broadcast lists serve no such client.
    EXPECT_EQ(Send(21, nCAN, {5}), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(Send(22, nJ1939, {5}), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(Send(33, nISO, {5}), ERR_INVALID_CLIENT_ID);
    // The codes alone would also fit commands that did their work; the empty lists show that none
    // of them reached a channel.
    for (int16_t nClient : {nCAN, nISO, nJ1939}) {
        EXPECT_TRUE(Channel(nClient).m_vecCalls.empty()) << "client " << nClient;
    }
}

// ---- Settings ---------------------------------------------------------------------------------

TEST_F(CommandExportsTest, OnOffCommandsSetTheirParameters)
{
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        uint8_t ucByte;
        const char* pszCall;
    };
    // Commands 15 and 46 invert their byte: 0 sets parameter 0x10002 to 1, and 1 sets it to 0.
    // Command 16 passes its byte on unchanged.
    const SCase kCases[] = {
        {16, kCAN, 1, "set 0x3=1"},       {16, kJ1708, 0, "set 0x3=0"},        {15, kJ1708, 0, "set 0x10002=1"},
        {15, kJ1708, 1, "set 0x10002=0"}, {46, kISO14230, 0, "set 0x10002=1"}, {46, 3, 1, "set 0x10002=0"},
    };
    for (const SCase& c : kCases) {
        const int16_t nClient = AddClient(c.ulProtocolID);
        EXPECT_EQ(Send(c.nCommand, nClient, {c.ucByte}), RP1210_NO_ERRORS) << c.pszCall;
        EXPECT_EQ(Channel(nClient).m_vecCalls, (std::vector<std::string>{c.pszCall}));
        EXPECT_EQ(Send(c.nCommand, nClient, {2}), ERR_INVALID_COMMAND) << c.pszCall;
    }
}

TEST_F(CommandExportsTest, ReceiveFlagBlockTimeoutAndFlush)
{
    const int16_t nClient = AddClient(kCAN);
    CRecordingChannel& channel = Channel(nClient);
    EXPECT_EQ(Send(18, nClient, {0}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.RxEnabled(), 0u);
    EXPECT_EQ(Send(18, nClient, {1}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.RxEnabled(), 1u);

    // The timeout is the product of the two bytes, here 200 * 10 = 2000. Taken as a signed char,
    // 200 would be -56 and the product negative.
    EXPECT_EQ(Send(215, nClient, {200, 10}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.BlockTimeout(), 2000u) << "the bytes read unsigned";
    EXPECT_EQ(Send(215, nClient, {10, 100}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.BlockTimeout(), 1000u);
    // A zero factor does not give a timeout of 0 but the value for no limit.
    EXPECT_EQ(Send(215, nClient, {0, 5}), RP1210_NO_ERRORS);
    EXPECT_EQ(channel.BlockTimeout(), uint32_t{COMMAND_NO_BLOCK_LIMIT});

    EXPECT_EQ(Send(39, nClient, {}), RP1210_NO_ERRORS);
    // The two flush requests are the only entries, which also shows that commands 18 and 215
    // change the base's settings without calling the channel.
    EXPECT_EQ(channel.m_vecCalls, (std::vector<std::string>{"ioctl 0x7", "ioctl 0x8"}));
}

TEST_F(CommandExportsTest, InterpacketTimeTakesOnlyZero)
{
    const int16_t nClient = AddClient(kJ1939, "J1939");
    EXPECT_EQ(Send(27, nClient, {0, 0, 0, 0}), RP1210_NO_ERRORS);
    EXPECT_EQ(Send(27, nClient, {0, 0, 1, 0}), ERR_INVALID_COMMAND);
    // Null command bytes with a non-zero size: the code depends on the command, and 27 has one of
    // its own.
    EXPECT_EQ(SendCommand(27, nClient, nullptr, 4, nullptr), ERR_J1939_COMMAND_FAILED);
    EXPECT_EQ(SendCommand(16, nClient, nullptr, 1, nullptr), ERR_INVALID_COMMAND) << "other commands: 144";
}

TEST_F(CommandExportsTest, GenericDriverCommandIsNotSupported)
{
    const int16_t nClient = AddClient(kCAN);
    EXPECT_EQ(Send(14, nClient, {1, 2, 3}), ERR_COMMAND_NOT_SUPPORTED);
    EXPECT_TRUE(Channel(nClient).m_vecCalls.empty());
}

TEST_F(CommandExportsTest, ConnectionSpeedIsTheConnectRateOrTheDetectedOne)
{
    const int16_t nFixed = AddClient(kCAN, "CAN", 250000);
    // Filled with 'x' and compared as a string, so the text matches only if the command writes the
    // terminating zero too. The buffer is used again below, where the longer "2000000" overwrites
    // the earlier text.
    Bytes vecText(17, 'x');
    EXPECT_EQ(Send(45, nFixed, vecText, 17), RP1210_NO_ERRORS);
    EXPECT_STREQ(reinterpret_cast<const char*>(vecText.data()), "250000");

    // Connected without a fixed rate, so the answer has to come from the device. 666000 is
    // scripted because it differs from the default rate and from the first client's.
    const int16_t nAuto = AddClient(kCAN, "CAN:Baud=Auto", 0xFFFFFFFF);
    rp1210test::CFakeDevice::Script().ulCurrentRate = 666000;
    EXPECT_EQ(Send(45, nAuto, vecText, 17), RP1210_NO_ERRORS);
    EXPECT_STREQ(reinterpret_cast<const char*>(vecText.data()), "666000");

    const int16_t nFD = AddClient(0x9880, "CANFD");
    EXPECT_EQ(Send(49, nFD, vecText, 17), RP1210_NO_ERRORS);
    // The channel was connected at 500000, so the answer is not the connect rate: command 49
    // reports a rate of its own, and only for clients that have one.
    EXPECT_STREQ(reinterpret_cast<const char*>(vecText.data()), "2000000");
    EXPECT_EQ(Send(49, nFixed, vecText, 17), ERR_INVALID_CLIENT_ID);
}

// ---- Broadcast lists --------------------------------------------------------------------------

TEST_F(CommandExportsTest, BroadcastAddViewRemoveDestroyAndLength)
{
    const int16_t nClient = AddClient(kCAN);
    CRecordingChannel& channel = Channel(nClient);
    // Interval 100 ms, the 11-bit message 07E0 01 02: exactly n + 5 bytes,
    // no room behind them for the conversion.
    Bytes vecAdd = {1, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02};
    EXPECT_EQ(Send(21, nClient, vecAdd), RP1210_NO_ERRORS);
    EXPECT_EQ(vecAdd[0], 0) << "the periodic id of the first entry";
    EXPECT_EQ(Bytes(vecAdd.begin() + 1, vecAdd.end()), (Bytes{0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02}))
        << "the caller's message is not converted in place";
    // Interval E8 03 is 0x03E8, 1000 ms, and the message is 7 bytes long, 12 in all. Byte 0 comes
    // back as 1, the id of the second entry.
    Bytes vec29 = {1, 0xE8, 0x03, 0x07, 0x00, 0x01, 0x18, 0xDA, 0xF1, 0x00, 0x3E, 0x80};
    EXPECT_EQ(Send(21, nClient, vec29), RP1210_NO_ERRORS);
    EXPECT_EQ(vec29[0], 1);

    Bytes vecLength = {5};
    EXPECT_EQ(Send(21, nClient, vecLength), RP1210_NO_ERRORS);
    EXPECT_EQ(vecLength[0], 2);

    // The view is written whole into a buffer that declares 2 bytes.
    Bytes vecView(32, 0xCC);
    vecView[0] = 2;
    vecView[1] = 0;
    EXPECT_EQ(Send(21, nClient, vecView, 2), RP1210_NO_ERRORS);
    EXPECT_EQ(Bytes(vecView.begin(), vecView.begin() + 11),
              (Bytes{0x00, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02, 0xCC}));
    vecView.assign(32, 0xCC);
    vecView[0] = 2;
    vecView[1] = 1;
    EXPECT_EQ(Send(21, nClient, vecView, 2), RP1210_NO_ERRORS);
    // Byte 0 of a successful view is 0, not the entry's number: entry 1 answers 00 as well. The
    // rest is the message in the layout it was added in, although the table holds the converted
    // form.
    EXPECT_EQ(Bytes(vecView.begin(), vecView.begin() + 13),
              (Bytes{0x00, 0xE8, 0x03, 0x07, 0x00, 0x01, 0x18, 0xDA, 0xF1, 0x00, 0x3E, 0x80, 0xCC}));

    Bytes vecRemove = {4, 0};
    EXPECT_EQ(Send(21, nClient, vecRemove), RP1210_NO_ERRORS);
    // Byte 0 is 1 after this successful remove and also after the refused view and remove that
    // follow. Only the return code tells the outcomes apart.
    EXPECT_EQ(vecRemove[0], 1);
    Bytes vecGone = {2, 0};
    EXPECT_EQ(Send(21, nClient, vecGone), ERR_INVALID_COMMAND) << "the removed entry holds nothing";
    EXPECT_EQ(vecGone[0], 1);
    // The bytes are filled in again because the command has overwritten the sub-command in byte 0.
    // The same holds wherever a vector is sent a second time.
    vecRemove = {4, 0};
    EXPECT_EQ(Send(21, nClient, vecRemove), ERR_INVALID_COMMAND);
    EXPECT_EQ(vecRemove[0], 1);

    Bytes vecDestroy = {3};
    EXPECT_EQ(Send(21, nClient, vecDestroy), RP1210_NO_ERRORS);
    // Two entries were added and one was removed, so 1 is left to be counted. The table itself is
    // gone afterwards, yet the length query still succeeds and answers 0.
    EXPECT_EQ(vecDestroy[0], 1) << "the entries that were in use";
    EXPECT_EQ(channel.GetPeriodicMsg(), nullptr);
    vecLength = {5};
    EXPECT_EQ(Send(21, nClient, vecLength), RP1210_NO_ERRORS);
    EXPECT_EQ(vecLength[0], 0);
    vecAdd = {1, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02};
    EXPECT_EQ(Send(21, nClient, vecAdd), RP1210_NO_ERRORS) << "a new table after the destroy";
    EXPECT_EQ(vecAdd[0], 0);
}

// The CAN class converts a broadcast message in place, one byte longer for
// an 11-bit identifier: the command hands it a copy with room, and the
// caller's buffer of exactly n + 5 bytes stays as it was.
TEST_F(CommandExportsTest, BroadcastAddOnTheCANClassLeavesTheCallersBytes)
{
    // The real class in place of the recording one, so Channel() must not be used for this client.
    // AddChannel passes it on to the manager, which deletes it.
    CCAN* pCan = new CCAN(nullptr, nullptr, nullptr);
    ASSERT_EQ(pCan->vConnect(kCAN, 0, kKnownRate, 0, 0, nullptr, pCan), STATUS_NOERROR);
    const int16_t nClient = AddChannel(pCan, kCAN, "CAN");
    const Bytes vecMessage = {0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02};
    Bytes vecAdd = {1, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02};
    ASSERT_EQ(Send(21, nClient, vecAdd), RP1210_NO_ERRORS);
    EXPECT_EQ(vecAdd[0], 0);
    EXPECT_EQ(Bytes(vecAdd.begin() + 1, vecAdd.end()), vecMessage);
    // Room for 5 leading bytes and a message of up to 12. The view needs 10 of them, as its 11-bit
    // identifier comes back with 2 bytes and not with the 4 of the stored form.
    Bytes vecView(5 + 12, 0xCC);
    vecView[0] = 2;
    vecView[1] = 0;
    EXPECT_EQ(Send(21, nClient, vecView, 2), RP1210_NO_ERRORS);
    EXPECT_EQ(Bytes(vecView.begin(), vecView.begin() + 10),
              (Bytes{0x00, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02}));
}

// An ISO 15765 client gets its own send layout back: type, identifier,
// extended address (0 where the type has none), payload.
TEST_F(CommandExportsTest, BroadcastViewOfAnISO15765Client)
{
    const int16_t nClient = AddClient(kISO15765, "ISO15765");
    // One message of 9 bytes for each type from 0 to 3. In types 0 and 1 the sixth byte is 0,
    // because conversion drops it and the view can only put a 0 back.
    const std::vector<Bytes> vecMessages = {
        {0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x02, 0x3E, 0x00},
        {0x01, 0x18, 0xDA, 0x10, 0xF1, 0x00, 0x02, 0x3E, 0x80},
        {0x02, 0x00, 0x00, 0x07, 0xE0, 0xF1, 0x02, 0x3E, 0x00},
        {0x03, 0x18, 0xDA, 0x10, 0xF1, 0x33, 0x02, 0x3E, 0x80},
    };
    for (size_t i = 0; i < vecMessages.size(); ++i) {
        const Bytes& vecMessage = vecMessages[i];
        Bytes vecAdd(5 + vecMessage.size(), 0);
        vecAdd[0] = 1;
        // 0xC8 is an interval of 200 ms. The high bytes of interval and length stay 0, as the
        // message length of 9 fits in the low byte.
        vecAdd[1] = 0xC8;
        vecAdd[3] = static_cast<uint8_t>(vecMessage.size());
        std::copy(vecMessage.begin(), vecMessage.end(), vecAdd.begin() + 5);
        ASSERT_EQ(Send(33, nClient, vecAdd), RP1210_NO_ERRORS) << "message " << i;
        Bytes vecView(5 + 14, 0xCC);
        vecView[0] = 2;
        // Messages are added one by one to an empty table, so message i is also entry i.
        vecView[1] = static_cast<uint8_t>(i);
        EXPECT_EQ(Send(33, nClient, vecView, 2), RP1210_NO_ERRORS);
        // After the add, byte 0 holds the periodic id, up to 3 here. A view answers 0 there, so
        // the byte is set to 0 before the two are compared whole.
        vecAdd[0] = 0;
        EXPECT_EQ(Bytes(vecView.begin(), vecView.begin() + static_cast<std::ptrdiff_t>(vecAdd.size())), vecAdd)
            << "message " << i;
    }
}

TEST_F(CommandExportsTest, BroadcastRefusals)
{
    const int16_t nClient = AddClient(kCAN);
    struct SCase {
        Bytes vecBytes;
        int16_t nSize;
        uint8_t ucByte0;
        const char* pszCase;
    };
    // ucByte0 shows how far a refused command got. A refused add answers 255 and a view of an
    // entry that cannot exist answers 1, while a wrong size or sub-command leaves the byte as it
    // was sent. In the first row the message length is 6, so 11 bytes would be right and 12 are
    // one too many.
    const SCase kCases[] = {
        {{1, 0x64, 0x00, 0x06, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02, 0x03, 0x04}, 12, 255, "size n + 6"},
        {{1, 0x64, 0x00}, 3, 255, "no length"},
        {{2, 0, 0}, 3, 2, "view of size 3"},
        {{2, 16}, 2, 1, "view of entry 16"},
        {{3, 0}, 2, 3, "destroy of size 2"},
        {{5, 0}, 2, 5, "length of size 2"},
        {{6}, 1, 6, "sub-command 6"},
        {{0}, 1, 0, "sub-command 0"},
    };
    for (const SCase& c : kCases) {
        Bytes vecBytes = c.vecBytes;
        EXPECT_EQ(Send(21, nClient, vecBytes, c.nSize), ERR_INVALID_COMMAND) << c.pszCase;
        EXPECT_EQ(vecBytes[0], c.ucByte0) << c.pszCase;
    }
}

// ---- The process's records ------------------------------------------------------------------

TEST_F(CommandExportsTest, ResetDeviceWithOneClientAndWithTwo)
{
    const int16_t nFirst = AddClient(kCAN);
    const int16_t nSecond = AddClient(kISO15765, "ISO15765");
    // The refusal has to leave both clients connected and counted, which the next three checks
    // confirm.
    EXPECT_EQ(SendCommand(0, nFirst, nullptr, 0, nullptr), ERR_MULTIPLE_CLIENTS_CONNECTED);
    EXPECT_NE(g_ProtocolManager.m_pProtocolObj[nFirst], nullptr);
    EXPECT_NE(g_ProtocolManager.m_pProtocolObj[nSecond], nullptr);
    EXPECT_EQ(theApp.m_ulClientCount.load(), 2u);

    ASSERT_EQ(RP1210_ClientDisconnect(nSecond), RP1210_NO_ERRORS);
    // The reset takes out the last client itself, so nFirst is no longer valid after this line.
    // TearDown then finds the slot empty and skips it.
    EXPECT_EQ(SendCommand(0, nFirst, nullptr, 0, nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(g_ProtocolManager.m_pProtocolObj[nFirst], nullptr);
    EXPECT_EQ(theApp.m_ulClientProtocol[nFirst], uint32_t{RP1210_DISCONNECTED});
    EXPECT_EQ(theApp.m_ulClientCount.load(), 0u);
}

TEST_F(CommandExportsTest, DisallowFurtherConnections)
{
    const int16_t nFirst = AddClient(kCAN);
    EXPECT_EQ(SendCommand(29, nFirst, nullptr, 0, nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(theApp.m_bDisallowConnections, 1);
    EXPECT_EQ(SendCommand(29, nFirst, nullptr, 0, nullptr), RP1210_NO_ERRORS) << "already set";

    // Cleared by hand so that the last check can show that the refused command with two clients
    // does not set it again.
    theApp.m_bDisallowConnections = 0;
    AddClient(kCAN);
    EXPECT_EQ(SendCommand(29, nFirst, nullptr, 0, nullptr), ERR_MULTIPLE_CLIENTS_CONNECTED);
    EXPECT_EQ(theApp.m_bDisallowConnections, 0);
}

TEST_F(CommandExportsTest, GlobalStatusIsTheDevice160Mark)
{
    const int16_t nClient = AddClient(kCAN);
    // The result is the mark itself and not an error code, so 0 and 1 are both valid answers.
    EXPECT_EQ(SendCommand(48, nClient, nullptr, 0, nullptr), 0);
    theApp.m_bDevice160 = 1;
    EXPECT_EQ(SendCommand(48, nClient, nullptr, 0, nullptr), 1);
}

// ---- Rate changes ---------------------------------------------------------------------------

TEST_F(CommandExportsTest, BaudChangesTakeTheRateOfTheirCode)
{
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        const char* pszProtocol;
        Bytes vecBytes;
        int16_t nCode;
        const char* pszCall;  // what reaches the channel, or null for nothing
    };
    // The rate code is in byte 1, and what it means depends on the command and the protocol name.
    // Code 6 is 500000 for a J2284 client but refused for PTCAN, which takes 8. Command 306 has
    // two bytes, low first: 80 A2 is 0xA280, 41600 itself, while 41 03 is 833 and sets 83300, a
    // rate too large for 16 bits. Commands 307 and 308 set 0x805C instead of 0x1.
    const SCase kCases[] = {
        {47, kCAN, "CAN", {0, 4}, RP1210_NO_ERRORS, "set 0x1=125000"},
        {47, kCAN, "CAN", {0, 7}, RP1210_NO_ERRORS, "set 0x1=1000000"},
        {47, kCAN, "CAN", {0, 3}, ERR_INVALID_COMMAND, nullptr},
        {47, kCAN, "CAN", {0, 9}, ERR_INVALID_COMMAND, nullptr},
        {47, kCAN, "PTCAN", {0, 8}, RP1210_NO_ERRORS, "set 0x1=666000"},
        {47, kCAN, "PTCAN", {0, 6}, ERR_INVALID_COMMAND, nullptr},
        {47, kCAN, "J2284:Channel=1", {0, 6}, RP1210_NO_ERRORS, "set 0x1=500000"},
        {47, kCAN, "IESCAN", {0, 5}, ERR_INVALID_COMMAND, nullptr},
        {38, kISO15765, "PTCAN:Protocol=ISO15765", {0, 7}, ERR_INVALID_COMMAND, nullptr},
        {38, kISO15765, "ISO15765", {0, 5}, RP1210_NO_ERRORS, "set 0x1=250000"},
        {37, kJ1939, "J1939", {0, 8}, RP1210_NO_ERRORS, "set 0x1=666000"},
        {305, kJ1708, "J1708", {0, 2}, RP1210_NO_ERRORS, "set 0x1=38400"},
        {305, kJ1708, "J1708", {0, 4}, ERR_INVALID_COMMAND, nullptr},
        {306, kJ1850VPW, "J1850VPW", {0, 0x80, 0xA2}, RP1210_NO_ERRORS, "set 0x1=41600"},
        {306, kJ1850VPW, "J1850VPW", {0, 0x41, 0x03}, ERR_INVALID_COMMAND, nullptr},
        {306, 2, "J1850PWM", {0, 0x41, 0x03}, RP1210_NO_ERRORS, "set 0x1=83300"},
        {307, 0x9880, "CANFD", {0, 9}, RP1210_NO_ERRORS, "set 0x805C=2000000"},
        {307, 0x9880, "CANFD", {0, 11}, RP1210_NO_ERRORS, "set 0x805C=5000000"},
        {307, 0x9880, "CANFD", {0, 12}, ERR_INVALID_COMMAND, nullptr},
        {308, 0x9900, "ISO15765:Protocol=ISO15765FD", {0, 10}, RP1210_NO_ERRORS, "set 0x805C=4000000"},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand << " for \"" << c.pszProtocol << "\"");
        const int16_t nClient = AddClient(c.ulProtocolID, c.pszProtocol);
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), c.nCode);
        const std::vector<std::string>& vecCalls = Channel(nClient).m_vecCalls;
        if (c.pszCall == nullptr) {
            EXPECT_TRUE(vecCalls.empty());
        } else {
            EXPECT_EQ(vecCalls, (std::vector<std::string>{c.pszCall}));
        }
    }
}

// A rate change on a bus that other clients share must keep the bus's rate;
// a change that goes through becomes the bus's recorded rate.
TEST_F(CommandExportsTest, BaudChangesKeepTheRateOfASharedBus)
{
    struct SCase {
        int16_t nCommand;
        uint32_t ulProtocolID;
        const char* pszProtocol;
        Bytes vecBytes;
        // Point straight at the counter and the recorded rate in theApp that the command should
        // consult. "Channel=2" in a name leads to index 1, a name without a channel to index 0.
        uint32_t* pulClients;
        uint32_t* pulRecorded;
        int16_t nConflict;
    };
    const SCase kCases[] = {
        {37,
         kJ1939,
         "J1939",
         {0, 6},
         &theApp.m_ulCANClients[0],
         &theApp.m_ulCANBaud[0],
         ERR_J1939_BAUD_SET_NONSTANDARD},
        {38,
         0x9281,
         "ISO15765:Channel=2",
         {0, 6},
         &theApp.m_ulCANClients[1],
         &theApp.m_ulCANBaud[1],
         ERR_ISO15765_BAUD_SET_NONSTANDARD},
        {47, kCAN, "CAN", {0, 6}, &theApp.m_ulCANClients[0], &theApp.m_ulCANBaud[0], ERR_CAN_BAUD_SET_NONSTANDARD},
        {47,
         0x9300,
         "SWCAN",
         {0, 6},
         &theApp.m_ulSWCANClients[0],
         &theApp.m_ulSWCANBaud[0],
         ERR_CAN_BAUD_SET_NONSTANDARD},
        {305, kJ1708, "J1708", {0, 1}, &theApp.m_ulJ1708Clients, &theApp.m_ulJ1708Baud, ERR_J1708_BAUD_SET_NONSTANDARD},
        {306,
         kJ1850VPW,
         "J1850VPW",
         {0, 0x80, 0xA2},
         &theApp.m_ulJ1850VPWClients,
         &theApp.m_ulJ1850VPWBaud,
         ERR_J1850_BAUD_SET_NONSTANDARD},
        {307,
         0x9880,
         "CANFD",
         {0, 10},
         &theApp.m_ulCANFDClients[0],
         &theApp.m_ulCANFDDataBaud[0],
         ERR_CAN_BAUD_SET_NONSTANDARD},
        {308,
         0x9900,
         "ISO15765:Protocol=ISO15765FD",
         {0, 10},
         &theApp.m_ulCANFDClients[0],
         &theApp.m_ulCANFDDataBaud[0],
         ERR_ISO15765_BAUD_SET_NONSTANDARD},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "command " << c.nCommand << " for \"" << c.pszProtocol << "\"");
        const int16_t nClient = AddClient(c.ulProtocolID, c.pszProtocol);
        // Another client shares the bus at a rate the command does not ask for.
        *c.pulClients = 2;
        *c.pulRecorded = 1;
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), c.nConflict);
        EXPECT_TRUE(Channel(nClient).m_vecCalls.empty());
        // A refused change must leave both the channel and the record alone, or the other clients
        // on the bus would be listed at a rate it does not run at.
        EXPECT_EQ(*c.pulRecorded, 1u);
        // Alone on the bus, the change goes through and is recorded.
        *c.pulClients = 1;
        EXPECT_EQ(Send(c.nCommand, nClient, c.vecBytes), RP1210_NO_ERRORS);
        ASSERT_EQ(Channel(nClient).m_vecCalls.size(), 1u);
        EXPECT_NE(*c.pulRecorded, 1u);
        // Ties the record to the request: the rate stored in theApp has to be the one sent to the
        // channel. The threshold of 307 picks the parameter, 0x805C for the last two commands and
        // 0x1 for the rest.
        EXPECT_EQ(Channel(nClient).m_vecCalls[0],
                  "set 0x" + std::string(c.nCommand >= 307 ? "805C" : "1") + "=" + std::to_string(*c.pulRecorded));
        // Several rows use the same counters, such as 307 and 308 with m_ulCANFDClients[0], so the
        // tables are emptied before the next row.
        theApp.ClearClientTables();
    }
}

TEST_F(CommandExportsTest, ISO15765FDTxDataLengthIsSharedByTheChannelsClients)
{
    const int16_t nFirst = AddClient(0x9901, "ISO15765:Channel=2");
    // 10 is refused before the length is stored or sent: the list checked after the next command
    // holds only the call for 16.
    EXPECT_EQ(Send(50, nFirst, {10}), ERR_INVALID_COMMAND);
    EXPECT_EQ(Send(50, nFirst, {16}), RP1210_NO_ERRORS);
    EXPECT_EQ(Channel(nFirst).m_vecCalls, (std::vector<std::string>{"set 0x805D=16"}));
    EXPECT_EQ(theApp.m_ulISO15765FDTxDataLength[1], 16u);

    // Raising the count makes the channel look shared without a second connection. From here a new
    // length is refused, while asking for the recorded 16 still succeeds.
    theApp.m_ulISO15765FDClients[1] = 2;
    EXPECT_EQ(Send(50, nFirst, {32}), ERR_INVALID_COMMAND) << "another client shares the channel";
    EXPECT_EQ(Send(50, nFirst, {16}), RP1210_NO_ERRORS) << "the length it already has";
    EXPECT_EQ(Send(50, AddClient(0x9880, "CANFD"), {16}), ERR_INVALID_CLIENT_ID);
}

}  // namespace
