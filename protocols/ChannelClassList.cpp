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
// and the line `&CCAN::ClassRow(),` stands in the list below. The row functions run when the list is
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
#include "protocols/DIAGH.h"
#include "protocols/FTCAN.h"
#include "protocols/FTISO15765_LOGICAL.h"
#include "protocols/GMUART.h"
#include "protocols/ISO14230.h"
#include "protocols/ISO15765_FD_LOGICAL.h"
#include "protocols/ISO15765_LOGICAL.h"
#include "protocols/ISO9141.h"
#include "protocols/J1708.h"
#include "protocols/J1850PWM.h"
#include "protocols/J1850VPW.h"
#include "protocols/J1939_LOGICAL.h"
#include "protocols/J2818.h"
#include "protocols/SCI.h"
#include "protocols/SWCAN.h"
#include "protocols/SWISO15765_LOGICAL.h"

namespace {

template <size_t N>
constexpr SChannelClassRow LimitsRow(const SChannelProtocolRange (&aRanges)[N])
{
    return SChannelClassRow{nullptr, false, aRanges, N, nullptr};
}

// Ids that no class serves in either form but that have a limit of their own.
constexpr SChannelProtocolRange kLimitsOnlyIDs[] = {{0x8004, 0x8004, 4}, {0x800E, 0x800E, 4}};
constexpr SChannelClassRow kLimitsOnly = LimitsRow(kLimitsOnlyIDs);

}  // namespace

const CChannelClassTable& ChannelClassList()
{
    static const SChannelClassRow* const s_apRows[] = {
        &CJ1850VPW::ClassRow(),
        &CJ1850PWM::ClassRow(),
        &CISO9141::ClassRow(),
        &CISO14230::ClassRow(),
        &CCAN::ClassRow(),
        &CSCI::ClassRow(),
        &CSWCAN::ClassRow(),
        &CGMUART::ClassRow(),
        &CJ2818::ClassRow(),
        &CDIAGH::ClassRow(),
        &CJ1708::ClassRow(),
        &CFTCAN::ClassRow(),
        &CCAN_FD::ClassRow(),
        &CCCD::ClassRow(),
        &CISO15765_LOGICAL::ClassRow(),
        &CSWISO15765_LOGICAL::ClassRow(),
        &CJ1939_LOGICAL::ClassRow(),
        &CFTISO15765_LOGICAL::ClassRow(),
        &CISO15765_FD_LOGICAL::ClassRow(),
        &kLimitsOnly,
    };
    static const CChannelClassTable s_table(s_apRows);
    return s_table;
}
