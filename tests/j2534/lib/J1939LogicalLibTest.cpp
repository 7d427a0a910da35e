// The J1939 logical channel through the exports of the built libpassbridge.so
// against the adapter simulator: PassThruLogicalConnect 0x8200 on a CAN
// channel at 250 kbit/s, the parameters, the write checks and single-frame
// writes on the simulated bus, the destination byte, PROTECT_J1939_ADDR's
// refusals, and received traffic through filters with and without connect
// flag 0x10000.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "LibChannelFixture.h"
#include "sim/J1939Node.h"

namespace {

using devicetest::Bytes;

using FnLogicalConnect = int32_t (*)(uint32_t, uint32_t, uint32_t, void*, uint32_t*);
using FnLogicalDisconnect = int32_t (*)(uint32_t);

constexpr uint32_t kLogicalJ1939 = 0x8200;
constexpr uint32_t kJ1939Channel1 = 0x9700;
constexpr uint32_t kAddressClaimFlag = 0x10000;
constexpr uint32_t kProtectAddr = 0x8009;
constexpr uint8_t kTypeJ1939 = 23;
constexpr uint8_t kStartFilter = 13;
constexpr uint32_t kWaitMs = 5000;
constexpr uint8_t kOwnAddress = 0xF9;
constexpr uint32_t kClaimedRx = 0x10000;
constexpr uint32_t kLostRx = 0x20000;
// Our NAME, in bus order (byte 0 the least significant): above the
// contender's, so that the contender wins the address.
const Bytes kOwnName = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80};
const std::array<uint8_t, 8> kContenderName = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A J1939 message with its own buffer.
struct SJ1939Msg {
    std::vector<uint8_t> vecData;
    PASSTHRU_MSG stMsg{};

    explicit SJ1939Msg(const Bytes& vecBytes = {}, uint32_t ulProtocolID = kLogicalJ1939) : vecData(vecBytes)
    {
        vecData.resize(std::max<size_t>(2000, vecBytes.size()));
        stMsg.ulProtocolID = ulProtocolID;
        stMsg.ulTxFlags = CAN_29BIT_ID;
        stMsg.ulDataSize = static_cast<uint32_t>(vecBytes.size());
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecData.size());
        stMsg.pucDataBuffer = vecData.data();
    }
    SJ1939Msg(const SJ1939Msg&) = delete;
    SJ1939Msg& operator=(const SJ1939Msg&) = delete;
    Bytes Data() const { return Bytes(vecData.begin(), vecData.begin() + stMsg.ulDataSize); }
};

