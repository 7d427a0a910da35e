// The J2534 v05.00 records and numbers, used by both builds (the RP1210
// build takes over its status numbers and protocol ids).
// Records keep the Windows layout: 32-bit fields where the standard says
// unsigned long, native pointers, natural alignment except for the packed
// channel descriptor. The assertions after each record pin the offsets that
// applications compile against.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Status codes -------------------------------------------------------
enum : uint32_t {
    STATUS_NOERROR = 0x00,
    ERR_NOT_SUPPORTED = 0x01,
    ERR_INVALID_CHANNEL_ID = 0x02,
    ERR_INVALID_PROTOCOL_ID = 0x03,
    ERR_NULL_PARAMETER = 0x04,
    ERR_INVALID_IOCTL_VALUE = 0x05,
    ERR_INVALID_FLAGS = 0x06,
    ERR_FAILED = 0x07,
    ERR_DEVICE_NOT_CONNECTED = 0x08,
    ERR_TIMEOUT = 0x09,
    ERR_INVALID_MSG = 0x0A,
    ERR_INVALID_TIME_INTERVAL = 0x0B,
    ERR_EXCEEDED_LIMIT = 0x0C,
    ERR_INVALID_MSG_ID = 0x0D,
    ERR_DEVICE_IN_USE = 0x0E,
    ERR_INVALID_IOCTL_ID = 0x0F,
    ERR_BUFFER_EMPTY = 0x10,
    ERR_BUFFER_FULL = 0x11,
    ERR_BUFFER_OVERFLOW = 0x12,
    ERR_PIN_INVALID = 0x13,
    ERR_CHANNEL_IN_USE = 0x14,
    ERR_MSG_PROTOCOL_ID = 0x15,
    ERR_INVALID_FILTER_ID = 0x16,
    ERR_NO_FLOW_CONTROL = 0x17,
    ERR_NOT_UNIQUE = 0x18,
    ERR_INVALID_BAUDRATE = 0x19,
    ERR_INVALID_DEVICE_ID = 0x1A,
    ERR_DEVICE_NOT_OPEN = 0x1B,
    ERR_NULL_REQUIRED = 0x1C,
    ERR_FILTER_TYPE_NOT_SUPPORTED = 0x1D,
    ERR_IOCTL_PARAM_ID_NOT_SUPPORTED = 0x1E,
    ERR_VOLTAGE_IN_USE = 0x1F,
    ERR_PIN_IN_USE = 0x20,
    ERR_INIT_FAILED = 0x21,
    ERR_OPEN_FAILED = 0x22,
    ERR_BUFFER_TOO_SMALL = 0x23,
    ERR_LOG_CHAN_NOT_ALLOWED = 0x24,
    ERR_SELECT_TYPE_NOT_SUPPORTED = 0x25,
    ERR_CONCURRENT_API_CALL = 0x26,
    ERR_ADDRESS_NOT_CLAIMED = 0x10000,
    ERR_NO_CONNECTION_ESTABLISHED = 0x10001,
    ERR_LINK_DOWN = 0x10005,
    ERR_LINK_STATE_INCORRECT = 0x1000B,
};

// ---- Protocol ids -------------------------------------------------------
enum : uint32_t {
    J1850VPW = 0x01,
    J1850PWM = 0x02,
    ISO9141 = 0x03,
    ISO14230 = 0x04,
    CAN = 0x05,
    ISO15765 = 0x06,
    SCI_A_ENGINE = 0x07,
    SCI_A_TRANS = 0x08,
    SCI_B_ENGINE = 0x09,
    SCI_B_TRANS = 0x0A,
    ISO15765_LOGICAL = 0x200,
    J1939_PS = 0x8000,  // vendor and optional ids follow the adapter's table
    CAN_FD_PS = 0x8011,
    ISO15765_FD_PS = 0x8012,
    CCD = 0x10000,
};

// ---- Filter types -------------------------------------------------------
enum : uint32_t {
    PASS_FILTER = 0x01,
    BLOCK_FILTER = 0x02,
    FLOW_CONTROL_FILTER = 0x03,
};

// ---- Transmit flags and receive status bits -----------------------------
enum : uint32_t {
    ISO15765_FRAME_PAD = 0x00000040,
    ISO15765_ADDR_TYPE = 0x00000080,
    CAN_29BIT_ID = 0x00000100,
    WAIT_P3_MIN_ONLY = 0x00000200,
    SW_CAN_HV_TX = 0x00000400,
    SCI_MODE = 0x00400000,
    SCI_TX_VOLTAGE = 0x00800000,

