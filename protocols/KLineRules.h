// The rules of the K-line channels (ISO 9141 and ISO 14230) that do not depend
// on the build: the connect pins and flags, the adapter's device flags, the
// configuration parameters with their ranges and connect values, the
// initialisation checks and the message checks, among them the KWP 2000
// header check. The J2534 classes CISO9141 and CISO14230 and their RP1210
// forms all call them.
#pragma once

#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    // Connect flags.
    KLINE_NO_CHECKSUM = 0x200,   // ISO9141_NO_CHECKSUM: the application gives the checksum byte
    KLINE_K_LINE_ONLY = 0x1000,  // ISO9141_K_LINE_ONLY: pin 7 alone, no L line
    // Device flags that the adapter's K-line server takes.
    KLINE_DEVICE_NO_CHECKSUM = 0x01,
    KLINE_DEVICE_K_LINE_ONLY = 0x02,
    // Connector and pins.
    KLINE_J1962_CONNECTOR = 1,
    KLINE_K_PIN = 7,
    KLINE_L_PIN = 15,
    // Message sizes.
    KLINE_MAX_KWP_MSG_SIZE = 259,  // format byte, two addresses, length byte, 255 data bytes
    KLINE_MAX_ISO9141_MSG_SIZE = 4128,
    // The RP1210 forms' size rule before the extra length is added.
    KLINE_RP1210_MIN_MSG_SIZE = 2,
    KLINE_RP1210_MAX_MSG_SIZE = 4133,
    // Transmit flags a message to send may carry.
    KLINE_TX_WAIT_P3_MIN_ONLY = 0x200,
    // Configuration parameters.
    KLINE_PARAM_DATA_RATE = 0x01,
    KLINE_PARAM_P1_MIN = 0x06,
    KLINE_PARAM_P1_MAX = 0x07,
    KLINE_PARAM_P2_MIN = 0x08,
    KLINE_PARAM_P2_MAX = 0x09,
    KLINE_PARAM_P3_MIN = 0x0A,
    KLINE_PARAM_P3_MAX = 0x0B,
    KLINE_PARAM_P4_MIN = 0x0C,
    KLINE_PARAM_P4_MAX = 0x0D,
    KLINE_PARAM_W1 = 0x0E,
    KLINE_PARAM_W2 = 0x0F,
    KLINE_PARAM_W3 = 0x10,
    KLINE_PARAM_W4 = 0x11,
    KLINE_PARAM_W5 = 0x12,
    KLINE_PARAM_TIDLE = 0x13,
    KLINE_PARAM_TINIL = 0x14,
    KLINE_PARAM_TWUP = 0x15,
    KLINE_PARAM_PARITY = 0x16,
    KLINE_PARAM_W0 = 0x19,
    KLINE_PARAM_DATA_BITS = 0x20,
    KLINE_PARAM_FIVE_BAUD_MOD = 0x21,
    KLINE_PARAM_LOOPBACK = 0x31,
    // DATA_RATE range of SET_CONFIG; inside it the adapter's rate list decides.
    KLINE_MIN_DATA_RATE = 5,
    KLINE_MAX_DATA_RATE = 500000,
};

// The K-line configuration that the channel keeps, as the application set it.
struct SKLineConfig {
    uint32_t ulDataRate;
    uint16_t usP1Min, usP1Max, usP2Min, usP2Max, usP3Min, usP3Max, usP4Min, usP4Max;
    uint16_t usW1, usW2, usW3, usW4, usW5;
    uint16_t usW0;  // the RP1210 ISO 9141 channel's own W0 (the J2534 one keeps W0 in usW5)
    uint16_t usTIdle, usTInil, usTWup;
    uint16_t usParity, usDataBits, usFiveBaudMod;
};

// One 16-bit parameter: its accepted range (else ERR_INVALID_IOCTL_VALUE),
// whether SET_CONFIG hands it to the adapter, where it is kept and the value
// that a connect gives it.
struct SKLineParamRow {
    uint32_t ulParameter;
    uint32_t ulMin;
    uint32_t ulMax;
    bool bSent;
    uint16_t SKLineConfig::*pusMember;
    uint16_t usConnectValue;
};

// The row of a 16-bit parameter of ISO 14230 (DATA_RATE, loopback and W0 have
// none); null for any other id.
const SKLineParamRow* FindKLineParam(uint32_t ulParameter);
// ISO 9141 keeps W0 and W5 in one member: the W5 row under the id W0.
const SKLineParamRow* FindKLineW0Param();
// The RP1210 ISO 9141 channel keeps W0 apart: its row on usW0.
const SKLineParamRow* FindKLineOwnW0Param();

// The value check of a SET_CONFIG entry of DATA_RATE, loopback or a row:
// STATUS_NOERROR, ERR_INVALID_IOCTL_VALUE out of range, ERR_NOT_SUPPORTED for
// a DATA_RATE in range that the adapter's rate list lacks.
uint32_t CheckKLineDataRate(uint32_t ulValue);
uint32_t CheckKLineLoopback(uint32_t ulValue);
uint32_t CheckKLineParamValue(const SKLineParamRow& row, uint32_t ulValue);

// The values of a new connection.
SKLineConfig KLineConnectConfig(uint32_t ulBaudRate);

// True for connector J1962 with pins 7 and 15 (in that order) without
// K_LINE_ONLY, or pin 7 alone with it.
bool IsKLineConnectPins(const RESOURCE_STRUCT& stResource, uint32_t ulFlags);
// The device flags of the connect flags: no checksum and K line only.
uint32_t KLineDeviceFlags(uint32_t ulFlags);

// The KWP 2000 header check of a message to send, a filter or a received
// message; ulNoChecksum 1 when the application gives the checksum byte.
bool IsKWPMsgValid(const PASSTHRU_MSG& stMsg, uint32_t ulNoChecksum);
// The header part of that check alone: the format byte's address mode and
// length against the size. bAnyAddressFormat: every format byte 0x40..0x7F
// passes (as the RP1210 build takes them), else only 0x48 and 0x68.
bool IsKWPHeaderValid(const PASSTHRU_MSG& stMsg, uint32_t ulNoChecksum, bool bAnyAddressFormat);
// The size rule of the RP1210 forms, whose messages may grow by the extra
// length that the application set: ulExtraLength + 2 .. ulExtraLength +
// 4133 bytes, bounds computed without wrapping.
bool IsKLineSizeWithExtraLength(uint32_t ulSize, uint32_t ulExtraLength);
// ISO 9141 messages carry no length: 1..4128 bytes.
bool IsISO9141MsgValid(const PASSTHRU_MSG& stMsg);
// FIVE_BAUD_INIT arguments: ERR_NULL_PARAMETER, ERR_INVALID_IOCTL_VALUE
// (not one address byte) or STATUS_NOERROR.
uint32_t CheckKLineFiveBaudInitParams(const SBYTE_ARRAY* pInput, const SBYTE_ARRAY* pOutput);
// A message to send carries no transmit flag but WAIT_P3_MIN_ONLY.
bool IsKLineTxFlags(uint32_t ulTxFlags);
