// Protocol connections on the adapter: the connection table, the firmware
// server instances that connections share, the physical connections of the
// pin-switched and multi-purpose protocols, the disconnect, the configuration
// records of a new connection and the logger mailboxes of the data-logging
// switch.
#include "device/DeviceNextGen.h"

#include <cstring>

#include "common/LogCall.h"
#include "device/XRB_Driver.h"
#include "j2534/LastError.h"

namespace {

const char* const kConnect = "vConnectProtocol()";
const char* const kDisconnect = "vDisconnectProtocol()";
const char* const kConfig = "ConfigProtocol()";
const char* const kGetChannel = "GetChannelID()";
const char* const kMultiPurpose = "vMakeMultiPurposeConnection()";
const char* const kConnectFailText = "Device error in connecting to a protocol.";
const char* const kDisconnectFailText = "Device error in disconnecting from a protocol.";
// Adapters of this brand id get no controller lines at connect.
const char* const kQuietBrand = "QUENBY";

// Firmware server types.
enum : uint8_t {
    SERVER_ISO9141 = 1,
    SERVER_ISO14230 = 2,
    SERVER_CAN_SW = 3,
    SERVER_CAN = 4,
    SERVER_CAN_FT = 5,
    SERVER_CAN_FD = 6,
    SERVER_ISO15765_SW = 7,
    SERVER_ISO15765 = 8,
    SERVER_ISO15765_FT = 9,
    SERVER_ISO15765_FD = 10,
    SERVER_J1850_VPW = 11,
    SERVER_J1850_PWM = 12,
    SERVER_SCI_A_ENGINE = 18,
    SERVER_SCI_B_ENGINE = 19,
    SERVER_SCI_A_TRANS = 20,
    SERVER_SCI_B_TRANS = 21,
    SERVER_MULTIPURPOSE = 22,
    SERVER_J1939 = 23,
    SERVER_UEB = 24,
    SERVER_DIAG_H = 25,
    SERVER_GMUART = 26,
    SERVER_J1708 = 27,
    SERVER_J1939_FD = 28,
    SERVER_ETHERNET = 29,
};

// Protocol ids with rules of their own here.
enum : uint32_t {
    PROTOCOL_ISO15765_SW_PS = 0x8007,
    PROTOCOL_J1708_PS = 0x800D,
    PROTOCOL_ETHERNET = 0x8013,
    PROTOCOL_ISO15765_SW = 0x9380,
    PROTOCOL_J1939_FIRST = 0x9700,
    PROTOCOL_J1939_LAST = 0x9704,
    PROTOCOL_J1939_FD_FIRST = 0x10001,
    PROTOCOL_J1939_FD_LAST = 0x10003,
    PROTOCOL_MULTIPURPOSE = 0x11000,
};

// The pins kinds of the physical connection and their ioctl parameters.
enum : uint32_t { PINS_J1962 = 0, PINS_J1939 = 1, PINS_J1708 = 2, PINS_KINDS = 3 };
const uint32_t kPinParameters[PINS_KINDS] = {0x8001, 0x803D, 0x803E};
const char* const kPinNames[PINS_KINDS] = {"J1962", "J1939", "J1708"};
const char* const kPinFunctions[PINS_KINDS] = {"vMakePhysicalConnection()", "vMakePhysicalConnectionJ1939()",
                                               "vMakePhysicalConnectionJ1708()"};

constexpr uint32_t kFlag29BitIds = 0x100;
constexpr uint32_t kFlagBothIds = 0x800;
constexpr uint32_t kFlagEthernet1 = 0x10000;
constexpr uint32_t kFlagEthernet2 = 0x20000;
constexpr uint32_t kSciOddRate = 7813;
constexpr uint32_t kSciSentRate = 7812;
constexpr uint32_t kSwIsoOddRate = 33330;
constexpr uint32_t kSwIsoSentRate = 33333;
constexpr uint32_t kJ1708Mask = 0x0003;
constexpr uint32_t kJ1939Channel3Mask = 0x0060;
constexpr uint16_t kInitDataMax = 12;
constexpr uint8_t kMixedFormatSub = 0x0A;
constexpr uint8_t kMixedFormatLogging = 2;

unsigned U(uint32_t ulValue)
{
    return static_cast<unsigned>(ulValue);
}

unsigned long UL(uint32_t ulValue)
{
    return static_cast<unsigned long>(ulValue);
}

// ---- Requests of each server type -------------------------------------------

using FnDataRequest = uint32_t (XRB_Driver::*)(uint8_t, const uint8_t*, uint16_t, uint8_t*, uint16_t*);
using FnBareRequest = uint32_t (XRB_Driver::*)(uint8_t, uint8_t*, uint16_t*);

struct SSERVER_OPS {
    const char* pszName;  // as in "XRB_Server_<name>_Initialize"
    FnDataRequest pfnInitialize;
    FnBareRequest pfnUninitialize;
    FnDataRequest pfnStartFilter;
    FnDataRequest pfnStopFilter;
    FnDataRequest pfnIoControl;
};

#define KVX_SERVER_OPS(name)                                                                             \
    {                                                                                                    \
        #name, &XRB_Driver::XRB_Server_##name##_Initialize, &XRB_Driver::XRB_Server_##name##_Uninitialize, \
            &XRB_Driver::XRB_Server_##name##_Start_Filter, &XRB_Driver::XRB_Server_##name##_Stop_Filter,  \
            &XRB_Driver::XRB_Server_##name##_IO_Control                                                  \
    }

const SSERVER_OPS kCanOps = KVX_SERVER_OPS(CAN);
const SSERVER_OPS kIso15765Ops = KVX_SERVER_OPS(ISO15765);
const SSERVER_OPS kIso9141Ops = KVX_SERVER_OPS(ISO9141);
const SSERVER_OPS kIso14230Ops = KVX_SERVER_OPS(ISO14230);
const SSERVER_OPS kJ1850VpwOps = KVX_SERVER_OPS(J1850_VPW);
const SSERVER_OPS kJ1850PwmOps = KVX_SERVER_OPS(J1850_PWM);
const SSERVER_OPS kSciOps = KVX_SERVER_OPS(SCI);
const SSERVER_OPS kJ1939Ops = KVX_SERVER_OPS(J1939);
const SSERVER_OPS kJ1939FdOps = KVX_SERVER_OPS(J1939_FD);
const SSERVER_OPS kUebOps = KVX_SERVER_OPS(UEB);
const SSERVER_OPS kDiagHOps = KVX_SERVER_OPS(DIAG_H);
const SSERVER_OPS kGmUartOps = KVX_SERVER_OPS(GMUART);
const SSERVER_OPS kJ1708Ops = KVX_SERVER_OPS(J1708);
const SSERVER_OPS kEthernetOps = {"Ethernet", &XRB_Driver::XRB_Server_Ethernet_Initialize,
                                  &XRB_Driver::XRB_Server_Ethernet_Uninitialize, nullptr, nullptr,
                                  &XRB_Driver::XRB_Server_Ethernet_IO_Control};
const SSERVER_OPS kMultiPurposeOps = {"MultiPurpose", &XRB_Driver::XRB_Server_MultiPurpose_Initialize,
                                      &XRB_Driver::XRB_Server_MultiPurpose_Uninitialize, nullptr, nullptr,
                                      &XRB_Driver::XRB_Server_MultiPurpose_IO_Control};
#undef KVX_SERVER_OPS

const SSERVER_OPS* ServerOps(uint8_t ucType)
{
    switch (ucType) {
    case SERVER_ISO9141:
        return &kIso9141Ops;
    case SERVER_ISO14230:
        return &kIso14230Ops;
    case SERVER_CAN_SW:
    case SERVER_CAN:
    case SERVER_CAN_FT:
    case SERVER_CAN_FD:
        return &kCanOps;
    case SERVER_ISO15765_SW:
    case SERVER_ISO15765:
    case SERVER_ISO15765_FT:
    case SERVER_ISO15765_FD:
        return &kIso15765Ops;
    case SERVER_J1850_VPW:
        return &kJ1850VpwOps;
    case SERVER_J1850_PWM:
        return &kJ1850PwmOps;
    case SERVER_SCI_A_ENGINE:
    case SERVER_SCI_B_ENGINE:
    case SERVER_SCI_A_TRANS:
    case SERVER_SCI_B_TRANS:
        return &kSciOps;
    case SERVER_MULTIPURPOSE:
        return &kMultiPurposeOps;
    case SERVER_J1939:
        return &kJ1939Ops;
    case SERVER_UEB:
        return &kUebOps;
    case SERVER_DIAG_H:
        return &kDiagHOps;
    case SERVER_GMUART:
        return &kGmUartOps;
    case SERVER_J1708:
        return &kJ1708Ops;
    case SERVER_J1939_FD:
        return &kJ1939FdOps;
    case SERVER_ETHERNET:
        return &kEthernetOps;
    default:
        return nullptr;
    }
}

// A 4-byte Initialize reply of these servers is the rate they detected.
bool ReportsDetectedRate(uint8_t ucType)
{
    return (ucType >= SERVER_CAN_SW && ucType <= SERVER_ISO15765_FD) || ucType == SERVER_J1939 ||
           ucType == SERVER_J1939_FD;
}

// These servers log their Initialize result on success too.
bool LogsInitializePass(uint8_t ucType)
{
    return ucType == SERVER_DIAG_H || ucType == SERVER_GMUART || ucType == SERVER_UEB;
}

uint32_t CallData(XRB_Driver* pDriver, FnDataRequest pfn, uint8_t ucServerId, const uint8_t* pData,
                  uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength)
{
    if (pDriver == nullptr) {
        return XRB_ERR_NOT_OPEN;
    }
    if (pfn == nullptr) {
        return XRB_ERR_ARGUMENT;
    }
    return (pDriver->*pfn)(ucServerId, pData, usLength, pReply, pusReplyLength);
}

uint32_t CloseInstance(XRB_Driver* pDriver, uint8_t ucServerId)
{
    if (pDriver == nullptr) {
        return XRB_ERR_NOT_OPEN;
    }
    uint8_t aucReply[16];
    uint16_t usLength = sizeof(aucReply);
    return pDriver->XRB_Server_Close(&ucServerId, 1, aucReply, &usLength);
}

}  // namespace