// Priority 6, PDU format, PDU specific, source, destination, then the data.
Bytes J1939Bytes(uint8_t ucPF, uint8_t ucPS, uint8_t ucSource, uint8_t ucDest, size_t nData)
{
    Bytes vecBytes = {0x18, ucPF, ucPS, ucSource, ucDest};
    for (size_t i = 0; i < nData; ++i) {
        vecBytes.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    return vecBytes;
}

class J1939LogicalLibTest : public j2534libtest::LibChannelFixture {
protected:
    void SetUp() override
    {
        LibChannelFixture::SetUp();
        LogicalConnect = Export<FnLogicalConnect>("PassThruLogicalConnect");
        LogicalDisconnect = Export<FnLogicalDisconnect>("PassThruLogicalDisconnect");
    }
    // A CAN channel with 29-bit identifiers on pins 6 and 14 at 250 kbit/s.
    uint32_t ConnectCan()
    {
        std::vector<uint32_t> vecPins{6, 14};
        RESOURCE_STRUCT stResource{1, 2, vecPins.data()};
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, Connect(m_ulDeviceID, CAN, CAN_29BIT_ID, 250000, stResource, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    uint32_t OpenJ1939(uint32_t ulCan, uint32_t ulFlags = 0)
    {
        uint32_t ulChannelID = 0;
        EXPECT_STATUS(STATUS_NOERROR, LogicalConnect(ulCan, kLogicalJ1939, ulFlags, nullptr, &ulChannelID))
            << LastError();
        return ulChannelID;
    }
    int32_t Write(uint32_t ulChannelID, const Bytes& vecBytes, uint32_t ulTxFlags = CAN_29BIT_ID)
    {
        SJ1939Msg msg(vecBytes);
        msg.stMsg.ulTxFlags = ulTxFlags;
        uint32_t ulCount = 1;
        return QueueMsgs(ulChannelID, &msg.stMsg, &ulCount);
    }
    int32_t PassAll(uint32_t ulChannelID)
    {
        SJ1939Msg mask(Bytes(5, 0), kJ1939Channel1);
        uint32_t ulFilterID = 0;
        return StartFilter(ulChannelID, PASS_FILTER, &mask.stMsg, &mask.stMsg, &ulFilterID);
    }
    // The first message read within ulTimeout; empty when none came.
    Bytes ReadOne(uint32_t ulChannelID, uint32_t ulTimeout)
    {
        SJ1939Msg msg;
        uint32_t ulCount = 1;
        if (ReadMsgs(ulChannelID, &msg.stMsg, &ulCount, ulTimeout) != STATUS_NOERROR || ulCount == 0) {
            return {};
        }
        return msg.Data();
    }
    int32_t Protect(uint32_t ulChannelID, uint8_t ucAddress, bool bRelease = false)
    {
        Bytes vecInput = {ucAddress};
        for (uint8_t uc : kOwnName) {
            vecInput.push_back(bRelease ? 0 : uc);
        }
        SBYTE_ARRAY stArray{9, vecInput.data()};
        return Ioctl(ulChannelID, kProtectAddr, &stArray, nullptr);
    }
    // Reads (each read waiting at most ulTimeout) until a message whose
    // ulRxStatus holds ulBits comes; its data, or empty when none came.
    Bytes ReadUntil(uint32_t ulChannelID, uint32_t ulBits, uint32_t ulTimeout, uint32_t ulMinSize = 0)
    {
        for (int i = 0; i < 100; ++i) {
            SJ1939Msg msg;
            uint32_t ulCount = 1;
            if (ReadMsgs(ulChannelID, &msg.stMsg, &ulCount, ulTimeout) != STATUS_NOERROR || ulCount == 0) {
                return {};
            }
            if ((msg.stMsg.ulRxStatus & ulBits) == ulBits && msg.stMsg.ulDataSize >= ulMinSize) {
                return msg.Data();
            }
        }
        return {};
    }
    // Waits until the adapter got the pass filter for messages to ucAddress
    // that the library starts once that address is claimed. The library
    // starts it after it has queued the claim's indication, so an
    // application that answers the indication at once can reach the adapter
    // first; until the filter stands the adapter passes only messages to the
    // global address.
    bool WaitForAddressFilter(uint8_t ucAddress)
    {
        const Bytes vecFilter = {0x01, 0x01, 0x05, 0, 0, 0, 0, ucAddress, 0, 0, 0, 0, 0xFF};
        return m_sim.WaitForRequest(
            [&vecFilter](const kvxsim::SRequest& request) {
                return request.ucCommand == kStartFilter && request.vData == vecFilter;
            },
            kWaitMs);
    }
    bool InjectFrame(uint32_t ulId, const Bytes& vecData)
    {
        kvxsim::SCanFrame frame;
        frame.ulId = ulId;
        frame.b29Bit = true;
        frame.vData = vecData;
        return m_sim.InjectCanFrame(frame);
    }

    FnLogicalConnect LogicalConnect = nullptr;
    FnLogicalDisconnect LogicalDisconnect = nullptr;
};

TEST_F(J1939LogicalLibTest, ConnectOpensTheJ1939ServerWithItsDefaultParameters)
{
    const uint32_t ulCan = ConnectCan();
    uint32_t ulRefused = 0;
    EXPECT_STATUS(ERR_INVALID_FLAGS, LogicalConnect(ulCan, kLogicalJ1939, 1, nullptr, &ulRefused));
    const uint32_t ulJ1939 = OpenJ1939(ulCan);
    EXPECT_EQ(Servers(kTypeJ1939).size(), 1u);
    const std::pair<uint32_t, uint32_t> aDefaults[] = {
        {0x803F, 750}, {0x8040, 1250}, {0x8041, 1250}, {0x8042, 1050}, {0x8043, 50}, {0x8050, 0},
    };
    for (const auto& entry : aDefaults) {
        EXPECT_EQ(GetConfig(ulJ1939, entry.first), entry.second) << std::hex << entry.first;
    }
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(ulJ1939, 0x803F, 0xFFFF)) << LastError();
    EXPECT_EQ(GetConfig(ulJ1939, 0x803F), 0xFFFFu);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(ulJ1939, 0x8043, 0x10000));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(ulJ1939, 0x8050, 256));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(ulJ1939, 0x01, 250000));
    EXPECT_STATUS(STATUS_NOERROR, LogicalDisconnect(ulJ1939));
    EXPECT_TRUE(Servers(kTypeJ1939).empty());
}

