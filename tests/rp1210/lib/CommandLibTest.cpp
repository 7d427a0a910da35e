// RP1210_SendCommand through the loaded library against the simulator: CAN
// filters by command and what reaches the client, broadcast lists on the
// simulated bus, and the commands on the process's records (reset,
// disallowing connections, the connection speed, the global status).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FleetbridgeLibFixture.h"
#include "platform/Time.h"
#include "rp1210/RP1210Codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvxsim::SCanFrame;

using namespace fleetbridgelibtest::command;

// Injected last in each filter case, so its arrival shows that the frames before it were either
// delivered or dropped.
constexpr uint32_t kMarkerId = 0x7E8;  // passes every filter set of the table below

// A connect's result that is a client id, not a code.
bool IsClientId(int16_t nResult)
{
    // Client ids run from 0 to 127, so 128 and above is an error code, and a negative result is no
    // id either.
    return nResult >= 0 && nResult < 128;
}

SCanFrame VehicleFrame(uint32_t ulId, const Bytes& vecPayload, bool b29Bit)
{
    SCanFrame frame;
    frame.ulId = ulId;
    frame.b29Bit = b29Bit;
    frame.vData = vecPayload;
    return frame;
}

class CommandLibTest : public fleetbridgelibtest::FleetbridgeLibFixture {
protected:
    // SendCommand gets the caller's own bytes, so an answer written by the library replaces the
    // request in vecBytes. nSize is separate because a request can be shorter than the buffer its
    // answer needs, as in the broadcast view, which passes 2 for a buffer of 17.
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes& vecBytes, int16_t nSize)
    {
        return SendCommand(nCommand, nClient, reinterpret_cast<char*>(vecBytes.data()), nSize);
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes& vecBytes)
    {
        return Command(nCommand, nClient, vecBytes, static_cast<int16_t>(vecBytes.size()));
    }
    int16_t Command(int16_t nCommand, int16_t nClient, Bytes&& vecBytes)
    {
        return Command(nCommand, nClient, vecBytes);
    }

    // The identifiers of the CAN messages the client reads, up to and with
    // the marker frame (the frames arrive in order, so every frame injected
    // before the marker has been decided on when it comes).
    std::vector<uint32_t> ReadUntilMarker(int16_t nClient)
    {
        // Polls without blocking for up to 10 s. If the marker never comes, the expectation below
        // fails and the identifiers read so far are still returned, so the caller's comparison
        // shows what did arrive.
        std::vector<uint32_t> vecIds;
        bool bMarker = false;
        devicetest::WaitUntil(
            [&]() {
                char acRecord[64] = {};
                const int16_t nRead = ReadMessage(nClient, acRecord, sizeof(acRecord), 0);
                // Zero (nothing queued) and a negative error code are treated alike: nothing is
                // recorded and the poll goes on.
                if (nRead <= 0) {
                    return false;
                }
                // Time stamp (4), type, identifier of 2 or 4 bytes.
                const uint8_t* pucRecord = reinterpret_cast<const uint8_t*>(acRecord);
                uint32_t ulId = 0;
                // Type 1 is a 29-bit message with four identifier bytes, otherwise there are two.
                // Bytes 07 E8 give (0x07 << 8) | 0xE8 = 0x7E8.
                const int nIdBytes = pucRecord[4] == 1 ? 4 : 2;
                for (int i = 0; i < nIdBytes; ++i) {
                    ulId = (ulId << 8) | pucRecord[5 + i];
                }
                // Stored before the marker test, so the marker's identifier closes the returned
                // list and the expected lists must end with it.
                vecIds.push_back(ulId);
                // The identifier alone is not enough: the record must be 8 bytes long, which puts
                // the single data byte at index 7, and that byte must be 0xEE.
                bMarker = ulId == kMarkerId && nRead == 4 + 1 + 2 + 1 && pucRecord[7] == 0xEE;
                return bMarker;
            },
            10000);
        EXPECT_TRUE(bMarker) << "the marker frame was read";
        return vecIds;
    }

    // Periodic frames of the identifier on the bus from traffic index nFrom on.
    size_t PeriodicFrames(uint32_t ulId, size_t nFrom) const
    {
        // The traffic is held in one local list, so both iterators belong to the same list while
        // the simulator goes on logging frames.
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        return static_cast<size_t>(std::count_if(vecTraffic.begin(), vecTraffic.end(), [&](const SCanFrame& f) {
            return f.bPeriodic && f.ulId == ulId && f.nIndex >= nFrom;
        }));
    }
    size_t NextTrafficIndex() const
    {
        const std::vector<SCanFrame> vecTraffic = m_sim.CanTraffic();
        // Counts on from the last frame's own index, not from the list's size. Taken before or
        // after a step, the result is the lower bound that keeps earlier frames out of a later
        // count.
        return vecTraffic.empty() ? 0 : vecTraffic.back().nIndex + 1;
    }
};

