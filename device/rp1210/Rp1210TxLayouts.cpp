// The RP1210 device's reading of the traffic rows.
#include "device/rp1210/Rp1210TxLayouts.h"

namespace {

constexpr uint32_t kJ1939FdFirst = 0x10001;
constexpr uint32_t kJ1939FdLast = 0x10003;
constexpr uint32_t kUartEchoBytePs = 0x800A;
constexpr uint32_t kSwIso15765Ps = 0x8007;

// The J1939 FD channels: filters and periodic messages on the J1939 FD
// server, no writes.
const STRAFFIC_ROW kJ1939FdRow = {
    kJ1939FdFirst, kJ1939FdLast, ERxForm::None, EFilterLayout::J, ETxForm::J1939Fd, ETrafficServer::J1939Fd, nullptr};

}  // namespace

const STRAFFIC_ROW* FindRp1210TrafficRow(uint32_t ulProtocolID)
{
    if (ulProtocolID >= kJ1939FdFirst && ulProtocolID <= kJ1939FdLast) {
        return &kJ1939FdRow;
    }
    const STRAFFIC_ROW* pRow = FindTrafficRow(ulProtocolID);
    // The network channels of the other build have no place here.
    if (pRow == nullptr || pRow->eTx == ETxForm::Udp || pRow->eServer == ETrafficServer::None) {
        return nullptr;
    }
    return pRow;
}

EFilterLayout Rp1210FilterLayout(EFilterLayout eLayout)
{
    switch (eLayout) {
    case EFilterLayout::C:
        return EFilterLayout::IsoPattern;
    case EFilterLayout::J:
        return EFilterLayout::J1939Padded;
    default:
        return eLayout;
    }
}

const char* Rp1210MissingPinsName(uint32_t ulProtocolID, uint32_t ulJ1962Pins, uint32_t ulJ1939Pins, bool bPeriodic)
{
    // The UART echo byte has no periodic messages: its pins are not asked for.
    if (bPeriodic && ulProtocolID == kUartEchoBytePs) {
        return nullptr;
    }
    if (!PinsMissing(ulProtocolID, ulJ1962Pins, ulJ1939Pins, bPeriodic)) {
        return nullptr;
    }
    // A write on single-wire ISO 15765 names the ISO 15765 pins.
    if (!bPeriodic && ulProtocolID == kSwIso15765Ps) {
        return "ISO15765_PS";
    }
    return FindTrafficRow(ulProtocolID)->pszPinName;
}

bool Rp1210WriteFits(ETxForm eTx, uint32_t ulDataSize)
{
    // The header alone, as the write builds it for a message without data.
    PASSTHRU_MSG stHeaderOnly{};
    uint8_t aucHeader[8];
    uint16_t usHeader = 0;
    if (!BuildWriteData(eTx, stHeaderOnly, false, aucHeader, &usHeader)) {
        return false;
    }
    return ulDataSize <= static_cast<uint32_t>(kWriteAreaSize - usHeader);
}
