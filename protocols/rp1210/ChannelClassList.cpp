// The RP1210 library's list of channel-class rows, by protocol id. A class
// that is not part of the library yet has a pending row (no factory): its ids
// answer as an object that could not be made. When the class lands, its own
// row (a static ClassRow() beside the class) takes the pending row's place.
// The SCI, GM UART, J2818, DIAG-H and CCD classes are never created in this
// library: their rows stay pending for good. Ids that no row lists are not
// protocols of the library.
#include "protocols/rp1210/ChannelClassList.h"

#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/CAN_FD.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/FTISO15765.h"
#include "protocols/rp1210/ISO14230.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/ISO15765_FD.h"
#include "protocols/rp1210/ISO9141.h"
#include "protocols/rp1210/J1708.h"
#include "protocols/rp1210/J1850PWM.h"
#include "protocols/rp1210/J1850VPW.h"
#include "protocols/rp1210/J1939.h"
#include "protocols/rp1210/NULL.h"
#include "protocols/rp1210/SWCAN.h"
#include "protocols/rp1210/SWISO15765.h"

namespace {

template <size_t N>
constexpr SChannelClassRow PendingRow(const char* pszClass, const SChannelProtocolRange (&aRanges)[N])
{
    return SChannelClassRow{pszClass, false, aRanges, N, nullptr};
}

// Never created in this library.
constexpr SChannelProtocolRange kSCIIDs[] = {{0x07, 0x0A, 0}};
constexpr SChannelClassRow kSCI = PendingRow("CSCI", kSCIIDs);
constexpr SChannelProtocolRange kGMUARTIDs[] = {{0x8009, 0x8009, 0}};
constexpr SChannelClassRow kGMUART = PendingRow("CGMUART", kGMUARTIDs);
constexpr SChannelProtocolRange kJ2818IDs[] = {{0x800A, 0x800A, 0}};
constexpr SChannelClassRow kJ2818 = PendingRow("CJ2818", kJ2818IDs);
constexpr SChannelProtocolRange kDIAGHIDs[] = {{0x800B, 0x800B, 0}};
constexpr SChannelClassRow kDIAGH = PendingRow("CDIAGH", kDIAGHIDs);
constexpr SChannelProtocolRange kCCDIDs[] = {{0x10000, 0x10000, 0}};
constexpr SChannelClassRow kCCD = PendingRow("CCCD", kCCDIDs);

}  // namespace

const CChannelClassTable& ChannelClassList()
{
    // The classes' rows are asked for here, not kept in namespace-scope
    // references: the channel manager is built from this list during static
    // initialisation, when such references of this file may not be bound yet.
    static const SChannelClassRow* const s_apRows[] = {
        &CJ1850VPW::ClassRow(),
        &CJ1850PWM::ClassRow(),
        &CISO9141::ClassRow(),
        &CISO14230::ClassRow(),
        &CCAN::ClassRow(),
        &CISO15765::ClassRow(),
        &CSWISO15765::ClassRow(),
        &CSWCAN::ClassRow(),
        &CJ1939::ClassRow(),
        &CJ1708::ClassRow(),
        &CFTCAN::ClassRow(),
        &CFTISO15765::ClassRow(),
        &CCAN_FD::ClassRow(),
        &CISO15765_FD::ClassRow(),
        &CNULL::ClassRow(),
        &kSCI,
        &kGMUART,
        &kJ2818,
        &kDIAGH,
        &kCCD,
    };
    static const CChannelClassTable s_table(s_apRows);
    return s_table;
}
