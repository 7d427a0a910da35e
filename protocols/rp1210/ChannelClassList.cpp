// The RP1210 library's list of channel-class rows, by protocol id. A class
// that is not part of the library yet has a pending row (no factory): its ids
// answer as an object that could not be made. When the class lands, its own
// row (a static ClassRow() beside the class) takes the pending row's place.
// The SCI, GM UART, J2818, DIAG-H and CCD classes are never created in this
// library: their rows stay pending for good. Ids that no row lists are not
// protocols of the library.
#include "protocols/rp1210/ChannelClassList.h"

#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/FTISO15765.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/NULL.h"
#include "protocols/rp1210/SWCAN.h"
#include "protocols/rp1210/SWISO15765.h"

namespace {

template <size_t N>
constexpr SChannelClassRow PendingRow(const char* pszClass, const SChannelProtocolRange (&aRanges)[N])
{
    return SChannelClassRow{pszClass, false, aRanges, N, nullptr};
}

constexpr SChannelProtocolRange kJ1850VPWIDs[] = {{0x01, 0x01, 0}};
constexpr SChannelClassRow kJ1850VPW = PendingRow("CJ1850VPW", kJ1850VPWIDs);
constexpr SChannelProtocolRange kJ1850PWMIDs[] = {{0x02, 0x02, 0}};
constexpr SChannelClassRow kJ1850PWM = PendingRow("CJ1850PWM", kJ1850PWMIDs);
constexpr SChannelProtocolRange kISO9141IDs[] = {{0x03, 0x03, 0}, {0x8002, 0x8002, 0}};
constexpr SChannelClassRow kISO9141 = PendingRow("CISO9141", kISO9141IDs);
constexpr SChannelProtocolRange kISO14230IDs[] = {{0x04, 0x04, 0}, {0x8003, 0x8003, 0}};
constexpr SChannelClassRow kISO14230 = PendingRow("CISO14230", kISO14230IDs);
const SChannelClassRow& kCAN = CCAN::ClassRow();
const SChannelClassRow& kSWISO15765 = CSWISO15765::ClassRow();
const SChannelClassRow& kSWCAN = CSWCAN::ClassRow();
constexpr SChannelProtocolRange kJ1939IDs[] = {{0x800C, 0x800C, 0}, {0x9700, 0x9703, 0}};
constexpr SChannelClassRow kJ1939 = PendingRow("CJ1939", kJ1939IDs);
constexpr SChannelProtocolRange kJ1708IDs[] = {{0x800D, 0x800D, 0}, {0x9780, 0x9780, 0}};
constexpr SChannelClassRow kJ1708 = PendingRow("CJ1708", kJ1708IDs);
const SChannelClassRow& kFTCAN = CFTCAN::ClassRow();
const SChannelClassRow& kFTISO15765 = CFTISO15765::ClassRow();
constexpr SChannelProtocolRange kCAN_FDIDs[] = {{0x8011, 0x8011, 0}, {0x9880, 0x9882, 0}};
constexpr SChannelClassRow kCAN_FD = PendingRow("CCAN_FD", kCAN_FDIDs);
constexpr SChannelProtocolRange kISO15765_FDIDs[] = {{0x8012, 0x8012, 0}, {0x9900, 0x9902, 0}};
constexpr SChannelClassRow kISO15765_FD = PendingRow("CISO15765_FD", kISO15765_FDIDs);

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
    static const SChannelClassRow* const s_apRows[] = {
        &kJ1850VPW, &kJ1850PWM, &kISO9141, &kISO14230,   &kCAN,    &CISO15765::ClassRow(), &kSWISO15765,       &kSWCAN,
        &kJ1939,    &kJ1708,    &kFTCAN,   &kFTISO15765, &kCAN_FD, &kISO15765_FD,          &CNULL::ClassRow(), &kSCI,
        &kGMUART,   &kJ2818,    &kDIAGH,   &kCCD,
    };
    static const CChannelClassTable s_table(s_apRows);
    return s_table;
}
