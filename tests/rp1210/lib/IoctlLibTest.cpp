// RP1210_Ioctl through the loaded library, its records laid out byte by byte
// as an application lays them out: the parameter list packed in 12 bytes
// (count at 0, pointer at 4) and the battery-voltage record in 16 (pointer
// at 8). Bus statistics read and cleared on the simulated bus's servers, the
// parameters an application may touch, the battery voltage and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "rp1210/RP1210Codes.h"

namespace {

using kvxsim::SCanPort;

constexpr int32_t kGetConfig = 1;        // GET_CONFIG
constexpr int32_t kSetConfig = 2;        // SET_CONFIG
constexpr int32_t kReadVBatt = 3;        // READ_VBATT
constexpr int32_t kReadStats = 0x10000;  // bus statistics: read
constexpr int32_t kClearStats = 0x10001;

constexpr uint32_t kDataRate = 1;      // DATA_RATE
constexpr uint32_t kBlockSize = 0x1E;  // ISO15765_BS
constexpr uint32_t kWftMax = 0x25;     // ISO15765_WFT_MAX

// Statistic ids of the application and the counters of the simulated servers.
constexpr uint32_t kBusState = 1;     // counter 1
constexpr uint32_t kPeakLoad = 83;    // counter 20; read only, a clear leaves it
constexpr uint32_t kStdReceived = 5;  // not asked of the adapter
constexpr uint8_t kPeakLoadCounter = 20;

bool IsClientId(int16_t nResult)
{
    return nResult >= 0 && nResult < 128;
}

// A parameter list as the application hands it: 12 bytes, the entry count
// at offset 0 and the pointer to the 8-byte entries at offset 4.
class CConfigList {
public:
    explicit CConfigList(std::vector<uint32_t> vecParameters)
    {
        for (uint32_t ulParameter : vecParameters) {
            m_vecEntries.push_back(ulParameter);
            m_vecEntries.push_back(0xDEADBEEF);
        }
        const uint32_t ulCount = static_cast<uint32_t>(vecParameters.size());
        uint32_t* pEntries = m_vecEntries.data();
        std::memcpy(m_aucList, &ulCount, sizeof(ulCount));
        std::memcpy(m_aucList + 4, &pEntries, sizeof(pEntries));
    }
    void* List() { return m_aucList; }
    uint32_t Value(size_t nEntry) const { return m_vecEntries[2 * nEntry + 1]; }
    void SetValue(size_t nEntry, uint32_t ulValue) { m_vecEntries[2 * nEntry + 1] = ulValue; }
    uint32_t Parameter(size_t nEntry) const { return m_vecEntries[2 * nEntry]; }

private:
    std::vector<uint32_t> m_vecEntries;  // parameter, value, ...
    uint8_t m_aucList[12] = {};
};

// The battery-voltage record: connector, resource count, pointer to the
// resource list, 16 bytes with the pointer at offset 8.
struct SVBattRecord {
    uint8_t aucBytes[16] = {};
    SVBattRecord(uint32_t ulConnector, uint32_t ulCount, const uint32_t* pulPins)
    {
        std::memcpy(aucBytes, &ulConnector, 4);
        std::memcpy(aucBytes + 4, &ulCount, 4);
        std::memcpy(aucBytes + 8, &pulPins, sizeof(pulPins));
    }
};

class IoctlLib : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    int16_t ConnectClient(const char* pszProtocol)
    {
        const int16_t nClient = Connect(pszProtocol);
        EXPECT_TRUE(IsClientId(nClient)) << pszProtocol << ": " << nClient;
        return nClient;
    }
};

}  // namespace

