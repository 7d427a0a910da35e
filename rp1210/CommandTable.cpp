// The command table of RP1210_SendCommand and its value rules.
#include "rp1210/CommandTable.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Commands.h"

namespace {

// ---- Client groups ---------------------------------------------------------------------

struct SGroupRange {
    // One bit of COMMAND_CLIENTS_*; a group with several id ranges has one row for each range.
    uint32_t ulGroup;
    uint32_t ulFirst;
    // Inclusive, so a group with a single id repeats ulFirst here.
    uint32_t ulLast;
};

// The rows may overlap and their order does not matter, because IsClientInGroups() accepts the
// first match among them. Protocol id 5, for instance, lies in both COMMAND_CLIENTS_CAN and
// COMMAND_CLIENTS_CAN_BUS. The id lists beside the group bits in the header describe the same
// ranges, so a change here belongs there too.
const SGroupRange g_GroupRanges[] = {
    {COMMAND_CLIENTS_CAN, 5, 5},
    {COMMAND_CLIENTS_CAN, 0x9000, 0x9003},
    {COMMAND_CLIENTS_CAN, 0x9300, 0x9300},
    {COMMAND_CLIENTS_CAN, 0x9480, 0x9481},
    {COMMAND_CLIENTS_CAN, 0x9880, 0x9883},
    {COMMAND_CLIENTS_CAN_BUS, 5, 6},
    {COMMAND_CLIENTS_CAN_BUS, 0x9000, 0x9003},
    {COMMAND_CLIENTS_CAN_BUS, 0x9280, 0x9283},
    {COMMAND_CLIENTS_CAN_BUS, 0x9700, 0x9703},
    {COMMAND_CLIENTS_ISO15765, 6, 6},
    {COMMAND_CLIENTS_ISO15765, 0x9280, 0x9283},
    {COMMAND_CLIENTS_ISO15765, 0x9380, 0x9380},
    {COMMAND_CLIENTS_ISO15765, 0x9500, 0x9501},
    {COMMAND_CLIENTS_ISO15765, 0x9900, 0x9903},
    {COMMAND_CLIENTS_J1939, 0x9700, 0x9703},
    {COMMAND_CLIENTS_J1939, 0x10001, 0x10004},
    {COMMAND_CLIENTS_J1708, 0x9780, 0x9780},
    {COMMAND_CLIENTS_J1850, 1, 2},
    {COMMAND_CLIENTS_ISO9141, 3, 3},
    {COMMAND_CLIENTS_ISO14230, 4, 4},
    {COMMAND_CLIENTS_CANFD, 0x9880, 0x9883},
    {COMMAND_CLIENTS_ISO15765FD, 0x9900, 0x9903},
    {COMMAND_CLIENTS_J1939FD, 0x10001, 0x10004},
    {COMMAND_CLIENTS_SINGLE_WIRE, 0x9300, 0x9300},
    {COMMAND_CLIENTS_SINGLE_WIRE, 0x9380, 0x9380},
    {COMMAND_CLIENTS_FAULT_TOL, 0x9480, 0x9481},
    {COMMAND_CLIENTS_FAULT_TOL, 0x9500, 0x9501},
};

// ---- The commands ----------------------------------------------------------------------

constexpr uint32_t kAny = COMMAND_CLIENTS_ANY;
// This group takes in the single-wire, fault-tolerant and CAN FD ids as well, so a row with kCan,
// such as command 5, also serves a client of 0x9880.
constexpr uint32_t kCan = COMMAND_CLIENTS_CAN;
constexpr uint32_t kIso = COMMAND_CLIENTS_ISO15765;
constexpr uint32_t kJ1939 = COMMAND_CLIENTS_J1939;
constexpr uint32_t kJ1708 = COMMAND_CLIENTS_J1708;
constexpr uint32_t kJ1850 = COMMAND_CLIENTS_J1850;
using S = COMMAND_SIZE;

// In the order of the command numbers (FindCommandRow searches by halves).
constexpr SCommandRow g_CommandRows[] = {
    {0, "Reset_Device", kAny, S::NotRead, 0, &CmdResetDevice},
    {3, "Set_All_Filters_States_to_Pass", kAny, S::NotRead, 0, &CmdPassAll},
    {4, "Set_Message_Filtering_For_J1939", kJ1939, S::J1939Records, 7, &CmdMessageFilter},
    {5, "Set_Message_Filtering_For_CAN", kCan, S::Multiple, 9, &CmdMessageFilter},
    {7, "Set_Message_Filtering_For_J1708", kJ1708, S::AtLeast, 1, &CmdMessageFilter},
    {8, "Set_Message_Filtering_For_J1850", kJ1850, S::Multiple, 6, &CmdMessageFilter},
    {9, "Set_Message_Filtering_For_ISO15765", kIso, S::Multiple, 11, &CmdMessageFilter},
    {14, "Generic_Driver_Command", kAny, S::NotRead, 0, &CmdGenericDriver},
    {15, "Set_J1708_Mode", kJ1708, S::Exact, 1, &CmdLineMode},
    {16, "Echo_Transmitted_Messages", kAny, S::Exact, 1, &CmdEcho},
    {17, "Set_All_Filters_States_to_Discard", kAny, S::NotRead, 0, &CmdDiscardAll},
    {18, "Set_Message_Receive", kAny, S::Exact, 1, &CmdMessageReceive},
    {19, "Protect_J1939_Address", kJ1939, S::Exact, 10, &CmdProtectAddress},
    {20, "Set_Broadcast_For_J1708", kJ1708, S::Broadcast, 1, &CmdBroadcast},
    {21, "Set_Broadcast_For_CAN", kCan, S::Broadcast, 1, &CmdBroadcast},
    {22, "Set_Broadcast_For_J1939", kJ1939, S::Broadcast, 1, &CmdBroadcast},
    {23, "Set_Broadcast_For_J1850", kJ1850, S::Broadcast, 1, &CmdBroadcast},
    {24, "Set_J1708_Filter_Type", kJ1708, S::Exact, 1, &CmdFilterType},
    {25, "Set_J1939_Filter_Type", kJ1939, S::Exact, 1, &CmdFilterType},
    {26, "Set_CAN_Filter_Type", kCan, S::Exact, 1, &CmdFilterType},
    {27, "Set_J1939_Interpacket_Time", kJ1939, S::Exact, 4, &CmdInterpacketTime},
    {29, "Disallow_Further_Connections", kAny, S::Exact, 0, &CmdDisallowConnections},
    {30, "Set_J1850_Filter_Type", kJ1850, S::Exact, 1, &CmdFilterType},
    {31, "Release_J1939_Address", kJ1939, S::Exact, 1, &CmdReleaseAddress},
    {32, "Set_ISO15765_Filter_Type", kIso, S::Exact, 1, &CmdFilterType},
    {33, "Set_Broadcast_For_ISO15765", kIso, S::Broadcast, 1, &CmdBroadcast},
    {34, "Set_ISO15765_Flow_Control", kIso, S::FlowControl, 0, &CmdFlowControl},
    {35, "Clear_ISO15765_Flow_Control", kIso, S::Exact, 0, &CmdClearFlowControl},
    {37, "Set_J1939_Baud", kJ1939, S::Exact, 2, &CmdBaudChange},
    {38, "Set_ISO15765_Baud", kIso, S::Exact, 2, &CmdBaudChange},
    {39, "Flush_Tx_Rx_Buffers", kAny, S::Exact, 0, &CmdFlushBuffers},
    {41, "Set_Broadcast_For_ISO14230", COMMAND_CLIENTS_ISO14230, S::Broadcast, 1, &CmdBroadcast},
    {42, "Set_Broadcast_For_ISO9141", COMMAND_CLIENTS_ISO9141, S::Broadcast, 1, &CmdBroadcast},
    {45, "Get_Protocol_Connection_Speed", kAny, S::Exact, 17, &CmdConnectionSpeed},
    {46, "Set_KLine_Config", COMMAND_CLIENTS_KLINE, S::Exact, 1, &CmdLineMode},
    {47, "Set_CAN_Baud", kCan, S::Exact, 2, &CmdBaudChange},
    {48, "Get_Global_Status", kAny, S::Exact, 0, &CmdGlobalStatus},
    {49, "Get_CANFD_Data_Phase_Baud", COMMAND_CLIENTS_CANFD | COMMAND_CLIENTS_ISO15765FD, S::Exact, 17,
     &CmdConnectionSpeed},
    {50, "Set_ISO15765FD_Tx_Data_Length", COMMAND_CLIENTS_ISO15765FD, S::Exact, 1, &CmdFDTxDataLength},
    {215, "Set_BlockTimeout", kAny, S::Exact, 2, &CmdBlockTimeout},
    {305, "Set_J1708_Baud", kJ1708, S::Exact, 2, &CmdBaudChange},
    {306, "Set_J1850_Baud", kJ1850, S::Exact, 3, &CmdBaudChange},
    {307, "Set_CANFD_Data_Phase_Baud", COMMAND_CLIENTS_CANFD, S::Exact, 2, &CmdDataPhaseChange},
    {308, "Set_ISO15765FD_Data_Phase_Baud", COMMAND_CLIENTS_ISO15765FD, S::Exact, 2, &CmdDataPhaseChange},
};

constexpr uint32_t kKLine = COMMAND_CLIENTS_KLINE;

// The mailbox wrapper's set is the application set without the commands
// below, with its own rows where its forms differ and its own mailbox filter
// commands (3 and 9 differ in their handlers only). The filter records of 4,
// 7, 10 and of the mailbox filters 400, 402 and 405 lay out the pattern
// before the mask.
constexpr int16_t g_ApplicationOnly[] = {24, 27, 49, 50, 307, 308};

// Ascending like the application table, since ForEachMailboxRow() merges the two in one pass. A
// number that both tables hold (4, 7 and 34) replaces the application row; the other numbers are
// additions.
constexpr SCommandRow g_MailboxOwnRows[] = {
    {4, "Set_Message_Filtering_For_J1939", kJ1939, S::Multiple, 10, &CmdHalvesFilter},
    {7, "Set_Message_Filtering_For_J1708", kJ1708, S::Halves, 0, &CmdHalvesFilter},
    {10, "Add_KLine_Pass_Filter", kKLine, S::Halves, 0, &CmdHalvesFilter},
    {11, "Remove_Mailbox_Filter", kAny, S::AtLeast, 1, &CmdRemoveFilter},
    {34, "Set_ISO15765_Flow_Control", kIso, S::Multiple, 11, &CmdFlowControl},
    {400, "Add_J1939_Mailbox_Filter", kJ1939, S::Multiple, 10, &CmdHalvesFilter},
    {401, "Add_CAN_Mailbox_Filter", kCan, S::Multiple, 9, &CmdMessageFilter},
    {402, "Add_J1708_Mailbox_Filter", kJ1708, S::Halves, 0, &CmdHalvesFilter},
    {403, "Add_J1850_Mailbox_Filter", kJ1850, S::Multiple, 6, &CmdMessageFilter},
    {405, "Add_KLine_Mailbox_Filter", kKLine, S::Halves, 0, &CmdHalvesFilter},
};

// Constexpr because the merge that calls it runs at compile time.
constexpr bool IsApplicationOnly(int16_t nCommand)
{
    for (int16_t nOnly : g_ApplicationOnly) {
        if (nOnly == nCommand) {
            return true;
        }
    }
    return false;
}

// Walks both tables in the order of the command numbers: fnRow gets each
// row of the mailbox set in turn.
template <typename FnRow>
constexpr void ForEachMailboxRow(FnRow fnRow)
{
    const size_t nApplication = std::size(g_CommandRows);
    const size_t nOwn = std::size(g_MailboxOwnRows);
    size_t i = 0;
    size_t j = 0;
    // Each pass uses up at least one row of one table, and the loop goes on until both are done.
    // That carries the own rows from 400 upward through after the application rows have ended at
    // 308.
    while (i < nApplication || j < nOwn) {
        // The test of i comes before g_CommandRows[i] is read, as i may already stand one past the
        // last row. In the else branch i is therefore still a valid index. On equal numbers the
        // own row goes first, which lets the step below drop the application row.
        if (j < nOwn && (i == nApplication || g_MailboxOwnRows[j].nCommand <= g_CommandRows[i].nCommand)) {
            // An own row takes the place of the application row of its number.
            if (i < nApplication && g_CommandRows[i].nCommand == g_MailboxOwnRows[j].nCommand) {
                ++i;
            }
            fnRow(g_MailboxOwnRows[j++]);
        } else {
            if (!IsApplicationOnly(g_CommandRows[i].nCommand)) {
                fnRow(g_CommandRows[i]);
            }
            ++i;
        }
    }
}

// Runs the merge once just to count, since the array type needs its size as a constant before a
// row can be stored.
constexpr size_t MailboxRowCount()
{
    size_t nCount = 0;
    ForEachMailboxRow([&nCount](const SCommandRow&) { ++nCount; });
    return nCount;
}

using MailboxRows = std::array<SCommandRow, MailboxRowCount()>;

// Repeats the walk that MailboxRowCount() counted, so the rows fill the array exactly. Both must
// go through ForEachMailboxRow() for that to hold.
constexpr MailboxRows MakeMailboxRows()
{
    MailboxRows rows = {};
    size_t nCount = 0;
    ForEachMailboxRow([&rows, &nCount](const SCommandRow& stRow) { rows[nCount++] = stRow; });
    return rows;
}

constexpr MailboxRows g_MailboxCommandRows = MakeMailboxRows();

template <typename TRows>
constexpr bool RowsInOrder(const TRows& rows)
{
    for (size_t i = 1; i < std::size(rows); ++i) {
        // The >= refuses equal numbers as well as falling ones: with a duplicate, the search would
        // find just the first of the two rows.
        if (rows[i - 1].nCommand >= rows[i].nCommand) {
            return false;
        }
    }
    return true;
}
// FindCommandRow() does a binary search, which could miss existing commands in an unsorted table.
// A row put in the wrong place stops the build here.
static_assert(RowsInOrder(g_CommandRows), "command rows in ascending order of their numbers");
static_assert(RowsInOrder(g_MailboxOwnRows), "command rows in ascending order of their numbers");
static_assert(RowsInOrder(g_MailboxCommandRows), "command rows in ascending order of their numbers");
static_assert(std::size(g_CommandRows) == 44, "the 44 commands of the application set");
// 44 application rows less the 6 of g_ApplicationOnly, plus 10 own rows, less the 3 that replace
// an application row (4, 7 and 34), make 45. Adding or removing a command means adjusting these
// counts.
static_assert(std::size(g_MailboxCommandRows) == 45, "the 45 commands of the mailbox set");

// ---- Rates -----------------------------------------------------------------------------

struct SRateCode {
    uint8_t ucCode;
    uint32_t ulRate;
};

// The data-phase codes extend the bus-rate codes.
const SRateCode g_RateCodes[] = {
    {4, 125000}, {5, 250000}, {6, 500000}, {7, 1000000}, {8, 666000}, {9, 2000000}, {10, 4000000}, {11, 5000000},
};
// Splits the shared table: codes 9 to 11 are rates for the data phase alone, and RateOfCode()
// answers 0 for them.
constexpr uint8_t kLastBusRateCode = 8;

// The code is the index, so the order of the entries is part of the command's meaning.
const uint32_t g_J1708Rates[] = {9600, 19200, 38400, 57600};

enum : uint32_t {
    J1850_VPW_PROTOCOL = 1,
    J1850_PWM_PROTOCOL = 2,
};

struct SJ1850Rate {
    uint32_t ulProtocolID;
    // 16 bits hold at most 65535, so 83300 cannot be passed as it is; the value 833 stands for it
    // in the table below.
    uint16_t usValue;
    uint32_t ulRate;
};

const SJ1850Rate g_J1850Rates[] = {
    {J1850_VPW_PROTOCOL, 10400, 10400},
    {J1850_VPW_PROTOCOL, 41600, 41600},
    {J1850_PWM_PROTOCOL, 41600, 41600},
    {J1850_PWM_PROTOCOL, 833, 83300},
};

const uint8_t g_ISO15765FDTxDataLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};

