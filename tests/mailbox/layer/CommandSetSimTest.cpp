// The mailbox command set against the simulator through the layer's
// functions: a client connected with its receive callback gets the frames its
// filter records name (read pattern first), whether a standard or a mailbox
// filter command installed them, and removing one filter by the id its command handed out
// leaves the other in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DeliveryRecorder.h"
#include "MailboxLayerSim.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "sim/SerialBus.h"
#include "sim/SerialServer.h"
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

class MailboxCommandSetSim : public mailboxlayertest::CMailboxLayerSimTest {
protected:
    kvxsim::SSerialLine m_j1708Line;

    void SetUp() override
    {
        CMailboxLayerSimTest::SetUp();
        CDeliveryRecorder::Clear();
    }

    static int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes, uint32_t* pulFilterID = nullptr)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                           static_cast<int16_t>(vecBytes.size()), pulFilterID);
    }
    // A frame on CAN channel 1 whose one data byte is the marker; on the
    // J1708 line (bSerial), a message of the MID and PID in the identifier's
    // two low bytes, then the marker.
    bool Inject(uint32_t ulId, bool b29Bit, uint8_t ucMarker, bool bSerial = false)
    {
        if (bSerial) {
            kvxsim::SSerialMessage message;
            message.line = m_j1708Line;
            const Bytes vecMessage = {static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId), ucMarker};
            message.vBytes =
                kvxsim::CSerialServer::AddCheck(kvxsim::CSerialServer::CheckOf(message.line.eKind), vecMessage);
            m_sim.InjectSerialMessage(message);
            return true;
        }
        kvxsim::SCanFrame frame;
        frame.port = kvxsim::SCanPort(0, 6, 14);
        frame.ulId = ulId;
        frame.b29Bit = b29Bit;
        frame.vData = {ucMarker};
        return m_sim.InjectCanFrame(frame);
    }
    // The line of the J1708 client: where its first message goes.
    bool FindJ1708Line(int16_t nClient)
    {
        Bytes vecMessage = {3, 0xAC, 0x01, 0x02};
        if (RP1210_SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()),
                               static_cast<int16_t>(vecMessage.size()), 0, 0) != RP1210_NO_ERRORS) {
            return false;
        }
        kvxsim::SSerialMessage sent;
        const bool bFound = m_sim.WaitForSerialMessage(
            [](const kvxsim::SSerialMessage& message) { return message.ucServerId != 0; }, kWaitMs, &sent, 0);
        m_j1708Line = sent.line;
        return bFound;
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
        bool bSerial;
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
         {0x18FEF221, 0x43},
         false},
        // CAN: type, mask and identifier, big-endian.
        {"CAN:Channel=1,Baud=500",
         5,
         false,
         {0, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x07, 0xE8},
         {0, 0x00, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x06, 0x00},
         {0x7E8, 0x51},
         {0x605, 0x52},
         {0x7E9, 0x53},
         false},
        // J1708: MID 0x80 with PID 0x15, then MID 0x81 with any PID; MID and
        // PID before their masks, one filter on both bytes.
        {"J1708",
         7,
         false,
         {0x80, 0x15, 0xFF, 0xFF},
         {0x81, 0x00, 0xFF, 0x00},
         {0x8015, 0x61},
         {0x8122, 0x62},
         {0x8016, 0x63},
         true},
        // The mailbox filters pass what they name as the standard ones do:
        // J1939 and CAN in the same records, J1708 a MID and its mask.
        {"J1939:Channel=1,Baud=250",
         400,
         true,
         {0x18, 0xFE, 0xF1, 0x3D, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00},
         {0x18, 0xFE, 0xEE, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0x00, 0x00},
         {0x18FEF121, 0x71},
         {0x18FEEE21, 0x72},
         {0x18FEF221, 0x73},
         false},
        {"CAN:Channel=1,Baud=500",
         401,
         false,
         {0, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x07, 0xE8},
         {0, 0x00, 0x00, 0x07, 0xF0, 0x00, 0x00, 0x06, 0x00},
         {0x7E8, 0x81},
         {0x605, 0x82},
         {0x7E9, 0x83},
         false},
        {"J1708", 402, false, {0x80, 0xFF}, {0x81, 0xFF}, {0x8015, 0x91}, {0x8122, 0x92}, {0x8215, 0x93}, true},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.pszProtocol << " command " << c.nCommand);
        CDeliveryRecorder::Clear();
        const int16_t nClient = ClientConnect(nullptr, 1, c.pszProtocol, 0, 0, 0, &CDeliveryRecorder::Record);
        ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
        uint32_t ulFirst = 0xFFFFFFFF;
        uint32_t ulSecond = 0xFFFFFFFF;
        ASSERT_EQ(Command(c.nCommand, nClient, c.vecFirst, &ulFirst), RP1210_NO_ERRORS);
        ASSERT_EQ(Command(c.nCommand, nClient, c.vecSecond, &ulSecond), RP1210_NO_ERRORS);
        ASSERT_NE(ulFirst, ulSecond) << "each filter its own id";
        if (c.bSerial) {
            ASSERT_TRUE(FindJ1708Line(nClient));
        }

        // The frame neither filter admits goes first: once the two others
        // are in, it would have been too.
        ASSERT_TRUE(Inject(c.stOther.ulId, c.b29Bit, c.stOther.ucMarker, c.bSerial));
        ASSERT_TRUE(Inject(c.stFirst.ulId, c.b29Bit, c.stFirst.ucMarker, c.bSerial));
        ASSERT_TRUE(Inject(c.stSecond.ulId, c.b29Bit, c.stSecond.ucMarker, c.bSerial));
        ASSERT_TRUE(WaitForMarker(c.stSecond.ucMarker));
        EXPECT_EQ(DeliveredMarkers(), (Bytes{c.stFirst.ucMarker, c.stSecond.ucMarker}));

        CDeliveryRecorder::Clear();
        ASSERT_EQ(Command(kRemoveFilter, nClient, {static_cast<uint8_t>(ulFirst)}), RP1210_NO_ERRORS);
        ASSERT_TRUE(Inject(c.stFirst.ulId, c.b29Bit, static_cast<uint8_t>(c.stFirst.ucMarker + 8), c.bSerial));
        ASSERT_TRUE(Inject(c.stSecond.ulId, c.b29Bit, static_cast<uint8_t>(c.stSecond.ucMarker + 8), c.bSerial));
        ASSERT_TRUE(WaitForMarker(static_cast<uint8_t>(c.stSecond.ucMarker + 8)));
        EXPECT_EQ(DeliveredMarkers(), (Bytes{static_cast<uint8_t>(c.stSecond.ucMarker + 8)}))
            << "the removed filter admits nothing more";
        DisconnectAllClients();
    }
}
