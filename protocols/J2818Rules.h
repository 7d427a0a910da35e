// The rules of a J2818 (UART echo-byte) channel that do not depend on the
// build: its pin and rates, the configuration parameters with the values a
// connection starts with and the values they take, the message sizes and the
// arguments of five-baud initialisation. The J2534 class CJ2818 and its
// RP1210 form both call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    J2818RULES_PROTOCOL_ID = 0x800A,  // the id of the application's messages
    J2818RULES_CODE = 0x9600,         // the adapter's echo-byte server
    J2818RULES_CONNECTOR = 1,         // J1962
    J2818RULES_PIN = 7,
    J2818RULES_MIN_TX_SIZE = 4,
    J2818RULES_MIN_RX_SIZE = 3,
    J2818RULES_MAX_MSG_SIZE = 256,
    // Configuration parameters of the channel.
    J2818RULES_PARAM_DATA_RATE = 0x01,
    J2818RULES_PARAM_PARITY = 0x16,
    J2818RULES_PARAM_FIVE_BAUD_MOD = 0x21,
    J2818RULES_PARAM_UEB_T0_MIN = 0x8028,  // UEB_T1_MAX .. UEB_T9_MIN follow
    J2818RULES_PARAM_UEB_T9_MIN = 0x8031,
    J2818RULES_PARAM_COUNT = 12,  // the timing block, PARITY and FIVE_BAUD_MOD
};

// A parameter the channel keeps besides its rate, with its value after
// connect and the highest value it takes.
struct SJ2818ParamRow {
    uint32_t ulParameter;
    uint16_t usDefault;
    uint16_t usMax;
};
// The J2818RULES_PARAM_COUNT rows: the ten timing parameters in the order of
// their ids, then PARITY and FIVE_BAUD_MOD.
const SJ2818ParamRow* J2818ParamRows();
// The index of the parameter's row, or J2818RULES_PARAM_COUNT when it has none.
size_t FindJ2818Param(uint32_t ulParameter);

// The kept value of a parameter of the SET_CONFIG table: the rate, or the
// value in pausParams (J2818RULES_PARAM_COUNT values in the order of
// J2818ParamRows); false for a parameter the channel does not know.
bool LoadJ2818Param(uint32_t ulParameter, uint32_t ulBaudRate, const uint16_t* pausParams, uint32_t* pulValue);
// The values of the J2818RULES_PARAM_COUNT rows after connect.
void SetJ2818ParamDefaults(uint16_t* pausParams);
// Keeps an accepted value the same way.
void StoreJ2818Param(uint32_t ulParameter, uint32_t ulValue, uint32_t* pulBaudRate, uint16_t* pausParams);

// The connect resources: STATUS_NOERROR for pin 7 alone on the J1962
// connector, else ERR_PIN_INVALID.
uint32_t CheckJ2818ConnectPins(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulPins);
// The connect rate: STATUS_NOERROR for a UART rate of the adapter that is
// (with bRateList) 9600 or 10400, else ERR_INVALID_BAUDRATE.
uint32_t CheckJ2818ConnectRate(uint32_t ulBaudRate, bool bRateList = true);
// SET_CONFIG values: STATUS_NOERROR when the value may be stored,
// ERR_INVALID_IOCTL_VALUE out of range, ERR_INVALID_BAUDRATE (with bRateList)
// for a rate in range other than 9600 and 10400, ERR_NOT_SUPPORTED for a rate
// that is no UART rate of the adapter and for a parameter the channel does
// not know.
uint32_t CheckJ2818Param(uint32_t ulParameter, uint32_t ulValue, bool bRateList = true);

// A message to send (4 to 256 data bytes) or a received one (3 to 256).
bool IsJ2818TxSizeValid(uint32_t ulDataSize);
bool IsJ2818RxSizeValid(uint32_t ulDataSize);

// The arguments of FIVE_BAUD_INIT: ERR_NULL_PARAMETER without input or
// output, ERR_INVALID_IOCTL_VALUE for an input other than the one address
// byte, else STATUS_NOERROR.
uint32_t CheckJ2818FiveBaudInitArgs(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput);
