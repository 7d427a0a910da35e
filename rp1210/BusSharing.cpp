// The bus-sharing rules as data: which protocol ids share which bus, and the
// conflict code of each kind of bus.
#include "rp1210/BusSharing.h"

#include <cstddef>

#include "rp1210/ProtocolString.h"  // PROTOCOL_AUTOBAUD
#include "rp1210/RP1210Codes.h"

namespace {

// A run of protocol ids, one per channel: ulFirst is channel 1 (entry 0).
struct SBusRow {
    uint32_t ulFirst;
    uint32_t ulCount;
    BUS_KIND eKind;
    bool bJ1939;
    bool bISO15765FD;
};

const SBusRow kBusRows[] = {
    {5, 1, BUS_KIND::CAN, false, false},          // CAN on channel 1
    {6, 1, BUS_KIND::CAN, false, false},          // ISO 15765 on channel 1
    {0x9000, 4, BUS_KIND::CAN, false, false},     // CAN channel n
    {0x9280, 4, BUS_KIND::CAN, false, false},     // ISO 15765 channel n
    {0x9700, 4, BUS_KIND::CAN, true, false},      // J1939 channel n
    {0x9300, 1, BUS_KIND::SWCAN, false, false},   // single-wire CAN
    {0x9380, 1, BUS_KIND::SWCAN, false, false},   // single-wire ISO 15765
    {0x9480, 2, BUS_KIND::FTCAN, false, false},   // fault-tolerant CAN n
    {0x9500, 2, BUS_KIND::FTCAN, false, false},   // fault-tolerant ISO 15765 n
    {0x9880, 4, BUS_KIND::CANFD, false, false},   // CAN FD channel n
    {0x9900, 4, BUS_KIND::CANFD, false, true},    // ISO 15765 FD channel n
    {0x10001, 4, BUS_KIND::CANFD, false, false},  // J1939 FD channel n
    {0x9780, 1, BUS_KIND::J1708, false, false},   // J1708
    {1, 1, BUS_KIND::J1850VPW, false, false},     // J1850 VPW
    {2, 1, BUS_KIND::J1850PWM, false, false},     // J1850 PWM
};

// The code a connect gets when its rate differs from the bus's.
int16_t RateConflictCode(BUS_KIND eKind)
{
    switch (eKind) {
    case BUS_KIND::J1708:
        return ERR_J1708_BAUD_SET_NONSTANDARD;
    case BUS_KIND::J1850VPW:
    case BUS_KIND::J1850PWM:
        return ERR_J1850_BAUD_SET_NONSTANDARD;
    default:
        return ERR_CAN_BAUD_SET_NONSTANDARD;
    }
}

}  // namespace

SBusMember FindBus(uint32_t ulProtocolID)
{
    for (const SBusRow& row : kBusRows) {
        if (ulProtocolID >= row.ulFirst && ulProtocolID - row.ulFirst < row.ulCount) {
            return {row.eKind, ulProtocolID - row.ulFirst, row.bJ1939, row.bISO15765FD};
        }
    }
    return {BUS_KIND::None, 0, false, false};
}

int16_t CheckBusSharing(const SBusRecords& records, uint32_t ulProtocolID, uint32_t ulBaudRate,
                        uint32_t ulDataPhaseRate, int16_t nPacketizing)
{
    const SBusMember member = FindBus(ulProtocolID);
    if (member.eKind == BUS_KIND::None) {
        return RP1210_NO_ERRORS;
    }
    const auto fields = BusFields(records, member);
    const uint32_t k = member.ulIndex;
    const bool bShared = *fields.pulClients != 0;
    // Only a CAN channel lets an autobaud client through: it joins at
    // whatever rate the bus runs.
    const bool bAutoBaudJoins = member.eKind == BUS_KIND::CAN && ulBaudRate == PROTOCOL_AUTOBAUD;
    if (bShared && !bAutoBaudJoins && ulBaudRate != *fields.pulBaud) {
        return RateConflictCode(member.eKind);
    }
    if (member.eKind == BUS_KIND::CANFD && bShared && ulDataPhaseRate != *fields.pulDataBaud) {
        return ERR_CAN_BAUD_SET_NONSTANDARD;
    }
    if (member.bJ1939 && records.ulJ1939Clients[k] != 0 && nPacketizing != records.nJ1939Packetizing[k]) {
        return ERR_CONNECT_NOT_ALLOWED;
    }
    if (member.bISO15765FD && records.ulISO15765FDTxDataLength[k] != 0 &&
        records.ulISO15765FDTxDataLength[k] != BUS_ISO15765FD_TX_MAX) {
        return ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW;
    }
    return RP1210_NO_ERRORS;
}

