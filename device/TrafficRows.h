// The tables of the traffic path: for each protocol id, how the adapter's
// receive events of its server are decoded, which filter layout, periodic
// layout and write layout its server takes, and which requests serve them;
// and the builders of those request data. Pure functions of their inputs, so
// that the decoder, which reads peer input, can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/J2534Defs.h"
#include "device/ConnectionRows.h"

// The largest request data of a write, a filter and a periodic message.
constexpr uint16_t kWriteAreaSize = 4148;
constexpr uint16_t kFilterAreaSize = 1024;
constexpr uint16_t kPeriodicAreaSize = 512;
// The firmware server type of the UDP logical channels.
constexpr uint8_t SERVER_TYPE_UDP = 0x21;

// How a server's receive events are laid out.
enum class ERxForm : uint8_t {
    None,        // nothing decoded: an empty message
    IsoMulti,    // multi-record form, ISO 15765
    IsoMultiSw,  // ... on single-wire CAN
    IsoMultiFt,  // ... on fault-tolerant CAN
    IsoMultiFd,  // ... on CAN FD
    Vpw,         // [0], flag, time stamp, message; bit 2 is a break
    KLine,       // as Vpw; bit 2 is the first byte of a message
    Serial,      // as Vpw, no further bits
    Can,         // [0..1], flag, time stamp, message
    SwCan,
    FtCan,
    CanFd,
    J1939,
    UartEcho,      // [0], time stamp, message; no flag byte
    MultiPurpose,  // [0], flag, message
    Udp,           // [0], flag, message; protocol 0x8205
    TcpClient,     // the whole data; protocol 0x8206
    TcpServer,     // the whole data; protocol 0x8207
};

// Start_Filter data layouts of the servers. IsoPattern and J1939Padded are
// the RP1210 device's forms of C and J: the ISO 15765 address flags all come
// from the pattern, and a short J1939 filter is padded with zeros only.
enum class EFilterLayout : uint8_t { None, A, B, C, J, IsoPattern, J1939Padded };

// Write data layouts; the periodic layouts follow from them (PeriodicForm).
enum class ETxForm : uint8_t {
    None,
    Plain,       // 0, then the data
    KLine14230,  // 1 with the no-checksum flag
    Sci,         // the SCI mode and voltage flags
    J1708,       // the priority
    Can,         // no-wait bit; 29-bit flag; data
    SwCan,       // ... plus the high-voltage flag
    CanFd,       // ... plus the FD flags
    J1939,       // as Can, no-wait only for short requests
    J1939Fd,     // no write; periodic messages with the 29-bit and bit-rate-switch flags
    Iso,         // 0; addressing flags; raw-CAN indicator; data
    IsoSw,
    IsoFt,
    IsoFd,
    Ueb,  // the data alone
    MultiPurpose,
    Udp,
};

// The firmware servers of the traffic path.
enum class ETrafficServer : uint8_t {
    None,
    Can,
    Iso15765,
    Iso9141,
    Iso14230,
    J1850Vpw,
    J1850Pwm,
    Sci,
    J1939,
    J1939Fd,
    DiagH,
    GmUart,
    J1708,
    Ueb,
    MultiPurpose,
    Udp,
};

// The requests of a server's traffic; null where the server has none.
struct STRAFFIC_OPS {
    const char* pszName;  // as in "XRB_Server_<name>_Write"
    FnDataRequest pfnWrite;
    FnDataRequest pfnStartPeriodic;
    FnDataRequest pfnStopPeriodic;
    FnBareRequest pfnStopAllPeriodic;
    FnDataRequest pfnStartFilter;
    FnDataRequest pfnStopFilter;
    FnBareRequest pfnStopAllFilter;
};

struct STRAFFIC_ROW {
    uint32_t ulFirstId;
    uint32_t ulLastId;
    ERxForm eRx;
    EFilterLayout eFilter;
    ETxForm eTx;
    ETrafficServer eServer;
    const char* pszPinName;  // "CAN_PS" of "Pins not assigned for CAN_PS"; null: no pin check
};

// The row of a protocol id; null when it has none.
const STRAFFIC_ROW* FindTrafficRow(uint32_t ulProtocolID);
// The requests of a server (TrafficOps.cpp); null for None.
const STRAFFIC_OPS* FindTrafficOps(ETrafficServer eServer);
// The layout of Start_Periodic (None: no periodic messages).
ETxForm PeriodicForm(ETxForm eTx);
// Whether a pin-switched connection lacks its pins. Single-wire connections
// look at their J1962 pins only (periodic messages: 0x8008 alone).
bool PinsMissing(uint32_t ulProtocolID, uint32_t ulJ1962Pins, uint32_t ulJ1939Pins, bool bPeriodic);

// ---- Request data ---------------------------------------------------------------

// Start_Filter data of a layout (nothing for None); 0 when the messages do
// not fit the layout or kFilterAreaSize. pFlowControl is used for type 3.
uint16_t BuildFilterData(EFilterLayout eLayout, uint32_t ulFilterType, const PASSTHRU_MSG& stMask,
                         const PASSTHRU_MSG& stPattern, const PASSTHRU_MSG* pFlowControl, uint8_t* pData);
// The pass-all filter of a protocol: 0 bytes for those that get none.
uint16_t BuildPassAllFilterData(uint32_t ulProtocolID, uint32_t ulFlags, uint8_t* pData);
// Start_Periodic data; 0 when the form has none or the message does not fit.
uint16_t BuildPeriodicData(ETxForm eTx, const PASSTHRU_MSG& stMsg, uint32_t ulTimeInterval, uint8_t* pData);
// Write data (*pusLength bytes); false when the form has none or the message
// does not fit kWriteAreaSize. bNoWait asks the CAN-family and J1939 servers
// not to be waited for.
bool BuildWriteData(ETxForm eTx, const PASSTHRU_MSG& stMsg, bool bNoWait, uint8_t* pData, uint16_t* pusLength);

// ---- Receive events ---------------------------------------------------------------

enum : uint8_t { J1939_INDICATION_NONE = 0, J1939_ADDRESS_CLAIMED = 1, J1939_ADDRESS_LOST = 2 };

// One message of a receive event. The message's fields are complete except
// its data buffer; the data are usDataLength bytes at pData, inside the event.
struct SRX_MESSAGE {
    PASSTHRU_MSG stMsg{};
    const uint8_t* pData = nullptr;
    bool bConfirmation = false;  // a transmit confirmation of a message this PC sent
    uint8_t ucIndication = J1939_INDICATION_NONE;
    uint8_t ucAddress = 0;           // J1939 indications: the address
    const uint8_t* pName = nullptr;  // ... and the 8 NAME bytes
};

using FnRxMessage = std::function<void(const SRX_MESSAGE& message)>;

// How far the records of a multi-record event are trusted.
enum class ERxBounds : uint8_t {
    WholeEvent,     // the records must fill the event exactly, or none is handed on
    UpToBadRecord,  // the records are handed on up to the first that is shorter than
                    // its head or runs past the data; bytes after the counted
                    // records are ignored
};

// Decodes a receive event of a server whose first connection has this
// protocol id and hands each message on, in order. An event whose layout
// does not hold (a record count or length that runs past the data or leaves
// bytes over, a message shorter than its layout, a J1939 indication without
// its NAME) answers false; it hands on nothing, except for the records
// before the bad one under ERxBounds::UpToBadRecord.
bool DecodeRxEvent(uint32_t ulProtocolID, const uint8_t* pData, uint16_t usLength, const FnRxMessage& fnMessage,
                   ERxBounds eBounds = ERxBounds::WholeEvent);