// One filter record: type, mask, pattern (most significant byte first).
Bytes CanRecord(uint8_t ucType, uint32_t ulMask, uint32_t ulPattern)
{
    // Each cast keeps the low byte of the shifted value. CanRecord(0, 0x7FF, 0x7E8) gives the nine
    // bytes 00, 00 00 07 FF, 00 00 07 E8.
    return {ucType,
            static_cast<uint8_t>(ulMask >> 24),
            static_cast<uint8_t>(ulMask >> 16),
            static_cast<uint8_t>(ulMask >> 8),
            static_cast<uint8_t>(ulMask),
            static_cast<uint8_t>(ulPattern >> 24),
            static_cast<uint8_t>(ulPattern >> 16),
            static_cast<uint8_t>(ulPattern >> 8),
            static_cast<uint8_t>(ulPattern)};
}

Bytes Join(const Bytes& vecFirst, const Bytes& vecSecond)
{
    // Sized up front because std::copy only overwrites existing elements. Two filter records of 9
    // bytes make one command of 18.
    Bytes vecBoth(vecFirst.size() + vecSecond.size());
    std::copy(vecFirst.begin(), vecFirst.end(), vecBoth.begin());
    std::copy(vecSecond.begin(), vecSecond.end(), vecBoth.begin() + static_cast<std::ptrdiff_t>(vecFirst.size()));
    return vecBoth;
}

// One command sent to the client before the frames are injected; vecBytes is empty for commands
// that carry no data.
struct SFilterStep {
    int16_t nCommand;
    Bytes vecBytes;
};

// The steps run in order on a newly connected client, so no case inherits filters from the one
// before.
struct SFilterCase {
    const char* pszCase;
    std::vector<SFilterStep> vecSteps;
    std::vector<uint32_t> vecRead;  // the test frames that reach the client, then the marker
};

// Under the marker's filter 0x123 & 0x7FF stays 0x123, which is not 0x7E8, so this frame is
// dropped there.
constexpr uint32_t kOther11 = 0x123;
constexpr uint32_t kExt29 = 0x18DAF100;