enum : size_t {
    FLOW_CONTROL_SHORT_ENTRY = 13,
    FLOW_CONTROL_LONG_ENTRY = 15,
};

struct SCounterpart {
    uint32_t ulFirst;
    uint32_t ulLast;
    // The id that ulFirst maps to; later ids of the range keep their distance from it.
    uint32_t ulCANFirst;
};

// CANCounterpartOf() limits the mailbox set to a prefix of this array, so the rows for 6 and
// 0x9280 must stay in front and new rows go behind them.
const SCounterpart g_CANCounterparts[] = {
    {6, 6, 5}, {0x9280, 0x9283, 0x9000}, {0x9380, 0x9380, 0x9300}, {0x9500, 0x9501, 0x9480}, {0x9900, 0x9903, 0x9880},
};
// The mailbox set marks the first two rows only.
constexpr size_t kMailboxCounterparts = 2;

// Cannot be mistaken for a real time-out, as the largest product of two bytes is 255 * 255 =
// 65025.
constexpr uint32_t kNoBlockLimit = 0xFFFFFFFF;
constexpr uint32_t kFirstJ1939FDProtocol = 0x10001;
constexpr uint32_t kLastJ1939FDProtocol = 0x10004;
constexpr uint16_t kJ1939FDRecordSize = 8;

}  // namespace

