// The commands of RP1210_SendCommand as data: for every command number the
// name, the clients it serves, the rule its argument size must meet and the
// handler that carries it out; and the pure value rules the handlers share
// (rate codes, the block time-out, flow-control entries, the CAN counterpart
// of an ISO 15765 client).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rp1210/RP1210Build.h"

struct SCommandCall;
// Carries out one command whose client and argument passed the table's
// checks; the RP1210 code of the command.
using COMMAND_HANDLER = int16_t (*)(SCommandCall& stCall);

// The client groups a command serves (bits; a command serves a client when
// the client's protocol id belongs to one of its groups).
enum : uint32_t {
    COMMAND_CLIENTS_CAN = 0x0001,          // 5, 0x9000..0x9003, 0x9300, 0x9480, 0x9481, 0x9880..0x9883
    COMMAND_CLIENTS_CAN_BUS = 0x0002,      // 5, 6, 0x9000..0x9003, 0x9280..0x9283, 0x9700..0x9703
    COMMAND_CLIENTS_ISO15765 = 0x0004,     // 6, 0x9280..0x9283, 0x9380, 0x9500, 0x9501, 0x9900..0x9903
    COMMAND_CLIENTS_J1939 = 0x0008,        // 0x9700..0x9703, 0x10001..0x10004
    COMMAND_CLIENTS_J1708 = 0x0010,        // 0x9780
    COMMAND_CLIENTS_J1850 = 0x0020,        // 1, 2
    COMMAND_CLIENTS_ISO9141 = 0x0040,      // 3
    COMMAND_CLIENTS_ISO14230 = 0x0080,     // 4
    COMMAND_CLIENTS_CANFD = 0x0100,        // 0x9880..0x9883
    COMMAND_CLIENTS_ISO15765FD = 0x0200,   // 0x9900..0x9903
    COMMAND_CLIENTS_J1939FD = 0x0400,      // 0x10001..0x10004
    COMMAND_CLIENTS_SINGLE_WIRE = 0x0800,  // 0x9300, 0x9380
    COMMAND_CLIENTS_FAULT_TOL = 0x1000,    // 0x9480, 0x9481, 0x9500, 0x9501
    COMMAND_CLIENTS_KLINE = COMMAND_CLIENTS_ISO9141 | COMMAND_CLIENTS_ISO14230,
    COMMAND_CLIENTS_ANY = 0x80000000,
};

// What a command's argument size must be.
enum class COMMAND_SIZE : uint8_t {
    NotRead,       // any size; the bytes are not read
    Exact,         // exactly usSize bytes
    Multiple,      // usSize-byte records, at least one
    J1939Records,  // 7-byte records, 8-byte ones for the J1939 FD clients
    AtLeast,       // usSize bytes or more
    FlowControl,   // 13- or 15-byte flow-control entries, at least one
    Halves,        // an even number of bytes, at least two: a pattern half and a mask half
    Broadcast,     // a sub-command byte and what it takes (the handler checks the rest)
};

struct SCommandRow {
    int16_t nCommand;
    const char* pszName;
    uint32_t ulClients;
    COMMAND_SIZE eSize;
    uint16_t usSize;
    COMMAND_HANDLER pfnHandler;
};

// The row of a command number in a command set, or null for a number the
// set does not know; without a set, the set of this build.
const SCommandRow* FindCommandRow(RP1210_COMMAND_SET eSet, int16_t nCommand);
const SCommandRow* FindCommandRow(int16_t nCommand);
// Every row of a command set, in the order of the command numbers.
const SCommandRow* CommandRows(RP1210_COMMAND_SET eSet, size_t* pnCount);
const SCommandRow* CommandRows(size_t* pnCount);

// True when a client of the protocol id belongs to one of the groups.
bool IsClientInGroups(uint32_t ulClients, uint32_t ulProtocolID);

// The argument check of a command: RP1210_NO_ERRORS, or ERR_INVALID_COMMAND
// for a negative size, a size the row refuses or a missing argument (command
// 27's missing argument answers ERR_J1939_COMMAND_FAILED instead).
int16_t CheckCommandArgument(const SCommandRow& stRow, uint32_t ulProtocolID, const uint8_t* pucBytes, int16_t nSize);

// The rate of a baud-change code: 4 = 125000, 5 = 250000, 6 = 500000,
// 7 = 1000000, 8 = 666000; 0 for another code. The data-phase form adds
// 9 = 2000000, 10 = 4000000, 11 = 5000000.
uint32_t RateOfCode(uint8_t ucCode);
uint32_t DataPhaseRateOfCode(uint8_t ucCode);
// The J1708 rate of code 0..3 (9600, 19200, 38400, 57600); 0 for another.
uint32_t J1708RateOfCode(uint8_t ucCode);
// The J1850 rate a client of the protocol id (1 VPW, 2 PWM) may ask for with
// the 16-bit value; 833 on PWM means 83300. 0 for a value the bus refuses.
uint32_t J1850RateOfValue(uint32_t ulProtocolID, uint16_t usValue);
// True for the ISO 15765 FD transmit data lengths 8, 12, 16, 20, 24, 32, 48, 64.
bool IsISO15765FDTxDataLength(uint8_t ucLength);

// The block time-out of bytes 0 and 1 of Set_BlockTimeout: their product in
// milliseconds, the bytes read unsigned; no limit when either is 0.
uint32_t BlockTimeoutOfBytes(uint8_t ucFirst, uint8_t ucSecond);

// The size of the entries in a flow-control buffer of nSize bytes: exactly 13
// is one 13-byte entry, a multiple of 15 holds 15-byte entries, another
// multiple of 13 holds 13-byte entries; 0 for any other size.
size_t FlowControlEntrySize(size_t nSize);

// The CAN protocol id whose frames an ISO 15765 client's filter records
// describe (6 -> 5, 0x9280 + n -> 0x9000 + n, 0x9380 -> 0x9300,
// 0x9500 -> 0x9480, 0x9501 -> 0x9481, 0x9900 + n -> 0x9880 + n); other ids
// stay as they are. The mailbox set marks only the four channels' ISO 15765
// ids (6 and 0x9280 + n) so; without a set, the set of this build.
uint32_t CANCounterpartOf(RP1210_COMMAND_SET eSet, uint32_t ulProtocolID);
uint32_t CANCounterpartOf(uint32_t ulProtocolID);