TEST_F(CommandLibTest, FiltersByCommandDecideWhatReachesTheClient)
{
    const Bytes vecMarkerOnly = CanRecord(0, 0x7FF, kMarkerId);
    const Bytes vecExtOnly = CanRecord(1, 0x1FFFFFFF, kExt29);
    // The last case turns the filter round: the record matching 0x123 now keeps that frame out,
    // while the 29-bit frame and the marker, which match no record, come through. In the case with
    // command 17, the discard has to undo the earlier pass-all, or all three frames would arrive.
    const std::vector<SFilterCase> vecCases = {
        {"command 5 with one record", {{kCanFilters, vecMarkerOnly}}, {kMarkerId}},
        {"command 5 with two records", {{kCanFilters, Join(vecMarkerOnly, vecExtOnly)}}, {kExt29, kMarkerId}},
        {"command 3", {{kPassAll, {}}}, {kOther11, kExt29, kMarkerId}},
        {"command 3 twice", {{kPassAll, {}}, {kPassAll, {}}}, {kOther11, kExt29, kMarkerId}},
        {"command 3, then 17, then 5", {{kPassAll, {}}, {kDiscardAll, {}}, {kCanFilters, vecMarkerOnly}}, {kMarkerId}},
        {"command 26 exclusive, then 5",
         {{kCanFilterType, {1}}, {kCanFilters, CanRecord(0, 0x7FF, kOther11)}},
         {kExt29, kMarkerId}},
    };
    if (ReadMessage == nullptr) {
        GTEST_SKIP() << "RP1210_ReadMessage is not exported yet";
    }
    for (const SFilterCase& c : vecCases) {
        SCOPED_TRACE(c.pszCase);
        const int16_t nClient = Connect("CAN:Channel=1,Baud=500");
        ASSERT_TRUE(IsClientId(nClient)) << nClient;
        for (const SFilterStep& step : c.vecSteps) {
            // A copy, because the case table is const and Command hands the library a writable
            // buffer.
            Bytes vecBytes = step.vecBytes;
            EXPECT_EQ(Command(step.nCommand, nClient, vecBytes), RP1210_NO_ERRORS) << "command " << step.nCommand;
        }
        // The injection order is the order in which vecRead lists the identifiers, with the marker
        // last.
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(kOther11, {0x01}, false)));
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(kExt29, {0x02}, true)));
        ASSERT_TRUE(m_sim.InjectCanFrame(VehicleFrame(kMarkerId, {0xEE}, false)));
        EXPECT_EQ(ReadUntilMarker(nClient), c.vecRead);
        EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
    }
}

