// The bus-sharing rules of the client connect and of the rate-changing
// commands: which ids share a bus, the conflict codes, autobaud joining a CAN
// channel, J1939 packetizing, and the records that a connect, a disconnect and
// a rate change leave behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rp1210/BusSharing.h"
#include "rp1210/ProtocolString.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/Rp1210CodeNames.h"

namespace {

// Runs the bus-sharing functions on plain SBusRecords values, with no device or channel behind
// them. RecordsOf builds the starting state by recording the present clients, and the tables then
// ask CheckBusSharing or CheckRateChange for a code. Those two checks only read the records;
// RecordBusClient, ReleaseBusClient and RecordRateChange alter them, so a later state exists only
// after one of these was called. Codes are compared through Rp1210CodeName, so a failed row shows
// names in place of bare numbers.
constexpr uint32_t kAuto = PROTOCOL_AUTOBAUD;
constexpr int16_t kOk = RP1210_NO_ERRORS;

using kvxtest::Rp1210CodeName;

// A client already connected.
struct SClient {
    // Selects the bus entry: 5 and 0x9000 lead to the same CAN channel, 0x9001 to the next one.
    uint32_t ulProtocolID;
    uint32_t ulBaudRate;
    // Matters for the CAN FD ids, which are held to two rates; the rows for other buses leave it
    // 0.
    uint32_t ulDataPhaseRate;
    // 0 or 1; compared only between J1939 clients of the same channel.
    int16_t nPacketizing;
};

// Starts from zeroed records and adds the clients in order without asking CheckBusSharing, so
// conflicts inside the list go unnoticed. An empty list gives the state of buses that nobody uses.
SBusRecords RecordsOf(const std::vector<SClient>& clients)
{
    SBusRecords records = {};
    for (const SClient& client : clients) {
        RecordBusClient(&records, client.ulProtocolID, client.ulBaudRate, client.ulDataPhaseRate, client.nPacketizing);
    }
    return records;
}

// The clients in present are recorded first; the newcomer is only checked against them, and nCode
// is the answer expected for it.
struct SJoinCase {
    const char* pszWhat;
    std::vector<SClient> present;
    SClient newcomer;
    int16_t nCode;
};

// The code follows the bus and not the newcomer's protocol: an ISO 15765 client (6) asking for
// 250000 on a CAN bus recorded at 500000 gets the CAN code. Autobaud passes on that bus, but not
// on single-wire CAN. Rows that expect kOk in spite of two different rates show ids on separate
// buses, or ids for which no record is kept, such as K-line and 0x9004.
const SJoinCase kJoinCases[] = {
    {"first CAN client of a channel", {}, {5, 500000, 0, 0}, kOk},
    {"CAN at the bus's rate", {{5, 500000, 0, 0}}, {5, 500000, 0, 0}, kOk},
    {"CAN at another rate", {{5, 500000, 0, 0}}, {5, 250000, 0, 0}, ERR_CAN_BAUD_SET_NONSTANDARD},
    {"CAN autobaud joins at any rate", {{5, 500000, 0, 0}}, {5, kAuto, 0, 0}, kOk},
    {"ISO 15765 shares CAN channel 1", {{5, 500000, 0, 0}}, {6, 250000, 0, 0}, ERR_CAN_BAUD_SET_NONSTANDARD},
    {"channel-1 id 0x9000 is the bus of CAN",
     {{5, 500000, 0, 0}},
     {0x9000, 250000, 0, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"J1939 shares CAN channel 1", {{5, 500000, 0, 0}}, {0x9700, 250000, 0, 0}, ERR_CAN_BAUD_SET_NONSTANDARD},
    {"ISO 15765 channel 4 on CAN channel 4",
     {{0x9003, 125000, 0, 0}},
     {0x9283, 500000, 0, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"another CAN channel is another bus", {{5, 500000, 0, 0}}, {0x9001, 250000, 0, 0}, kOk},
    {"J1939 with the other packetizing", {{0x9701, 250000, 0, 0}}, {0x9701, 250000, 0, 1}, ERR_CONNECT_NOT_ALLOWED},
    {"J1939 autobaud with the other packetizing",
     {{0x9701, 250000, 0, 0}},
     {0x9701, kAuto, 0, 1},
     ERR_CONNECT_NOT_ALLOWED},
    {"J1939 with the same packetizing", {{0x9701, 250000, 0, 1}}, {0x9701, 250000, 0, 1}, kOk},
    {"packetizing binds J1939 clients only", {{0x9001, 250000, 0, 0}}, {0x9701, 250000, 0, 1}, kOk},
    {"packetizing binds one channel only", {{0x9700, 250000, 0, 0}}, {0x9701, 250000, 0, 1}, kOk},
    {"single-wire CAN at another rate", {{0x9300, 33333, 0, 0}}, {0x9380, 83333, 0, 0}, ERR_CAN_BAUD_SET_NONSTANDARD},
    {"single-wire CAN has no autobaud exception",
     {{0x9300, 33333, 0, 0}},
     {0x9380, kAuto, 0, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"fault-tolerant CAN 1 at another rate",
     {{0x9480, 125000, 0, 0}},
     {0x9500, 250000, 0, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"fault-tolerant CAN 2 is another bus", {{0x9480, 125000, 0, 0}}, {0x9501, 250000, 0, 0}, kOk},
    {"CAN FD with another data-phase rate",
     {{0x9881, 500000, 2000000, 0}},
     {0x9881, 500000, 4000000, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"ISO 15765 FD with another rate",
     {{0x9881, 500000, 2000000, 0}},
     {0x9901, 250000, 2000000, 0},
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"CAN FD at both rates of the channel", {{0x9881, 500000, 2000000, 0}}, {0x9901, 500000, 2000000, 0}, kOk},
    {"CAN FD channel 2 is not CAN channel 2", {{0x9001, 125000, 0, 0}}, {0x9881, 500000, 2000000, 0}, kOk},
    {"J1708 at another rate", {{0x9780, 9600, 0, 0}}, {0x9780, 19200, 0, 0}, ERR_J1708_BAUD_SET_NONSTANDARD},
    {"J1850 VPW at another rate", {{1, 10400, 0, 0}}, {1, 41600, 0, 0}, ERR_J1850_BAUD_SET_NONSTANDARD},
    {"J1850 PWM at another rate", {{2, 41600, 0, 0}}, {2, 83300, 0, 0}, ERR_J1850_BAUD_SET_NONSTANDARD},
    {"J1850 VPW and PWM are two buses", {{1, 10400, 0, 0}}, {2, 41600, 0, 0}, kOk},
    {"K-line has no bus record", {{3, 10400, 0, 0}}, {3, 9600, 0, 0}, kOk},
    {"NULL has no bus record", {{0x10102, 0, 0, 0}}, {0x10102, 500000, 0, 0}, kOk},
    {"no fifth CAN channel", {{0x9004, 500000, 0, 0}}, {0x9004, 250000, 0, 0}, kOk},
    {"no third fault-tolerant bus", {{0x9502, 125000, 0, 0}}, {0x9502, 250000, 0, 0}, kOk},
};

// Each row gets fresh records and its newcomer is never recorded, so rows don't influence each
// other and can be added in any order.
TEST(BusSharingTest, NewClientJoinsOrIsRefusedByItsBus)
{
    for (const SJoinCase& c : kJoinCases) {
        const SBusRecords records = RecordsOf(c.present);
        const int16_t nCode = CheckBusSharing(records, c.newcomer.ulProtocolID, c.newcomer.ulBaudRate,
                                              c.newcomer.ulDataPhaseRate, c.newcomer.nPacketizing);
        EXPECT_EQ(Rp1210CodeName(c.nCode), Rp1210CodeName(nCode)) << c.pszWhat;
    }
}

// An ISO 15765 FD client depends on the channel's transmit length as well as on its rates. The
// test changes the length behind the back of the first client and follows who is still let in.
TEST(BusSharingTest, IsoFdClientRefusedOnceTheChannelsTransmitLengthChanged)
{
    SBusRecords records = RecordsOf({{0x9900, 500000, 2000000, 0}});
    // The connect itself writes the default length into the entry of the channel; 0x9900 uses
    // entry 0.
    EXPECT_EQ(uint32_t{BUS_ISO15765FD_TX_MAX}, records.ulISO15765FDTxDataLength[0]);
    EXPECT_EQ(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, 0x9900, 500000, 2000000, 0)));

    records.ulISO15765FDTxDataLength[0] = 32;  // another client's Set_ISO15765FD_Tx_Data_Length
    // Both rates equal the recorded ones, so the length of 32 is the one thing left that can cause
    // this refusal.
    EXPECT_EQ(Rp1210CodeName(ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW),
              Rp1210CodeName(CheckBusSharing(records, 0x9900, 500000, 2000000, 0)));
    EXPECT_EQ(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, 0x9880, 500000, 2000000, 0)))
        << "a CAN FD client does not care for the ISO 15765 FD length";

    // When the last ISO 15765 FD client has gone, the next one starts at 64 again.
    ReleaseBusClient(&records, 0x9900);
    // The rates differ from the released client's 500000 and 2000000, so kOk shows that the
    // release dropped the rates together with the changed length.
    EXPECT_EQ(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, 0x9900, 250000, 1000000, 0)));
}