void RecordBusClient(SBusRecords* pRecords, uint32_t ulProtocolID, uint32_t ulBaudRate, uint32_t ulDataPhaseRate,
                     int16_t nPacketizing)
{
    const SBusMember member = FindBus(ulProtocolID);
    if (pRecords == nullptr || member.eKind == BUS_KIND::None) {
        return;
    }
    const auto fields = BusFields(*pRecords, member);
    const uint32_t k = member.ulIndex;
    *fields.pulBaud = ulBaudRate;
    *fields.pulClients += 1;
    if (fields.pulDataBaud != nullptr) {
        *fields.pulDataBaud = ulDataPhaseRate;
    }
    if (member.bJ1939) {
        pRecords->ulJ1939Clients[k] += 1;
        pRecords->nJ1939Packetizing[k] = nPacketizing;
    }
    if (member.bISO15765FD) {
        pRecords->ulISO15765FDClients[k] += 1;
        pRecords->ulISO15765FDTxDataLength[k] = BUS_ISO15765FD_TX_MAX;
    }
}

void ReleaseBusClient(SBusRecords* pRecords, uint32_t ulProtocolID)
{
    const SBusMember member = FindBus(ulProtocolID);
    if (pRecords == nullptr || member.eKind == BUS_KIND::None) {
        return;
    }
    const auto fields = BusFields(*pRecords, member);
    const uint32_t k = member.ulIndex;
    if (*fields.pulClients != 0) {
        *fields.pulClients -= 1;
    }
    if (*fields.pulClients == 0) {
        *fields.pulBaud = 0;
        if (fields.pulDataBaud != nullptr) {
            *fields.pulDataBaud = 0;
        }
    }
    if (member.bJ1939 && pRecords->ulJ1939Clients[k] != 0) {
        pRecords->ulJ1939Clients[k] -= 1;
        if (pRecords->ulJ1939Clients[k] == 0) {
            pRecords->nJ1939Packetizing[k] = 0;
        }
    }
    if (member.bISO15765FD && pRecords->ulISO15765FDClients[k] != 0) {
        pRecords->ulISO15765FDClients[k] -= 1;
        // The transmit length binds the channel's ISO 15765 FD clients only
        // while there are any.
        if (pRecords->ulISO15765FDClients[k] == 0) {
            pRecords->ulISO15765FDTxDataLength[k] = 0;
        }
    }
}

int16_t CheckRateChange(const SBusRecords& records, uint32_t ulProtocolID, BUS_RATE eRate, uint32_t ulNewRate,
                        int16_t sConflictCode)
{
    const SBusMember member = FindBus(ulProtocolID);
    if (member.eKind == BUS_KIND::None) {
        return RP1210_NO_ERRORS;
    }
    const auto fields = BusFields(records, member);
    const uint32_t* pulRecorded = eRate == BUS_RATE::DataPhase ? fields.pulDataBaud : fields.pulBaud;
    if (pulRecorded == nullptr) {
        return RP1210_NO_ERRORS;  // a bus without a data phase
    }
    if (*fields.pulClients >= 2 && ulNewRate != *pulRecorded) {
        return sConflictCode;
    }
    return RP1210_NO_ERRORS;
}

void RecordRateChange(SBusRecords* pRecords, uint32_t ulProtocolID, BUS_RATE eRate, uint32_t ulNewRate)
{
    const SBusMember member = FindBus(ulProtocolID);
    if (pRecords == nullptr || member.eKind == BUS_KIND::None) {
        return;
    }
    const auto fields = BusFields(*pRecords, member);
    uint32_t* pulRecorded = eRate == BUS_RATE::DataPhase ? fields.pulDataBaud : fields.pulBaud;
    if (pulRecorded != nullptr) {
        *pulRecorded = ulNewRate;
    }
}