// pnCount is written without a check and must not be null. The rows are static data, which the
// caller neither owns nor frees. A set other than Mailbox gets the application rows.
const SCommandRow* CommandRows(RP1210_COMMAND_SET eSet, size_t* pnCount)
{
    if (eSet == RP1210_COMMAND_SET::Mailbox) {
        *pnCount = g_MailboxCommandRows.size();
        return g_MailboxCommandRows.data();
    }
    *pnCount = std::size(g_CommandRows);
    return g_CommandRows;
}

const SCommandRow* CommandRows(size_t* pnCount)
{
    return CommandRows(RP1210Build().eCommandSet, pnCount);
}

const SCommandRow* FindCommandRow(RP1210_COMMAND_SET eSet, int16_t nCommand)
{
    size_t nCount = 0;
    const SCommandRow* pBegin = CommandRows(eSet, &nCount);
    const SCommandRow* pEnd = pBegin + nCount;
    const SCommandRow* pRow = std::lower_bound(
        pBegin, pEnd, nCommand, [](const SCommandRow& stRow, int16_t nWanted) { return stRow.nCommand < nWanted; });
    // lower_bound gives the first row whose number is not below the wanted one, so the number
    // still has to be compared. In the application set, 6 lands on the row of 7 and 400 lands on
    // pEnd; both answer null. The test against pEnd must come first, as pEnd must not be read.
    return pRow != pEnd && pRow->nCommand == nCommand ? pRow : nullptr;
}

