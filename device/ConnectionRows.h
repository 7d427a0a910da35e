// The tables of the protocol connections: the connect row of each protocol
// id, the requests of each firmware server type, the pins and controller of
// each CAN channel, and the layouts of the Initialize and logger requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/ConnectionRecords.h"
#include "device/DeviceLog.h"

class IDeviceLog;
class XRB_Driver;
enum class XRB_RESULT : uint32_t;

// Firmware server types.
enum : uint8_t {
    SERVER_TYPE_ISO9141 = 1,
    SERVER_TYPE_ISO14230 = 2,
    SERVER_TYPE_CAN_SW = 3,
    SERVER_TYPE_CAN = 4,
    SERVER_TYPE_CAN_FT = 5,
    SERVER_TYPE_CAN_FD = 6,
    SERVER_TYPE_ISO15765_SW = 7,
    SERVER_TYPE_ISO15765 = 8,
    SERVER_TYPE_ISO15765_FT = 9,
    SERVER_TYPE_ISO15765_FD = 10,
    SERVER_TYPE_J1850_VPW = 11,
    SERVER_TYPE_J1850_PWM = 12,
    SERVER_TYPE_SCI_A_ENGINE = 18,
    SERVER_TYPE_SCI_B_ENGINE = 19,
    SERVER_TYPE_SCI_A_TRANS = 20,
    SERVER_TYPE_SCI_B_TRANS = 21,
    SERVER_TYPE_MULTIPURPOSE = 22,
    SERVER_TYPE_J1939 = 23,
    SERVER_TYPE_UEB = 24,
    SERVER_TYPE_DIAG_H = 25,
    SERVER_TYPE_GMUART = 26,
    SERVER_TYPE_J1708 = 27,
    SERVER_TYPE_J1939_FD = 28,
    SERVER_TYPE_ETHERNET = 29,
};

constexpr uint16_t kInitDataMax = 12;            // the longest Initialize data
constexpr uint32_t kJ1708Mask = 0x0003;          // J1708 pins 1 and 2
constexpr uint32_t kJ1939Channel3Mask = 0x0060;  // J1939 pins 6 and 7
constexpr uint32_t kSwIsoOddRate = 33330;        // single-wire ISO 15765 sends it as 33333
constexpr uint32_t kSwIsoSentRate = 33333;

// ---- Server requests -----------------------------------------------------------

using FnDataRequest = XRB_RESULT (XRB_Driver::*)(uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t*);
using FnBareRequest = XRB_RESULT (XRB_Driver::*)(uint8_t, uint8_t*, uint16_t*);

struct SSERVER_OPS {
    const char* pszName;  // as in "XRB_Server_<name>_Initialize"
    FnDataRequest pfnInitialize;
    FnBareRequest pfnUninitialize;
    FnDataRequest pfnStartFilter;
    FnDataRequest pfnStopFilter;
    FnDataRequest pfnIoControl;
};

// The requests of a server type; null for a type without them.
const SSERVER_OPS* FindServerOps(uint8_t ucType);
// One server request through a row's operation: XRB_ERR_NOT_OPEN without a
// driver, XRB_ERR_ARGUMENT for a server without that request.
XRB_RESULT CallServerRequest(XRB_Driver* pDriver, FnDataRequest pfn, uint8_t ucServerId, const uint8_t* pData,
                             uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength);
XRB_RESULT CallServerRequest(XRB_Driver* pDriver, FnBareRequest pfn, uint8_t ucServerId, uint8_t* pReply,
                             uint16_t* pusReplyLength);
// A 4-byte Initialize reply of these servers is the rate they detected.
bool ReportsDetectedRate(uint8_t ucType);
// These servers log their Initialize result on success too.
bool LogsInitializePass(uint8_t ucType);

// ---- Rows ------------------------------------------------------------------------

