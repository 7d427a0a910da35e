// A client of the mailbox build connected with its receive callback, against
// the simulator through the layer's functions: received frames and echoes
// reach the callback on the device's receive thread with their read records,
// and RP1210_ReadMessage finds nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryRecorder.h"
#include "MailboxLayerSim.h"
#include "device/RouterManagerThread.h"
#include "platform/NamedEvent.h"
#include "rp1210/FleetbridgeApp.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "sim/AdapterSim.h"
#include "tests/device/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Upper limit of a wait, not a fixed delay: a condition not met by then fails the test through its
// ASSERT_TRUE.
constexpr uint32_t kWaitMs = 10000;
constexpr int16_t kPassAll = 3;
constexpr int16_t kEcho = 16;

using mailboxlayertest::CDeliveryRecorder;
using mailboxlayertest::SDelivered;

// Returns the list by value, so a test can walk its own snapshot while the receive thread may
// still be adding records.
std::vector<SDelivered> Delivered()
{
    return CDeliveryRecorder::Delivered();
}

class MailboxClientCallback : public mailboxlayertest::CMailboxLayerSimTest {
protected:
    void SetUp() override
    {
        CMailboxLayerSimTest::SetUp();
        // An ASSERT that fails inside the base SetUp returns from that function alone. Without
        // this check the loop below would run on a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        // The recorder's events in the namespace of this test alone.
        for (uint32_t i = 0; i < RP1210_DATA_LOG_EVENTS; ++i) {
            // The new event exists before the assignment releases the one held so far.
            theApp.m_hDataLogEvents[i] = std::make_unique<plat::CNamedEvent>(CFleetbridgeApp::DataLogEventName(i));
        }
    }
    // The bytes are taken by value because the call wants a non-const char pointer. An empty list
    // goes through as size 0, which is how the pass-all command is sent.
    static int16_t Command(int16_t nCommand, int16_t nClient, Bytes vecBytes)
    {
        return RP1210_SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()),
                                  static_cast<int16_t>(vecBytes.size()));
    }
};

}  // namespace

TEST_F(MailboxClientCallback, CanFramesAndEchoesReachTheCallbackAndNothingIsQueued)
{
    const std::string strProtocol = "CAN:Channel=1,Baud=500";
    const int16_t nClient = ClientConnect(nullptr, 1, strProtocol.c_str(), 0, 0, 0, &CDeliveryRecorder::Record);
    ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
    ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
    // Echo has to be on before the message is sent, or the second record the test waits for would
    // not come.
    ASSERT_EQ(Command(kEcho, nClient, {1}), RP1210_NO_ERRORS);

    kvxsim::SCanFrame frame;
    frame.ulId = 0x123;
    frame.vData = {0xAA, 0xBB};
    ASSERT_TRUE(m_sim.InjectCanFrame(frame));
    // Waiting here fixes the order of the records: the received frame is in before the send below
    // can produce its echo, and aExpected is matched by index.
    ASSERT_TRUE(devicetest::WaitUntil([] { return !Delivered().empty(); }, kWaitMs));

    // One type byte, the identifier 0x07E0 in two bytes, then the data 0x3E 0x00. The echo record
    // repeats these five bytes after its echo byte 0x01.
    Bytes vecMessage = {0x00, 0x07, 0xE0, 0x3E, 0x00};
    ASSERT_EQ(RP1210_SendMessage(nClient, reinterpret_cast<char*>(vecMessage.data()),
                                 static_cast<int16_t>(vecMessage.size()), 0, 0),
              RP1210_NO_ERRORS);
    ASSERT_TRUE(devicetest::WaitUntil([] { return Delivered().size() >= 2; }, kWaitMs));

    const std::vector<SDelivered> vecSeen = Delivered();
    // Exactly two, since each index below also picks a row of aExpected.
    ASSERT_EQ(vecSeen.size(), 2u);
    struct SExpected {
        const char* pszCase;
        Bytes vecAfterTimeStamp;  // echo byte, type, identifier, data
    };
    const SExpected aExpected[] = {
        {"received", {0x00, 0x00, 0x01, 0x23, 0xAA, 0xBB}},
        {"echo", {0x01, 0x00, 0x07, 0xE0, 0x3E, 0x00}},
    };
    for (size_t i = 0; i < vecSeen.size(); ++i) {
        SCOPED_TRACE(aExpected[i].pszCase);
        const SDelivered& seen = vecSeen[i];
        EXPECT_EQ(seen.ulProtocolID, 0x9000u);
        ASSERT_EQ(seen.ulDataSize, seen.vecRecord.size());
        // Keeps begin() + 4 within the record. Those four bytes are the time stamp, which differs
        // from run to run and is therefore not compared.
        ASSERT_GT(seen.vecRecord.size(), 4u);
        EXPECT_EQ(Bytes(seen.vecRecord.begin() + 4, seen.vecRecord.end()), aExpected[i].vecAfterTimeStamp);
        EXPECT_NE(seen.thread, std::this_thread::get_id()) << "delivered on the device's receive thread";
    }

    char achBuffer[2048] = {};
    EXPECT_EQ(RP1210_ReadMessage(nClient, achBuffer, static_cast<int16_t>(sizeof(achBuffer)), 0), 0);
}