const SCommandRow* FindCommandRow(int16_t nCommand)
{
    return FindCommandRow(RP1210Build().eCommandSet, nCommand);
}

// ulClients may combine several bits, and one matching range is enough. With
// COMMAND_CLIENTS_KLINE, id 4 fails the range of ISO 9141 but matches that of ISO 14230.
// COMMAND_CLIENTS_ANY accepts an id even when no range lists it.
bool IsClientInGroups(uint32_t ulClients, uint32_t ulProtocolID)
{
    if ((ulClients & COMMAND_CLIENTS_ANY) != 0) {
        return true;
    }
    return std::any_of(std::begin(g_GroupRanges), std::end(g_GroupRanges), [&](const SGroupRange& stRange) {
        return (stRange.ulGroup & ulClients) != 0 && ulProtocolID >= stRange.ulFirst && ulProtocolID <= stRange.ulLast;
    });
}

int16_t CheckCommandArgument(const SCommandRow& stRow, uint32_t ulProtocolID, const uint8_t* pucBytes, int16_t nSize)
{
    // Must precede the cast below, which would turn a negative size into a huge unsigned one. It
    // also comes before the NotRead case, so even a command that ignores its bytes refuses a
    // negative size.
    if (nSize < 0) {
        return ERR_INVALID_COMMAND;
    }
    const size_t nBytes = static_cast<size_t>(nSize);
    size_t nRecord = stRow.usSize;
    // Stays false for a size rule that the switch does not handle, so such a row refuses its
    // argument.
    bool bSizeOk = false;
    switch (stRow.eSize) {
    case COMMAND_SIZE::NotRead:
        return RP1210_NO_ERRORS;
    case COMMAND_SIZE::Exact:
        bSizeOk = nBytes == stRow.usSize;
        break;
    case COMMAND_SIZE::J1939Records:
        // The row's 7 is replaced for the J1939 FD ids. 14 bytes are two records for client
        // 0x9700, but are refused for 0x10001, because 14 % 8 leaves 6.
        if (ulProtocolID >= kFirstJ1939FDProtocol && ulProtocolID <= kLastJ1939FDProtocol) {
            nRecord = kJ1939FDRecordSize;
        }
        bSizeOk = nBytes > 0 && nBytes % nRecord == 0;
        break;
    case COMMAND_SIZE::Multiple:
        // usSize is the divisor, so a row with this rule needs a size other than 0.
        bSizeOk = nBytes > 0 && nBytes % nRecord == 0;
        break;
    case COMMAND_SIZE::AtLeast:
    case COMMAND_SIZE::Broadcast:
        bSizeOk = nBytes >= stRow.usSize;
        break;
    case COMMAND_SIZE::FlowControl:
        // usSize is not used for this rule; the entry size follows from the number of bytes alone.
        bSizeOk = FlowControlEntrySize(nBytes) != 0;
        break;
    case COMMAND_SIZE::Halves:
        // Only the total is checked: 6 bytes pass as a 3-byte pattern and a 3-byte mask.
        bSizeOk = nBytes > 0 && nBytes % 2 == 0;
        break;
    }
    // Tested before the size result is returned, so a null pointer with a wrong nonzero size gets
    // the code for the missing argument. A null pointer with size 0 goes on to the size result:
    // command 29 accepts it, while command 27, which needs 4 bytes, answers ERR_INVALID_COMMAND.
    if (pucBytes == nullptr && nBytes > 0) {
        // Set_J1939_Interpacket_Time has a code of its own for it.
        return stRow.nCommand == 27 ? ERR_J1939_COMMAND_FAILED : ERR_INVALID_COMMAND;
    }
    return bSizeOk ? RP1210_NO_ERRORS : ERR_INVALID_COMMAND;
}