TEST_F(J1939LogicalLibTest, SingleFrameWritesGoOnTheBusAndBadOnesAreRefused)
{
    const uint32_t ulJ1939 = OpenJ1939(ConnectCan());
    // A request for PGN 0xFEEC to address 0x00, from address 0xF9.
    ASSERT_STATUS(STATUS_NOERROR, Write(ulJ1939, {0x18, 0xEA, 0x00, 0xF9, 0x00, 0xEC, 0xFE, 0x00})) << LastError();
    kvxsim::SCanFrame found;
    ASSERT_TRUE(
        m_sim.WaitForCanFrame([](const kvxsim::SCanFrame& frame) { return frame.ucServerId != 0; }, kWaitMs, &found));
    EXPECT_TRUE(found.b29Bit);
    EXPECT_EQ(found.ulId, 0x18EA00F9u);
    EXPECT_EQ(found.vData, (Bytes{0xEC, 0xFE, 0x00}));

    struct SCase {
        const char* pszName;
        Bytes vecBytes;
        uint32_t ulTxFlags;
        int32_t lResult;
    };
    const SCase aCases[] = {
        {"8 data bytes", J1939Bytes(0xEF, 0x10, 0xF9, 0x10, 8), CAN_29BIT_ID, STATUS_NOERROR},
        {"destination differs from PDU specific", J1939Bytes(0xEF, 0x10, 0xF9, 0x11, 3), CAN_29BIT_ID,
         ERR_MSG_PROTOCOL_ID},
        {"9 data bytes from an unclaimed source", J1939Bytes(0xEF, 0x10, 0xF9, 0x10, 9), CAN_29BIT_ID,
         ERR_ADDRESS_NOT_CLAIMED},
        {"TxFlags 0", J1939Bytes(0xEF, 0x10, 0xF9, 0x10, 3), 0, ERR_INVALID_MSG},
        {"identifier only", Bytes{0x18, 0xEF, 0x10, 0xF9}, CAN_29BIT_ID, ERR_INVALID_MSG},
    };
    for (const SCase& c : aCases) {
        EXPECT_STATUS(c.lResult, Write(ulJ1939, c.vecBytes, c.ulTxFlags)) << c.pszName;
    }
}

TEST_F(J1939LogicalLibTest, ProtectRefusesTheNullAndGlobalAddressesAndShortInput)
{
    const uint32_t ulJ1939 = OpenJ1939(ConnectCan(), kAddressClaimFlag);
    struct SCase {
        uint8_t ucAddress;
        uint32_t ulBytes;
        void* pOutput;
        int32_t lResult;
    };
    uint32_t ulOutput = 0;
    const SCase aCases[] = {
        {0xFE, 9, nullptr, ERR_INVALID_IOCTL_VALUE},
        {0xFF, 9, nullptr, ERR_INVALID_IOCTL_VALUE},
        {0x80, 8, nullptr, ERR_INVALID_IOCTL_VALUE},
        {0x80, 9, &ulOutput, ERR_NULL_REQUIRED},
    };
    for (const SCase& c : aCases) {
        Bytes vecInput = {c.ucAddress, 1, 2, 3, 4, 5, 6, 7, 8};
        SBYTE_ARRAY stArray{c.ulBytes, vecInput.data()};
        EXPECT_STATUS(c.lResult, Ioctl(ulJ1939, kProtectAddr, &stArray, c.pOutput)) << std::hex << c.ucAddress;
    }
}

// Without connect flag 0x10000 the adapter passes all J1939 traffic and the
// channel's filters choose; with it the filters go to the adapter too.
TEST_F(J1939LogicalLibTest, ReceivedTrafficPassesTheFiltersWithAndWithoutTheClaimFlag)
{
    for (uint32_t ulFlags : {0u, kAddressClaimFlag}) {
        const uint32_t ulCan = ConnectCan();
        const uint32_t ulJ1939 = OpenJ1939(ulCan, ulFlags);
        // No filter, nothing queued.
        ASSERT_TRUE(InjectFrame(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(ReadOne(ulJ1939, 200).empty()) << ulFlags;
        m_sim.ClearRequests();
        ASSERT_STATUS(STATUS_NOERROR, PassAll(ulJ1939)) << LastError();
        EXPECT_EQ(Sent(kStartFilter).empty(), ulFlags == 0) << ulFlags;
        ASSERT_TRUE(InjectFrame(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}));
        const Bytes vecRead = ReadOne(ulJ1939, kWaitMs);
        ASSERT_EQ(vecRead.size(), 13u) << ulFlags;
        EXPECT_EQ(Bytes(vecRead.begin(), vecRead.begin() + 4), (Bytes{0x18, 0xFE, 0xF1, 0x00})) << ulFlags;
        EXPECT_EQ(vecRead[5], 1u);
        EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulCan));
    }
}