// By the client's protocol: CAN and J1939 clients get a node's frame in
// their callback and find nothing to read; a fault-tolerant CAN client keeps
// its queue and its callback is never called.
TEST_F(MailboxClientCallback, ClientsOfTheCallbackCodesGetTheCallbackAndTheOthersTheirQueue)
{
    struct SCase {
        const char* pszProtocol;
        kvxsim::SCanPort port;
        uint32_t ulId;
        bool b29Bit;
        uint32_t ulProtocolID;  // of the delivered record
        bool bToCallback;
    };
    const SCase aCases[] = {
        {"CAN:Channel=1,Baud=500", kvxsim::SCanPort(0, 6, 14), 0x7E8, false, 0x9000, true},
        {"J1939:Channel=1,Baud=250", kvxsim::SCanPort(0, 6, 14), 0x18FEF117, true, 0x9700, true},
        {"FTCAN", kvxsim::SCanPort(0, 1, 9), 0x7E8, false, 0x9480, false},
    };
    // Raised before use, so the rows send 0x41, 0x42 and 0x43 and a leftover frame of one row
    // cannot pass for the next row's.
    uint8_t ucMarker = 0x40;
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszProtocol);
        ++ucMarker;
        // The recorder is shared by the clients of all rows, so the records of the row before must
        // go first.
        CDeliveryRecorder::Clear();
        const int16_t nClient = ClientConnect(nullptr, 1, c.pszProtocol, 0, 0, 0, &CDeliveryRecorder::Record);
        ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
        ASSERT_EQ(Command(kPassAll, nClient, {}), RP1210_NO_ERRORS);
        kvxsim::SCanFrame frame;
        frame.port = c.port;
        frame.ulId = c.ulId;
        frame.b29Bit = c.b29Bit;
        frame.vData = {ucMarker};
        ASSERT_TRUE(m_sim.InjectCanFrame(frame));

        Bytes vecRead(2048, 0);
        int16_t nRead = 0;
        ASSERT_TRUE(devicetest::WaitUntil(
            [&] {
                // Polls both ways out at once, so the wait ends wherever the frame turns up. An
                // error code is also non-zero and ends it, to be caught by the checks below.
                nRead = RP1210_ReadMessage(nClient, reinterpret_cast<char*>(vecRead.data()), 2048, 0);
                return nRead != 0 || !Delivered().empty();
            },
            kWaitMs));
        const std::vector<SDelivered> vecSeen = Delivered();
        if (c.bToCallback) {
            EXPECT_EQ(nRead, 0) << "nothing queued";
            ASSERT_EQ(vecSeen.size(), 1u);
            EXPECT_EQ(vecSeen[0].ulProtocolID, c.ulProtocolID);
            EXPECT_EQ(vecSeen[0].vecRecord.back(), ucMarker);
        } else {
            EXPECT_TRUE(vecSeen.empty());
            // Also guards the index nRead - 1 below, which would be out of range for zero or a
            // negative result.
            ASSERT_GT(nRead, 0);
            EXPECT_EQ(vecRead[static_cast<size_t>(nRead) - 1], ucMarker);
        }
        // The CAN and J1939 rows use the same port at different rates, so a row's client leaves
        // before the next one connects.
        EXPECT_EQ(RP1210_ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}
