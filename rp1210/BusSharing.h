// The rules by which the clients of one process share a bus: the rate the
// first client of a bus set binds every later one until the bus's last
// client leaves, and the J1939 clients of one CAN channel agree on
// packetizing. Pure functions over the per-bus records; the caller holds the
// API mutex and owns the records.
//
// For the commands that change a rate (Set_J1939_Baud, Set_ISO15765_Baud,
// Set_CAN_Baud, Set_J1708_Baud, Set_J1850_Baud, and the data-phase commands):
// CheckRateChange() gives the conflict code or RP1210_NO_ERRORS, and
// RecordRateChange() takes the new rate into the bus's record once the
// channel accepted it. The single-wire and fault-tolerant CAN buses take
// part in both, as their connects do.
//
// ClientConnect uses CheckBusSharing() before it creates the channel and
// RecordBusClient() after the connect succeeded; ClientDisconnect uses
// ReleaseBusClient(). The records live as members of the application object
// (theApp.m_ulCANBaud ...): LoadBusRecords(theApp) copies them out, and
// StoreBusRecords(records, &theApp) writes a changed copy back, e.g.
//
//   SBusRecords records = LoadBusRecords(theApp);
//   if (CheckRateChange(records, ulProtocolID, BUS_RATE::Bus, ulRate, ERR_CAN_BAUD_SET_NONSTANDARD) ==
//       RP1210_NO_ERRORS) {
//       ... SET_CONFIG DATA_RATE, then on success:
//       RecordRateChange(&records, ulProtocolID, BUS_RATE::Bus, ulRate);
//       StoreBusRecords(records, &theApp);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

enum : uint32_t {
    BUS_CAN_CHANNELS = 4,        // CAN channels 1..4, CAN FD channels 1..4
    BUS_ISO15765FD_TX_MAX = 64,  // the transmit data length an ISO 15765 FD connect sets
};

// The per-bus records of the connected clients: the rate that the bus's
// first client set and how many clients are on it. All 0 when no client is.
struct SBusRecords {
    uint32_t ulCANBaud[BUS_CAN_CHANNELS];
    uint32_t ulCANClients[BUS_CAN_CHANNELS];
    uint32_t ulSWCANBaud[BUS_CAN_CHANNELS];  // only the first used
    uint32_t ulSWCANClients[BUS_CAN_CHANNELS];
    uint32_t ulFTCANBaud[BUS_CAN_CHANNELS];  // the first two used
    uint32_t ulFTCANClients[BUS_CAN_CHANNELS];
    uint32_t ulCANFDBaud[BUS_CAN_CHANNELS];
    uint32_t ulCANFDDataBaud[BUS_CAN_CHANNELS];
    uint32_t ulCANFDClients[BUS_CAN_CHANNELS];
    uint32_t ulISO15765FDClients[BUS_CAN_CHANNELS];
    uint32_t ulISO15765FDTxDataLength[BUS_CAN_CHANNELS];
    uint32_t ulJ1708Baud;
    uint32_t ulJ1708Clients;
    uint32_t ulJ1850VPWBaud;
    uint32_t ulJ1850VPWClients;
    uint32_t ulJ1850PWMBaud;
    uint32_t ulJ1850PWMClients;
    uint32_t ulJ1939Clients[BUS_CAN_CHANNELS];
    int16_t nJ1939Packetizing[BUS_CAN_CHANNELS];
};

// Which bus a protocol id lives on.
enum class BUS_KIND : uint8_t {
    None,  // NULL, the K-line protocols: no bus record
    CAN,   // CAN channel 1..4: CAN, ISO 15765, J1939
    CANFD,
    SWCAN,
    FTCAN,
    J1708,
    J1850VPW,
    J1850PWM,
};

struct SBusMember {
    BUS_KIND eKind;
    uint32_t ulIndex;  // the record entry: channel − 1
    bool bJ1939;       // also counted in the J1939 records of its CAN channel
    bool bISO15765FD;  // also counted in the ISO 15765 FD records of its CAN FD channel
};