// Most pairs that share a bus under two different ids must still be counted on one entry, which is
// why the releases go by each client's own id.
TEST(BusSharingTest, RecordsFollowTheClientsOfEachBus)
{
    // Two clients on a bus: the rate stays while one is left, and every
    // record returns to 0 when both are gone.
    const SClient kPairs[][2] = {
        {{5, 500000, 0, 0}, {0x9280, 500000, 0, 0}},
        {{0x9702, 250000, 0, 1}, {0x9702, 250000, 0, 1}},
        {{0x9300, 33333, 0, 0}, {0x9380, 33333, 0, 0}},
        {{0x9481, 125000, 0, 0}, {0x9501, 125000, 0, 0}},
        {{0x9883, 500000, 2000000, 0}, {0x9903, 500000, 2000000, 0}},
        {{0x9780, 9600, 0, 0}, {0x9780, 9600, 0, 0}},
        {{1, 10400, 0, 0}, {1, 10400, 0, 0}},
        {{2, 41600, 0, 0}, {2, 41600, 0, 0}},
    };
    // The comparisons below cover the whole structure, so a count or rate left in a wrong entry is
    // found too, not just one in the expected place.
    const SBusRecords kEmpty = {};
    for (const auto& pair : kPairs) {
        const uint32_t ulFirst = pair[0].ulProtocolID;
        SBusRecords records = RecordsOf({pair[0], pair[1]});
        // Without this check the later comparison with kEmpty would also pass if the connects had
        // recorded nothing.
        EXPECT_NE(0, std::memcmp(&kEmpty, &records, sizeof(records))) << std::hex << ulFirst;

        // A release is given an id and no rate: the entry and the counters to reduce follow from
        // the id alone.
        ReleaseBusClient(&records, pair[1].ulProtocolID);
        // One client left: a newcomer at another rate is still refused.
        EXPECT_NE(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, ulFirst, 1000, 0, pair[0].nPacketizing)))
            << std::hex << ulFirst;

        ReleaseBusClient(&records, ulFirst);
        EXPECT_EQ(0, std::memcmp(&kEmpty, &records, sizeof(records))) << std::hex << ulFirst;
        // The same rate of 1000 that was refused a moment ago is now accepted, because the last
        // release took the recorded rate away.
        EXPECT_EQ(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, ulFirst, 1000, 0, 0)))
            << std::hex << ulFirst;
    }
}

