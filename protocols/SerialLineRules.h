// The rules of the serial diagnostic lines SCI, DIAG-H and GM UART that do not
// depend on the build: which connector pins select which of the adapter's
// lines, the connect rates and flags, the configuration parameters with their
// ranges and defaults, and the message sizes and transmit flags. The J2534
// channel classes (through CSerialLineChannel) and their RP1210 forms both
// read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"

enum : uint32_t {
    SERIALRULES_J1962_CONNECTOR = 1,
    // Configuration parameters.
    SERIALRULES_PARAM_DATA_RATE = 0x01,
    SERIALRULES_PARAM_P1_MAX = 0x07,
    SERIALRULES_PARAM_P3_MIN = 0x0A,
    SERIALRULES_PARAM_P4_MIN = 0x0C,
    SERIALRULES_PARAM_T1_MAX = 0x1A,
    SERIALRULES_PARAM_T2_MAX = 0x1B,
    SERIALRULES_PARAM_T4_MAX = 0x1C,
    SERIALRULES_PARAM_T5_MAX = 0x1D,
    SERIALRULES_PARAM_T3_MAX = 0x24,
    SERIALRULES_PARAM_LOOPBACK = 0x31,
    // Protocol ids of the application's messages and the adapter's lines.
    DIAGH_PS = 0x800B,          // HONDA_DIAGH_PS
    DIAGH_PIN1 = 0x9680,        // the line on pin 1
    DIAGH_PIN14 = 0x9681,       // the line on pin 14
    GMUART_PS = 0x8009,         // GM_UART_PS
    GMUART_PIN9 = 0x9580,       // the line on pin 9
    GMUART_PIN1 = 0x9581,       // the line on pin 1
    DIAGH_NO_CHECKSUM = 0x200,  // ISO9141_NO_CHECKSUM among the connect flags
    GMUART_FLAG_0200 = 0x200,   // connect flags the GM UART line hands on as bits 0 and 1
    GMUART_FLAG_1000 = 0x1000,
    // Vendor ioctls of the SCI channel.
    SCIRULES_IOCTL_VENDOR_10000 = 0x10000,
    SCIRULES_IOCTL_VENDOR_10001 = 0x10001,
};

// Where a channel keeps a parameter's value: the rate, the loopback flag or
// one of its timing values.
enum ESerialParamSlot : uint32_t {
    SERIALSLOT_DATA_RATE,
    SERIALSLOT_LOOPBACK,
    SERIALSLOT_TIMING_0,  // the timing values follow
    SERIALSLOT_TIMING_1,
    SERIALSLOT_TIMING_2,
    SERIALSLOT_TIMING_3,
    SERIALSLOT_TIMING_4,
    SERIALSLOT_COUNT
};
enum : uint32_t { SERIALRULES_MAX_TIMINGS = SERIALSLOT_COUNT - SERIALSLOT_TIMING_0 };

// One configuration parameter of a line.
struct SSerialParamRow {
    uint32_t ulParameter;
    uint32_t ulMin;  // values outside ulMin..ulMax answer ulOutOfRange
    uint32_t ulMax;
    uint32_t ulOutOfRange;
    const uint32_t* pulValues;  // when set, a value in range must be one of these, else ulNotListed
    size_t nValues;
    uint32_t ulNotListed;
    ESerialParamSlot eSlot;
    uint32_t ulDefault;  // a timing value's value after construction and connect
};

// One connect resource list and the adapter's line it selects.
struct SSerialPinRow {
    uint32_t ulFirstPin;
    uint32_t ulSecondPin;  // 0: the line takes one pin
    uint32_t ulProtocolID;
};

