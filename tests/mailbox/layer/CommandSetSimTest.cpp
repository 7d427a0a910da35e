// The mailbox command set against the simulator through the layer's
// functions: a client connected with its receive callback gets the frames its
// filter records name (read pattern first), and removing one filter by the
// id its command handed out leaves the other in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DeliveryRecorder.h"
#include "LayerSimTest.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mailboxlayertest::CDeliveryRecorder;

constexpr uint32_t kWaitMs = 10000;
constexpr int16_t kRemoveFilter = 11;

// The last data byte of every record the callback got: the tests mark each
// frame with one.
Bytes DeliveredMarkers()
{
    Bytes vecMarkers;
    for (const mailboxlayertest::SDelivered& seen : CDeliveryRecorder::Delivered()) {
        vecMarkers.push_back(seen.vecRecord.empty() ? 0 : seen.vecRecord.back());
    }
    return vecMarkers;
}

class MailboxCommandSetSim : public mailboxlayertest::CLayerSimTest {
protected:
    void SetUp() override
    {
        CLayerSimTest::SetUp();
        CDeliveryRecorder::Clear();
    }

    static int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes, uint32_t* pulFilterID = nullptr)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()), pulFilterID);
    }
    // A frame on CAN channel 1 whose one data byte is the marker.
    bool Inject(uint32_t ulId, bool b29Bit, uint8_t ucMarker)
    {
        kvxsim::SCanFrame frame;
        frame.port = kvxsim::SCanPort(0, 6, 14);
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.vData = {ucMarker};
        return m_sim.InjectCanFrame(frame);
    }
    static bool WaitForMarker(uint8_t ucMarker)
    {
        return devicetest::WaitUntil(
            [ucMarker] {
                const Bytes vecMarkers = DeliveredMarkers();
                return std::find(vecMarkers.begin(), vecMarkers.end(), ucMarker) != vecMarkers.end();
            },
            kWaitMs);
    }
};

}  // namespace

TEST_F(MailboxCommandSetSim, FiltersAdmitWhatTheirRecordsNameUntilRemovedByTheirID)
{
    struct SFrame {
        uint32_t ulId;
        uint8_t ucMarker;
    };
    struct SCase {
        const char* pszProtocol;
        int16_t nCommand;
        bool b29Bit;
        Bytes vecFirst;   // the filter that is removed again
        Bytes vecSecond;  // the filter that stays
        SFrame stFirst;   // frames that the filters admit
        SFrame stSecond;
        SFrame stOther;  // a frame that neither admits
    };
    const SCase kCases[] = {
        // PGN 0xFEF1 at priority 6 from any source (the identifier 0x18FEF13D
        // under the mask 0x1FFFFF00), then PGN 0xFEEE at priority 6; each
        // pattern before its mask.
        {"J1939:Channel=1,Baud=250",
         4,
         true,
         {0x18, 0xFE, 0xF1, 0x3D, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00},
         {0x18, 0xFE, 0xEE, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00},
         {0x18FEF121, 0x41},
         {0x18FEEE21, 0x42},
         {0x18FEF221, 0x43}},
        // CAN: type, mask and identifier, big-endian.
        {"CAN:Channel=1,Baud=500",
         5,
         false,
         {0, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x07, 0xE8},
         {0, 0x00, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x06, 0x00},
         {0x7E8, 0x51},
         {0x605, 0x52},
         {0x7E9, 0x53}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszProtocol);
        CDeliveryRecorder::Clear();
        const int16_t nClient = ClientConnect(nullptr, 1, c.pszProtocol, 0, 0, 0, &CDeliveryRecorder::Record);
        ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
        uint32_t ulFirst = 0xFFFFFFFF;
        uint32_t ulSecond = 0xFFFFFFFF;
        ASSERT_EQ(Command(c.nCommand, nClient, c.vecFirst, &ulFirst), RP1210_NO_ERRORS);
        ASSERT_EQ(Command(c.nCommand, nClient, c.vecSecond, &ulSecond), RP1210_NO_ERRORS);
        ASSERT_NE(ulFirst, ulSecond) << "each filter its own id";

        // The frame neither filter admits goes first: once the two others
        // are in, it would have been too.
        ASSERT_TRUE(Inject(c.stOther.ulId, c.b29Bit, c.stOther.ucMarker));
        ASSERT_TRUE(Inject(c.stFirst.ulId, c.b29Bit, c.stFirst.ucMarker));
        ASSERT_TRUE(Inject(c.stSecond.ulId, c.b29Bit, c.stSecond.ucMarker));
        ASSERT_TRUE(WaitForMarker(c.stSecond.ucMarker));
        EXPECT_EQ(DeliveredMarkers(), (Bytes{c.stFirst.ucMarker, c.stSecond.ucMarker}));

        CDeliveryRecorder::Clear();
        ASSERT_EQ(Command(kRemoveFilter, nClient, {static_cast<uint8_t>(ulFirst)}), RP1210_NO_ERRORS);
        ASSERT_TRUE(Inject(c.stFirst.ulId, c.b29Bit, static_cast<uint8_t>(c.stFirst.ucMarker + 8)));
        ASSERT_TRUE(Inject(c.stSecond.ulId, c.b29Bit, static_cast<uint8_t>(c.stSecond.ucMarker + 8)));
        ASSERT_TRUE(WaitForMarker(static_cast<uint8_t>(c.stSecond.ucMarker + 8)));
        EXPECT_EQ(DeliveredMarkers(), (Bytes{static_cast<uint8_t>(c.stSecond.ucMarker + 8)}))
            << "the removed filter admits nothing more";
        DisconnectAllClients();
    }
}