// The three connects go into one set of records, so each step also shows that a client of one bus
// leaves the entries of the others alone.
TEST(BusSharingTest, ConnectRecordsTheRateOnTheRightEntry)
{
    SBusRecords records = {};
    // 0x9702 is the third J1939 channel, hence index 2. Such a client counts twice: as a client of
    // the CAN bus and as a J1939 client, whose packetizing is kept beside it.
    RecordBusClient(&records, 0x9702, 500000, 0, 1);
    EXPECT_EQ(500000u, records.ulCANBaud[2]);
    EXPECT_EQ(1u, records.ulCANClients[2]);
    EXPECT_EQ(1u, records.ulJ1939Clients[2]);
    EXPECT_EQ(1, records.nJ1939Packetizing[2]);
    // The counters are unsigned, so one sum stands for three checks that the neighbouring entries
    // stayed at 0.
    EXPECT_EQ(0u, records.ulCANClients[0] + records.ulCANClients[1] + records.ulCANClients[3]);

    // 0x9882 has index 2 as well, but in the CAN FD entries, which hold the bus rate and the
    // data-phase rate separately.
    RecordBusClient(&records, 0x9882, 1000000, 5000000, 0);
    EXPECT_EQ(1000000u, records.ulCANFDBaud[2]);
    EXPECT_EQ(5000000u, records.ulCANFDDataBaud[2]);
    EXPECT_EQ(1u, records.ulCANFDClients[2]);
    // A plain CAN FD client must not count here, since the ISO 15765 FD count goes with the
    // transmit length of that protocol.
    EXPECT_EQ(0u, records.ulISO15765FDClients[2]);
    EXPECT_EQ(500000u, records.ulCANBaud[2]) << "CAN FD channel 3 is not CAN channel 3";

    RecordBusClient(&records, 0x9481, 125000, 0, 0);
    EXPECT_EQ(125000u, records.ulFTCANBaud[1]);
    EXPECT_EQ(1u, records.ulFTCANClients[1]);
    EXPECT_EQ(0u, records.ulFTCANClients[0]);
}