// A whole session: claim an address, ask the engine for its vehicle
// identification (a 17-byte answer by the transport protocol), lose the
// address to a contender with a lower NAME, and go.
TEST_F(J1939LogicalLibTest, SessionClaimsAsksForTheVinAndLosesTheAddress)
{
    m_sim.SetUdsNode();
    const uint32_t ulCan = ConnectCan();
    const uint32_t ulJ1939 = OpenJ1939(ulCan, kAddressClaimFlag);
    ASSERT_STATUS(STATUS_NOERROR, PassAll(ulJ1939)) << LastError();
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulJ1939, kOwnAddress)) << LastError();
    EXPECT_EQ(ReadUntil(ulJ1939, kClaimedRx, kWaitMs), (Bytes{kOwnAddress}));
    // The engine answers at once: the answer to our address must find the
    // adapter passing it.
    ASSERT_TRUE(WaitForAddressFilter(kOwnAddress)) << "the adapter filter for messages to our address";

    // Request (PGN 0xEA00) for PGN 0xFEEC, to the engine at address 0x00.
    const uint8_t ucEngine = kvxsim::CJ1939Node::kAddress;
    ASSERT_STATUS(STATUS_NOERROR, Write(ulJ1939, {0x18, 0xEA, ucEngine, kOwnAddress, ucEngine, 0xEC, 0xFE, 0x00}))
        << LastError();
    const Bytes vecAnswer = ReadUntil(ulJ1939, CAN_29BIT_ID, kWaitMs, 5 + 17);
    ASSERT_EQ(vecAnswer.size(), 5u + 17u);
    EXPECT_EQ(vecAnswer[1], 0xFEu);
    EXPECT_EQ(vecAnswer[2], 0xECu);
    EXPECT_EQ(vecAnswer[3], ucEngine);
    EXPECT_EQ(std::string(vecAnswer.begin() + 5, vecAnswer.end()), kvxsim::CJ1939Node::kVin);

    ASSERT_TRUE(m_sim.ClaimJ1939Address(kvxsim::SCanPort(), kOwnAddress, kContenderName));
    EXPECT_EQ(ReadUntil(ulJ1939, kLostRx, kWaitMs), (Bytes{kOwnAddress}));
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write(ulJ1939, J1939Bytes(0xEF, ucEngine, kOwnAddress, ucEngine, 9)));

    EXPECT_STATUS(STATUS_NOERROR, LogicalDisconnect(ulJ1939));
    EXPECT_STATUS(STATUS_NOERROR, Disconnect(ulCan));
}

TEST_F(J1939LogicalLibTest, ClaimReleaseAndASecondClaimOnTheFullTable)
{
    const uint32_t ulJ1939 = OpenJ1939(ConnectCan(), kAddressClaimFlag);
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulJ1939, kOwnAddress)) << LastError();
    EXPECT_EQ(ReadUntil(ulJ1939, kClaimedRx, kWaitMs), (Bytes{kOwnAddress}));
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, Protect(ulJ1939, 0x81));
    // A long message from the claimed source goes out by the transport
    // protocol; from another source it is refused.
    const size_t nFrom = m_sim.CanTraffic().size();
    EXPECT_STATUS(STATUS_NOERROR, Write(ulJ1939, J1939Bytes(0xEF, 0x10, kOwnAddress, 0x10, 20))) << LastError();
    EXPECT_TRUE(m_sim.WaitForCanFrame(
        [](const kvxsim::SCanFrame& frame) { return frame.ucServerId != 0 && (frame.ulId & 0xFFFF00) == 0xEC1000; },
        kWaitMs, nullptr, nFrom))
        << "a transport connection to 0x10";
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write(ulJ1939, J1939Bytes(0xEF, 0x10, 0x81, 0x10, 20)));

    ASSERT_STATUS(STATUS_NOERROR, Protect(ulJ1939, kOwnAddress, true)) << LastError();
    EXPECT_STATUS(ERR_ADDRESS_NOT_CLAIMED, Write(ulJ1939, J1939Bytes(0xEF, 0x10, kOwnAddress, 0x10, 20)));
    ASSERT_STATUS(STATUS_NOERROR, Protect(ulJ1939, 0x81)) << LastError();
}

}  // namespace