// ---- The row table ------------------------------------------------------------

// How a connect brings a protocol up.
enum class EConnect : uint8_t {
    Server,        // opens or reuses its server now
    PinSwitched,   // recorded; the server is opened when its pins are set
    MultiPurpose,  // recorded; its own server comes with vMakeMultiPurposeConnection
    Recorded,      // recorded, no server of its own (UDP)
    NotBuilt,      // the adapter's network interface set-up: not served by this device yet
};

// Layouts of the Initialize data.
enum class ELayout : uint8_t {
    Rate,            // 0, 0, 0, 0, rate
    KLine,           // 0, 0, 0, k, rate
    CanFlags,        // 0, 0, 0, flag byte, rate
    CanFlagsData,    // 0, 0, 0, flag byte, rate, data-phase rate
    Sci,             // 0, 0, 0, 0, rate with 7813 sent as 7812
    SciRaw,          // 0, 0, 0, 0, rate
    Ethernet,        // 0, 0, 0, 0, e, rate
    EthernetPins,    // 0, 0, 0, e, p, rate
    Rate4,           // rate
    J1708,           // 0, 0, 0, flags & 1, rate
};

// Device-wide values that the open of a family sets.
enum class EPrepare : uint8_t { None, J1850Pwm, KLine, Sci, SwCan, DiagH, J2818 };
// The CAN buses whose channels mark pins and controllers.
enum class EBus : uint8_t { None, Can, FtCan, CanFd, SwCan };
// The logger mailboxes of a connection.
enum class ELogger : uint8_t { None, Can, Iso15765, J1939, J1708 };

struct SPROTOCOL_ROW {
    uint32_t ulFirstId;
    uint32_t ulLastId;
    EConnect eConnect;
    uint8_t ucServerType;
    uint8_t ucChannel;  // channel byte of the first id; the ids after it count on
    ELayout eLayout;
    bool bFlagPlus8;    // the CAN flag byte carries 8 more
    EPrepare ePrepare;
    EBus eBus;
    ELogger eLogger;
    bool bSharesRate;   // takes over the rate of a connection it shares the server with
    bool bKeepsRate;    // stores the rate found as the connection's rate
};

struct SSERVER_STEP {
    uint8_t ucServerId = 0;
    bool bRateFound = false;
    uint32_t ulRate = 0;
};

struct SPIN_CHOICE {
    uint32_t ulPinChannel = 0;     // stored as the connection's pin channel
    uint8_t ucServerChannel = 0;   // the channel byte the server is opened on
    uint32_t ulJ1962Pins = 0;
    uint32_t ulJ1939Pins = 0;
    uint32_t ulJ1708Pins = 0;
    uint8_t ucController = CONTROLLER_NONE;
};