// The present clients are recorded and the change is then only checked. Unlike in SJoinCase, the
// code for a conflict is an input here.
struct SRateCase {
    const char* pszWhat;
    std::vector<SClient> present;
    uint32_t ulProtocolID;  // the client that changes the rate (one of the present)
    // Says which of the two recorded rates ulNewRate is compared with.
    BUS_RATE eRate;
    uint32_t ulNewRate;
    // The caller chooses the code, and CheckRateChange hands it back on a conflict: two clients
    // sharing a CAN channel give the ISO 15765 code when client 6 asks.
    int16_t nConflictCode;
    int16_t nCode;
};

// A change conflicts when another client shares the bus and the new rate differs from the recorded
// one. With 5 and 6 both at 500000, client 6 is refused 250000 but may ask for 500000 again; with
// 5 alone, 250000 is fine. The last row asks for a data phase on a CAN channel, which has no such
// record, so even two clients don't conflict.
const SRateCase kRateCases[] = {
    {"the only client of a CAN channel",
     {{5, 500000, 0, 0}},
     5,
     BUS_RATE::Bus,
     250000,
     ERR_CAN_BAUD_SET_NONSTANDARD,
     kOk},
    {"two clients of a CAN channel",
     {{5, 500000, 0, 0}, {6, 500000, 0, 0}},
     6,
     BUS_RATE::Bus,
     250000,
     ERR_ISO15765_BAUD_SET_NONSTANDARD,
     ERR_ISO15765_BAUD_SET_NONSTANDARD},
    {"two clients, the recorded rate again",
     {{5, 500000, 0, 0}, {6, 500000, 0, 0}},
     6,
     BUS_RATE::Bus,
     500000,
     ERR_ISO15765_BAUD_SET_NONSTANDARD,
     kOk},
    {"clients of other channels do not count",
     {{5, 500000, 0, 0}, {0x9001, 500000, 0, 0}},
     5,
     BUS_RATE::Bus,
     250000,
     ERR_CAN_BAUD_SET_NONSTANDARD,
     kOk},
    {"two single-wire CAN clients",
     {{0x9300, 33333, 0, 0}, {0x9380, 33333, 0, 0}},
     0x9380,
     BUS_RATE::Bus,
     83333,
     ERR_ISO15765_BAUD_SET_NONSTANDARD,
     ERR_ISO15765_BAUD_SET_NONSTANDARD},
    {"two fault-tolerant CAN clients",
     {{0x9480, 125000, 0, 0}, {0x9480, 125000, 0, 0}},
     0x9480,
     BUS_RATE::Bus,
     250000,
     ERR_CAN_BAUD_SET_NONSTANDARD,
     ERR_CAN_BAUD_SET_NONSTANDARD},
    {"two J1708 clients",
     {{0x9780, 9600, 0, 0}, {0x9780, 9600, 0, 0}},
     0x9780,
     BUS_RATE::Bus,
     19200,
     ERR_J1708_BAUD_SET_NONSTANDARD,
     ERR_J1708_BAUD_SET_NONSTANDARD},
    {"two CAN FD clients, data phase",
     {{0x9880, 500000, 2000000, 0}, {0x9900, 500000, 2000000, 0}},
     0x9900,
     BUS_RATE::DataPhase,
     4000000,
     ERR_ISO15765_BAUD_SET_NONSTANDARD,
     ERR_ISO15765_BAUD_SET_NONSTANDARD},
    {"two CAN FD clients, the recorded data phase",
     {{0x9880, 500000, 2000000, 0}, {0x9900, 500000, 2000000, 0}},
     0x9880,
     BUS_RATE::DataPhase,
     2000000,
     ERR_CAN_BAUD_SET_NONSTANDARD,
     kOk},
    {"a CAN channel has no data phase",
     {{5, 500000, 0, 0}, {6, 500000, 0, 0}},
     5,
     BUS_RATE::DataPhase,
     2000000,
     ERR_CAN_BAUD_SET_NONSTANDARD,
     kOk},
};