    TX_MSG_TYPE = 0x00000001,
    START_OF_MESSAGE = 0x00000002,
    RX_BREAK = 0x00000004,
    TX_INDICATION_SUCCESS = 0x00000008,
    ISO15765_PADDING_ERROR = 0x00000010,
    ISO15765_EXT_ADDR = 0x00000080,
};

// ---- Ioctl ids ----------------------------------------------------------
enum : uint32_t {
    GET_CONFIG = 0x01,
    SET_CONFIG = 0x02,
    READ_PIN_VOLTAGE = 0x03,
    FIVE_BAUD_INIT = 0x04,
    FAST_INIT = 0x05,
    CLEAR_TX_QUEUE = 0x07,
    CLEAR_RX_QUEUE = 0x08,
    CLEAR_PERIODIC_MSGS = 0x09,
    CLEAR_MSG_FILTERS = 0x0A,
    CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B,
    ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C,
    DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D,
    READ_PROG_VOLTAGE = 0x0E,
    BUS_ON = 0x0F,
    REQUEST_CONNECTION = 0x10,
    TEARDOWN_CONNECTION = 0x11,
    // The information ids as PassThruIoctl takes them from applications.
    GET_DEVICE_INFO = 0x800C,
    GET_PROTOCOL_INFO = 0x800D,
    GET_RESOURCE_INFO = 0x8010,
};

// ---- Records ------------------------------------------------------------
// The message record and the list records take the form of the build that
// compiles them.
#include "common/BuildRecords.h"

struct RESOURCE_STRUCT {
    uint32_t ulConnector;
    uint32_t ulNumOfResources;
    uint32_t* pulResourceListPtr;
};
static_assert(offsetof(RESOURCE_STRUCT, ulConnector) == 0 && offsetof(RESOURCE_STRUCT, ulNumOfResources) == 4 &&
                  offsetof(RESOURCE_STRUCT, pulResourceListPtr) == J2534PointerOffset(8) &&
                  sizeof(RESOURCE_STRUCT) == J2534PointerOffset(8) + sizeof(void*),
              "RESOURCE_STRUCT: connector, count, then the pin list");

// Packed: 18 bytes, the addresses directly after the two flag words.
#pragma pack(push, 1)
struct ISO15765_CHANNEL_DESCRIPTOR {
    uint32_t ulLocalTxFlags;
    uint32_t ulRemoteTxFlags;
    uint8_t aucLocalAddress[5];
    uint8_t aucRemoteAddress[5];
};
#pragma pack(pop)
static_assert(offsetof(ISO15765_CHANNEL_DESCRIPTOR, ulLocalTxFlags) == 0 &&
                  offsetof(ISO15765_CHANNEL_DESCRIPTOR, ulRemoteTxFlags) == 4 &&
                  offsetof(ISO15765_CHANNEL_DESCRIPTOR, aucLocalAddress) == 8 &&
                  offsetof(ISO15765_CHANNEL_DESCRIPTOR, aucRemoteAddress) == 13 &&
                  sizeof(ISO15765_CHANNEL_DESCRIPTOR) == 18,
              "ISO15765_CHANNEL_DESCRIPTOR: the two flag words, then the two 5-byte addresses, 18 bytes");

struct SDEVICE {
    char szDeviceName[80];
    uint32_t ulDeviceAvailable;
    uint32_t ulDeviceDLLFWStatus;
    uint32_t ulDeviceConnectMedia;
    uint32_t ulDeviceConnectSpeed;
    uint32_t ulDeviceSignalQuality;
    uint32_t ulDeviceSignalStrength;
};
static_assert(offsetof(SDEVICE, szDeviceName) == 0 && offsetof(SDEVICE, ulDeviceAvailable) == 80 &&
                  offsetof(SDEVICE, ulDeviceDLLFWStatus) == 84 && offsetof(SDEVICE, ulDeviceConnectMedia) == 88 &&
                  offsetof(SDEVICE, ulDeviceConnectSpeed) == 92 && offsetof(SDEVICE, ulDeviceSignalQuality) == 96 &&
                  offsetof(SDEVICE, ulDeviceSignalStrength) == 100 && sizeof(SDEVICE) == 104,
              "SDEVICE keeps its 104-byte layout");

struct SCHANNELSET {
    uint32_t ulChannelCount;
    uint32_t ulChannelThreshold;
    uint32_t* pulChannelList;
};