uint32_t RateOfCode(uint8_t ucCode)
{
    // Code 8 gives 666000 here, while 9 gives 0 although the table holds 2000000 for it.
    return ucCode <= kLastBusRateCode ? DataPhaseRateOfCode(ucCode) : 0;
}

uint32_t DataPhaseRateOfCode(uint8_t ucCode)
{
    for (const SRateCode& stCode : g_RateCodes) {
        if (stCode.ucCode == ucCode) {
            return stCode.ulRate;
        }
    }
    // No entry has the rate 0, so 0 clearly means an unknown code, and a caller has to test for it
    // before using the rate.
    return 0;
}

uint32_t J1708RateOfCode(uint8_t ucCode)
{
    // The bound is checked before the array is indexed: code 3 gives 57600, code 4 gives 0.
    return ucCode < std::size(g_J1708Rates) ? g_J1708Rates[ucCode] : 0;
}

uint32_t J1850RateOfValue(uint32_t ulProtocolID, uint16_t usValue)
{
    for (const SJ1850Rate& stRate : g_J1850Rates) {
        // The protocol has to match too, since the buses differ in their rates: 10400 is found for
        // protocol 1 but gives 0 for protocol 2.
        if (stRate.ulProtocolID == ulProtocolID && stRate.usValue == usValue) {
            return stRate.ulRate;
        }
    }
    return 0;
}