TEST(BusSharingTest, RateChangeConflictsOnlyWithOtherClientsOfTheBus)
{
    for (const SRateCase& c : kRateCases) {
        const SBusRecords records = RecordsOf(c.present);
        EXPECT_EQ(Rp1210CodeName(c.nCode),
                  Rp1210CodeName(CheckRateChange(records, c.ulProtocolID, c.eRate, c.ulNewRate, c.nConflictCode)))
            << c.pszWhat;
    }
}

// A recorded change replaces the rate that later clients are measured against; the rate of the
// original connect no longer counts.
TEST(BusSharingTest, RateChangeBindsLaterClients)
{
    SBusRecords records = RecordsOf({{0x9380, 33333, 0, 0}});
    // RecordRateChange doesn't ask whether the change is allowed. Afterwards the old 33333 is
    // refused and 83333 accepted.
    RecordRateChange(&records, 0x9380, BUS_RATE::Bus, 83333);
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD),
              Rp1210CodeName(CheckBusSharing(records, 0x9300, 33333, 0, 0)));
    EXPECT_EQ(Rp1210CodeName(kOk), Rp1210CodeName(CheckBusSharing(records, 0x9300, 83333, 0, 0)));

    records = RecordsOf({{0x9881, 500000, 2000000, 0}});
    // Changing the data phase must leave the bus rate at 500000; the newcomer below fails on its
    // 2000000 alone.
    RecordRateChange(&records, 0x9881, BUS_RATE::DataPhase, 5000000);
    EXPECT_EQ(500000u, records.ulCANFDBaud[1]);
    EXPECT_EQ(5000000u, records.ulCANFDDataBaud[1]);
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD),
              Rp1210CodeName(CheckBusSharing(records, 0x9901, 500000, 2000000, 0)));

    // A J1939 FD client changes its CAN FD channel's rate.
    records = RecordsOf({{0x9880, 250000, 2000000, 0}});
    // The records hold only 0x9880, yet the change made under 0x10001 arrives: the function looks
    // up the entry by id and needs no client recorded under that same id.
    RecordRateChange(&records, 0x10001, BUS_RATE::Bus, 500000);
    EXPECT_EQ(500000u, records.ulCANFDBaud[0]);
}