// How a connect brings a protocol up.
enum class EConnectKind : uint8_t {
    Server,        // opens or reuses its server now
    PinSwitched,   // recorded; the server is opened when its pins are set
    MultiPurpose,  // recorded; its own server comes with vMakeMultiPurposeConnection
    Recorded,      // recorded, no server of its own (UDP)
    NotBuilt,      // not served by this device
    Network,       // vehicle Ethernet: the IP, TCP and UDP steps (DeviceNextGenEthernet.cpp)
};

// Layouts of the Initialize data.
enum class EInitLayout : uint8_t {
    Rate,          // 0, 0, 0, 0, rate
    KLine,         // 0, 0, 0, k, rate
    CanFlags,      // 0, 0, 0, flag byte, rate
    CanFlagsData,  // 0, 0, 0, flag byte, rate, data-phase rate
    Sci,           // 0, 0, 0, 0, rate with 7813 sent as 7812
    SciRaw,        // 0, 0, 0, 0, rate
    Ethernet,      // 0, 0, 0, 0, e, rate
    EthernetPins,  // 0, 0, 0, e, p, rate
    Rate4,         // rate
    J1708,         // 0, 0, 0, flags & 1, rate
};

// Device-wide values that the open of a family sets.
enum class EPreparation : uint8_t { None, J1850Pwm, KLine, Sci, SwCan, DiagH, J2818 };
// The CAN buses whose channels mark pins and controllers.
enum class ECanBus : uint8_t { None, Can, FtCan, CanFd, SwCan };
// The logger mailboxes of a connection.
enum class ELoggerFamily : uint8_t { None, Can, Iso15765, J1939, J1708, J1939Fd };

struct SPROTOCOL_ROW {
    uint32_t ulFirstId;
    uint32_t ulLastId;
    EConnectKind eConnect;
    uint8_t ucServerType;
    uint8_t ucChannel;  // channel byte of the first id; the ids after it count on
    EInitLayout eLayout;
    bool bFlagPlus8;  // the CAN flag byte carries 8 more
    EPreparation ePrepare;
    ECanBus eBus;
    ELoggerFamily eLogger;
    bool bSharesRate;  // takes over the rate of a connection it shares the server with
    bool bKeepsRate;   // stores the rate found as the connection's rate
};

// The row of a protocol id; null when it has none.
const SPROTOCOL_ROW* FindProtocolRow(uint32_t ulProtocolID);
// Resets the device-wide values that a connect of the family starts from.
void ResetProtocolDefaults(EPreparation ePrepare, SPROTOCOL_SETTINGS& settings);
// The J1939 timing values a connection starts with (T1 to T4, the J1939
// FD-only value, BRDCST_MIN_DELAY, the 0x8050 value); other ids keep theirs.
void SetJ1939TimesAtConnect(uint32_t ulProtocolID, SCONNECTION_STATE& state);
// The channel byte of a directly connected id.
uint8_t ProtocolRowChannel(const SPROTOCOL_ROW& row, uint32_t ulProtocolID);
// Connections recorded until a physical connection gives them a server;
// a failed configuration of that connection keeps their entry.
bool WaitsForPhysicalConnection(const SPROTOCOL_ROW* pRow);

// ---- Channels of the CAN buses: pins and controller --------------------------

struct SCHANNEL_MARKS {
    uint32_t ulJ1962Mask;
    uint32_t ulJ1939Mask;
    uint8_t ucController;
};