// On the CAN, the ISO 15765 and the J1939 server of channel 1 and the CAN
// server of channel 2: ids 1 and 83 read the
// adapter's counters 1 and 20, id 5 leaves its value; a clear resets
// counter 1 and leaves the read-only peak load; an unknown id is refused.
TEST_F(IoctlLib, BusStatisticsReadAndClearedOnTheAdapter)
{
    struct SClient {
        const char* pszProtocol;
        SCanPort port;  // the bus of its channel
    };
    for (const SClient& client : {SClient{"CAN:Channel=1,Baud=500", SCanPort(0, 6, 14)},
                                  SClient{"ISO15765:Channel=1,Baud=500000", SCanPort(0, 6, 14)},
                                  SClient{"CAN:Channel=2,Baud=500", SCanPort(0, 3, 11)},
                                  SClient{"J1939:Channel=1,Baud=250", SCanPort(0, 6, 14)}}) {
        const char* pszProtocol = client.pszProtocol;
        SCOPED_TRACE(pszProtocol);
        const int16_t nClient = ConnectClient(pszProtocol);
        ASSERT_TRUE(IsClientId(nClient));
        ASSERT_TRUE(m_sim.SetBusStatistic(client.port, static_cast<uint8_t>(kBusState), 2));
        ASSERT_TRUE(m_sim.SetBusStatistic(client.port, kPeakLoadCounter, 0x0123));

        CConfigList read({kBusState, kPeakLoad, kStdReceived});
        read.SetValue(2, 77);
        ASSERT_EQ(Ioctl(nClient, kReadStats, read.List(), nullptr), RP1210_NO_ERRORS);
        EXPECT_EQ(read.Value(0), 2u);
        EXPECT_EQ(read.Value(1), 0x0123u);
        EXPECT_EQ(read.Value(2), 77u) << "id 5 is not asked of the adapter";
        EXPECT_EQ(read.Parameter(1), kPeakLoad) << "the application's id is put back";

        CConfigList clear({kBusState, kPeakLoad});
        ASSERT_EQ(Ioctl(nClient, kClearStats, clear.List(), nullptr), RP1210_NO_ERRORS);
        CConfigList again({kBusState, kPeakLoad});
        ASSERT_EQ(Ioctl(nClient, kReadStats, again.List(), nullptr), RP1210_NO_ERRORS);
        EXPECT_EQ(again.Value(0), 0u);
        EXPECT_EQ(again.Value(1), 0x0123u) << "a clear leaves the peak load";

        CConfigList unknown({19});
        EXPECT_EQ(Ioctl(nClient, kReadStats, unknown.List(), nullptr), ERR_COMMAND_NOT_SUPPORTED);
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

// An application reaches only ISO15765_WFT_MAX of the parameters: the CAN
// channel refuses them all, the ISO 15765 channel every other one.
TEST_F(IoctlLib, ApplicationParametersAreLimitedToTheWaitFrameLimit)
{
    const int16_t nCan = ConnectClient("CAN:Channel=1,Baud=500");
    const int16_t nIso = ConnectClient("ISO15765:Channel=2,Baud=500000");
    ASSERT_FALSE(HasFailure());
    struct SCase {
        int16_t nClient;
        int32_t nIoctlID;
        uint32_t ulParameter;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {nCan, kGetConfig, kDataRate, ERR_COMMAND_NOT_SUPPORTED},
        {nCan, kSetConfig, kDataRate, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kGetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kSetConfig, kBlockSize, ERR_COMMAND_NOT_SUPPORTED},
        {nIso, kSetConfig, kWftMax, RP1210_NO_ERRORS},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "client " << c.nClient << " ioctl " << c.nIoctlID << " parameter "
                                        << c.ulParameter);
        CConfigList list({c.ulParameter});
        list.SetValue(0, 3);
        EXPECT_EQ(Ioctl(c.nClient, c.nIoctlID, list.List(), nullptr), c.nResult);
    }
    CConfigList read({kWftMax});
    ASSERT_EQ(Ioctl(nIso, kGetConfig, read.List(), nullptr), RP1210_NO_ERRORS);
    EXPECT_EQ(read.Value(0), 3u);
}

// READ_VBATT reads the battery pin of the adapter; each field of the record
// is read at its offset (connector, count, pin list).
TEST_F(IoctlLib, BatteryVoltageAndTheRefusalsOfItsRecord)
{
    const int16_t nClient = ConnectClient("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nClient));
    m_sim.SetAnalogValue(16, 12345);
    const uint32_t ulBattery = 16;
    const uint32_t ulOther = 15;
    SVBattRecord good(1, 1, &ulBattery);
    uint32_t ulVoltage = 0;
    ASSERT_EQ(Ioctl(nClient, kReadVBatt, good.aucBytes, &ulVoltage), RP1210_NO_ERRORS);
    EXPECT_EQ(ulVoltage, 12345u);

    struct SCase {
        const char* pszCase;
        SVBattRecord record;
        int16_t nResult;
    };
    const SCase aCases[] = {
        {"no pin list", SVBattRecord(1, 1, nullptr), ERR_RP1210_NULL_PARAMETER},
        {"another pin", SVBattRecord(1, 1, &ulOther), ERR_RP1210_PIN_INVALID},
        {"another connector", SVBattRecord(2, 1, &ulBattery), ERR_RP1210_PIN_INVALID},
        {"two pins", SVBattRecord(1, 2, &ulBattery), ERR_RP1210_PIN_INVALID},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        SVBattRecord record = c.record;
        uint32_t ulOut = 0xDEADBEEF;
        EXPECT_EQ(Ioctl(nClient, kReadVBatt, record.aucBytes, &ulOut), c.nResult);
        EXPECT_EQ(ulOut, 0xDEADBEEFu) << "nothing read";
    }
}
