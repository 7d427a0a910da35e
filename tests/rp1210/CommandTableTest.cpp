// The command table of RP1210_SendCommand: which numbers exist, which clients
// each command serves, the argument-size rules (negative sizes refused) and
// the value rules the commands share.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "rp1210/CommandTable.h"
#include "rp1210/RP1210Codes.h"

namespace {

// Numbers from -2 to 400 are tried one by one, so negative numbers and the gaps inside the range
// (1, 2, 6, 28 and so on) must be refused as well as the ends. The table is then walked as an
// array to catch what a lookup by number cannot show.
TEST(CommandTableTest, KnowsTheCommandsOfThisBuildAndNoOthers)
{
    const std::set<int16_t> setKnown = {0,  3,  4,  5,  7,  8,  9,  14, 15, 16,  17,  18,  19,  20, 21,
                                        22, 23, 24, 25, 26, 27, 29, 30, 31, 32,  33,  34,  35,  37, 38,
                                        39, 41, 42, 45, 46, 47, 48, 49, 50, 215, 305, 306, 307, 308};
    for (int nCommand = -2; nCommand <= 400; ++nCommand) {
        const SCommandRow* pRow = FindCommandRow(static_cast<int16_t>(nCommand));
        if (setKnown.count(static_cast<int16_t>(nCommand)) != 0) {
            // Asserted, not expected, because the next line dereferences the row.
            ASSERT_NE(pRow, nullptr) << "command " << nCommand;
            EXPECT_EQ(pRow->nCommand, nCommand);
        } else {
            EXPECT_EQ(pRow, nullptr) << "command " << nCommand << " is not one of this build";
        }
    }
    size_t nRows = 0;
    const SCommandRow* pRows = CommandRows(&nRows);
    // Each of the 44 numbers was found above, so an equal row count leaves no room for a duplicate
    // row or for a row outside the range that was tried.
    EXPECT_EQ(nRows, setKnown.size());
    for (size_t i = 0; i < nRows; ++i) {
        EXPECT_NE(pRows[i].pfnHandler, nullptr) << pRows[i].pszName;
    }
    ASSERT_NE(FindCommandRow(16), nullptr);
    EXPECT_STREQ(FindCommandRow(16)->pszName, "Echo_Transmitted_Messages");
    ASSERT_NE(FindCommandRow(215), nullptr);
    EXPECT_STREQ(FindCommandRow(215)->pszName, "Set_BlockTimeout");
}

// One pair of command and client protocol, with the answer expected from the command's client
// groups.
struct SClientCase {
    int16_t nCommand;
    uint32_t ulProtocolID;
    bool bServed;
};

// The edges of every group range, and ids just outside them.
const SClientCase kClientCases[] = {
    {5, 5, true},        {5, 0x9000, true},    {5, 0x9003, true},   {5, 0x9004, false},   {5, 0x9300, true},
    {5, 0x9480, true},   {5, 0x9481, true},    {5, 0x9482, false},  {5, 0x9883, true},    {5, 6, false},
    {5, 0x9700, false},  {21, 0x9880, true},   {9, 6, true},        {9, 0x9280, true},    {9, 0x9283, true},
    {9, 0x9284, false},  {9, 0x9380, true},    {9, 0x9500, true},   {9, 0x9501, true},    {9, 0x9903, true},
    {9, 5, false},       {34, 0x9900, true},   {4, 0x9700, true},   {4, 0x9703, true},    {4, 0x9704, false},
    {4, 0x10001, true},  {4, 0x10004, true},   {4, 0x10005, false}, {7, 0x9780, true},    {7, 0x9700, false},
    {8, 1, true},        {8, 2, true},         {8, 3, false},       {41, 4, true},        {41, 3, false},
    {42, 3, true},       {42, 4, false},       {46, 3, true},       {46, 4, true},        {46, 1, false},
    {49, 0x9880, true},  {49, 0x9903, true},   {49, 5, false},      {50, 0x9900, true},   {50, 0x9880, false},
    {307, 0x9883, true}, {307, 0x9900, false}, {308, 0x9903, true}, {308, 0x9883, false}, {16, 0x10102, true},
    {215, 0x9780, true}, {0, 1, true},
};

// The row supplies a group mask in ulClients and IsClientInGroups decides whether the protocol id
// falls into one of its groups. For command 5 the ids 0x9000 and 0x9003 are served and 0x9004 is
// not, which pins the upper end of that range.
TEST(CommandTableTest, ServesTheClientsOfEachCommandsGroups)
{
    for (const SClientCase& c : kClientCases) {
        const SCommandRow* pRow = FindCommandRow(c.nCommand);
        ASSERT_NE(pRow, nullptr) << "command " << c.nCommand;
        EXPECT_EQ(IsClientInGroups(pRow->ulClients, c.ulProtocolID), c.bServed)
            << "command " << c.nCommand << " for protocol 0x" << std::hex << c.ulProtocolID;
    }
}

// The group constant is tested directly, without a command row. Ids such as 0x9300 and 0x9480 are
// served by command 5 in the table above, yet they lie outside this group, so a command that names
// this group alone does not reach them.
TEST(CommandTableTest, CANBusGroupHoldsTheCANISO15765AndJ1939ChannelsOnly)
{
    for (uint32_t ulID : {5u, 6u, 0x9000u, 0x9003u, 0x9280u, 0x9283u, 0x9700u, 0x9703u}) {
        EXPECT_TRUE(IsClientInGroups(COMMAND_CLIENTS_CAN_BUS, ulID)) << std::hex << ulID;
    }
    for (uint32_t ulID : {0x9300u, 0x9480u, 0x9880u, 0x9900u, 0x10001u, 0x9780u, 1u}) {
        EXPECT_FALSE(IsClientInGroups(COMMAND_CLIENTS_CAN_BUS, ulID)) << std::hex << ulID;
    }
}

// One call of CheckCommandArgument and the code it must return.
struct SSizeCase {
    int16_t nCommand;
    uint32_t ulProtocolID;
    // False passes a null pointer while nSize is still passed as given, so pointer and size are
    // checked independently.
    bool bBytes;
    // Signed, as the negative rows need.
    int16_t nSize;
    int16_t nCode;
};

// The one refusal in the table below that answers with another code is command 27 without bytes.
constexpr int16_t kOk = RP1210_NO_ERRORS;
constexpr int16_t kBad = ERR_INVALID_COMMAND;

// The negative sizes are exact multiples of the record size where there is one: -18 % 9 is 0, so a
// remainder test alone would let it through and the sign has to be checked too. Size 28 is 13 +
// 15, which shows that the two flow control entry sizes cannot be mixed in one buffer.
const SSizeCase kSizeCases[] = {
    // 9-byte CAN records: whole records only, at least one, never negative.
    {5, 5, true, 9, kOk},
    {5, 5, true, 18, kOk},
    {5, 5, true, 10, kBad},
    {5, 5, true, 0, kBad},
    {5, 5, true, -9, kBad},
    {5, 5, true, -18, kBad},
    {5, 5, false, 9, kBad},
    // 11-byte ISO 15765 records.
    {9, 6, true, 22, kOk},
    {9, 6, true, -22, kBad},
    {9, 6, true, 9, kBad},
    // J1939 records are 7 bytes, 8 for the J1939 FD clients.
    {4, 0x9700, true, 14, kOk},
    {4, 0x9700, true, 16, kBad},
    {4, 0x10001, true, 16, kOk},
    {4, 0x10001, true, 14, kBad},
    {4, 0x9700, true, -7, kBad},
    // Flow control: 13- or 15-byte entries.
    {34, 6, true, 13, kOk},
    {34, 6, true, 15, kOk},
    {34, 6, true, 26, kOk},
    {34, 6, true, 30, kOk},
    {34, 6, true, 28, kBad},
    {34, 6, true, 0, kBad},
    {34, 6, true, -13, kBad},
    {34, 6, true, -15, kBad},
    // J1708 filter: one byte or more.
    {7, 0x9780, true, 1, kOk},
    {7, 0x9780, true, 0, kBad},
    // Exact sizes.
    {16, 5, true, 1, kOk},
    {16, 5, true, 2, kBad},
    {16, 5, false, 1, kBad},
    {215, 5, true, 2, kOk},
    {215, 5, true, 1, kBad},
    {45, 5, true, 17, kOk},
    {45, 5, true, 16, kBad},
    {306, 1, true, 3, kOk},
    {306, 1, true, 2, kBad},
    // Size-0 commands take no bytes and need no pointer.
    {29, 5, false, 0, kOk},
    {29, 5, true, 1, kBad},
    {39, 5, false, 0, kOk},
    {48, 5, false, 0, kOk},
    // Bytes that are not read: any size but a negative one.
    {0, 5, false, 0, kOk},
    {3, 5, true, 12, kOk},
    {17, 5, false, 3, kOk},
    {17, 5, true, -1, kBad},
    // Broadcast lists: at least the sub-command byte.
    {21, 5, true, 1, kOk},
    {21, 5, true, 0, kBad},
    {21, 5, false, 2, kBad},
    {21, 5, true, -5, kBad},
    // Set_J1939_Interpacket_Time: a missing argument has its own code.
    {27, 0x9700, true, 4, kOk},
    {27, 0x9700, true, 3, kBad},
    {27, 0x9700, false, 4, ERR_J1939_COMMAND_FAILED},
    {27, 0x9700, true, -4, kBad},
};

TEST(CommandTableTest, ChecksTheArgumentSizeOfEachRule)
{
    // 64 bytes cover the largest size in the table, 30, so no row claims more bytes than the
    // buffer holds.
    const uint8_t aucBytes[64] = {};
    for (const SSizeCase& c : kSizeCases) {
        const SCommandRow* pRow = FindCommandRow(c.nCommand);
        ASSERT_NE(pRow, nullptr) << "command " << c.nCommand;
        // The protocol id matters because the record size can depend on the client: command 4
        // takes 14 bytes from 0x9700 and refuses them from 0x10001, where 16 is right.
        EXPECT_EQ(CheckCommandArgument(*pRow, c.ulProtocolID, c.bBytes ? aucBytes : nullptr, c.nSize), c.nCode)
            << "command " << c.nCommand << " size " << c.nSize << (c.bBytes ? "" : " without bytes");
    }
}

// One code is read in two ways, and 0 means that the code names no rate for that phase. Codes 9 to
// 11 are valid for the data phase only, so code 9 gives 0 for the bus and 2000000 for the data
// phase.
TEST(CommandTableTest, RateCodesOfBusAndDataPhase)
{
    struct SCase {
        uint8_t ucCode;
        uint32_t ulBus;
        uint32_t ulDataPhase;
    };
    const SCase kCases[] = {
        {3, 0, 0},           {4, 125000, 125000}, {5, 250000, 250000}, {6, 500000, 500000}, {7, 1000000, 1000000},
        {8, 666000, 666000}, {9, 0, 2000000},     {10, 0, 4000000},    {11, 0, 5000000},    {12, 0, 0},
        {255, 0, 0},
    };
    for (const SCase& c : kCases) {
        // The code is widened to int for the message, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(RateOfCode(c.ucCode), c.ulBus) << "code " << int{c.ucCode};
        EXPECT_EQ(DataPhaseRateOfCode(c.ucCode), c.ulDataPhase) << "code " << int{c.ucCode};
    }
}

// The first argument of J1850RateOfValue is the protocol, and a value of the other protocol gives
// 0. The value 833 stands for 83300, a factor of 100, while 10400 and 41600 are returned
// unchanged.
TEST(CommandTableTest, J1708AndJ1850Rates)
{
    EXPECT_EQ(J1708RateOfCode(0), 9600u);
    EXPECT_EQ(J1708RateOfCode(3), 57600u);
    EXPECT_EQ(J1708RateOfCode(4), 0u);
    EXPECT_EQ(J1850RateOfValue(1, 10400), 10400u);
    EXPECT_EQ(J1850RateOfValue(1, 41600), 41600u);
    EXPECT_EQ(J1850RateOfValue(1, 833), 0u) << "83.3 kbit/s is a PWM rate";
    EXPECT_EQ(J1850RateOfValue(2, 833), 83300u);
    EXPECT_EQ(J1850RateOfValue(2, 10400), 0u) << "10.4 kbit/s is a VPW rate";
}

TEST(CommandTableTest, ISO15765FDTxDataLengths)
{
    const std::set<int> setAllowed = {8, 12, 16, 20, 24, 32, 48, 64};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int n = 0; n <= 255; ++n) {
        EXPECT_EQ(IsISO15765FDTxDataLength(static_cast<uint8_t>(n)), setAllowed.count(n) != 0) << n;
    }
}