namespace {

using C = EConnect;
using L = ELayout;
using P = EPrepare;
using B = EBus;
using G = ELogger;

const SPROTOCOL_ROW kRows[] = {
    // first    last     connect        server               ch  layout            +8     prepare     bus        logger       shares keeps
    {1, 1, C::Server, SERVER_J1850_VPW, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {2, 2, C::Server, SERVER_J1850_PWM, 0, L::Rate, false, P::J1850Pwm, B::None, G::None, false, false},
    {3, 3, C::Server, SERVER_ISO9141, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {4, 4, C::Server, SERVER_ISO14230, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {5, 5, C::Server, SERVER_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {6, 6, C::Server, SERVER_ISO15765, 1, L::CanFlags, false, P::None, B::Can, G::Iso15765, true, true},
    {7, 7, C::Server, SERVER_SCI_A_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {8, 8, C::Server, SERVER_SCI_A_TRANS, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {9, 9, C::Server, SERVER_SCI_B_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {10, 10, C::Server, SERVER_SCI_B_TRANS, 0, L::SciRaw, false, P::Sci, B::None, G::None, false, false},
    {0x8002, 0x8002, C::PinSwitched, SERVER_ISO9141, 0, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {0x8003, 0x8003, C::PinSwitched, SERVER_ISO14230, 0, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {0x8004, 0x8004, C::PinSwitched, SERVER_CAN, 0, L::CanFlags, true, P::None, B::Can, G::Can, false, false},
    {0x8005, 0x8005, C::PinSwitched, SERVER_ISO15765, 0, L::CanFlags, false, P::None, B::Can, G::Iso15765, false,
     false},
    {0x8007, 0x8007, C::PinSwitched, SERVER_ISO15765_SW, 0, L::CanFlags, false, P::SwCan, B::SwCan, G::Iso15765,
     false, false},
    {0x8008, 0x8008, C::PinSwitched, SERVER_CAN_SW, 0, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, false, false},
    {0x8009, 0x8009, C::PinSwitched, SERVER_GMUART, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x800A, 0x800A, C::PinSwitched, SERVER_UEB, 0, L::Rate4, false, P::J2818, B::None, G::None, false, false},
    {0x800B, 0x800B, C::PinSwitched, SERVER_DIAG_H, 0, L::KLine, false, P::DiagH, B::None, G::None, false, false},
    {0x800C, 0x800C, C::PinSwitched, SERVER_J1939, 0, L::CanFlags, false, P::None, B::Can, G::J1939, false, false},
    {0x800D, 0x800D, C::PinSwitched, SERVER_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x800F, 0x800F, C::PinSwitched, SERVER_CAN_FT, 0, L::CanFlags, true, P::None, B::FtCan, G::Can, false, false},
    {0x8010, 0x8010, C::PinSwitched, SERVER_ISO15765_FT, 0, L::CanFlags, false, P::None, B::FtCan, G::Iso15765,
     false, false},
    {0x8011, 0x8011, C::PinSwitched, SERVER_CAN_FD, 0, L::CanFlagsData, true, P::None, B::CanFd, G::None, false,
     false},
    {0x8012, 0x8012, C::PinSwitched, SERVER_ISO15765_FD, 0, L::CanFlagsData, false, P::None, B::CanFd, G::None,
     false, false},
    {0x8013, 0x8013, C::Server, SERVER_ETHERNET, 0, L::Ethernet, false, P::None, B::None, G::None, false, false},
    {0x8015, 0x8015, C::Server, SERVER_ETHERNET, 0, L::EthernetPins, false, P::None, B::None, G::None, false, false},
    {0x8203, 0x8204, C::NotBuilt, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x9000, 0x9004, C::Server, SERVER_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {0x9280, 0x9284, C::Server, SERVER_ISO15765, 1, L::CanFlags, false, P::None, B::Can, G::Iso15765, true, true},
    {0x9300, 0x9300, C::Server, SERVER_CAN_SW, 1, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, true, false},
    {0x9380, 0x9380, C::Server, SERVER_ISO15765_SW, 1, L::CanFlags, false, P::SwCan, B::SwCan, G::Iso15765, true,
     false},
    {0x9480, 0x9481, C::Server, SERVER_CAN_FT, 1, L::CanFlags, true, P::None, B::FtCan, G::Can, true, false},
    {0x9500, 0x9501, C::Server, SERVER_ISO15765_FT, 1, L::CanFlags, false, P::None, B::FtCan, G::Iso15765, true,
     false},
    {0x9580, 0x9581, C::Server, SERVER_GMUART, 1, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x9600, 0x9600, C::Server, SERVER_UEB, 0, L::Rate4, false, P::J2818, B::None, G::None, false, false},
    {0x9680, 0x9681, C::Server, SERVER_DIAG_H, 1, L::KLine, false, P::DiagH, B::None, G::None, false, false},
    {0x9700, 0x9704, C::Server, SERVER_J1939, 1, L::CanFlags, false, P::None, B::Can, G::J1939, true, true},
    {0x9780, 0x9780, C::Server, SERVER_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x9880, 0x9883, C::Server, SERVER_CAN_FD, 1, L::CanFlagsData, true, P::None, B::CanFd, G::None, true, true},
    {0x9900, 0x9903, C::Server, SERVER_ISO15765_FD, 1, L::CanFlagsData, false, P::None, B::CanFd, G::None, true,
     true},
    {0x10001, 0x10003, C::Server, SERVER_J1939_FD, 1, L::CanFlagsData, false, P::None, B::None, G::None, true,
     false},
    {0x11000, 0x11000, C::MultiPurpose, SERVER_MULTIPURPOSE, 0, L::Rate, false, P::None, B::None, G::None, false,
     false},
    {0x12000, 0x12000, C::Recorded, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12001, 0x12002, C::NotBuilt, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12003, 0x12003, C::Recorded, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12004, 0x12005, C::NotBuilt, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
};

const SPROTOCOL_ROW* FindRow(uint32_t ulProtocolID)
{
    for (const SPROTOCOL_ROW& row : kRows) {
        if (ulProtocolID >= row.ulFirstId && ulProtocolID <= row.ulLastId) {
            return &row;
        }
    }
    return nullptr;
}

uint8_t RowChannel(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    return static_cast<uint8_t>(row.ucChannel + (ulProtocolID - row.ulFirstId));
}

// Connections recorded until a physical connection gives them a server;
// a failed configuration of that connection keeps their entry.
bool WaitsForPhysicalConnection(const SPROTOCOL_ROW* pRow)
{
    return pRow != nullptr && (pRow->eConnect == EConnect::PinSwitched || pRow->eConnect == EConnect::MultiPurpose);
}

// ---- Channels of the CAN buses: pins and controller --------------------------

struct SCHANNEL_MARKS {
    uint32_t ulJ1962Mask;
    uint32_t ulJ1939Mask;
    uint8_t ucController;
};

const SCHANNEL_MARKS kCanChannels[] = {{0, 0, CONTROLLER_NONE},           {0x2020, 0x000C, CONTROLLER_EXT0},
                                       {0x0404, 0x0180, CONTROLLER_INT1}, {0x1800, 0x0060, CONTROLLER_EXT1},
                                       {0x0202, 0, CONTROLLER_INT0},      {0x0101, 0, CONTROLLER_EXT0}};
const SCHANNEL_MARKS kFtCanChannels[] = {
    {0, 0, CONTROLLER_NONE}, {0x0101, 0, CONTROLLER_INT0}, {0x0404, 0x0180, CONTROLLER_INT0}};
const SCHANNEL_MARKS kCanFdChannels[] = {{0, 0, CONTROLLER_NONE},
                                         {0x2020, 0x000C, CONTROLLER_EXT0},
                                         {0x1800, 0x0060, CONTROLLER_EXT1},
                                         {0x0101, 0, CONTROLLER_EXT0}};
const SCHANNEL_MARKS kSwCanChannels[] = {{0, 0, CONTROLLER_NONE}, {0x0001, 0, CONTROLLER_INT0}};

// The channels of a bus, channel 1 first.
const SCHANNEL_MARKS* BusChannels(EBus eBus, size_t* pnCount)
{
    switch (eBus) {
    case EBus::Can:
        *pnCount = sizeof(kCanChannels) / sizeof(kCanChannels[0]);
        return kCanChannels;
    case EBus::FtCan:
        *pnCount = sizeof(kFtCanChannels) / sizeof(kFtCanChannels[0]);
        return kFtCanChannels;
    case EBus::CanFd:
        *pnCount = sizeof(kCanFdChannels) / sizeof(kCanFdChannels[0]);
        return kCanFdChannels;
    case EBus::SwCan:
        *pnCount = sizeof(kSwCanChannels) / sizeof(kSwCanChannels[0]);
        return kSwCanChannels;
    case EBus::None:
        break;
    }
    *pnCount = 0;
    return nullptr;
}

const SCHANNEL_MARKS* ChannelMarks(EBus eBus, uint32_t ulChannel)
{
    size_t nCount = 0;
    const SCHANNEL_MARKS* pChannels = BusChannels(eBus, &nCount);
    return ulChannel >= 1 && ulChannel < nCount ? &pChannels[ulChannel] : nullptr;
}

// The channel a connection of this row marks at its configuration: the
// channel of a directly connected id; channel 1 of the single-wire bus,
// which has no other.
const SCHANNEL_MARKS* ConfigMarks(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    if (row.eConnect == EConnect::Server) {
        return ChannelMarks(row.eBus, RowChannel(row, ulProtocolID));
    }
    return row.eBus == EBus::SwCan ? ChannelMarks(EBus::SwCan, 1) : nullptr;
}

// J1962 pins of the protocols that are not on a CAN bus, and their channel.
struct SPIN_ROW {
    uint32_t ulProtocolID;
    uint32_t ulMask;
    uint8_t ucChannel;
};
const SPIN_ROW kJ1962PinRows[] = {
    {0x8009, 0x0101, 1}, {0x8009, 0x0001, 2}, {0x8009, 0x0100, 1}, {0x8009, 0x2000, 3},
    {0x800B, 0x0001, 1}, {0x800B, 0x2000, 2}, {0x8002, 0x0040, 1}, {0x8002, 0x0800, 2},
    {0x8002, 0x4000, 2}, {0x8002, 0x4040, 1}, {0x8003, 0x0040, 1}, {0x8003, 0x0800, 2},
    {0x800A, 0x0040, 0},
};
// The pin-12 mask selects channel 2 of the Ethernet connection.
constexpr uint32_t kEthernetChannel2Mask = 0x0800;

const char* ControllerLine(uint8_t ucController)
{
    switch (ucController) {
    case CONTROLLER_EXT0:
        return "Ext 0 in use";
    case CONTROLLER_EXT1:
        return "Ext 1 in use";
    case CONTROLLER_INT0:
        return "Int 0 in use";
    case CONTROLLER_INT1:
        return "Int 1 in use";
    default:
        return nullptr;
    }
}

// ---- Initialize data -----------------------------------------------------------

uint8_t CanFlagByte(uint32_t ulFlags, bool bPlus8)
{
    uint8_t ucByte = (ulFlags & kFlagBothIds) != 0 ? 3 : 1;
    if ((ulFlags & kFlag29BitIds) != 0) {
        ucByte = static_cast<uint8_t>(ucByte + 4);
    }
    return static_cast<uint8_t>(bPlus8 ? ucByte + 8 : ucByte);
}

uint8_t KLineByte(uint32_t ulFlags)
{
    return static_cast<uint8_t>(((ulFlags & 2u) != 0 ? 1 : 0) + ((ulFlags & 1u) != 0 ? 2 : 0));
}

uint8_t EthernetByte(uint32_t ulFlags)
{
    return static_cast<uint8_t>(((ulFlags & kFlagEthernet1) != 0 ? 1 : 0) + ((ulFlags & kFlagEthernet2) != 0 ? 2 : 0));
}

// The pin choice of an Ethernet connection on J1962 pins: 1 for pins 3, 11,
// 12, 13; 2 for 1, 9, 12, 13; else 0.
uint8_t EthernetPinChoice(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulResources)
{
    if (ulConnector != 1 || ulNumOfResources != 4 || pulResources == nullptr) {
        return 0;
    }
    const uint32_t aulFirst[4] = {3, 11, 12, 13};
    const uint32_t aulSecond[4] = {1, 9, 12, 13};
    if (std::memcmp(pulResources, aulFirst, sizeof(aulFirst)) == 0) {
        return 1;
    }
    return std::memcmp(pulResources, aulSecond, sizeof(aulSecond)) == 0 ? 2 : 0;
}

uint16_t BuildInitData(const SPROTOCOL_ROW& row, uint32_t ulFlags, uint32_t ulRate, uint32_t ulDataRate,
                       uint8_t ucPinChoice, uint8_t* pData)
{
    std::memset(pData, 0, kInitDataMax);
    if (row.ucServerType == SERVER_ISO15765_SW && ulRate == kSwIsoOddRate) {
        ulRate = kSwIsoSentRate;
    }
    switch (row.eLayout) {
    case ELayout::Rate:
    case ELayout::SciRaw:
        break;
    case ELayout::KLine:
        pData[3] = KLineByte(ulFlags);
        break;
    case ELayout::CanFlags:
        pData[3] = CanFlagByte(ulFlags, row.bFlagPlus8);
        break;
    case ELayout::CanFlagsData:
        pData[3] = CanFlagByte(ulFlags, row.bFlagPlus8);
        XRB_PutBE32(ulRate, pData + 4);
        XRB_PutBE32(ulDataRate, pData + 8);
        return 12;
    case ELayout::Sci:
        ulRate = ulRate == kSciOddRate ? kSciSentRate : ulRate;
        break;
    case ELayout::Ethernet:
        pData[4] = EthernetByte(ulFlags);
        XRB_PutBE32(ulRate, pData + 5);
        return 9;
    case ELayout::EthernetPins:
        pData[3] = EthernetByte(ulFlags);
        pData[4] = ucPinChoice;
        XRB_PutBE32(ulRate, pData + 5);
        return 9;
    case ELayout::Rate4:
        XRB_PutBE32(ulRate, pData);
        return 4;
    case ELayout::J1708:
        pData[3] = static_cast<uint8_t>(ulFlags & 1u);
        break;
    }
    XRB_PutBE32(ulRate, pData + 4);
    return 8;
}

// ---- Logger mailboxes ------------------------------------------------------------

const char* const kLoggerNames[CDeviceNextGen::LOGGER_KINDS] = {
    "m_ulRxMailBox11bitLogger", "m_ulRxMailBox29bitLogger", "m_ulRxMailBoxJ1708Logger"};
const char* const kLoggerErrors[CDeviceNextGen::LOGGER_KINDS] = {
    "RxMailBox11bitLoggerError", "RxMailBox29bitLoggerError", "RxMailBoxJ1708LoggerError"};

// Whether a connection of this logger family has a mailbox of this kind.
bool HasLogger(ELogger eLogger, uint32_t ulKind)
{
    switch (eLogger) {
    case ELogger::Can:
    case ELogger::Iso15765:
        return ulKind == CDeviceNextGen::LOGGER_11BIT || ulKind == CDeviceNextGen::LOGGER_29BIT;
    case ELogger::J1939:
        return ulKind == CDeviceNextGen::LOGGER_29BIT;
    case ELogger::J1708:
        return ulKind == CDeviceNextGen::LOGGER_J1708;
    case ELogger::None:
        break;
    }
    return false;
}

// The Start_Filter data of a logger mailbox: a pass filter of every frame.
uint16_t LoggerFilterData(ELogger eLogger, uint32_t ulKind, uint8_t* pData)
{
    static const uint8_t aucCan11[] = {0x01, 0x00, 0x01, 0x00, 0x00};
    static const uint8_t aucCan29[] = {0x01, 0x01, 0x01, 0x00, 0x00};
    static const uint8_t aucIso11[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    static const uint8_t aucIso29[] = {0x01, 0x00, 0x01, 0x01, 0x00, 0x00};
    static const uint8_t aucJ1939[] = {0x01, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t aucJ1708[] = {0x01, 0x01, 0x00, 0x00};
    const uint8_t* pSource = nullptr;
    size_t nLength = 0;
    const bool b11 = ulKind == CDeviceNextGen::LOGGER_11BIT;
    switch (eLogger) {
    case ELogger::Can:
        pSource = b11 ? aucCan11 : aucCan29;
        nLength = sizeof(aucCan11);
        break;
    case ELogger::Iso15765:
        pSource = b11 ? aucIso11 : aucIso29;
        nLength = sizeof(aucIso11);
        break;
    case ELogger::J1939:
        pSource = aucJ1939;
        nLength = sizeof(aucJ1939);
        break;
    case ELogger::J1708:
        pSource = aucJ1708;
        nLength = sizeof(aucJ1708);
        break;
    case ELogger::None:
        return 0;
    }
    std::memcpy(pData, pSource, nLength);
    return static_cast<uint16_t>(nLength);
}

}  // namespace

// ---------------------------------------------------------------------------
// Server instances

uint32_t CDeviceNextGen::OpenServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel, uint8_t* pucServerId)
{
    const uint8_t aucData[3] = {ucType, ucChannel, 1};
    uint8_t aucReply[16] = {};
    uint16_t usLength = sizeof(aucReply);
    uint32_t ulResult = m_pXrbDriver ? m_pXrbDriver->XRB_Server_Open(aucData, sizeof(aucData), aucReply, &usLength)
                                     : static_cast<uint32_t>(XRB_ERR_NOT_OPEN);
    if (ulResult == XRB_OK && (usLength < 1 || aucReply[0] == 0)) {
        ulResult = XRB_ERR_NO_FRAME;
    }
    if (ulResult != XRB_OK) {
        vLog(pszFunction, TRACE_ERROR, "XRB_Server_Open returned 0x%02X", U(ulResult));
        return ulResult;
    }
    *pucServerId = aucReply[0];
    m_ucLastServerId = aucReply[0];
    m_aucServerIds[ucType][ucChannel] = aucReply[0];
    vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    vLog(pszFunction, TRACE_COMMENT, "XRB_Server_Open returned 0x%02X", 0u);
    return XRB_OK;
}

uint32_t CDeviceNextGen::InitializeServer(const char* pszFunction, uint8_t ucType, uint8_t ucChannel,
                                          uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                          SSERVER_STEP& step)
{
    const SSERVER_OPS& ops = *ServerOps(ucType);
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    const uint32_t ulResult =
        CallData(m_pXrbDriver.get(), ops.pfnInitialize, ucServerId, pData, usLength, aucReply, &usReply);
    if (ulResult != XRB_OK) {
        CloseInstance(m_pXrbDriver.get(), ucServerId);
        m_aucServerIds[ucType][ucChannel] = 0;
        vLog(pszFunction, TRACE_ERROR, "XRB_Server_%s_Initialize returned 0x%02X", ops.pszName, U(ulResult));
        return ulResult;
    }
    step.ucServerId = ucServerId;
    if (ReportsDetectedRate(ucType) && usReply == 4) {
        step.bRateFound = true;
        step.ulRate = XRB_GetBE32(aucReply);
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_%s_Initialize detected baud rate %lu", ops.pszName,
             UL(step.ulRate));
    }
    if (LogsInitializePass(ucType)) {
        vLog(pszFunction, TRACE_COMMENT, "XRB_Server_%s_Initialize returned 0x%02X", ops.pszName, 0u);
    }
    return XRB_OK;
}

uint32_t CDeviceNextGen::RunServerStep(const char* pszFunction, const SPROTOCOL_ROW& row, uint8_t ucChannel,
                                       const uint8_t* pData, uint16_t usLength, bool bShareRate, SSERVER_STEP& step)
{
    const uint8_t ucType = row.ucServerType;
    const bool bPrepareFirst = row.ePrepare == EPrepare::J1850Pwm || row.ePrepare == EPrepare::KLine;
    if (bPrepareFirst) {
        ApplyPreparation(row);
    }
    const uint8_t ucOpen = m_aucServerIds[ucType][ucChannel];
    if (ucOpen != 0) {
        m_ucLastServerId = ucOpen;
        step.ucServerId = ucOpen;
        for (uint32_t i = 0; bShareRate && i < kConnections; ++i) {
            if (m_aConnState[i].ucServerId == ucOpen && m_aConnState[i].ulBaudRate != 0) {
                step.bRateFound = true;
                step.ulRate = m_aConnState[i].ulBaudRate;
                break;
            }
        }
        return XRB_OK;
    }
    uint8_t ucServerId = 0;
    const uint32_t ulResult = OpenServer(pszFunction, ucType, ucChannel, &ucServerId);
    if (ulResult != XRB_OK) {
        return ulResult;
    }
    if (!bPrepareFirst) {
        ApplyPreparation(row);
    }
    return InitializeServer(pszFunction, ucType, ucChannel, ucServerId, pData, usLength, step);
}

void CDeviceNextGen::ApplyPreparation(const SPROTOCOL_ROW& row)
{
    SPROTOCOL_SETTINGS& s = m_settings;
    switch (row.ePrepare) {
    case EPrepare::None:
        break;
    case EPrepare::J1850Pwm:
        std::fill(std::begin(s.ausPwmFunctional), std::end(s.ausPwmFunctional), 0);
        s.ulPwmFunctionalCount = 0;
        break;
    case EPrepare::KLine:
        s.ulKLineP1Max = 40;
        s.ulKLineP3Min = 110;
        s.ulKLineP4Min = 10;
        s.ulW0 = 300;
        s.ulW1 = 300;
        s.ulW2 = 20;
        s.ulW3 = 20;
        s.ulW4 = 50;
        s.ulW5 = 300;
        s.ulTIdle = 300;
        s.ulTInil = 25;
        s.ulTWup = 50;
        s.ulParity = 0;
        s.ulDataBits = 0;
        break;
    case EPrepare::Sci:
        s.ulSciT1Max = 20;
        s.ulSciT2Max = 100;
        s.ulSciT3Max = 50;
        s.ulSciT4Max = 20;
        s.ulSciT5Max = 100;
        break;
    case EPrepare::SwCan:
        s.ulSwCanNormalRate = 33333;
        s.ulSwCanHighSpeedRate = 83333;
        s.ulSwCanThirdRate = 33333;
        break;
    case EPrepare::DiagH:
        s.ulDiagHP1Max = 40;
        s.ulDiagHP3Min = 110;
        s.ulDiagHP4Min = 10;
        break;
    case EPrepare::J2818: {
        const uint32_t aulValues[10] = {10, 40, 200, 200, 1, 1000, 200, 1, 40, 1};
        std::memcpy(s.aulJ2818, aulValues, sizeof(aulValues));
        break;
    }
    }
}

void CDeviceNextGen::HoldServer(uint32_t ulConnectionIndex, uint8_t ucType, uint8_t ucChannel, uint8_t ucServerId)
{
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ucServerId = ucServerId;
    state.ucServerType = ucType;
    state.ucServerChannel = ucChannel;
    if (ucType != SERVER_MULTIPURPOSE) {
        ++m_aucServerUseCounts[ucType][ucChannel];
    }
}

void CDeviceNextGen::PublishConnection(uint32_t ulConnectionIndex)
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    SPROTOCOL_CONNECTION& entry = m_stConnections[ulConnectionIndex];
    entry.u1ServerId = m_aConnState[ulConnectionIndex].ucServerId;
    entry.bPhysicallyConnected = entry.u1ServerId != 0 ? 1 : 0;
}

void CDeviceNextGen::RecountHeldResources()
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    m_ulJ1962PinsInUse = 0;
    m_ulJ1939PinsInUse = 0;
    m_ulJ1708PinsInUse = 0;
    std::fill(std::begin(m_abControllerInUse), std::end(m_abControllerInUse), false);
    for (uint32_t i = 1; i < kConnections; ++i) {
        const SPROTOCOL_CONNECTION& entry = m_stConnections[i];
        if (entry.enProtocolID == 0) {
            continue;
        }
        m_ulJ1962PinsInUse |= entry.ulJ1962Pins;
        m_ulJ1939PinsInUse |= entry.ulJ1939Pins;
        m_ulJ1708PinsInUse |= entry.ulJ1708Pins;
        const uint8_t ucController = m_aConnState[i].ucController;
        if (ucController != CONTROLLER_NONE && ucController < CONTROLLER_COUNT) {
            m_abControllerInUse[ucController] = true;
        }
    }
}

void CDeviceNextGen::LogPinsAtConnect(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    const SCHANNEL_MARKS* pMarks = ConfigMarks(row, ulProtocolID);
    if (pMarks != nullptr) {
        if (pMarks->ulJ1939Mask != 0) {
            if ((m_ulJ1962PinsInUse & pMarks->ulJ1962Mask) != 0 || (m_ulJ1939PinsInUse & pMarks->ulJ1939Mask) != 0) {
                vLog(kConnect, TRACE_COMMENT, "J1962_PINS/J1939_PINS in use: 0x%02lX 0x%02lX 0x%02lX 0x%02lX ",
                     UL(m_ulJ1962PinsInUse), UL(pMarks->ulJ1962Mask), UL(m_ulJ1939PinsInUse),
                     UL(pMarks->ulJ1939Mask));
            }
        } else if ((m_ulJ1962PinsInUse & pMarks->ulJ1962Mask) != 0) {
            vLog(kConnect, TRACE_COMMENT, "J1962_PINS in use: 0x%02lX 0x%02lX ", UL(m_ulJ1962PinsInUse),
                 UL(pMarks->ulJ1962Mask));
        }
        const char* pszLine = ControllerLine(pMarks->ucController);
        if (pszLine != nullptr && m_abControllerInUse[pMarks->ucController] &&
            std::strcmp(m_szBrandId, kQuietBrand) != 0) {
            vLog(kConnect, TRACE_COMMENT, "%s", pszLine);
        }
    }
    if (row.eLogger == ELogger::J1708 &&
        ((m_ulJ1708PinsInUse & kJ1708Mask) != 0 || (m_ulJ1939PinsInUse & kJ1939Channel3Mask) != 0)) {
        vLog(kConnect, TRACE_COMMENT, "J1708_PINS/J1939_PINS in use: 0x%02lX 0x%02lX 0x%02lX 0x%02lX ",
             UL(m_ulJ1708PinsInUse), UL(kJ1708Mask), UL(m_ulJ1939PinsInUse), UL(kJ1939Channel3Mask));
    }
}

// ---------------------------------------------------------------------------
// Connect

uint32_t CDeviceNextGen::vConnectProtocol(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                          uint32_t ulConnector, uint32_t ulNumOfResources, uint32_t* pulResourceList,
                                          PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pChannel,
                                          uint32_t* pulConnectionIndex, void*)
{
    if (pulConnectionIndex == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    const SPROTOCOL_ROW* pRow = FindRow(ulProtocolID);
    if (pRow != nullptr) {
        LogPinsAtConnect(*pRow, ulProtocolID);
    }
    if (pRow == nullptr || pRow->eConnect == EConnect::NotBuilt) {
        vLog(kConnect, TRACE_COMMENT, "Protocol 0x%04X not supported", U(ulProtocolID));
        return ERR_NOT_SUPPORTED;
    }
    // The entry is chosen before anything is opened: a full table opens nothing.
    uint32_t ulIndex = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        for (uint32_t i = 1; i < kConnections && ulIndex == 0; ++i) {
            ulIndex = m_stConnections[i].enProtocolID == 0 ? i : 0;
        }
    }
    if (ulIndex == 0) {
        vLog(kConnect, TRACE_ERROR, "No free connection");
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return ERR_EXCEEDED_LIMIT;
    }

    const uint8_t ucChannel = RowChannel(*pRow, ulProtocolID);
    SSERVER_STEP step;
    uint32_t ulResult = XRB_OK;
    if (pRow->eConnect == EConnect::Server) {
        const uint32_t ulDataRate = ulNumOfResources >= 3 && pulResourceList != nullptr ? pulResourceList[2] : 0;
        uint8_t aucData[kInitDataMax];
        const uint16_t usLength =
            BuildInitData(*pRow, ulFlags, ulBaudRate, ulDataRate,
                          EthernetPinChoice(ulConnector, ulNumOfResources, pulResourceList), aucData);
        ulResult = RunServerStep(kConnect, *pRow, ucChannel, aucData, usLength, pRow->bSharesRate, step);
    } else {
        ApplyPreparation(*pRow);
    }
    vLog(kConnect, TRACE_COMMENT, " returned 0x%02X", U(ulResult));
    if (ulResult != XRB_OK) {
        vLog(kConnect, TRACE_ERROR, "ConnectProtocolFail");
        SetLastErrorText("%s", kConnectFailText);
        return ERR_FAILED;
    }

    SCONNECTION_STATE& state = m_aConnState[ulIndex];
    uint32_t aulTimes[DEVICE_J1939_TIMES];
    std::memcpy(aulTimes, state.aulJ1939Times, sizeof(aulTimes));
    state = SCONNECTION_STATE();
    std::memcpy(state.aulJ1939Times, aulTimes, sizeof(aulTimes));
    state.bConnectFlag16 = static_cast<uint8_t>((ulFlags >> 16) & 1u);
    m_aConnEvents[ulIndex].evTxDone.Set();
    m_aConnEvents[ulIndex].evIoctlDone.Set();
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        m_stConnections[ulIndex] = SPROTOCOL_CONNECTION();
        m_stConnections[ulIndex].enProtocolID = static_cast<int32_t>(ulProtocolID);
        m_pfnRxCallback[ulIndex] = pfnRxCallback;
        m_pRxChannel[ulIndex] = pChannel;
    }
    *pulConnectionIndex = ulIndex;
    vLog(kConnect, TRACE_COMMENT, "ConnectProtocolPass");

    if (pRow->eConnect == EConnect::PinSwitched) {
        state.ulDeferredFlags = ulFlags;
        state.ulDeferredBaudRate = ulBaudRate;
        return STATUS_NOERROR;
    }
    if (pRow->eConnect == EConnect::Server) {
        HoldServer(ulIndex, pRow->ucServerType, ucChannel, step.ucServerId);
    }
    const uint32_t ulConfig = ConfigProtocol(ulIndex);
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    PublishConnection(ulIndex);
    if (pRow->bKeepsRate && step.bRateFound) {
        state.ulBaudRate = step.ulRate;
    }
    if (ulProtocolID >= PROTOCOL_J1939_FIRST && ulProtocolID <= PROTOCOL_J1939_LAST) {
        const uint32_t aulJ1939[DEVICE_J1939_TIMES] = {750, 1250, 1250, 1050, state.aulJ1939Times[4], 50, 0};
        std::memcpy(state.aulJ1939Times, aulJ1939, sizeof(aulJ1939));
    } else if (ulProtocolID >= PROTOCOL_J1939_FD_FIRST && ulProtocolID <= PROTOCOL_J1939_FD_LAST) {
        const uint32_t aulJ1939Fd[DEVICE_J1939_TIMES] = {750, 1250, 1250, 1050, 3000, 10, 0};
        std::memcpy(state.aulJ1939Times, aulJ1939Fd, sizeof(aulJ1939Fd));
    }
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Physical connections

bool CDeviceNextGen::ResolvePins(uint32_t ulKind, uint32_t ulProtocolID, uint32_t ulMask, SPIN_CHOICE& choice) const
{
    const SPROTOCOL_ROW* pRow = FindRow(ulProtocolID);
    if (pRow == nullptr) {
        return false;
    }
    if (ulKind == PINS_J1708) {
        if (ulProtocolID != PROTOCOL_J1708_PS || ulMask != kJ1708Mask) {
            return false;
        }
        choice.ulJ1708Pins = ulMask;
        choice.ulJ1939Pins = kJ1939Channel3Mask;
        return true;
    }
    const bool bOnBus = pRow->eConnect == EConnect::PinSwitched && pRow->eBus != EBus::None;
    // Fault-tolerant channels have no server reached through J1939 pins.
    if (ulKind == PINS_J1939 && (!bOnBus || pRow->eBus == EBus::FtCan || pRow->eBus == EBus::SwCan)) {
        return false;
    }
    if (bOnBus) {
        size_t nCount = 0;
        const SCHANNEL_MARKS* pChannels = BusChannels(pRow->eBus, &nCount);
        for (size_t n = 1; n < nCount; ++n) {
            const uint32_t ulChannelMask = ulKind == PINS_J1962 ? pChannels[n].ulJ1962Mask : pChannels[n].ulJ1939Mask;
            if (ulChannelMask == ulMask) {
                choice.ulPinChannel = static_cast<uint32_t>(n);
                choice.ucServerChannel = static_cast<uint8_t>(n);
                choice.ulJ1962Pins = pChannels[n].ulJ1962Mask;
                choice.ulJ1939Pins = pChannels[n].ulJ1939Mask;
                choice.ulJ1708Pins = ulKind == PINS_J1939 && ulMask == kJ1939Channel3Mask ? kJ1708Mask : 0;
                choice.ucController = pChannels[n].ucController;
                return true;
            }
        }
        return false;
    }
    choice.ulJ1962Pins = ulMask;
    if (ulProtocolID == PROTOCOL_ETHERNET) {
        choice.ulPinChannel = ulMask == kEthernetChannel2Mask ? 2 : 1;
        return true;
    }
    for (const SPIN_ROW& pin : kJ1962PinRows) {
        if (pin.ulProtocolID == ulProtocolID && pin.ulMask == ulMask) {
            choice.ulPinChannel = pin.ucChannel;
            choice.ucServerChannel = pin.ucChannel;
            return true;
        }
    }
    return false;
}

uint32_t CDeviceNextGen::MakePinConnection(uint32_t ulKind, uint32_t ulConnectionIndex, uint32_t ulParameter,
                                           uint32_t ulPins)
{
    const char* const pszFunction = kPinFunctions[ulKind];
    const char* const pszPins = kPinNames[ulKind];
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = Connection(ulConnectionIndex);
    const uint32_t ulProtocolID = static_cast<uint32_t>(entry.enProtocolID);
    if (entry.bPhysicallyConnected != 0) {
        vLog(pszFunction, TRACE_ERROR, "Protocol already connected");
        SetLastErrorText("Protocol %0X already connected", U(ulProtocolID));
        return ERR_FAILED;
    }
    const uint32_t ulFirst = (ulPins >> 8) & 0xFFu;
    const uint32_t ulSecond = ulPins & 0xFFu;
    // Both pins name a pin of the connector (a second pin past 16 would
    // shift past the mask).
    if (ulPins >= 0x10000 || ulFirst == 0 || ulFirst == ulSecond || ulFirst > 16 || ulSecond > 16) {
        SetLastErrorText("%s_PINS invalid: 0x%04lX", pszPins, UL(ulPins));
        vLog(pszFunction, TRACE_ERROR, "%s_PINS invalid: 0x%04lX", pszPins, UL(ulPins));
        return ERR_INVALID_IOCTL_VALUE;
    }
    const uint32_t ulMask = (1u << (ulFirst - 1)) | (ulSecond != 0 ? 1u << (ulSecond - 1) : 0u);
    if (ulParameter != kPinParameters[ulKind]) {
        return ERR_FAILED;
    }
    const uint32_t ulInUse = ulKind == PINS_J1962   ? m_ulJ1962PinsInUse
                             : ulKind == PINS_J1939 ? m_ulJ1939PinsInUse
                                                    : m_ulJ1708PinsInUse;
    if ((ulInUse & ulMask) != 0) {
        SetLastErrorText("%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        vLog(pszFunction, TRACE_ERROR, "%s_PINS in use: 0x%02lX 0x%02lX ", pszPins, UL(ulInUse), UL(ulMask));
        return ERR_INVALID_IOCTL_VALUE;
    }
    SPIN_CHOICE choice;
    if (!ResolvePins(ulKind, ulProtocolID, ulMask, choice)) {
        SetLastErrorText("Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulMask), UL(ulProtocolID));
        vLog(pszFunction, TRACE_ERROR, "Invalid %s_PINS: 0x%02lX 0x%02lX ", pszPins, UL(ulMask), UL(ulProtocolID));
        return ERR_INVALID_IOCTL_VALUE;
    }
    const char* pszController = ControllerLine(choice.ucController);
    if (pszController != nullptr && m_abControllerInUse[choice.ucController] &&
        std::strcmp(m_szBrandId, kQuietBrand) != 0) {
        vLog(pszFunction, TRACE_COMMENT, "%s", pszController);
    }

    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ulPinChannel = choice.ulPinChannel;
    const SPROTOCOL_ROW& row = *FindRow(ulProtocolID);
    if (ulProtocolID == PROTOCOL_ISO15765_SW_PS && state.ulDeferredBaudRate == kSwIsoOddRate) {
        state.ulDeferredBaudRate = kSwIsoSentRate;
    }
    // The Ethernet server set up through pins carries no flag byte.
    const uint32_t ulFlags = row.eLayout == ELayout::Ethernet ? 0 : state.ulDeferredFlags;
    uint8_t aucData[kInitDataMax];
    const uint16_t usLength =
        BuildInitData(row, ulFlags, state.ulDeferredBaudRate, state.ulDeferredDataRate, 0, aucData);
    SSERVER_STEP step;
    if (RunServerStep(pszFunction, row, choice.ucServerChannel, aucData, usLength, false, step) != XRB_OK) {
        return ERR_FAILED;
    }
    vLog(pszFunction, TRACE_COMMENT, "ConnectProtocolPass");
    HoldServer(ulConnectionIndex, row.ucServerType, choice.ucServerChannel, step.ucServerId);
    const uint32_t ulConfig = ConfigProtocol(ulConnectionIndex);
    if (ulConfig != STATUS_NOERROR) {
        return ulConfig;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        SPROTOCOL_CONNECTION& held = m_stConnections[ulConnectionIndex];
        held.ulJ1962Pins = choice.ulJ1962Pins;
        held.ulJ1939Pins = choice.ulJ1939Pins;
        held.ulJ1708Pins = choice.ulJ1708Pins;
    }
    state.ucController = choice.ucController;
    RecountHeldResources();
    PublishConnection(ulConnectionIndex);
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::vMakePhysicalConnection(uint32_t ulConnectionIndex, uint32_t ulParameter, uint32_t ulPins)
{
    return MakePinConnection(PINS_J1962, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1939(uint32_t ulConnectionIndex, uint32_t ulParameter,
                                                      uint32_t ulPins)
{
    return MakePinConnection(PINS_J1939, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakePhysicalConnectionJ1708(uint32_t ulConnectionIndex, uint32_t ulParameter,
                                                      uint32_t ulPins)
{
    return MakePinConnection(PINS_J1708, ulConnectionIndex, ulParameter, ulPins);
}

uint32_t CDeviceNextGen::vMakeMultiPurposeConnection(uint32_t ulConnectionIndex, uint32_t ulValue)
{
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const SPROTOCOL_CONNECTION entry = Connection(ulConnectionIndex);
    if (entry.bPhysicallyConnected != 0) {
        vLog(kMultiPurpose, TRACE_ERROR, "Protocol already connected");
        SetLastErrorText("Protocol %0X already connected", U(static_cast<uint32_t>(entry.enProtocolID)));
        return ERR_FAILED;
    }
    if (static_cast<uint32_t>(entry.enProtocolID) != PROTOCOL_MULTIPURPOSE) {
        return ERR_FAILED;
    }
    m_aConnState[ulConnectionIndex].ulPinChannel = 0;
    // Each multi-purpose connection has an instance of its own.
    uint8_t ucServerId = 0;
    if (OpenServer(kMultiPurpose, SERVER_MULTIPURPOSE, 0, &ucServerId) != XRB_OK) {
        return ERR_FAILED;
    }
    const uint8_t ucData = static_cast<uint8_t>(ulValue & 0xFFu);
    SSERVER_STEP step;
    if (InitializeServer(kMultiPurpose, SERVER_MULTIPURPOSE, 0, ucServerId, &ucData, 1, step) != XRB_OK) {
        return ERR_FAILED;
    }
    vLog(kMultiPurpose, TRACE_COMMENT, "ConnectProtocolPass");
    HoldServer(ulConnectionIndex, SERVER_MULTIPURPOSE, 0, ucServerId);
    const uint32_t ulConfig = ConfigProtocol(ulConnectionIndex);
    if (ulConfig == STATUS_NOERROR) {
        PublishConnection(ulConnectionIndex);
    }
    return ulConfig;
}

// ---------------------------------------------------------------------------
// Disconnect

uint32_t CDeviceNextGen::vDisconnectProtocol(uint32_t ulConnectionIndex)
{
    return ReleaseConnection(ulConnectionIndex, true);
}

uint32_t CDeviceNextGen::ReleaseServer(uint32_t ulConnectionIndex)
{
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const uint8_t ucType = state.ucServerType;
    const uint8_t ucChannel = state.ucServerChannel;
    const uint8_t ucServerId = state.ucServerId;
    const SSERVER_OPS* pOps = ServerOps(ucType);
    uint32_t ulLast = XRB_OK;
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        if (lMailbox >= 0) {
            ulLast = StopLogger(ulConnectionIndex, static_cast<uint8_t>(lMailbox));
        }
        lMailbox = -1;
    }
    uint8_t& ucUses = m_aucServerUseCounts[ucType][ucChannel];
    const bool bMultiPurpose = ucType == SERVER_MULTIPURPOSE;
    if (bMultiPurpose || ucUses <= 1) {
        uint8_t aucReply[kReplySize];
        uint16_t usReply = sizeof(aucReply);
        const uint32_t ulUninit = m_pXrbDriver && pOps != nullptr
                                      ? (m_pXrbDriver.get()->*pOps->pfnUninitialize)(ucServerId, aucReply, &usReply)
                                      : static_cast<uint32_t>(XRB_ERR_NOT_OPEN);
        vLog(kDisconnect, ulUninit == XRB_OK ? TRACE_COMMENT : TRACE_ERROR, "XRB_Server_%s_Uninitialize returned 0x%02X",
             pOps != nullptr ? pOps->pszName : "", U(ulUninit));
        ulLast = CloseInstance(m_pXrbDriver.get(), ucServerId);
    }
    if (bMultiPurpose) {
        if (m_aucServerIds[ucType][ucChannel] == ucServerId) {
            m_aucServerIds[ucType][ucChannel] = 0;
        }
    } else {
        ucUses = static_cast<uint8_t>(ucUses > 0 ? ucUses - 1 : 0);
        if (ucUses == 0) {
            m_aucServerIds[ucType][ucChannel] = 0;
        }
    }
    return ulLast;
}

uint32_t CDeviceNextGen::ReleaseConnection(uint32_t ulConnectionIndex, bool bFreeEntry)
{
    const auto Fail = [this]() {
        vLog(kDisconnect, TRACE_ERROR, "DisconnectProtocolFail");
        SetLastErrorText("%s", kDisconnectFailText);
        return static_cast<uint32_t>(ERR_FAILED);
    };
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
        return Fail();
    }
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const uint32_t ulProtocolID = static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID);
    const SPROTOCOL_ROW* pRow = FindRow(ulProtocolID);
    m_aConnEvents[ulConnectionIndex].evTxDone.Set();
    m_aConnEvents[ulConnectionIndex].evIoctlDone.Set();
    // The data-logging switch works on the same logger mailboxes.
    const bool bLocked = m_mailboxLock.Lock(kMailboxLockWaitMs);
    if (!bLocked) {
        vLog(kDisconnect, TRACE_ERROR, "Failed Synchronization");
    }

    uint32_t ulResult = STATUS_NOERROR;
    if (state.ucServerId == 0) {
        if (WaitsForPhysicalConnection(pRow)) {
            vLog(kDisconnect, TRACE_COMMENT, "bProtocol was not physically connected 0x%02X", U(ulProtocolID));
        } else if (pRow == nullptr || pRow->eConnect != EConnect::Recorded) {
            vLog(kDisconnect, TRACE_ERROR, "Invalid Protocol");
            ulResult = ERR_FAILED;
        }
    } else {
        const uint32_t ulStep = ReleaseServer(ulConnectionIndex);
        if (ulStep != XRB_OK) {
            vLog(kDisconnect, TRACE_ERROR, "XRB_Server_Close returned 0x%02X", U(ulStep));
            ulResult = ERR_FAILED;
        } else {
            state.ids.Reset();
            vLog(kDisconnect, TRACE_COMMENT, "XRB_Server_Close returned 0x%02X", 0u);
        }
    }
    for (auto& alKind : m_alLoggerMailbox) {
        alKind[ulConnectionIndex] = -1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        SPROTOCOL_CONNECTION& entry = m_stConnections[ulConnectionIndex];
        if (bFreeEntry) {
            m_pfnRxCallback[ulConnectionIndex] = nullptr;
            m_pRxChannel[ulConnectionIndex] = nullptr;
            entry = SPROTOCOL_CONNECTION();
        } else {
            entry.u1ServerId = 0;
            entry.bPhysicallyConnected = 0;
            entry.ulJ1962Pins = 0;
            entry.ulJ1939Pins = 0;
            entry.ulJ1708Pins = 0;
        }
    }
    state.ucServerId = 0;
    state.ucServerType = 0;
    state.ucServerChannel = 0;
    state.ucController = CONTROLLER_NONE;
    if (!bFreeEntry) {
        state.ulPinChannel = 0;
    }
    RecountHeldResources();
    if (bLocked) {
        m_mailboxLock.Unlock();
    }
    if (ulResult != STATUS_NOERROR) {
        return Fail();
    }
    vLog(kDisconnect, TRACE_COMMENT, "DisconnectProtocolPass");
    return STATUS_NOERROR;
}

// ---------------------------------------------------------------------------
// Configuration records

uint32_t CDeviceNextGen::ConfigProtocol(uint32_t ulConnectionIndex)
{
    if (ulConnectionIndex == 0 || ulConnectionIndex >= kConnections) {
        return ERR_FAILED;
    }
    const uint32_t ulProtocolID = static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID);
    vLog(kConfig, TRACE_COMMENT, "ulChannelID = %d, CurrentProtocol = %d", static_cast<int>(ulConnectionIndex),
         static_cast<int>(ulProtocolID));
    SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    state.ids.Reset();
    const SPROTOCOL_ROW* pRow = FindRow(ulProtocolID);
    if (pRow == nullptr) {
        return STATUS_NOERROR;
    }
    const SCHANNEL_MARKS* pMarks = ConfigMarks(*pRow, ulProtocolID);
    if (pMarks != nullptr) {
        {
            std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
            m_stConnections[ulConnectionIndex].ulJ1962Pins = pMarks->ulJ1962Mask;
            m_stConnections[ulConnectionIndex].ulJ1939Pins = pMarks->ulJ1939Mask;
        }
        state.ucController = pMarks->ucController;
        RecountHeldResources();
    }
    return pRow->eLogger == ELogger::None ? STATUS_NOERROR : ConfigureLoggers(ulConnectionIndex, *pRow);
}

uint32_t CDeviceNextGen::ConfigureLoggers(uint32_t ulConnectionIndex, const SPROTOCOL_ROW& row)
{
    // A failed configuration takes down what the connection holds: the whole
    // connection, or only the physical connection of one that waits for it.
    const bool bKeepEntry = WaitsForPhysicalConnection(&row);
    if (!m_mailboxLock.Lock(kMailboxLockWaitMs)) {
        ReleaseConnection(ulConnectionIndex, !bKeepEntry);
        vLog(kConfig, TRACE_ERROR, "Failed Synchronization");
        SetLastErrorText("ConfigProtocol : Failed Synchronization");
        return ERR_FAILED;
    }
    uint32_t ulResult = XRB_OK;
    for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS && ulResult == XRB_OK; ++ulKind) {
        int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulConnectionIndex];
        lMailbox = -1;
        if (m_pDataLog == nullptr || !HasLogger(row.eLogger, ulKind)) {
            continue;
        }
        lMailbox = -2;
        if (!m_bDataLogging) {
            continue;
        }
        uint8_t ucMailbox = 0;
        ulResult = StartLogger(ulConnectionIndex, ulKind, &ucMailbox);
        if (ulResult == XRB_OK) {
            lMailbox = ucMailbox;
            vLog(kConfig, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind], static_cast<int>(ucMailbox));
        }
    }
    m_mailboxLock.Unlock();
    if (ulResult != XRB_OK) {
        vLog(kConfig, TRACE_COMMENT, "m_pRxMailBoxLogger");
        vLog(kConfig, TRACE_COMMENT, "returned 0x%02X", U(ulResult));
        ReleaseConnection(ulConnectionIndex, !bKeepEntry);
        SetLastErrorText("%s", kConnectFailText);
        return ERR_FAILED;
    }
    return STATUS_NOERROR;
}

uint32_t CDeviceNextGen::StartLogger(uint32_t ulConnectionIndex, uint32_t ulKind, uint8_t* pucMailbox)
{
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const SPROTOCOL_ROW* pRow = FindRow(static_cast<uint32_t>(Connection(ulConnectionIndex).enProtocolID));
    const SSERVER_OPS* pOps = ServerOps(state.ucServerType);
    if (pRow == nullptr || pOps == nullptr) {
        return XRB_ERR_ARGUMENT;
    }
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    if (pRow->eLogger == ELogger::Iso15765 && ulKind == LOGGER_11BIT) {
        const uint8_t aucMixed[2] = {kMixedFormatSub, kMixedFormatLogging};
        const uint32_t ulResult =
            CallData(m_pXrbDriver.get(), pOps->pfnIoControl, state.ucServerId, aucMixed, 2, aucReply, &usReply);
        if (ulResult != XRB_OK) {
            return ulResult;
        }
        usReply = sizeof(aucReply);
    }
    uint8_t aucData[16];
    const uint16_t usLength = LoggerFilterData(pRow->eLogger, ulKind, aucData);
    uint32_t ulResult =
        CallData(m_pXrbDriver.get(), pOps->pfnStartFilter, state.ucServerId, aucData, usLength, aucReply, &usReply);
    if (ulResult == XRB_OK && usReply < 1) {
        ulResult = XRB_ERR_NO_FRAME;
    }
    if (ulResult == XRB_OK) {
        *pucMailbox = aucReply[0];
    }
    return ulResult;
}

uint32_t CDeviceNextGen::StopLogger(uint32_t ulConnectionIndex, uint8_t ucMailbox)
{
    const SCONNECTION_STATE& state = m_aConnState[ulConnectionIndex];
    const SSERVER_OPS* pOps = ServerOps(state.ucServerType);
    uint8_t aucReply[kReplySize];
    uint16_t usReply = sizeof(aucReply);
    return CallData(m_pXrbDriver.get(), pOps != nullptr ? pOps->pfnStopFilter : nullptr, state.ucServerId, &ucMailbox,
                    1, aucReply, &usReply);
}

void CDeviceNextGen::SwitchLoggerMailboxes(bool bOn)
{
    const char* const pszFunction = "vSetDataLogging()";
    for (uint32_t ulIndex = 0; ulIndex < kConnections; ++ulIndex) {
        bool bStopFailed = false;
        bool b29BitStopped = false;
        for (uint32_t ulKind = 0; ulKind < LOGGER_KINDS; ++ulKind) {
            int32_t& lMailbox = m_alLoggerMailbox[ulKind][ulIndex];
            if (lMailbox == -1 || (bOn && lMailbox != -2) || (!bOn && lMailbox == -2)) {
                // None; already open; or never opened.
                continue;
            }
            uint32_t ulResult = XRB_OK;
            if (bOn) {
                uint8_t ucMailbox = 0;
                ulResult = StartLogger(ulIndex, ulKind, &ucMailbox);
                if (ulResult == XRB_OK) {
                    lMailbox = ucMailbox;
                    vLog(pszFunction, TRACE_COMMENT, "%s Success %d", kLoggerNames[ulKind],
                         static_cast<int>(ucMailbox));
                }
            } else {
                ulResult = StopLogger(ulIndex, static_cast<uint8_t>(lMailbox));
                lMailbox = -2;
                bStopFailed = bStopFailed || ulResult != XRB_OK;
                b29BitStopped = b29BitStopped || ulKind == LOGGER_29BIT;
            }
            if (ulResult != XRB_OK) {
                vLog(pszFunction, TRACE_COMMENT, "%s", kLoggerErrors[ulKind]);
                vLog(pszFunction, TRACE_COMMENT, "returned 0x%02X", U(ulResult));
            }
        }
        const SPROTOCOL_ROW* pRow = FindRow(static_cast<uint32_t>(Connection(ulIndex).enProtocolID));
        if (!bOn && b29BitStopped && !bStopFailed && pRow != nullptr && pRow->eLogger == ELogger::Iso15765) {
            // Back to the mixed-format setting that logging had overridden.
            const SCONNECTION_STATE& state = m_aConnState[ulIndex];
            const uint8_t aucMixed[2] = {kMixedFormatSub, state.ucMixedFormat};
            uint8_t aucReply[kReplySize];
            uint16_t usReply = sizeof(aucReply);
            CallData(m_pXrbDriver.get(), kIso15765Ops.pfnIoControl, state.ucServerId, aucMixed, 2, aucReply,
                     &usReply);
        }
    }
}

uint32_t CDeviceNextGen::GetChannelID(uint8_t u1ServerId)
{
    if (u1ServerId == 0) {
        vLog(kGetChannel, TRACE_ERROR, "bProtocol = 0 Invalid");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
        for (uint32_t i = 0; i < kConnections; ++i) {
            if (m_stConnections[i].u1ServerId == u1ServerId) {
                return i;
            }
        }
    }
    vLog(kGetChannel, TRACE_ERROR, "enProtocolID = %ld Invalid", static_cast<long>(u1ServerId));
    return 0;
}

SPROTOCOL_CONNECTION CDeviceNextGen::Connection(uint32_t ulConnectionIndex) const
{
    std::lock_guard<std::recursive_mutex> lock(m_connectionLock);
    return ulConnectionIndex < kConnections ? m_stConnections[ulConnectionIndex] : SPROTOCOL_CONNECTION();
}