// An application object's members as the records name them.
struct STestApp {
    // LoadBusRecords and StoreBusRecords accept this local type, so they are templates that reach
    // the members by name. The names here must match the ones they use, or the test no longer
    // compiles.
    uint32_t m_ulCANBaud[4], m_ulCANClients[4], m_ulSWCANBaud[4], m_ulSWCANClients[4];
    uint32_t m_ulFTCANBaud[4], m_ulFTCANClients[4], m_ulCANFDBaud[4], m_ulCANFDDataBaud[4];
    uint32_t m_ulCANFDClients[4], m_ulISO15765FDClients[4], m_ulISO15765FDTxDataLength[4];
    uint32_t m_ulJ1708Baud, m_ulJ1708Clients, m_ulJ1850VPWBaud, m_ulJ1850VPWClients;
    uint32_t m_ulJ1850PWMBaud, m_ulJ1850PWMClients, m_ulJ1939Clients[4];
    int16_t m_nJ1939Packetizing[4];
};

// Values first go from the members into the records, where the checks must see them, and then back
// out and in again.
TEST(BusSharingTest, ApplicationMembersLoadAndStoreEveryRecord)
{
    STestApp app = {};
    app.m_ulCANBaud[1] = 500000;
    app.m_ulCANClients[1] = 1;
    app.m_ulJ1939Clients[1] = 1;
    app.m_nJ1939Packetizing[1] = 1;
    app.m_ulJ1850PWMBaud = 41600;
    app.m_ulJ1850PWMClients = 2;
    SBusRecords records = LoadBusRecords(app);
    // Channel 2 was loaded at 500000 with one J1939 client, so an ISO 15765 client at 250000 meets
    // the loaded rate.
    EXPECT_EQ(Rp1210CodeName(ERR_CAN_BAUD_SET_NONSTANDARD),
              Rp1210CodeName(CheckBusSharing(records, 0x9281, 250000, 0, 0)));
    // The rate agrees this time; packetizing 0 against the loaded 1 is what refuses the client.
    EXPECT_EQ(Rp1210CodeName(ERR_CONNECT_NOT_ALLOWED), Rp1210CodeName(CheckBusSharing(records, 0x9701, 500000, 0, 0)));
    EXPECT_EQ(Rp1210CodeName(ERR_J1850_BAUD_SET_NONSTANDARD), Rp1210CodeName(CheckBusSharing(records, 2, 83300, 0, 0)));

    // Every member goes out and back: a connect on each bus, stored and loaded again.
    for (uint32_t ulProtocolID : {5u, 0x9300u, 0x9481u, 0x9903u, 0x9780u, 1u, 0x9702u}) {
        // The values are small and distinct, so they can be recognised after the round trip. J1850
        // PWM isn't in the list because its rate and count already came from app.
        RecordBusClient(&records, ulProtocolID, 1000, 2000, 1);
    }
    STestApp stored = {};
    // stored starts at zero, so a nonzero record that the store left out would come back as 0 and
    // fail the comparison.
    StoreBusRecords(records, &stored);
    const SBusRecords reloaded = LoadBusRecords(stored);
    EXPECT_EQ(0, std::memcmp(&records, &reloaded, sizeof(records)));
    // The round trip alone would also pass if load and store mixed up two members in the same way;
    // these checks look at the members directly.
    EXPECT_EQ(1000u, stored.m_ulFTCANBaud[1]);
    EXPECT_EQ(2000u, stored.m_ulCANFDDataBaud[3]);
    EXPECT_EQ(uint32_t{BUS_ISO15765FD_TX_MAX}, stored.m_ulISO15765FDTxDataLength[3]);
}

}  // namespace
