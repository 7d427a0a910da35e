// The status translation tables of the RP1210 exports.
#include "rp1210/StatusTranslation.h"

#include <cstddef>

#include "common/J2534Defs.h"
#include "common/WritePump.h"  // ERR_WAIT_ABORTED
#include "rp1210/RP1210Codes.h"

namespace {

// Turns the status of a channel or device call into the RP1210 code that an export returns. Each
// kind of call has a table of status and code pairs plus one code for unlisted statuses, because
// the same status can mean different things to different exports. RP1210StatusCode uses the kind
// as an index into g_StatusTables and searches that table's rows. This works only while the tables
// stand in the order of the enum, which is checked at compile time.
struct STATUS_ROW {
    uint32_t ulStatus;
    int16_t sCode;
};

// The fallback belongs to the table and not to the rows, so tables can share rows: g_HardwareRows
// falls back to ERR_INVALID_PROTOCOL for CONNECT_MIXED_FORMAT but to ERR_INVALID_COMMAND for
// READ_VBATT.
struct STATUS_TABLE {
    RP1210_STATUS_TABLE eTable;
    const STATUS_ROW* pRows;
    size_t nRows;
    int16_t sUnlisted;  // the code of every status that the rows do not list
};

// ERR_FAILED means lack of memory only in this table; elsewhere it stands for a hardware, baud
// rate or J1939 failure.
const STATUS_ROW g_CreateChannelRows[] = {
    {ERR_FAILED, ERR_NOT_ENOUGH_MEMORY},  // no channel could be made
    {ERR_INVALID_PROTOCOL_ID, ERR_INVALID_PROTOCOL},
};

// The autobaud table below differs only in its ERR_FAILED row, so a change to any other row here
// normally belongs there too.
const STATUS_ROW g_ClientConnectRows[] = {
    {ERR_NOT_SUPPORTED, ERR_INVALID_PROTOCOL},      {ERR_INVALID_PROTOCOL_ID, ERR_INVALID_PROTOCOL},
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},      {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_CHANNEL_IN_USE, ERR_RP1210_DEVICE_IN_USE}, {ERR_INVALID_BAUDRATE, ERR_INVALID_PROTOCOL},
    {ERR_INVALID_DEVICE_ID, ERR_INVALID_DEVICE},
};

// With autobaud in force a failed connect is a rate that could not be found.
const STATUS_ROW g_ClientConnectAutoBaudRows[] = {
    {ERR_NOT_SUPPORTED, ERR_INVALID_PROTOCOL},      {ERR_INVALID_PROTOCOL_ID, ERR_INVALID_PROTOCOL},
    {ERR_FAILED, ERR_CANNOT_DETERMINE_BAUD_RATE},   {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_CHANNEL_IN_USE, ERR_RP1210_DEVICE_IN_USE}, {ERR_INVALID_BAUDRATE, ERR_INVALID_PROTOCOL},
    {ERR_INVALID_DEVICE_ID, ERR_INVALID_DEVICE},
};

// An unsupported rate setting is reported as an unsupported command, while the two client connect
// tables turn the same ERR_NOT_SUPPORTED into ERR_INVALID_PROTOCOL.
const STATUS_ROW g_DataPhaseRateRows[] = {
    {ERR_NOT_SUPPORTED, ERR_COMMAND_NOT_SUPPORTED},
    {ERR_INVALID_IOCTL_VALUE, ERR_COMMAND_NOT_SUPPORTED},
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
};

// The rows that every table shares: the device failed or is gone.
const STATUS_ROW g_HardwareRows[] = {
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
};

// ERR_BUFFER_FULL is the transmit queue here and the receive queue in the read table, so the two
// tables cannot share that row.
const STATUS_ROW g_SendMessageRows[] = {
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},   {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_INVALID_MSG, ERR_MESSAGE_TOO_LONG},     {ERR_BUFFER_FULL, ERR_TX_QUEUE_FULL},
    {ERR_NO_FLOW_CONTROL, ERR_MESSAGE_TOO_LONG}, {ERR_ADDRESS_NOT_CLAIMED, ERR_ADDRESS_NEVER_CLAIMED},
    {ERR_WAIT_ABORTED, ERR_CLIENT_DISCONNECTED}, {ERR_RP1210_RECORD_TOO_SHORT, ERR_MESSAGE_TOO_SHORT},
};

// The codes are negative because RP1210_ReadMessage returns them unchanged, and its positive
// results are message sizes. A new row needs the minus sign as well, or the caller would take the
// error for a length.
const STATUS_ROW g_ReadMessageRows[] = {
    {ERR_FAILED, -ERR_HARDWARE_NOT_RESPONDING},   {ERR_DEVICE_NOT_CONNECTED, -ERR_HARDWARE_NOT_RESPONDING},
    {ERR_BUFFER_FULL, -ERR_RX_QUEUE_FULL},        {ERR_BUFFER_OVERFLOW, -ERR_RX_QUEUE_FULL},
    {ERR_WAIT_ABORTED, -ERR_CLIENT_DISCONNECTED},
};

// ERR_INVALID_MSG blames the command here, where a send reports ERR_MESSAGE_TOO_LONG. The table's
// fallback is ERR_INVALID_COMMAND too.
const STATUS_ROW g_SendCommandRows[] = {
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_INVALID_MSG, ERR_INVALID_COMMAND},
};