// The result is the product of both bytes, 10 * 100 = 1000. Read as signed, 200 would be -56 and
// the product with 10 would be -560 instead of 2000. A product of 0 is not returned as such but
// becomes 0xFFFFFFFF.
TEST(CommandTableTest, BlockTimeoutReadsBothBytesUnsigned)
{
    EXPECT_EQ(BlockTimeoutOfBytes(10, 100), 1000u);
    EXPECT_EQ(BlockTimeoutOfBytes(200, 10), 2000u) << "200 is not -56";
    EXPECT_EQ(BlockTimeoutOfBytes(255, 255), 65025u);
    EXPECT_EQ(BlockTimeoutOfBytes(0, 5), 0xFFFFFFFFu) << "either byte 0: no limit";
    EXPECT_EQ(BlockTimeoutOfBytes(5, 0), 0xFFFFFFFFu) << "either byte 0: no limit";
}

// The entry size is derived from the total length alone and 0 means that neither size divides it.
// 39 is 3 * 13, while 195 is 13 * 15 and goes to the larger entry. An empty buffer gives 0 too,
// although 0 is divisible by both.
TEST(CommandTableTest, FlowControlEntrySizeOfABuffer)
{
    struct SCase {
        size_t nSize;
        size_t nEntry;
    };
    const SCase kCases[] = {
        {13, 13},
        {15, 15},
        {26, 13},
        {30, 15},
        {39, 13},
        // 195 is a multiple of both: 15-byte entries.
        {195, 15},
        {0, 0},
        {14, 0},
        {28, 0},
        {11, 0},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(FlowControlEntrySize(c.nSize), c.nEntry) << "size " << c.nSize;
    }
}

// The offset inside the range is kept, so 0x9283 becomes 0x9003. An id without a counterpart comes
// back unchanged, which holds for the CAN id 5 itself and for 0x9284, one past the converted
// range.
TEST(CommandTableTest, CANCounterpartOfISO15765Clients)
{
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulCAN;
    };
    const SCase kCases[] = {
        {6, 5},           {0x9280, 0x9000}, {0x9283, 0x9003}, {0x9380, 0x9300}, {0x9500, 0x9480},
        {0x9501, 0x9481}, {0x9900, 0x9880}, {0x9903, 0x9883}, {5, 5},           {0x9284, 0x9284},
    };
    for (const SCase& c : kCases) {
        EXPECT_EQ(CANCounterpartOf(c.ulProtocolID), c.ulCAN) << std::hex << c.ulProtocolID;
    }
}

}  // namespace