SBusMember FindBus(uint32_t ulProtocolID);

// The rate, data-phase rate and client count of one bus; null where the
// bus has no such record. T is uint32_t or const uint32_t.
template <typename T>
struct SBusFields {
    T* pulBaud;
    T* pulDataBaud;
    T* pulClients;
};

// The fields of member's bus within records (SBusRecords or const SBusRecords).
template <typename TRecords>
auto BusFields(TRecords& records, const SBusMember& member)
{
    using T = std::conditional_t<std::is_const_v<TRecords>, const uint32_t, uint32_t>;
    using Result = SBusFields<T>;
    const uint32_t k = member.ulIndex;
    switch (member.eKind) {
    case BUS_KIND::CAN:
        return Result{&records.ulCANBaud[k], nullptr, &records.ulCANClients[k]};
    case BUS_KIND::CANFD:
        return Result{&records.ulCANFDBaud[k], &records.ulCANFDDataBaud[k], &records.ulCANFDClients[k]};
    case BUS_KIND::SWCAN:
        return Result{&records.ulSWCANBaud[k], nullptr, &records.ulSWCANClients[k]};
    case BUS_KIND::FTCAN:
        return Result{&records.ulFTCANBaud[k], nullptr, &records.ulFTCANClients[k]};
    case BUS_KIND::J1708:
        return Result{&records.ulJ1708Baud, nullptr, &records.ulJ1708Clients};
    case BUS_KIND::J1850VPW:
        return Result{&records.ulJ1850VPWBaud, nullptr, &records.ulJ1850VPWClients};
    case BUS_KIND::J1850PWM:
        return Result{&records.ulJ1850PWMBaud, nullptr, &records.ulJ1850PWMClients};
    case BUS_KIND::None:
        break;
    }
    return Result{nullptr, nullptr, nullptr};
}

// Whether a new client may join its bus. ulBaudRate is the requested rate
// (PROTOCOL_AUTOBAUD: the adapter detects it, which a CAN channel's record
// does not bind), ulDataPhaseRate the CAN FD data-phase rate, nPacketizing
// the application's packetizing flag (J1939 only). RP1210_NO_ERRORS,
// ERR_CAN_BAUD_SET_NONSTANDARD, ERR_CONNECT_NOT_ALLOWED (J1939 packetizing),
// ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW (ISO 15765 FD transmit length
// changed), ERR_J1708_BAUD_SET_NONSTANDARD or ERR_J1850_BAUD_SET_NONSTANDARD.
int16_t CheckBusSharing(const SBusRecords& records, uint32_t ulProtocolID, uint32_t ulBaudRate,
                        uint32_t ulDataPhaseRate, int16_t nPacketizing);

// Enters a connected client into its bus's records. ulBaudRate is the rate
// the bus runs on (after an autobaud connect: the detected one).
void RecordBusClient(SBusRecords* pRecords, uint32_t ulProtocolID, uint32_t ulBaudRate, uint32_t ulDataPhaseRate,
                     int16_t nPacketizing);

// Takes a disconnected client out of its bus's records; the bus's last
// client clears its rates.
void ReleaseBusClient(SBusRecords* pRecords, uint32_t ulProtocolID);

// Which rate of a bus a command changes.
enum class BUS_RATE : uint8_t {
    Bus,        // the (arbitration-phase) rate
    DataPhase,  // the CAN FD data-phase rate
};

// Whether a client may change its bus's rate to ulNewRate: sConflictCode
// when another client shares the bus and the rate differs from the recorded
// one, else RP1210_NO_ERRORS.
int16_t CheckRateChange(const SBusRecords& records, uint32_t ulProtocolID, BUS_RATE eRate, uint32_t ulNewRate,
                        int16_t sConflictCode);

// Records a rate change that the channel accepted.
void RecordRateChange(SBusRecords* pRecords, uint32_t ulProtocolID, BUS_RATE eRate, uint32_t ulNewRate);