// An address claim the channel could not make is the J1939 command's own
// failure; a claim the table had no room for failed on the bus.
const STATUS_ROW g_ProtectAddressRows[] = {
    {ERR_FAILED, ERR_J1939_COMMAND_FAILED},
    {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_EXCEEDED_LIMIT, ERR_ADDRESS_CLAIM_FAILED},
};

// A pin-switched channel without its pins answers ERR_PIN_INVALID, which the
// application gets as it is.
const STATUS_ROW g_IoctlRows[] = {
    {ERR_NOT_SUPPORTED, ERR_COMMAND_NOT_SUPPORTED},
    {ERR_NULL_PARAMETER, ERR_RP1210_NULL_PARAMETER},
    {ERR_INVALID_IOCTL_VALUE, ERR_COMMAND_NOT_SUPPORTED},
    {ERR_FAILED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_DEVICE_NOT_CONNECTED, ERR_HARDWARE_NOT_RESPONDING},
    {ERR_INVALID_MSG, ERR_COMMAND_NOT_SUPPORTED},
    {ERR_PIN_INVALID, ERR_RP1210_PIN_INVALID},
};

// N is deduced from the array, so the row count follows when rows are added or removed. The table
// keeps only a pointer to the rows, which must therefore live as long as it does.
template <size_t N>
constexpr STATUS_TABLE MakeTable(RP1210_STATUS_TABLE eTable, const STATUS_ROW (&rows)[N], int16_t sUnlisted)
{
    return {eTable, rows, N, sUnlisted};
}

// In the order of RP1210_STATUS_TABLE.
constexpr STATUS_TABLE g_StatusTables[] = {
    MakeTable(RP1210_STATUS_TABLE::CREATE_CHANNEL, g_CreateChannelRows, ERR_INVALID_PROTOCOL),
    MakeTable(RP1210_STATUS_TABLE::CLIENT_CONNECT, g_ClientConnectRows, ERR_INVALID_PROTOCOL),
    MakeTable(RP1210_STATUS_TABLE::CLIENT_CONNECT_AUTOBAUD, g_ClientConnectAutoBaudRows, ERR_INVALID_PROTOCOL),
    MakeTable(RP1210_STATUS_TABLE::CONNECT_DATA_PHASE_RATE, g_DataPhaseRateRows, ERR_INVALID_PROTOCOL),
    MakeTable(RP1210_STATUS_TABLE::CONNECT_MIXED_FORMAT, g_HardwareRows, ERR_INVALID_PROTOCOL),
    MakeTable(RP1210_STATUS_TABLE::CLIENT_DISCONNECT, g_HardwareRows, ERR_HARDWARE_NOT_RESPONDING),
    MakeTable(RP1210_STATUS_TABLE::SEND_MESSAGE, g_SendMessageRows, ERR_HARDWARE_NOT_RESPONDING),
    MakeTable(RP1210_STATUS_TABLE::READ_MESSAGE, g_ReadMessageRows, -ERR_HARDWARE_NOT_RESPONDING),
    MakeTable(RP1210_STATUS_TABLE::SEND_COMMAND, g_SendCommandRows, ERR_INVALID_COMMAND),
    MakeTable(RP1210_STATUS_TABLE::IOCTL, g_IoctlRows, ERR_INVALID_COMMAND),
    MakeTable(RP1210_STATUS_TABLE::VERSION, g_HardwareRows, ERR_HARDWARE_NOT_RESPONDING),
    MakeTable(RP1210_STATUS_TABLE::READ_VBATT, g_HardwareRows, ERR_INVALID_COMMAND),
    MakeTable(RP1210_STATUS_TABLE::PROTECT_ADDRESS, g_ProtectAddressRows, ERR_INVALID_COMMAND),
};

constexpr size_t kTableCount = sizeof(g_StatusTables) / sizeof(g_StatusTables[0]);

// Compares each table's kind with its position, then the number of tables with COUNT. Swapping two
// entries fails the first test; adding a kind before COUNT without a table fails the second.
// Either one stops the build instead of giving wrong codes at run time.
constexpr bool TablesInOrder()
{
    for (size_t i = 0; i < kTableCount; ++i) {
        if (static_cast<size_t>(g_StatusTables[i].eTable) != i) {
            return false;
        }
    }
    return kTableCount == static_cast<size_t>(RP1210_STATUS_TABLE::COUNT);
}
static_assert(TablesInOrder(), "one table for every kind, in the order of the kinds");

}  // namespace

int16_t RP1210StatusCode(RP1210_STATUS_TABLE eTable, uint32_t ulStatus)
{
    // Success is answered before any table is searched. No table lists STATUS_NOERROR, so it would
    // otherwise end as the table's unlisted code, which is an error.
    if (ulStatus == STATUS_NOERROR) {
        return RP1210_NO_ERRORS;
    }
    const size_t nTable = static_cast<size_t>(eTable);
    // Guards the index against a value that is no kind of table, such as COUNT itself, which
    // equals kTableCount.
    if (nTable >= kTableCount) {
        return ERR_INVALID_COMMAND;
    }
    const STATUS_TABLE& table = g_StatusTables[nTable];
    // The first matching row wins, so a second row for the same status would have no effect.
    for (size_t i = 0; i < table.nRows; ++i) {
        if (table.pRows[i].ulStatus == ulStatus) {
            return table.pRows[i].sCode;
        }
    }
    // For example, ERR_BUFFER_FULL from a disconnect is in no row of g_HardwareRows and gives
    // ERR_HARDWARE_NOT_RESPONDING.
    return table.sUnlisted;
}
