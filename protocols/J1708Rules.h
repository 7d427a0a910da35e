// The rules of a J1708 channel that do not depend on the build: the
// connectors and pins it connects on, its one bit rate, the values of its
// configuration parameters, the pin words of the RP1210 form, the message
// size and the data text of its data-log line. The J2534 class CJ1708 and its
// RP1210 form both call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    J1708RULES_PROTOCOL_ID = 0x800D,  // the id of the application's messages
    J1708RULES_CODE = 0x9780,         // the adapter's J1708 channel
    J1708RULES_BAUD_RATE = 9600,
    J1708RULES_MIN_MSG_SIZE = 1,  // the MID
    J1708RULES_MAX_MSG_SIZE = 4095,
    J1708RULES_CONNECTOR_J1708 = 0x10004,  // the J1708 cable: pins 1 and 2
    J1708RULES_CONNECTOR_J1939 = 0x10003,  // the J1939 cable: pins 6 and 7
    // Configuration parameters of the channel.
    J1708RULES_PARAM_DATA_RATE = 0x01,
    J1708RULES_PARAM_LOOPBACK = 0x31,
    // The data text of a data-log line: every byte as "%02X ".
    J1708RULES_DATA_TEXT_SIZE = 12500,
};

// The connect resources: STATUS_NOERROR for pins 1 and 2 (in this order) on
// the J1708 cable or pins 6 and 7 on the J1939 cable, else ERR_PIN_INVALID.
uint32_t CheckJ1708ConnectPins(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins);
// The connect rate: STATUS_NOERROR for 9600, else ERR_INVALID_BAUDRATE.
uint32_t CheckJ1708ConnectRate(uint32_t ulBaudRate);

// Parameter checks: STATUS_NOERROR when the value may be stored,
// ERR_INVALID_IOCTL_VALUE out of range, ERR_NOT_SUPPORTED in range but not
// supported.
uint32_t CheckJ1708DataRate(uint32_t ulValue);
uint32_t CheckJ1708Loopback(uint32_t ulValue);

// The pin words of the RP1210 form (high byte one pin, low byte the other):
// STATUS_NOERROR for the pair of the J1708 cable (1, 2) or of the J1939 cable
// (6, 7); ERR_INVALID_IOCTL_VALUE for a word out of range, equal pins or a
// pin of the other cable; ERR_NOT_SUPPORTED otherwise.
uint32_t CheckJ1708PinWord(uint32_t ulPins);
uint32_t CheckJ1708J1939PinWord(uint32_t ulPins);

// A message to send or to queue: 1 to 4095 data bytes.
bool IsJ1708MsgSizeValid(uint32_t ulDataSize);

// Every data byte of the message as "%02X ", as far as the buffer holds.
void FormatJ1708DataText(const PASSTHRU_MSG& stMsg, char* pszText, size_t nSize);

// The pins a J1708 channel chose, as its data-log line names them.
struct SJ1708LogPins {
    bool bJ1708PinsSet;
    uint32_t ulJ1708Pins;
    bool bJ1939PinsSet;
    uint32_t ulJ1939Pins;
};
// The data-log line of a message as the device delivered it: the channel
// text by the message's protocol id (the pins chosen for the application's
// id, the J1939 pair over the J1708 pair; "Channel 1" for the adapter's
// code), "J1708", Tx for an echo, the time stamp and every data byte.
void WriteJ1708DataLogLine(const PASSTHRU_MSG& stMsg, const SJ1708LogPins& stPins);