struct SSerialLineRules {
    const char* pszWord;       // the word in front of the last-error texts and the trace source
    uint32_t ulMsgProtocolID;  // the protocol id of the application's messages
    const SSerialPinRow* pPins;
    size_t nPins;
    const uint32_t* pulRates;  // the connect rates
    size_t nRates;
    bool bUartRateTable;                            // a connect rate must also be one of the adapter's UART rates
    uint32_t (*pfnConnectFlags)(uint32_t ulFlags);  // the flags handed to the adapter
    const SSerialParamRow* pParams;
    size_t nParams;
    uint32_t ulMinTxSize;  // data bytes of a message to send
    uint32_t ulMaxTxSize;
    uint32_t ulMinRxSize;  // data bytes of a received message
    uint32_t ulMaxRxSize;
    bool (*pfnTxFlagsValid)(uint32_t ulTxFlags);  // null: any transmit flags

    // ---- How the J2534 channel treats the line ------------------------------
    bool bPinGuard;               // operations answer ERR_PIN_INVALID until a connect chose the pin
    bool bRxProtocolRewrite;      // received messages carry ulMsgProtocolID (else the line's code)
    bool bFirstByteIndication;    // START_OF_MESSAGE records are queued unfiltered
    bool bRefusesFlowControl;     // FLOW_CONTROL_FILTER answers ERR_INVALID_FILTER_ID
    bool bFilterTxFlagsZero;      // a filter's mask and pattern carry ulTxFlags 0
    bool bPhysicalWriteLinkCode;  // the physical write and periodic forms expect the line's code
    bool bRepeatIoctls;           // the repeat-message ioctls are served
    bool bVendorIoctls;           // the vendor ioctls 0x10000 (to the adapter) and 0x10001 (no-op)
};

const SSerialLineRules& SCILineRules();
const SSerialLineRules& DIAGHLineRules();
const SSerialLineRules& GMUARTLineRules();

// The row of the connector and the pins in that order; null for any other
// connector, number of pins or pins.
const SSerialPinRow* FindSerialPinRow(const SSerialLineRules& stRules, uint32_t ulConnector, uint32_t ulNumOfResources,
                                      const uint32_t* pulPins);
// STATUS_NOERROR or ERR_INVALID_BAUDRATE.
uint32_t CheckSerialConnectRate(const SSerialLineRules& stRules, uint32_t ulBaudRate);
// The parameter's row; null for a parameter the line does not know.
const SSerialParamRow* FindSerialParam(const SSerialLineRules& stRules, uint32_t ulParameter);
// STATUS_NOERROR or the row's refusal of the value.
uint32_t CheckSerialParam(const SSerialParamRow& stRow, uint32_t ulValue);
// The size rules of a message to send (with its transmit flags) and of a
// received one.
bool IsSerialTxMsgValid(const SSerialLineRules& stRules, const PASSTHRU_MSG* pMsg);
bool IsSerialRxMsgValid(const SSerialLineRules& stRules, const PASSTHRU_MSG* pMsg);
// The connect flags of the K-line family and of the GM UART line as the
// adapter takes them: 0x200 (no checksum) becomes bit 0 and 0x1000 (K line
// only) bit 1; every other flag is dropped.
uint32_t ReduceSerialConnectFlags(uint32_t ulFlags);
// A pin word (high byte one pin, low byte the other, 0 for none): STATUS_NOERROR
// for the pins of one of the line's rows, else ERR_INVALID_IOCTL_VALUE.
uint32_t CheckSerialPinWord(const SSerialLineRules& stRules, uint32_t ulPins);
// The pin word of a GM UART channel of the RP1210 form, which also takes pins
// 9 and 1 together and pin 14: ERR_INVALID_IOCTL_VALUE for a word out of
// range, equal pins or a pin of the CAN and battery lines (4, 5, 16),
// ERR_NOT_SUPPORTED for 0 and the pairs the line does not take.
uint32_t CheckGMUARTPinWord(uint32_t ulPins);
// The SCI transmit flags: none, SCI_MODE, SCI_TX_VOLTAGE or both.
bool IsSCITxFlags(uint32_t ulTxFlags);
