// The protocol rows of the RP1210 device.
#include "device/rp1210/Rp1210ProtocolRows.h"

namespace {

using C = EConnectKind;
using L = EInitLayout;
using P = EPreparation;
using B = ECanBus;
using G = ELoggerFamily;

// Both ends of an ID range belong to it: 0x9002 lies in 0x9000 to 0x9004 and gets the CAN server.
// The same server can stand in several rows that connect differently, as CAN does for 5 (Server,
// channel 1) and 0x8004 (PinSwitched, channel 0). Some columns go together and should be kept so
// in a new row: +8 is true exactly for the CanFlags and CanFlagsData layouts, the SwCan bus comes
// with the SwCan preparation, and the two rate columns are equal in each row.
const SPROTOCOL_ROW kRows[] = {
    // first, last, connect, server, channel, layout, +8, resets, bus, logger, shares rate, keeps rate
    {1, 1, C::Server, SERVER_TYPE_J1850_VPW, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {2, 2, C::Server, SERVER_TYPE_J1850_PWM, 0, L::Rate, false, P::J1850Pwm, B::None, G::None, false, false},
    {3, 3, C::Server, SERVER_TYPE_ISO9141, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {4, 4, C::Server, SERVER_TYPE_ISO14230, 1, L::KLine, false, P::KLine, B::None, G::None, false, false},
    {5, 5, C::Server, SERVER_TYPE_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {6, 6, C::Server, SERVER_TYPE_ISO15765, 1, L::CanFlags, true, P::None, B::Can, G::Iso15765, true, true},
    {7, 7, C::Server, SERVER_TYPE_SCI_A_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {8, 8, C::Server, SERVER_TYPE_SCI_A_TRANS, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {9, 9, C::Server, SERVER_TYPE_SCI_B_ENGINE, 0, L::Sci, false, P::Sci, B::None, G::None, false, false},
    {10, 10, C::Server, SERVER_TYPE_SCI_B_TRANS, 0, L::SciRaw, false, P::Sci, B::None, G::None, false, false},
    {0x8002, 0x8002, C::PinSwitched, SERVER_TYPE_ISO9141, 0, L::KLine, false, P::None, B::None, G::None, false, false},
    {0x8003, 0x8003, C::PinSwitched, SERVER_TYPE_ISO14230, 0, L::KLine, false, P::None, B::None, G::None, false, false},
    {0x8004, 0x8004, C::PinSwitched, SERVER_TYPE_CAN, 0, L::CanFlags, true, P::None, B::Can, G::Can, false, false},
    {0x8005, 0x8005, C::PinSwitched, SERVER_TYPE_ISO15765, 0, L::CanFlags, true, P::None, B::Can, G::Iso15765, false,
     false},
    {0x8007, 0x8007, C::PinSwitched, SERVER_TYPE_ISO15765_SW, 0, L::CanFlags, true, P::SwCan, B::SwCan, G::Iso15765,
     false, false},
    {0x8008, 0x8008, C::PinSwitched, SERVER_TYPE_CAN_SW, 0, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, false,
     false},
    {0x8009, 0x8009, C::PinSwitched, SERVER_TYPE_GMUART, 0, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x800A, 0x800A, C::PinSwitched, SERVER_TYPE_UEB, 0, L::Rate4, false, P::None, B::None, G::None, false, false},
    {0x800B, 0x800B, C::PinSwitched, SERVER_TYPE_DIAG_H, 0, L::KLine, false, P::None, B::None, G::None, false, false},
    {0x800C, 0x800C, C::PinSwitched, SERVER_TYPE_J1939, 0, L::CanFlags, true, P::None, B::Can, G::J1939, false, false},
    {0x800D, 0x800D, C::PinSwitched, SERVER_TYPE_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x800F, 0x800F, C::PinSwitched, SERVER_TYPE_CAN_FT, 0, L::CanFlags, true, P::None, B::FtCan, G::Can, false, false},
    {0x8010, 0x8010, C::PinSwitched, SERVER_TYPE_ISO15765_FT, 0, L::CanFlags, true, P::None, B::FtCan, G::Iso15765,
     false, false},
    {0x8011, 0x8011, C::PinSwitched, SERVER_TYPE_CAN_FD, 0, L::CanFlagsData, true, P::None, B::CanFd, G::Can, false,
     false},
    {0x8012, 0x8012, C::PinSwitched, SERVER_TYPE_ISO15765_FD, 0, L::CanFlagsData, true, P::None, B::CanFd, G::Iso15765,
     false, false},
    {0x8013, 0x8013, C::PinSwitched, SERVER_TYPE_ETHERNET, 0, L::Ethernet, false, P::None, B::None, G::None, false,
     false},
    {0x9000, 0x9004, C::Server, SERVER_TYPE_CAN, 1, L::CanFlags, true, P::None, B::Can, G::Can, true, true},
    {0x9280, 0x9284, C::Server, SERVER_TYPE_ISO15765, 1, L::CanFlags, true, P::None, B::Can, G::Iso15765, true, true},
    {0x9300, 0x9300, C::Server, SERVER_TYPE_CAN_SW, 1, L::CanFlags, true, P::SwCan, B::SwCan, G::Can, true, true},
    {0x9380, 0x9380, C::Server, SERVER_TYPE_ISO15765_SW, 1, L::CanFlags, true, P::SwCan, B::SwCan, G::Iso15765, true,
     true},
    {0x9480, 0x9481, C::Server, SERVER_TYPE_CAN_FT, 1, L::CanFlags, true, P::None, B::FtCan, G::Can, true, true},
    {0x9500, 0x9501, C::Server, SERVER_TYPE_ISO15765_FT, 1, L::CanFlags, true, P::None, B::FtCan, G::Iso15765, true,
     true},
    {0x9580, 0x9581, C::Server, SERVER_TYPE_GMUART, 1, L::Rate, false, P::None, B::None, G::None, false, false},
    {0x9600, 0x9600, C::Server, SERVER_TYPE_UEB, 0, L::Rate4, false, P::J2818, B::None, G::None, false, false},
    {0x9680, 0x9681, C::Server, SERVER_TYPE_DIAG_H, 1, L::KLine, false, P::DiagH, B::None, G::None, false, false},
    {0x9700, 0x9704, C::Server, SERVER_TYPE_J1939, 1, L::CanFlags, true, P::None, B::Can, G::J1939, true, true},
    {0x9780, 0x9780, C::Server, SERVER_TYPE_J1708, 0, L::J1708, false, P::None, B::None, G::J1708, false, false},
    {0x9880, 0x9883, C::Server, SERVER_TYPE_CAN_FD, 1, L::CanFlagsData, true, P::None, B::CanFd, G::Can, true, true},
    {0x9900, 0x9903, C::Server, SERVER_TYPE_ISO15765_FD, 1, L::CanFlagsData, true, P::None, B::CanFd, G::Iso15765, true,
     true},
    {0x10001, 0x10003, C::Server, SERVER_TYPE_J1939_FD, 1, L::CanFlagsData, true, P::None, B::None, G::J1939Fd, true,
     true},
    {kRp1210NullProtocol, kRp1210NullProtocol, C::Recorded, 0, 0, L::Rate, false, P::None, B::None, G::None, false,
     false},
    {0x11000, 0x11000, C::MultiPurpose, SERVER_TYPE_MULTIPURPOSE, 0, L::Rate, false, P::None, B::None, G::None, false,
     false},
};

}  // namespace

// The first row whose range holds the ID wins, so a new range must not overlap an existing one or
// the later row is hidden for the shared IDs. The returned row is constant table data that the
// caller does not own.
const SPROTOCOL_ROW* FindRp1210ProtocolRow(uint32_t ulProtocolID)
{
    for (const SPROTOCOL_ROW& row : kRows) {
        if (ulProtocolID >= row.ulFirstId && ulProtocolID <= row.ulLastId) {
            return &row;
        }
    }
    // Gaps between the ranges end here too: 0x8006 and 0x800E have no row although their
    // neighbours do.
    return nullptr;
}

// Gives the whole table to callers that walk it. The count is in rows, not bytes, and follows the
// table when rows are added. pulCount is written without a test, so it must not be null.
const SPROTOCOL_ROW* Rp1210ProtocolRows(uint32_t* pulCount)
{
    *pulCount = static_cast<uint32_t>(sizeof(kRows) / sizeof(kRows[0]));
    return kRows;
}

// Zero means that the server has no such sub-command, and Rp1210MayForceSuccess relies on that, so
// zero cannot serve as a real value here. J1939 shares the value of CAN, while the single-wire, FT
// and FD servers fall to the default.
uint8_t Rp1210HostModeSub(uint8_t ucServerType)
{
    switch (ucServerType) {
    case SERVER_TYPE_CAN:
    case SERVER_TYPE_J1939:
        return 0x0A;
    case SERVER_TYPE_ISO15765:
        return 0x12;
    default:
        return 0;
    }
}

// Derived from the sub-command instead of a second list of servers: a server added to
// Rp1210HostModeSub is accepted here as well. SERVER_TYPE_CAN gives 0x0A and so true,
// SERVER_TYPE_CAN_SW gives 0 and so false.
bool Rp1210MayForceSuccess(uint8_t ucServerType)
{
    return Rp1210HostModeSub(ucServerType) != 0;
}

// This is a test on the number alone, not on the table. 0x800E passes without having a row, and
// 0x8013 does not pass although its row is PinSwitched, so a true result does not replace
// FindRp1210ProtocolRow.
bool Rp1210WaitsForPins(uint32_t ulProtocolID)
{
    return ulProtocolID >= 0x8002 && ulProtocolID <= 0x8012 && ulProtocolID != 0x8006;
}

// Tells whether connecting this row opens a logger of the given kind. The row's logger family
// decides which kinds can match: the CAN-based families take the 11-bit and 29-bit kinds, J1708
// only its own.
bool Rp1210ConnectOpensLoggers(const SPROTOCOL_ROW& row, uint32_t ulKind)
{
    switch (row.eLogger) {
    case ELoggerFamily::Can:
    case ELoggerFamily::Iso15765:
    case ELoggerFamily::J1939:
        // The CAN FD rows get their loggers only from the data-logging switch.
        return row.eBus != ECanBus::CanFd && (ulKind == LOGGER_11BIT || ulKind == LOGGER_29BIT);
    case ELoggerFamily::J1708:
        return ulKind == LOGGER_J1708;
    // J1939 FD needs its own case: its row has no bus entry, so the CanFd test above would not
    // hold it back.
    case ELoggerFamily::J1939Fd:
    case ELoggerFamily::None:
        break;
    }
    return false;
}

// J1939 borrows the CAN filter; the other families pass through as they are. The kind is not
// checked against Rp1210ConnectOpensLoggers here, so a caller that needs that answer has to ask
// for it separately.
uint16_t Rp1210ConnectLoggerFilter(const SPROTOCOL_ROW& row, uint32_t ulKind, uint8_t* pData)
{
    const ELoggerFamily eFamily = row.eLogger == ELoggerFamily::J1939 ? ELoggerFamily::Can : row.eLogger;
    return LoggerMailboxFilter(eFamily, ulKind, pData);
}