// The records kept as members of an application object, named as above with
// the member prefix (m_ulCANBaud, ..., m_nJ1939Packetizing), pair by pair.
template <typename TApp, typename TRecords, typename TVisit>
void VisitBusRecords(TApp& app, TRecords& records, TVisit visit)
{
    visit(app.m_ulCANBaud, records.ulCANBaud);
    visit(app.m_ulCANClients, records.ulCANClients);
    visit(app.m_ulSWCANBaud, records.ulSWCANBaud);
    visit(app.m_ulSWCANClients, records.ulSWCANClients);
    visit(app.m_ulFTCANBaud, records.ulFTCANBaud);
    visit(app.m_ulFTCANClients, records.ulFTCANClients);
    visit(app.m_ulCANFDBaud, records.ulCANFDBaud);
    visit(app.m_ulCANFDDataBaud, records.ulCANFDDataBaud);
    visit(app.m_ulCANFDClients, records.ulCANFDClients);
    visit(app.m_ulISO15765FDClients, records.ulISO15765FDClients);
    visit(app.m_ulISO15765FDTxDataLength, records.ulISO15765FDTxDataLength);
    visit(app.m_ulJ1708Baud, records.ulJ1708Baud);
    visit(app.m_ulJ1708Clients, records.ulJ1708Clients);
    visit(app.m_ulJ1850VPWBaud, records.ulJ1850VPWBaud);
    visit(app.m_ulJ1850VPWClients, records.ulJ1850VPWClients);
    visit(app.m_ulJ1850PWMBaud, records.ulJ1850PWMBaud);
    visit(app.m_ulJ1850PWMClients, records.ulJ1850PWMClients);
    visit(app.m_ulJ1939Clients, records.ulJ1939Clients);
    visit(app.m_nJ1939Packetizing, records.nJ1939Packetizing);
}

// A copy of an application object's per-bus records.
template <typename TApp>
SBusRecords LoadBusRecords(const TApp& app)
{
    SBusRecords records = {};
    VisitBusRecords(app, records, [](const auto& member, auto& field) {
        static_assert(sizeof(member) == sizeof(field), "the same record");
        std::memcpy(&field, &member, sizeof(field));
    });
    return records;
}

// Writes the records back into the application object.
template <typename TApp>
void StoreBusRecords(const SBusRecords& records, TApp* pApp)
{
    VisitBusRecords(*pApp, records, [](auto& member, const auto& field) {
        static_assert(sizeof(member) == sizeof(field), "the same record");
        std::memcpy(&member, &field, sizeof(member));
    });
}

namespace busrecords_detail {
inline uint32_t* FirstEntry(uint32_t& ulEntry)
{
    return &ulEntry;
}
template <std::size_t N>
uint32_t* FirstEntry(uint32_t (&aulEntries)[N])
{
    return aulEntries;
}
inline const uint32_t* FirstEntry(const uint32_t& ulEntry)
{
    return &ulEntry;
}
template <std::size_t N>
const uint32_t* FirstEntry(const uint32_t (&aulEntries)[N])
{
    return aulEntries;
}
}  // namespace busrecords_detail

// The application object's member entry that corresponds to the entry
// pulField of records (null for null or an entry of no uint32_t record):
// how the application object addresses its own records through BusFields.
template <typename TApp>
uint32_t* AppBusEntry(TApp& app, const SBusRecords& records, const uint32_t* pulField)
{
    uint32_t* pulEntry = nullptr;
    if (pulField == nullptr) {
        return nullptr;
    }
    VisitBusRecords(app, records, [&](auto& member, const auto& field) {
        using TField = std::remove_all_extents_t<std::remove_reference_t<decltype(field)>>;
        if constexpr (std::is_same_v<TField, const uint32_t>) {
            const uint32_t* pulFirst = busrecords_detail::FirstEntry(field);
            const std::size_t nCount = sizeof(field) / sizeof(uint32_t);
            for (std::size_t i = 0; i < nCount; ++i) {
                if (pulFirst + i == pulField) {
                    pulEntry = busrecords_detail::FirstEntry(member) + i;
                }
            }
        }
    });
    return pulEntry;
}