TEST_F(CommandLibTest, BroadcastListOnTheSimulatedBus)
{
    const int16_t nClient = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;

    // A size that is not n + 5: byte 0 comes back as 255.
    Bytes vecWrongSize = {1, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02, 0x03};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecWrongSize), ERR_INVALID_COMMAND);
    EXPECT_EQ(vecWrongSize[0], 255);

    const size_t nStart = NextTrafficIndex();
    // Five header bytes, then the message. Bytes 3 and 4 hold the message length, low byte first:
    // 5 for type, two identifier bytes and two data bytes, so the command is 5 + 5 = 10 bytes. The
    // refused one above has the same length field but 11 bytes.
    Bytes vecAdd = {1, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02};
    ASSERT_EQ(Command(kCanBroadcast, nClient, vecAdd), RP1210_NO_ERRORS);
    EXPECT_EQ(vecAdd[0], 0) << "entry 0";
    EXPECT_TRUE(devicetest::WaitUntil([&]() { return PeriodicFrames(0x7E0, nStart) >= 3; }, 10000))
        << "the bus sees the message again and again";
    SCanFrame frame;
    // The wait above has already seen such frames since nStart; this fetches one to check its
    // width and data.
    ASSERT_TRUE(
        m_sim.WaitForCanFrame([](const SCanFrame& f) { return f.bPeriodic && f.ulId == 0x7E0; }, 5000, &frame, nStart));
    EXPECT_FALSE(frame.b29Bit);
    EXPECT_EQ(frame.vData, (Bytes{0x01, 0x02}));

    // Sub-command 5 answers the number of entries in byte 0, overwriting the sub-command.
    Bytes vecLength = {5};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecLength), RP1210_NO_ERRORS);
    EXPECT_EQ(vecLength[0], 1);

    // The request is 2 bytes but the answer is 10, so the buffer must be larger than the size
    // passed. The 0xCC filling shows where the answer ends: byte 10 must still hold it.
    Bytes vecView(5 + 12, 0xCC);
    vecView[0] = 2;
    vecView[1] = 0;
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecView, 2), RP1210_NO_ERRORS);
    EXPECT_EQ(Bytes(vecView.begin(), vecView.begin() + 11),
              (Bytes{0x00, 0x64, 0x00, 0x05, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x02, 0xCC}));

    // Sub-command 4 with the index of the entry to remove, the 0 that the add returned.
    Bytes vecRemove = {4, 0};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecRemove), RP1210_NO_ERRORS);
    EXPECT_EQ(vecRemove[0], 1);
    // The adapter answered the stop before the command returned: nothing
    // after this point is a frame of the removed message.
    const size_t nAfterRemove = NextTrafficIndex();
    // The absence of frames cannot be polled for, so the test gives a message that is still
    // running a fixed time to show up.
    plat::SleepMs(500);
    EXPECT_EQ(PeriodicFrames(0x7E0, nAfterRemove), 0u) << "no frame after the remove";
    // Viewing entry 0 is now refused, which shows that the entry has left the list as well as the
    // bus.
    Bytes vecEmpty = {2, 0};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecEmpty), ERR_INVALID_COMMAND);
    EXPECT_EQ(vecEmpty[0], 1);

    // Two more, then destroy: byte 0 counts them and the bus goes quiet.
    Bytes vecFirst = {1, 0x32, 0x00, 0x04, 0x00, 0x00, 0x01, 0x11, 0xAA};
    // A 29-bit message has four identifier bytes, so its length is 1 + 4 + 1 = 6, against 1 + 2 +
    // 1 = 4 for the 11-bit one above.
    Bytes vecSecond = {1, 0x32, 0x00, 0x06, 0x00, 0x01, 0x18, 0xFE, 0xF1, 0x00, 0xBB};
    ASSERT_EQ(Command(kCanBroadcast, nClient, vecFirst), RP1210_NO_ERRORS);
    ASSERT_EQ(Command(kCanBroadcast, nClient, vecSecond), RP1210_NO_ERRORS);
    // Taken after both adds, so the wait needs a fresh frame of each message and proves that they
    // run side by side.
    const size_t nBoth = NextTrafficIndex();
    EXPECT_TRUE(devicetest::WaitUntil(
        [&]() { return PeriodicFrames(0x111, nBoth) >= 1 && PeriodicFrames(0x18FEF100, nBoth) >= 1; }, 10000));
    Bytes vecDestroy = {3};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecDestroy), RP1210_NO_ERRORS);
    EXPECT_EQ(vecDestroy[0], 2);
    const size_t nAfterDestroy = NextTrafficIndex();
    plat::SleepMs(500);
    EXPECT_EQ(PeriodicFrames(0x111, nAfterDestroy) + PeriodicFrames(0x18FEF100, nAfterDestroy), 0u);
    // Byte 0 still holds the earlier answer, so the sub-command has to be put back before the
    // buffer is used again.
    vecLength = {5};
    EXPECT_EQ(Command(kCanBroadcast, nClient, vecLength), RP1210_NO_ERRORS);
    EXPECT_EQ(vecLength[0], 0);
    EXPECT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);
}

TEST_F(CommandLibTest, ResetDeviceWithOneClientAndWithTwo)
{
    const int16_t nFirst = Connect("CAN:Channel=1,Baud=500");
    const int16_t nSecond = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nFirst)) << nFirst;
    ASSERT_TRUE(IsClientId(nSecond)) << nSecond;
    EXPECT_EQ(SendCommand(kResetDevice, nFirst, nullptr, 0), ERR_MULTIPLE_CLIENTS_CONNECTED);
    // A command that needs a live client: its success shows that the refused reset left the first
    // client connected, and the disconnect below shows the same for the second.
    Bytes vecTimeout = {10, 100};
    EXPECT_EQ(Command(kBlockTimeout, nFirst, vecTimeout), RP1210_NO_ERRORS) << "both clients stay";
    EXPECT_EQ(ClientDisconnect(nSecond), RP1210_NO_ERRORS);

    EXPECT_EQ(SendCommand(kResetDevice, nFirst, nullptr, 0), RP1210_NO_ERRORS);
    // The reset itself succeeds, yet it ends the client that asked for it, so a caller has to
    // connect again afterwards.
    EXPECT_EQ(ClientDisconnect(nFirst), ERR_CLIENT_DISCONNECTED) << "the reset disconnected it";
    const int16_t nAgain = Connect("CAN:Channel=1,Baud=500");
    EXPECT_TRUE(IsClientId(nAgain)) << "the device opens again for a new client: " << nAgain;
}