bool IsISO15765FDTxDataLength(uint8_t ucLength)
{
    // An exact match without rounding up: 10 is refused, not raised to 12.
    return std::find(std::begin(g_ISO15765FDTxDataLengths), std::end(g_ISO15765FDTxDataLengths), ucLength) !=
           std::end(g_ISO15765FDTxDataLengths);
}

uint32_t BlockTimeoutOfBytes(uint8_t ucFirst, uint8_t ucSecond)
{
    // A zero byte means no limit, not a time-out of 0, so this has to be caught before the product
    // is formed. Bytes 10 and 20 give 200.
    if (ucFirst == 0 || ucSecond == 0) {
        return kNoBlockLimit;
    }
    return static_cast<uint32_t>(ucFirst) * static_cast<uint32_t>(ucSecond);
}

size_t FlowControlEntrySize(size_t nSize)
{
    if (nSize == FLOW_CONTROL_SHORT_ENTRY) {
        return FLOW_CONTROL_SHORT_ENTRY;
    }
    // Tried before the multiples of 13, which decides sizes that fit both: 195 bytes are read as
    // thirteen 15-byte entries, not fifteen 13-byte ones. 26 bytes fail here and become two short
    // entries.
    if (nSize > 0 && nSize % FLOW_CONTROL_LONG_ENTRY == 0) {
        return FLOW_CONTROL_LONG_ENTRY;
    }
    if (nSize > 0 && nSize % FLOW_CONTROL_SHORT_ENTRY == 0) {
        return FLOW_CONTROL_SHORT_ENTRY;
    }
    return 0;
}

uint32_t CANCounterpartOf(RP1210_COMMAND_SET eSet, uint32_t ulProtocolID)
{
    const size_t nRows = eSet == RP1210_COMMAND_SET::Mailbox ? kMailboxCounterparts : std::size(g_CANCounterparts);
    for (size_t i = 0; i < nRows; ++i) {
        const SCounterpart& stPart = g_CANCounterparts[i];
        if (ulProtocolID >= stPart.ulFirst && ulProtocolID <= stPart.ulLast) {
            // The range test above keeps the subtraction from wrapping. 0x9282 lies 2 above 0x9280
            // and becomes 0x9002. Id 0x9501 becomes 0x9481 in the application set, but passes
            // through unchanged in the mailbox set, whose two rows do not cover it.
            return stPart.ulCANFirst + (ulProtocolID - stPart.ulFirst);
        }
    }
    return ulProtocolID;
}

uint32_t CANCounterpartOf(uint32_t ulProtocolID)
{
    return CANCounterpartOf(RP1210Build().eCommandSet, ulProtocolID);
}
