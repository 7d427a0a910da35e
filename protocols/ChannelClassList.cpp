// The library's list of channel-class rows. Each channel class defines its
// row beside itself and names it here, one line per class:
//
//     // CAN.h
//     class CCAN : public CProtocolBase {
//     public:
//         static const SChannelClassRow& ClassRow();
//         ...
//     // CAN.cpp
//     const SChannelClassRow& CCAN::ClassRow() {
//         static constexpr SChannelProtocolRange kIDs[] = {{CAN, CAN, 1}};
//         static constexpr SChannelClassRow kRow = {"CCAN", false, kIDs, 1, &CreateChannelWithDataLog<CCAN>};
//         return kRow;
//     }
//
// and the line `&CCAN::ClassRow(),` takes the place of the class's pending
// row below (whose two lines go). The row functions run when the list is
// first asked for, so the order in which the files are initialised does not
// matter. Tests make class tables of their own rows. The list is an explicit one, not rows that register themselves
// from static objects: the library is a static archive, and the linker leaves
// out an object file that nothing refers to, so a self-registering row would
// vanish from every program that links the archive without taking all of it.
#include "protocols/ChannelClassList.h"

#include "common/J2534Defs.h"
#include "protocols/CAN.h"
#include "protocols/CAN_FD.h"
#include "protocols/CCD.h"
#include "protocols/FTCAN.h"
#include "protocols/FTISO15765_LOGICAL.h"
#include "protocols/ISO15765_FD_LOGICAL.h"
#include "protocols/ISO15765_LOGICAL.h"
#include "protocols/J1708.h"
#include "protocols/J1939_LOGICAL.h"
#include "protocols/J2818.h"

namespace {

template <size_t N>
constexpr SChannelClassRow PendingRow(const char* pszClass, bool bLogical, const SChannelProtocolRange (&aRanges)[N])
{
    return SChannelClassRow{pszClass, bLogical, aRanges, N, nullptr};
}

template <size_t N>
constexpr SChannelClassRow LimitsRow(const SChannelProtocolRange (&aRanges)[N])
{
    return SChannelClassRow{nullptr, false, aRanges, N, nullptr};
}

// Classes that are not part of the library yet: their ids answer as an object
// that could not be made. The comment names the loggers that the class's
// constructor takes besides the device. One channel per protocol id, except
// where a range says otherwise; the ids of the logical classes are those of
// PassThruLogicalConnect.

// CJ1850VPW (trace logger)
constexpr SChannelProtocolRange kJ1850VPWIDs[] = {{J1850VPW, J1850VPW, 1}};
constexpr SChannelClassRow kJ1850VPW = PendingRow("CJ1850VPW", false, kJ1850VPWIDs);

// CJ1850PWM (trace logger)
constexpr SChannelProtocolRange kJ1850PWMIDs[] = {{J1850PWM, J1850PWM, 1}};
constexpr SChannelClassRow kJ1850PWM = PendingRow("CJ1850PWM", false, kJ1850PWMIDs);

// CISO9141 (trace logger)
constexpr SChannelProtocolRange kISO9141IDs[] = {{ISO9141, ISO9141, 1}};
constexpr SChannelClassRow kISO9141 = PendingRow("CISO9141", false, kISO9141IDs);

// CISO14230 (trace logger)
constexpr SChannelProtocolRange kISO14230IDs[] = {{ISO14230, ISO14230, 1}};
constexpr SChannelClassRow kISO14230 = PendingRow("CISO14230", false, kISO14230IDs);

// CSCI (trace logger)
constexpr SChannelProtocolRange kSCIIDs[] = {{SCI_A_ENGINE, SCI_A_ENGINE, 1}};
constexpr SChannelClassRow kSCI = PendingRow("CSCI", false, kSCIIDs);

// CSWCAN (trace and data logger)
constexpr SChannelProtocolRange kSWCANIDs[] = {{0x8008, 0x8008, 1}};
constexpr SChannelClassRow kSWCAN = PendingRow("CSWCAN", false, kSWCANIDs);

// CGMUART (trace logger)
constexpr SChannelProtocolRange kGMUARTIDs[] = {{0x8009, 0x8009, 1}};
constexpr SChannelClassRow kGMUART = PendingRow("CGMUART", false, kGMUARTIDs);

// CDIAGH (trace logger)
constexpr SChannelProtocolRange kDIAGHIDs[] = {{0x800B, 0x800B, 1}};
constexpr SChannelClassRow kDIAGH = PendingRow("CDIAGH", false, kDIAGHIDs);

// CSWISO15765_LOGICAL (trace and data logger)
constexpr SChannelProtocolRange kSWISO15765_LOGICALIDs[] = {{0x8007, 0x8007, 1}, {0x9380, 0x9380, 1}};
constexpr SChannelClassRow kSWISO15765_LOGICAL = PendingRow("CSWISO15765_LOGICAL", true, kSWISO15765_LOGICALIDs);

// Ids that no class serves in either form but that have a limit of their own.
constexpr SChannelProtocolRange kLimitsOnlyIDs[] = {{0x8004, 0x8004, 4}, {0x800E, 0x800E, 4}};
constexpr SChannelClassRow kLimitsOnly = LimitsRow(kLimitsOnlyIDs);

}  // namespace

const CChannelClassTable& ChannelClassList()
{
    static const SChannelClassRow* const s_apRows[] = {
        &kJ1850VPW,
        &kJ1850PWM,
        &kISO9141,
        &kISO14230,
        &CCAN::ClassRow(),
        &kSCI,
        &kSWCAN,
        &kGMUART,
        &CJ2818::ClassRow(),
        &kDIAGH,
        &CJ1708::ClassRow(),
        &CFTCAN::ClassRow(),
        &CCAN_FD::ClassRow(),
        &CCCD::ClassRow(),
        &CISO15765_LOGICAL::ClassRow(),
        &kSWISO15765_LOGICAL,
        &CJ1939_LOGICAL::ClassRow(),
        &CFTISO15765_LOGICAL::ClassRow(),
        &CISO15765_FD_LOGICAL::ClassRow(),
        &kLimitsOnly,
    };
    static const CChannelClassTable s_table(s_apRows);
    return s_table;
}
