// The tables of the protocol connections and the small rules around them.
#include "device/ConnectionRows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/LastErrorText.h"
#include "device/DeviceLog.h"
#include "device/DeviceLogValues.h"
#include "device/TrafficRows.h"
#include "device/XRB_Driver.h"

namespace {

constexpr uint32_t kFlag29BitIds = 0x100;
constexpr uint32_t kFlagBothIds = 0x800;
constexpr uint32_t kFlagEthernet1 = 0x10000;
constexpr uint32_t kFlagEthernet2 = 0x20000;
// Layout Sci replaces 7813 by 7812 in the data it sends; layout SciRaw, which protocol 10 uses,
// sends 7813 as it is.
constexpr uint32_t kSciOddRate = 7813;
constexpr uint32_t kSciSentRate = 7812;

// The name is used twice: as the text of the entry and pasted into five XRB_Driver member names.
// It must therefore match the driver's spelling exactly, and it suits only servers that have all
// five requests; the others are written out by hand below.
#define KVX_SERVER_OPS(name)                                                                               \
    {                                                                                                      \
#name, &XRB_Driver::XRB_Server_##name##_Initialize, &XRB_Driver::XRB_Server_##name##_Uninitialize, \
            &XRB_Driver::XRB_Server_##name##_Start_Filter, &XRB_Driver::XRB_Server_##name##_Stop_Filter,   \
            &XRB_Driver::XRB_Server_##name##_IO_Control                                                    \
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
// The two null entries stand where the filter requests would be. CallServerRequest answers
// ERR_ARGUMENT for such an entry instead of calling through it.
const SSERVER_OPS kEthernetOps = {
    "Ethernet", &XRB_Driver::XRB_Server_Ethernet_Initialize, &XRB_Driver::XRB_Server_Ethernet_Uninitialize, nullptr,
    nullptr,    &XRB_Driver::XRB_Server_Ethernet_IO_Control};
const SSERVER_OPS kMultiPurposeOps = {"MultiPurpose",
                                      &XRB_Driver::XRB_Server_MultiPurpose_Initialize,
                                      &XRB_Driver::XRB_Server_MultiPurpose_Uninitialize,
                                      nullptr,
                                      nullptr,
                                      &XRB_Driver::XRB_Server_MultiPurpose_IO_Control};
#undef KVX_SERVER_OPS

using C = EConnectKind;
using L = EInitLayout;
using P = EPreparation;
using B = ECanBus;
using G = ELoggerFamily;

// One row covers an inclusive range of protocol ids that differ only in their channel. The ranges
// must not overlap, because FindProtocolRow takes the first match. The channel column belongs to
// the first id of the range and rises by one with each id: 0x9000 to 0x9004 start at 1 and so give
// channels 1 to 5. A range longer than its bus's channel list yields ids without channel marks.
const SPROTOCOL_ROW kRows[] = {
    // first    last     connect        server               ch  layout            +8     prepare     bus        logger
    // shares keeps
    {1, 1, C::Server, SERVER_TYPE_J1850_VPW, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {2, 2, C::Server, SERVER_TYPE_J1850_PWM, 0, L::Rate, false, P::J1850Pwm, B::None, G::None, false, false},
    {3, 3, C::Server, SERVER_TYPE_ISO9141, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {4, 4, C::Server, SERVER_TYPE_ISO14230, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {5, 5, C::Server, SERVER_TYPE_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {6, 6, C::Server, SERVER_TYPE_ISO15765, 1, L::CanFlags, false, P::None, B::Can, G::Iso15765, true, true},
    {7, 7, C::Server, SERVER_TYPE_SCI_A_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {8, 8, C::Server, SERVER_TYPE_SCI_A_TRANS, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {9, 9, C::Server, SERVER_TYPE_SCI_B_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {10, 10, C::Server, SERVER_TYPE_SCI_B_TRANS, 0, L::SciRaw, false, P::Sci, B::None, G::None, false, false},
    {0x8002, 0x8002, C::PinSwitched, SERVER_TYPE_ISO9141, 0, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {0x8003, 0x8003, C::PinSwitched, SERVER_TYPE_ISO14230, 0, L::KLine, false, P::KLine, B::None, G::None, false,
     false},
    {0x8004, 0x8004, C::PinSwitched, SERVER_TYPE_CAN, 0, L::CanFlags, true, P::None, B::Can, G::Can, false, false},
    {0x8005, 0x8005, C::PinSwitched, SERVER_TYPE_ISO15765, 0, L::CanFlags, false, P::None, B::Can, G::Iso15765, false,
     false},
    {0x8007, 0x8007, C::PinSwitched, SERVER_TYPE_ISO15765_SW, 0, L::CanFlags, false, P::SwCan, B::SwCan, G::Iso15765,
     false, false},
    {0x8008, 0x8008, C::PinSwitched, SERVER_TYPE_CAN_SW, 0, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, false,
     false},
    {0x8009, 0x8009, C::PinSwitched, SERVER_TYPE_GMUART, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x800A, 0x800A, C::PinSwitched, SERVER_TYPE_UEB, 0, L::Rate4, false, P::J2818, B::None, G::None, false, false},
    {0x800B, 0x800B, C::PinSwitched, SERVER_TYPE_DIAG_H, 0, L::KLine, false, P::DiagH, B::None, G::None, false, false},
    {0x800C, 0x800C, C::PinSwitched, SERVER_TYPE_J1939, 0, L::CanFlags, false, P::None, B::Can, G::J1939, false, false},
    {0x800D, 0x800D, C::PinSwitched, SERVER_TYPE_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x800F, 0x800F, C::PinSwitched, SERVER_TYPE_CAN_FT, 0, L::CanFlags, true, P::None, B::FtCan, G::Can, false, false},
    {0x8010, 0x8010, C::PinSwitched, SERVER_TYPE_ISO15765_FT, 0, L::CanFlags, false, P::None, B::FtCan, G::Iso15765,
     false, false},
    {0x8011, 0x8011, C::PinSwitched, SERVER_TYPE_CAN_FD, 0, L::CanFlagsData, true, P::None, B::CanFd, G::None, false,
     false},
    {0x8012, 0x8012, C::PinSwitched, SERVER_TYPE_ISO15765_FD, 0, L::CanFlagsData, false, P::None, B::CanFd, G::None,
     false, false},
    {0x8013, 0x8013, C::Server, SERVER_TYPE_ETHERNET, 0, L::Ethernet, false, P::None, B::None, G::None, false, false},
    {0x8015, 0x8015, C::Server, SERVER_TYPE_ETHERNET, 0, L::EthernetPins, false, P::None, B::None, G::None, false,
     false},
    {0x8203, 0x8204, C::Network, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x9000, 0x9004, C::Server, SERVER_TYPE_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {0x9280, 0x9284, C::Server, SERVER_TYPE_ISO15765, 1, L::CanFlags, false, P::None, B::Can, G::Iso15765, true, true},
    {0x9300, 0x9300, C::Server, SERVER_TYPE_CAN_SW, 1, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, true, false},
    {0x9380, 0x9380, C::Server, SERVER_TYPE_ISO15765_SW, 1, L::CanFlags, false, P::SwCan, B::SwCan, G::Iso15765, true,
     false},
    {0x9480, 0x9481, C::Server, SERVER_TYPE_CAN_FT, 1, L::CanFlags, true, P::None, B::FtCan, G::Can, true, false},
    {0x9500, 0x9501, C::Server, SERVER_TYPE_ISO15765_FT, 1, L::CanFlags, false, P::None, B::FtCan, G::Iso15765, true,
     false},
    {0x9580, 0x9581, C::Server, SERVER_TYPE_GMUART, 1, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x9600, 0x9600, C::Server, SERVER_TYPE_UEB, 0, L::Rate4, false, P::J2818, B::None, G::None, false, false},
    {0x9680, 0x9681, C::Server, SERVER_TYPE_DIAG_H, 1, L::KLine, false, P::DiagH, B::None, G::None, false, false},
    {0x9700, 0x9704, C::Server, SERVER_TYPE_J1939, 1, L::CanFlags, false, P::None, B::Can, G::J1939, true, true},
    {0x9780, 0x9780, C::Server, SERVER_TYPE_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x9880, 0x9883, C::Server, SERVER_TYPE_CAN_FD, 1, L::CanFlagsData, true, P::None, B::CanFd, G::None, true, true},
    {0x9900, 0x9903, C::Server, SERVER_TYPE_ISO15765_FD, 1, L::CanFlagsData, false, P::None, B::CanFd, G::None, true,
     true},
    {0x10001, 0x10003, C::Server, SERVER_TYPE_J1939_FD, 1, L::CanFlagsData, false, P::None, B::None, G::None, true,
     false},
    {0x11000, 0x11000, C::MultiPurpose, SERVER_TYPE_MULTIPURPOSE, 0, L::Rate, false, P::None, B::None, G::None, false,
     false},
    {0x12000, 0x12000, C::Network, SERVER_TYPE_UDP, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12001, 0x12002, C::Network, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12003, 0x12003, C::Network, SERVER_TYPE_UDP, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x12004, 0x12005, C::Network, 0, 0, L::Rate, false, P::None, B::None, G::None, false, false},
};

// The index is the channel number, so the order matters and entry 0 is only a placeholder. Each
// entry holds the J1962 pins, the J1939 pins and the controller; bit n-1 stands for pin n, so
// 0x2020 is pins 6 and 14. Channels 1 and 5 name the same controller, so a connection on one makes
// it count as held for the other, although their pins differ.
const SCHANNEL_MARKS kCanChannels[] = {{0, 0, CONTROLLER_NONE},           {0x2020, 0x000C, CONTROLLER_EXT0},
                                       {0x0404, 0x0180, CONTROLLER_INT1}, {0x1800, 0x0060, CONTROLLER_EXT1},
                                       {0x0202, 0, CONTROLLER_INT0},      {0x0101, 0, CONTROLLER_EXT0}};
// Both channels of this bus name CONTROLLER_INT0, so they compete for it even with different pins.
const SCHANNEL_MARKS kFtCanChannels[] = {
    {0, 0, CONTROLLER_NONE}, {0x0101, 0, CONTROLLER_INT0}, {0x0404, 0x0180, CONTROLLER_INT0}};
// Three channels only: id 0x9883 works out as channel 4, for which CanChannelMarks answers null.
const SCHANNEL_MARKS kCanFdChannels[] = {{0, 0, CONTROLLER_NONE},
                                         {0x2020, 0x000C, CONTROLLER_EXT0},
                                         {0x1800, 0x0060, CONTROLLER_EXT1},
                                         {0x0101, 0, CONTROLLER_EXT0}};
const SCHANNEL_MARKS kSwCanChannels[] = {{0, 0, CONTROLLER_NONE}, {0x0001, 0, CONTROLLER_INT0}};

// J1962 pins of the protocols that are not on a CAN bus, and their channel.
struct SPIN_ROW {
    uint32_t ulProtocolID;
    // Compared as a whole, so a pair of pins needs its own row besides those of its single pins.
    uint32_t ulMask;
    uint8_t ucChannel;
};
// For 0x8002, pin 7 alone (0x0040) and pins 7 and 15 together (0x4040) select channel 1, while pin
// 15 alone (0x4000) selects channel 2. The row of 0x800A gives channel 0, which is a valid result
// and not a sign of failure.
const SPIN_ROW kJ1962PinRows[] = {
    {0x8009, 0x0101, 1}, {0x8009, 0x0001, 2}, {0x8009, 0x0100, 1}, {0x8009, 0x2000, 3}, {0x800B, 0x0001, 1},
    {0x800B, 0x2000, 2}, {0x8002, 0x0040, 1}, {0x8002, 0x0800, 2}, {0x8002, 0x4000, 2}, {0x8002, 0x4040, 1},
    {0x8003, 0x0040, 1}, {0x8003, 0x0800, 2}, {0x800A, 0x0040, 0},
};
// Bytes of the Initialize data.

uint8_t CanFlagByte(uint32_t ulFlags, bool bPlus8)
{
    // The base is 3 when kFlagBothIds is set and 1 otherwise; 29-bit ids add 4 and bPlus8 adds 8.
    // Flags 0x100 with bPlus8 give 1 + 4 + 8 = 13, and flags 0x900 without it give 3 + 4 = 7.
    uint8_t ucByte = (ulFlags & kFlagBothIds) != 0 ? 3 : 1;
    if ((ulFlags & kFlag29BitIds) != 0) {
        ucByte = static_cast<uint8_t>(ucByte + 4);
    }
    return static_cast<uint8_t>(bPlus8 ? ucByte + 8 : ucByte);
}

uint8_t KLineByte(uint32_t ulFlags)
{
    // The two low flag bits change places: flags 1 give 2, flags 2 give 1, and 0 and 3 stay as
    // they are.
    return static_cast<uint8_t>(((ulFlags & 2u) != 0 ? 1 : 0) + ((ulFlags & 1u) != 0 ? 2 : 0));
}

uint8_t EthernetByte(uint32_t ulFlags)
{
    // The two flags add up, so 0x30000 gives 3 and flags with neither bit give 0.
    return static_cast<uint8_t>(((ulFlags & kFlagEthernet1) != 0 ? 1 : 0) + ((ulFlags & kFlagEthernet2) != 0 ? 2 : 0));
}

}  // namespace

// ---- Server requests -----------------------------------------------------------

const SSERVER_OPS* FindServerOps(uint8_t ucType)
{
    // Server types of one family share a table, since their requests differ only in the server id
    // and data passed along. A type without a case gives null, which the caller must test before
    // it picks a request from the result. A new server type needs a case here to be reachable.
    switch (ucType) {
    case SERVER_TYPE_ISO9141:
        return &kIso9141Ops;
    case SERVER_TYPE_ISO14230:
        return &kIso14230Ops;
    case SERVER_TYPE_CAN_SW:
    case SERVER_TYPE_CAN:
    case SERVER_TYPE_CAN_FT:
    case SERVER_TYPE_CAN_FD:
        return &kCanOps;
    case SERVER_TYPE_ISO15765_SW:
    case SERVER_TYPE_ISO15765:
    case SERVER_TYPE_ISO15765_FT:
    case SERVER_TYPE_ISO15765_FD:
        return &kIso15765Ops;
    case SERVER_TYPE_J1850_VPW:
        return &kJ1850VpwOps;
    case SERVER_TYPE_J1850_PWM:
        return &kJ1850PwmOps;
    case SERVER_TYPE_SCI_A_ENGINE:
    case SERVER_TYPE_SCI_B_ENGINE:
    case SERVER_TYPE_SCI_A_TRANS:
    case SERVER_TYPE_SCI_B_TRANS:
        return &kSciOps;
    case SERVER_TYPE_MULTIPURPOSE:
        return &kMultiPurposeOps;
    case SERVER_TYPE_J1939:
        return &kJ1939Ops;
    case SERVER_TYPE_UEB:
        return &kUebOps;
    case SERVER_TYPE_DIAG_H:
        return &kDiagHOps;
    case SERVER_TYPE_GMUART:
        return &kGmUartOps;
    case SERVER_TYPE_J1708:
        return &kJ1708Ops;
    case SERVER_TYPE_J1939_FD:
        return &kJ1939FdOps;
    case SERVER_TYPE_ETHERNET:
        return &kEthernetOps;
    default:
        return nullptr;
    }
}

// Calls a driver request that carries data. A null driver is tested before a null request, so a
// closed device reports ERR_NOT_OPEN even where the server lacks the request; ERR_ARGUMENT then
// means that the driver is there but the request is not. In both cases the reply buffer and its
// length are left as the caller set them.
XRB_RESULT CallServerRequest(XRB_Driver* pDriver, FnDataRequest pfn, uint8_t ucServerId, const uint8_t* pData,
                             uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength)
{
    if (pDriver == nullptr) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    if (pfn == nullptr) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    return (pDriver->*pfn)(ucServerId, pData, usLength, pReply, pusReplyLength);
}

// The form for requests that send no data, chosen by the type of the member pointer; it makes the
// same tests in the same order.
XRB_RESULT CallServerRequest(XRB_Driver* pDriver, FnBareRequest pfn, uint8_t ucServerId, uint8_t* pReply,
                             uint16_t* pusReplyLength)
{
    if (pDriver == nullptr) {
        return XRB_RESULT::ERR_NOT_OPEN;
    }
    if (pfn == nullptr) {
        return XRB_RESULT::ERR_ARGUMENT;
    }
    return (pDriver->*pfn)(ucServerId, pReply, pusReplyLength);
}

// A 4-byte Initialize reply of these servers is the rate they detected.
bool ReportsDetectedRate(uint8_t ucType)
{
    // The first test is a numeric range, so it relies on the values from SERVER_TYPE_CAN_SW to
    // SERVER_TYPE_ISO15765_FD staying together. A new type numbered between them would have its
    // 4-byte reply taken as a rate too.
    return (ucType >= SERVER_TYPE_CAN_SW && ucType <= SERVER_TYPE_ISO15765_FD) || ucType == SERVER_TYPE_J1939 ||
           ucType == SERVER_TYPE_J1939_FD;
}

// These servers log their Initialize result on success too.
bool LogsInitializePass(uint8_t ucType)
{
    return ucType == SERVER_TYPE_DIAG_H || ucType == SERVER_TYPE_GMUART || ucType == SERVER_TYPE_UEB;
}

// ---- Rows ------------------------------------------------------------------------

const SPROTOCOL_ROW* FindProtocolRow(uint32_t ulProtocolID)
{
    // Both ends of a range belong to it, and an id in a gap, such as 0x8006, gives null. The
    // result points into the static table, so it stays valid and must not be freed.
    for (const SPROTOCOL_ROW& row : kRows) {
        if (ulProtocolID >= row.ulFirstId && ulProtocolID <= row.ulLastId) {
            return &row;
        }
    }
    return nullptr;
}

// Writes the defaults of one family into the device-wide settings and leaves the other families'
// values alone. As there is one set per device, a further connect of the same family also
// overwrites what ioctls changed for an earlier one.
void ResetProtocolDefaults(EPreparation ePrepare, SPROTOCOL_SETTINGS& s)
{
    switch (ePrepare) {
    case EPreparation::None:
        break;
    case EPreparation::J1850Pwm:
        std::fill(std::begin(s.ausPwmFunctional), std::end(s.ausPwmFunctional), 0);
        // The count goes back to 0 together with the table; aucPwmFunctionalCopy keeps its bytes.
        s.ulPwmFunctionalCount = 0;
        break;
    case EPreparation::KLine:
        // P1_MAX, P3_MIN and P4_MIN count in 0.5 ms, so 40, 110 and 10 mean 20 ms, 55 ms and 5 ms.
        // The W and T values below are plain milliseconds.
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
        s.ulFiveBaudMod = 0;
        break;
    case EPreparation::Sci:
        s.ulSciT1Max = 20;
        s.ulSciT2Max = 100;
        s.ulSciT3Max = 50;
        s.ulSciT4Max = 20;
        s.ulSciT5Max = 100;
        break;
    case EPreparation::SwCan:
        s.ulSwCanNormalRate = 33333;
        s.ulSwCanHighSpeedRate = 83333;
        s.ulSwCanThirdRate = 33333;
        break;
    case EPreparation::DiagH:
        // Half-millisecond units as for the K-line: 20 ms, 55 ms and 5 ms.
        s.ulDiagHP1Max = 40;
        s.ulDiagHP3Min = 110;
        s.ulDiagHP4Min = 10;
        break;
    case EPreparation::J2818: {
        // The position is the parameter number less 0x8028, so the 1000 at index 5 belongs to
        // 0x802D. The length must equal that of aulJ2818, because the copy takes its size from
        // this array.
        const uint32_t aulValues[10] = {10, 40, 200, 200, 1, 1000, 200, 1, 40, 1};
        std::memcpy(s.aulJ2818, aulValues, sizeof(aulValues));
        break;
    }
    }
}

// J1939_PS starts as the J1939 channels do, so that its first timing record
// carries them.
void SetJ1939TimesAtConnect(uint32_t ulProtocolID, SCONNECTION_STATE& state)
{
    // Ids outside these ranges match neither test and leave the connection's times untouched.
    constexpr uint32_t kJ1939Ps = 0x800C;
    const bool bJ1939 = ulProtocolID == kJ1939Ps || (ulProtocolID >= 0x9700 && ulProtocolID <= 0x9704);
    const bool bJ1939Fd = ulProtocolID >= 0x10001 && ulProtocolID <= 0x10003;
    if (bJ1939) {
        // Entry 4 is copied from the state back to itself, so a J1939 connect keeps the value
        // already there while it sets the other six. The FD case below sets all seven, entry 4 to
        // 3000.
        const uint32_t aulJ1939[DEVICE_J1939_TIMES] = {750, 1250, 1250, 1050, state.aulJ1939Times[4], 50, 0};
        std::memcpy(state.aulJ1939Times, aulJ1939, sizeof(aulJ1939));
    } else if (bJ1939Fd) {
        const uint32_t aulJ1939Fd[DEVICE_J1939_TIMES] = {750, 1250, 1250, 1050, 3000, 10, 0};
        std::memcpy(state.aulJ1939Times, aulJ1939Fd, sizeof(aulJ1939Fd));
    }
}

// Adds the id's distance from the start of its range to the row's first channel: 0x9702 in the row
// from 0x9700 gives 1 + 2 = 3. The id must lie in the row, because a smaller one would wrap in the
// unsigned subtraction.
uint8_t ProtocolRowChannel(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    return static_cast<uint8_t>(row.ucChannel + (ulProtocolID - row.ulFirstId));
}

// Connections recorded until a physical connection gives them a server;
// a failed configuration of that connection keeps their entry.
bool WaitsForPhysicalConnection(const SPROTOCOL_ROW* pRow)
{
    // An unknown protocol, passed as a null row, does not wait.
    return pRow != nullptr &&
           (pRow->eConnect == EConnectKind::PinSwitched || pRow->eConnect == EConnectKind::MultiPurpose);
}

// ---- Channels of the CAN buses: pins and controller --------------------------

// The channels of a bus, channel 1 first.
const SCHANNEL_MARKS* CanBusChannels(ECanBus eBus, size_t* pnCount)
{
    // The count includes the placeholder at index 0, so the highest channel is one less than the
    // count: 6 entries for ECanBus::Can mean channels 1 to 5.
    switch (eBus) {
    case ECanBus::Can:
        *pnCount = sizeof(kCanChannels) / sizeof(kCanChannels[0]);
        return kCanChannels;
    case ECanBus::FtCan:
        *pnCount = sizeof(kFtCanChannels) / sizeof(kFtCanChannels[0]);
        return kFtCanChannels;
    case ECanBus::CanFd:
        *pnCount = sizeof(kCanFdChannels) / sizeof(kCanFdChannels[0]);
        return kCanFdChannels;
    case ECanBus::SwCan:
        *pnCount = sizeof(kSwCanChannels) / sizeof(kSwCanChannels[0]);
        return kSwCanChannels;
    case ECanBus::None:
        break;
    }
    *pnCount = 0;
    // With the count at 0, the callers' bounds tests fail before they would index the null
    // pointer.
    return nullptr;
}

// Gives null for channel 0, for a channel past the end of the bus's list and for ECanBus::None, so
// a result that is not null always describes a real channel.
const SCHANNEL_MARKS* CanChannelMarks(ECanBus eBus, uint32_t ulChannel)
{
    size_t nCount = 0;
    const SCHANNEL_MARKS* pChannels = CanBusChannels(eBus, &nCount);
    return ulChannel >= 1 && ulChannel < nCount ? &pChannels[ulChannel] : nullptr;
}

uint32_t FindCanChannelByPins(ECanBus eBus, bool bJ1939Pins, uint32_t ulMask)
{
    size_t nCount = 0;
    const SCHANNEL_MARKS* pChannels = CanBusChannels(eBus, &nCount);
    // The search starts past the placeholder, and a zero mask skips it altogether: channels
    // without J1939 pins have mask 0 there, so on ECanBus::Can a zero J1939 mask would otherwise
    // match channel 4. The whole mask must agree: J1962 mask 0x0404 finds channel 2, while 0x0400
    // alone finds nothing and gives 0.
    for (size_t n = 1; ulMask != 0 && n < nCount; ++n) {
        if ((bJ1939Pins ? pChannels[n].ulJ1939Mask : pChannels[n].ulJ1962Mask) == ulMask) {
            return static_cast<uint32_t>(n);
        }
    }
    return 0;
}

uint32_t J1708PinsOfJ1939Pins(uint32_t ulJ1939Mask)
{
    // Only the complete channel 3 mask has J1708 pins to go with it; a single pin of it, or the
    // mask with further pins, gives 0.
    return ulJ1939Mask == kJ1939Channel3Mask ? kJ1708Mask : 0;
}

// The channel a connection of this row marks at its configuration: the
// channel of a directly connected id; channel 1 of the single-wire bus,
// which has no other.
const SCHANNEL_MARKS* ConfigChannelMarks(const SPROTOCOL_ROW& row, uint32_t ulProtocolID)
{
    // Id 0x9001 has channel 2 here and so, on ECanBus::Can, marks J1962 pins 0x0404 and
    // CONTROLLER_INT1. Rows without a CAN bus come out as null.
    if (row.eConnect == EConnectKind::Server) {
        return CanChannelMarks(row.eBus, ProtocolRowChannel(row, ulProtocolID));
    }
    // Other pin-switched connections have no channel until their pins are set, so there is nothing
    // to mark yet and the answer is null.
    return row.eBus == ECanBus::SwCan ? CanChannelMarks(ECanBus::SwCan, 1) : nullptr;
}

// Looks for an exact pair of protocol and pin mask. The caller must go by the returned bool, since
// channel 0 can be a found value; when nothing matches, *pucChannel is not written.
bool FindJ1962PinChannel(uint32_t ulProtocolID, uint32_t ulMask, uint8_t* pucChannel)
{
    for (const SPIN_ROW& pin : kJ1962PinRows) {
        if (pin.ulProtocolID == ulProtocolID && pin.ulMask == ulMask) {
            *pucChannel = pin.ucChannel;
            return true;
        }
    }
    return false;
}

// Merges the pins and controllers of the used table entries into one record. pEntries and pStates
// run in parallel: index i in both describes the same connection, and both need ulCount elements.
SHELD_RESOURCES CountHeldResources(const SPROTOCOL_CONNECTION* pEntries, const SCONNECTION_STATE* pStates,
                                   uint32_t ulCount)
{
    SHELD_RESOURCES held;
    for (uint32_t i = 0; i < ulCount; ++i) {
        const SPROTOCOL_CONNECTION& entry = pEntries[i];
        // A free entry is passed over with its state, so a controller number left in that state
        // does not count as held.
        if (entry.enProtocolID == 0) {
            continue;
        }
        held.ulJ1962Pins |= entry.ulJ1962Pins;
        held.ulJ1939Pins |= entry.ulJ1939Pins;
        held.ulJ1708Pins |= entry.ulJ1708Pins;
        const uint8_t ucController = pStates[i].ucController;
        // The upper bound keeps an unexpected controller number from indexing past the flags.
        if (ucController != CONTROLLER_NONE && ucController < CONTROLLER_COUNT) {
            held.abControllers[ucController] = true;
        }
    }
    return held;
}

// Gives null for CONTROLLER_NONE and for unknown numbers, which LogHeldAtConnect uses as its test
// for a controller worth looking up.
const char* ControllerInUseLine(uint8_t ucController)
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

// Only writes log lines about pins and controllers that other connections hold; it returns nothing
// and does not stop the connect. The caller collects held beforehand, for instance with
// CountHeldResources.
void LogHeldAtConnect(IDeviceLog& log, const char* pszFunction, const SPROTOCOL_ROW& row, uint32_t ulProtocolID,
                      const SHELD_RESOURCES& held, bool bControllerLines)
{
    const SCHANNEL_MARKS* pMarks = ConfigChannelMarks(row, ulProtocolID);
    if (pMarks != nullptr) {
        // A channel with J1939 pins is checked on both connectors and logs all four masks; one
        // without them logs the J1962 pair only. One shared pin is enough: held J1962 pins 0x2000
        // overlap 0x2020 of CAN channel 1.
        if (pMarks->ulJ1939Mask != 0) {
            if ((held.ulJ1962Pins & pMarks->ulJ1962Mask) != 0 || (held.ulJ1939Pins & pMarks->ulJ1939Mask) != 0) {
                log.vLog(pszFunction, TRACE_COMMENT, "J1962_PINS/J1939_PINS in use: 0x%02lX 0x%02lX 0x%02lX 0x%02lX ",
                         UL(held.ulJ1962Pins), UL(pMarks->ulJ1962Mask), UL(held.ulJ1939Pins), UL(pMarks->ulJ1939Mask));
            }
        } else if ((held.ulJ1962Pins & pMarks->ulJ1962Mask) != 0) {
            log.vLog(pszFunction, TRACE_COMMENT, "J1962_PINS in use: 0x%02lX 0x%02lX ", UL(held.ulJ1962Pins),
                     UL(pMarks->ulJ1962Mask));
        }
        const char* pszLine = ControllerInUseLine(pMarks->ucController);
        // The text must be tested first: it is not null only for the four known controllers, which
        // keeps the index into abControllers in range.
        if (pszLine != nullptr && held.abControllers[pMarks->ucController] && bControllerLines) {
            log.vLog(pszFunction, TRACE_COMMENT, "%s", pszLine);
        }
    }
    // J1708 rows have no CAN bus and therefore no marks above, so their pins are tested here. The
    // J1939 pins of channel 3 count as a conflict as well.
    if (row.eLogger == ELoggerFamily::J1708 &&
        ((held.ulJ1708Pins & kJ1708Mask) != 0 || (held.ulJ1939Pins & kJ1939Channel3Mask) != 0)) {
        log.vLog(pszFunction, TRACE_COMMENT, "J1708_PINS/J1939_PINS in use: 0x%02lX 0x%02lX 0x%02lX 0x%02lX ",
                 UL(held.ulJ1708Pins), UL(kJ1708Mask), UL(held.ulJ1939Pins), UL(kJ1939Channel3Mask));
    }
}

// ---- Physical connections ------------------------------------------------------

bool RefuseConnectedChannel(IDeviceLog& log, const char* pszFunction, const SPROTOCOL_CONNECTION& entry)
{
    // True means that the connection is refused, and then both the log and the last-error text
    // have been written. An entry that is not physically connected passes without either.
    if (entry.bPhysicallyConnected == 0) {
        return false;
    }
    log.vLog(pszFunction, TRACE_ERROR, "Protocol already connected");
    SetLastErrorText("Protocol %0X already connected", U(static_cast<uint32_t>(entry.enProtocolID)));
    return true;
}

// Splits a pin value into its first pin (bits 8 to 15) and second pin (bits 0 to 7) and builds the
// mask used by the channel tables. 0x060E gives pins 6 and 14 and mask 0x0020 | 0x2000 = 0x2020,
// which is CAN channel 1. A second pin of 0 means a single pin: 0x0100 gives mask 0x0001. A
// missing first pin, a pin above 16, two equal pins or bits above the low 16 are refused, and the
// outputs then stay unwritten.
bool ParsePinPair(uint32_t ulPins, uint32_t* pulFirst, uint32_t* pulSecond, uint32_t* pulMask)
{
    constexpr uint32_t kHighestPin = 16;
    const uint32_t ulFirst = (ulPins >> 8) & 0xFFu;
    const uint32_t ulSecond = ulPins & 0xFFu;
    // A second pin past the connector's last would shift past the mask.
    if (ulPins > 0xFFFF || ulFirst == 0 || ulFirst > kHighestPin || ulSecond > kHighestPin || ulFirst == ulSecond) {
        return false;
    }
    *pulFirst = ulFirst;
    *pulSecond = ulSecond;
    *pulMask = (1u << (ulFirst - 1)) | (ulSecond != 0 ? 1u << (ulSecond - 1) : 0u);
    return true;
}

// ---- Initialize data -----------------------------------------------------------

// The pin choice of an Ethernet connection on J1962 pins: 1 for pins 3, 11,
// 12, 13; 2 for 1, 9, 12, 13; else 0.
uint8_t EthernetPinChoice(uint32_t ulConnector, uint32_t ulNumOfResources, const uint32_t* pulResources)
{
    // The count is tested before the comparisons because each of them reads four values from
    // pulResources.
    if (ulConnector != 1 || ulNumOfResources != 4 || pulResources == nullptr) {
        return 0;
    }
    const uint32_t aulFirst[4] = {3, 11, 12, 13};
    const uint32_t aulSecond[4] = {1, 9, 12, 13};
    // The comparison goes position by position, so the pins must come in the listed order; 11, 3,
    // 12, 13 gives 0.
    if (std::memcmp(pulResources, aulFirst, sizeof(aulFirst)) == 0) {
        return 1;
    }
    return std::memcmp(pulResources, aulSecond, sizeof(aulSecond)) == 0 ? 2 : 0;
}

// Fills pData for the server's Initialize request and returns how many bytes to send. Most layouts
// put an option byte at offset 3 and the rate at 4 to 7, 8 bytes in all. For protocol 5 with flags
// 0x100 and rate 500000, byte 3 is 13 and the rate follows it.
uint16_t BuildInitializeData(const SPROTOCOL_ROW& row, uint32_t ulFlags, uint32_t ulRate, uint32_t ulDataRate,
                             uint8_t ucPinChoice, uint8_t* pData)
{
    // Clears the full kInitDataMax bytes, whatever length is returned, so the buffer must be that
    // large. Bytes that a layout does not write, such as 0 to 2, go out as zero.
    std::memset(pData, 0, kInitDataMax);
    // Done ahead of the switch, so the replaced rate reaches whichever layout follows. It concerns
    // the single-wire ISO 15765 server only; the single-wire CAN server gets its rate unchanged.
    if (row.ucServerType == SERVER_TYPE_ISO15765_SW && ulRate == kSwIsoOddRate) {
        ulRate = kSwIsoSentRate;
    }
    switch (row.eLayout) {
    case EInitLayout::Rate:
    case EInitLayout::SciRaw:
        break;
    case EInitLayout::KLine:
        pData[3] = KLineByte(ulFlags);
        break;
    case EInitLayout::CanFlags:
        pData[3] = CanFlagByte(ulFlags, row.bFlagPlus8);
        break;
    case EInitLayout::CanFlagsData:
        pData[3] = CanFlagByte(ulFlags, row.bFlagPlus8);
        XRB_PutBE32(ulRate, pData + 4);
        XRB_PutBE32(ulDataRate, pData + 8);
        // The nominal rate takes bytes 4 to 7 and the data-phase rate bytes 8 to 11.
        return 12;
    case EInitLayout::Sci:
        ulRate = ulRate == kSciOddRate ? kSciSentRate : ulRate;
        break;
    case EInitLayout::Ethernet:
        // Here the flag byte sits at offset 4, whereas the layout with pins has it at 3 and puts
        // the pin choice at 4. In both the rate starts at 5, which makes 9 bytes.
        pData[4] = EthernetByte(ulFlags);
        XRB_PutBE32(ulRate, pData + 5);
        return 9;
    case EInitLayout::EthernetPins:
        pData[3] = EthernetByte(ulFlags);
        pData[4] = ucPinChoice;
        XRB_PutBE32(ulRate, pData + 5);
        return 9;
    case EInitLayout::Rate4:
        // The rate starts at byte 0 with no option byte before it, so the connect flags have no
        // effect in this layout.
        XRB_PutBE32(ulRate, pData);
        return 4;
    case EInitLayout::J1708:
        pData[3] = static_cast<uint8_t>(ulFlags & 1u);
        break;
    }
    // Shared end of the layouts that left the switch with break.
    XRB_PutBE32(ulRate, pData + 4);
    return 8;
}

// ---- Logger mailboxes ------------------------------------------------------------

// Whether a connection of this logger family has a mailbox of this kind.
bool HasLoggerMailbox(ELoggerFamily eLogger, uint32_t ulKind)
{
    // Decides which kinds are worth a filter. LoggerMailboxFilter does not repeat this test, so a
    // caller should ask here first.
    switch (eLogger) {
    case ELoggerFamily::Can:
    case ELoggerFamily::Iso15765:
        return ulKind == LOGGER_11BIT || ulKind == LOGGER_29BIT;
    case ELoggerFamily::J1939:
        return ulKind == LOGGER_29BIT;
    case ELoggerFamily::J1939Fd:
        return ulKind == LOGGER_11BIT || ulKind == LOGGER_29BIT;
    case ELoggerFamily::J1708:
        return ulKind == LOGGER_J1708;
    case ELoggerFamily::None:
        break;
    }
    return false;
}

// The Start_Filter data of a logger mailbox: a pass filter of every frame.
uint16_t LoggerMailboxFilter(ELoggerFamily eLogger, uint32_t ulKind, uint8_t* pData)
{
    // Copies the filter bytes of a mailbox into pData and returns their number, at most 13, which
    // pData must have room for. The kind is not checked: in the families with two variants, each
    // kind but LOGGER_11BIT gets the 29-bit bytes, and the J1939 and J1708 families ignore it.
    static const uint8_t aucCan11[] = {0x01, 0x00, 0x01, 0x00, 0x00};
    static const uint8_t aucCan29[] = {0x01, 0x01, 0x01, 0x00, 0x00};
    static const uint8_t aucIso11[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    static const uint8_t aucIso29[] = {0x01, 0x00, 0x01, 0x01, 0x00, 0x00};
    static const uint8_t aucJ1939[] = {0x01, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t aucJ1939Fd11[] = {0x01, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t aucJ1708[] = {0x01, 0x01, 0x00, 0x00};
    const uint8_t* pSource = nullptr;
    size_t nLength = 0;
    const bool b11 = ulKind == LOGGER_11BIT;
    switch (eLogger) {
    case ELoggerFamily::Can:
        pSource = b11 ? aucCan11 : aucCan29;
        // Both variants of a family have the same length, so the size of one serves for either; a
        // change to one array must be made to the other as well.
        nLength = sizeof(aucCan11);
        break;
    case ELoggerFamily::Iso15765:
        pSource = b11 ? aucIso11 : aucIso29;
        nLength = sizeof(aucIso11);
        break;
    case ELoggerFamily::J1939:
        pSource = aucJ1939;
        nLength = sizeof(aucJ1939);
        break;
    case ELoggerFamily::J1939Fd:
        pSource = b11 ? aucJ1939Fd11 : aucJ1939;
        nLength = sizeof(aucJ1939);
        break;
    case ELoggerFamily::J1708:
        pSource = aucJ1708;
        nLength = sizeof(aucJ1708);
        break;
    case ELoggerFamily::None:
        // Returns before the copy, as there is no source to copy from; pData stays untouched.
        return 0;
    }
    std::memcpy(pData, pSource, nLength);
    return static_cast<uint16_t>(nLength);
}

// ---- J1939 address claims ---------------------------------------------------------

SJ1939_VERDICT NoteJ1939Indication(IDeviceLog& log, const char* pszFunction, SCONNECTION_STATE& state, bool bClaimed,
                                   uint8_t ucAddress, const uint8_t* pName, bool bLossEndsClaim)
{
    static const uint8_t aucNoName[DEVICE_J1939_NAME_SIZE] = {};
    SJ1939_VERDICT verdict;
    // The indication answers the request in flight only if both the address and the NAME last
    // asked for there agree. Another node's NAME at the same address does not. The address is a
    // byte, so it cannot run past the 256 entries.
    const bool bPending = state.ulJ1939PendingAddress == ucAddress &&
                          std::memcmp(state.aucJ1939RequestedNames[ucAddress], pName, DEVICE_J1939_NAME_SIZE) == 0;
    if (bClaimed) {
        // A claimed indication ends a wait only while a claim is in flight (state 0); during a
        // release it changes nothing. The held NAME is not entered here, only the outcome.
        if (state.ucJ1939ClaimState == 0 && bPending) {
            state.ucJ1939Outcome = J1939_OUTCOME_CLAIMED;
            verdict.bSignal = true;
        }
        return verdict;
    }
    uint8_t* pHeld = state.aucJ1939Names[ucAddress];
    const bool bSame = std::memcmp(pHeld, pName, DEVICE_J1939_NAME_SIZE) == 0;
    // The address is held under another NAME, so this loss is not about the connection's own
    // claim. It returns before the pending test below, so it ends no wait either. If no NAME is
    // held, the loss goes on to that test.
    if (!bSame && std::memcmp(pHeld, aucNoName, DEVICE_J1939_NAME_SIZE) != 0) {
        log.vLog(pszFunction, TRACE_DATA, "J1939 Address Lost Indication Thrown Out");
        verdict.bDeliver = false;
        return verdict;
    }
    if (bSame) {
        log.vLog(pszFunction, TRACE_DATA, "J1939 Address Lost Indication Delete From Memory");
        // The held NAME is wiped only after both comparisons that read it; bPending rests on the
        // requested NAME and is not affected.
        std::memset(pHeld, 0, DEVICE_J1939_NAME_SIZE);
        verdict.bCleared = true;
    }
    // For a release (state 1) the loss is the awaited answer. For a claim still in flight it
    // counts as the end only if the caller passes bLossEndsClaim; otherwise the outcome stays as
    // it was and the wait goes on.
    if (bPending && (state.ucJ1939ClaimState == 1 || bLossEndsClaim)) {
        state.ucJ1939Outcome = J1939_OUTCOME_LOST;
        verdict.bSignal = true;
    }
    return verdict;
}
