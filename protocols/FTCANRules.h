// The rules of the fault-tolerant CAN and ISO 15765 channels that both
// builds share: their protocol ids, the rate list, the pin pairs (the CAN
// rules narrowed to a build's list of fault-tolerant pairs) and the
// data-log texts. Pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/CANRules.h"

enum : uint32_t {
    FTCAN_PS = 0x800F,   // the protocol id of the channel's messages
    FTCAN_CH1 = 0x9480,  // pins 1 and 9
    FTCAN_CH2 = 0x9481,  // pins 3 and 11
    FTCAN_CH12 = 0x948B,
    FTISO15765_PS = 0x8010,   // over FTCAN_PS
    FTISO15765_CH1 = 0x9500,  // over FTCAN_CH1; FTCAN_CH1 + n runs as FTISO15765_CH1 + n
    FTISO15765_CH2 = 0x9501,
    FTISO15765_CH12 = 0x950B,
};

// DATA_RATE of the fault-tolerant bus: ERR_INVALID_IOCTL_VALUE outside the
// range of the CAN data rate, STATUS_NOERROR for 50000, 100000 and 125000,
// ERR_NOT_SUPPORTED for any other value.
uint32_t CheckFTCANDataRate(uint32_t ulValue);
// The rates a fault-tolerant channel connects with.
bool IsFTCANRate(uint32_t ulBaudRate);
// A pin word against the CAN rule (pfnCANRule: the J1962 or J1939 check),
// narrowed to a build's fault-tolerant pairs: ERR_NOT_SUPPORTED for a pair
// the CAN rule takes but the list does not hold.
uint32_t CheckFTCANPins(uint32_t ulPins, uint32_t (*pfnCANRule)(uint32_t), const uint32_t* pulPairs, size_t nPairs);

// The data-log texts of a fault-tolerant CAN code: "Channel n" or the pin
// text of FTCAN_PS, and "FTCAN"; both empty for any other code.
void FormatFTCANChannelText(uint32_t ulProtocolID, const SCANLogPins& stPins, char* pszChannel, char* pszProtocol,
                            size_t nSize);

// True for FTISO15765_PS and FTISO15765_CH1 .. FTISO15765_CH12.
bool IsFTISO15765Id(uint32_t ulProtocolID);
// The fault-tolerant CAN id of an FT ISO 15765 id; 0 for any other id.
uint32_t FTCANCounterpart(uint32_t ulProtocolID);