TEST_F(CommandLibTest, DisallowFurtherConnections)
{
    const int16_t nFirst = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nFirst)) << nFirst;
    EXPECT_EQ(SendCommand(kDisallowConnections, nFirst, nullptr, 0), RP1210_NO_ERRORS);
    // The block is checked with the same protocol and rate that just connected, so the refusal
    // cannot come from a differing connection string.
    EXPECT_EQ(Connect("CAN:Channel=1,Baud=500"), ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW);
}

TEST_F(CommandLibTest, DisallowWithTwoClientsIsRefused)
{
    const int16_t nFirst = Connect("CAN:Channel=1,Baud=500");
    const int16_t nSecond = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nFirst)) << nFirst;
    ASSERT_TRUE(IsClientId(nSecond)) << nSecond;
    // The second client is already in, so the command is refused instead of cutting it off.
    EXPECT_EQ(SendCommand(kDisallowConnections, nFirst, nullptr, 0), ERR_MULTIPLE_CLIENTS_CONNECTED);
}

TEST_F(CommandLibTest, ConnectionSpeedOfAFixedAndOfADetectedRate)
{
    const int16_t nFixed = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nFixed)) << nFixed;
    // Filled with 'x' so that the string comparison succeeds only if the library also writes the
    // terminating zero. The protocol string says 500, the answer is 500000.
    Bytes vecText(17, 'x');
    EXPECT_EQ(Command(kConnectionSpeed, nFixed, vecText), RP1210_NO_ERRORS);
    EXPECT_STREQ(reinterpret_cast<const char*>(vecText.data()), "500000");
    EXPECT_EQ(ClientDisconnect(nFixed), RP1210_NO_ERRORS);

    // The bus rate is changed after the fixed client has gone and before the Auto client connects,
    // so an answer of 250000 cannot be left over from the first connection.
    m_sim.SetCanBusRate(kvxsim::SCanPort(), 250000);
    const int16_t nAuto = Connect("CAN:Channel=1,Baud=Auto");
    ASSERT_TRUE(IsClientId(nAuto)) << nAuto;
    // Refilled, since the buffer still holds the first answer and its terminator.
    vecText.assign(17, 'x');
    EXPECT_EQ(Command(kConnectionSpeed, nAuto, vecText), RP1210_NO_ERRORS);
    EXPECT_STREQ(reinterpret_cast<const char*>(vecText.data()), "250000") << "the detected rate";
}

TEST_F(CommandLibTest, GlobalStatusIsTheDevice160Mark)
{
    const int16_t nClient = Connect("CAN:Channel=1,Baud=500");
    ASSERT_TRUE(IsClientId(nClient)) << nClient;
    // The result is the status value itself here, so it is compared with plain numbers and not
    // with a return code.
    EXPECT_EQ(SendCommand(kGlobalStatus, nClient, nullptr, 0), 0) << "device 1";
    ASSERT_EQ(ClientDisconnect(nClient), RP1210_NO_ERRORS);

    // The device's section has to be in the vendor INI before the connect to device 160 below.
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation160", "DeviceParams",
                                       (std::string("X,") + fleetbridgelibtest::kBluetoothPort).c_str(),
                                       fleetbridgelibtest::kVendorIni));
    const int16_t n160 = Connect("CAN:Channel=1,Baud=500", 160);
    ASSERT_TRUE(IsClientId(n160)) << n160;
    EXPECT_EQ(SendCommand(kGlobalStatus, n160, nullptr, 0), 1) << "device 160";
}

}  // namespace