// The channels of a bus, index 0 unused.
const SCHANNEL_MARKS* CanBusChannels(ECanBus eBus, size_t* pnCount);
const SCHANNEL_MARKS* CanChannelMarks(ECanBus eBus, uint32_t ulChannel);
// The channel of a bus whose J1962 pins (or, with bJ1939Pins, J1939-connector
// pins) are exactly ulMask; 0 for none.
uint32_t FindCanChannelByPins(ECanBus eBus, bool bJ1939Pins, uint32_t ulMask);
// The J1708 pins that the J1939-connector pins of a channel take with them:
// pins 6 and 7 of that connector carry J1708 too.
uint32_t J1708PinsOfJ1939Pins(uint32_t ulJ1939Mask);
// The channel a connection of this row marks at its configuration: the
// channel of a directly connected id; channel 1 of the single-wire bus.
const SCHANNEL_MARKS* ConfigChannelMarks(const SPROTOCOL_ROW& row, uint32_t ulProtocolID);
// The channel of the J1962 pins of a protocol that is not on a CAN bus.
bool FindJ1962PinChannel(uint32_t ulProtocolID, uint32_t ulMask, uint8_t* pucChannel);
// The pins-in-use words and controller flags of the entries that hold them
// (entries with protocol id 0 are free); entry 0 counts like any other.
struct SHELD_RESOURCES {
    uint32_t ulJ1962Pins = 0;
    uint32_t ulJ1939Pins = 0;
    uint32_t ulJ1708Pins = 0;
    bool abControllers[CONTROLLER_COUNT] = {};
};
SHELD_RESOURCES CountHeldResources(const SPROTOCOL_CONNECTION* pEntries, const SCONNECTION_STATE* pStates,
                                   uint32_t ulCount);
// "Ext 0 in use" and its siblings; null for no controller.
const char* ControllerInUseLine(uint8_t ucController);
// The connect's lines about pins and controllers that other connections
// already hold (nothing follows from them); the controller line only with
// bControllerLines.
void LogHeldAtConnect(IDeviceLog& log, const char* pszFunction, const SPROTOCOL_ROW& row, uint32_t ulProtocolID,
                      const SHELD_RESOURCES& held, bool bControllerLines);

// ---- Physical connections ------------------------------------------------------

// A channel that holds its server already takes no other physical
// connection: logs "Protocol already connected" under pszFunction, sets the
// last-error text and answers true.
bool RefuseConnectedChannel(IDeviceLog& log, const char* pszFunction, const SPROTOCOL_CONNECTION& entry);
// A pins value of SET_CONFIG: the first pin in bits 8-15 (1 to 16), the
// second in bits 0-7 (0 for none, else another pin up to 16), and the mask
// with bit n-1 for pin n; false for any other value.
bool ParsePinPair(uint32_t ulPins, uint32_t* pulFirst, uint32_t* pulSecond, uint32_t* pulMask);

// ---- Initialize data -----------------------------------------------------------

// The pin choice of an Ethernet connection on J1962 pins: 1 for pins 3, 11,
// 12, 13; 2 for 1, 9, 12, 13; else 0.
uint8_t EthernetPinChoice(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulResources);
// Writes the Initialize data of a row (at most kInitDataMax bytes); answers its length.
uint16_t BuildInitializeData(const SPROTOCOL_ROW& row, uint32_t ulFlags, uint32_t ulRate, uint32_t ulDataRate,
                             uint8_t ucPinChoice, uint8_t* pData);

// ---- Logger mailboxes ------------------------------------------------------------

// Whether a connection of this logger family has a mailbox of this kind.
bool HasLoggerMailbox(ELoggerFamily eLogger, uint32_t ulKind);
// The Start_Filter data of a logger mailbox (at most 16 bytes): a pass filter of every frame.
uint16_t LoggerMailboxFilter(ELoggerFamily eLogger, uint32_t ulKind, uint8_t* pData);

// ---- J1939 address claims ---------------------------------------------------------

// What a J1939 address indication does to a connection's claim state.
struct SJ1939_VERDICT {
    bool bDeliver = true;   // false: thrown out (a loss of a NAME other than the one held)
    bool bCleared = false;  // the held NAME of the address was the lost one and is cleared
    bool bSignal = false;   // the request in flight is answered: signal its event
};
// Notes an address-claimed (bClaimed) or address-lost indication of an
// address and its NAME (8 bytes). A claim of the requested NAME at the
// requested address answers a claim; a loss of it answers a release, and
// with bLossEndsClaim a claim as well. Sets the state's outcome and logs a
// thrown-out or cleared loss under pszFunction.
SJ1939_VERDICT NoteJ1939Indication(IDeviceLog& log, const char* pszFunction, SCONNECTION_STATE& state, bool bClaimed,
                                   uint8_t ucAddress, const uint8_t* pName, bool bLossEndsClaim);
