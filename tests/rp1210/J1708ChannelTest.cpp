// The J1708 channel of the RP1210 library against the RP1210 device and the
// simulator, for what no export reaches: the pin-switched code 0x800D (its
// refusals until J1708_PINS or J1939_PINS chose the pins, the pins chosen
// once per connection, a pair the adapter refuses), and the length rule of
// a huge extra length, reckoned without wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "protocols/rp1210/J1708.h"
#include "rp1210/RP1210Codes.h"
#include "sim/AdapterSim.h"
#include "support/FirmwareRequests.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

class CJ1708SimTest : public rp1210test::CRp1210SimTest {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
        m_pChannel = std::make_unique<CJ1708>(nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        m_pChannel.reset();
        CRp1210SimTest::TearDown();
    }

    uint32_t Connect(uint32_t ulCode)
    {
        m_ulCode = ulCode;
        return m_pChannel->vConnect(ulCode, 0, J1708RULES_BAUD_RATE, 0, 0, nullptr, nullptr);
    }
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true);
    }
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue)
    {
        SCONFIG stConfig = {ulParameter, 0xDEAD};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr, true);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    // A send buffer of the RP1210 layout: priority, MID, data.
    uint32_t Write(const Bytes& vecBuffer)
    {
        CMsg msg(m_ulCode, vecBuffer);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    uint32_t Read(Bytes* pvecRecord)
    {
        Bytes vecBuffer(64);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        const uint32_t ulResult = m_pChannel->vReadMsgs(&stMsg, &ulCount, 0);
        pvecRecord->assign(vecBuffer.begin(), vecBuffer.begin() + (ulCount == 1 ? stMsg.ulDataSize : 0));
        return ulResult;
    }
    uint32_t StartFilter(uint8_t ucMid)
    {
        CMsg mask(m_ulCode, {0xFF});
        CMsg pattern(m_ulCode, {ucMid});
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID);
    }
    // The J1708 messages that went on a line from nFrom on (without the
    // checksum).
    std::vector<Bytes> SentFrom(size_t nFrom) const
    {
        std::vector<Bytes> vecSent;
        for (const kvxsim::SSerialMessage& message : m_sim.SerialTraffic()) {
            if (message.nIndex >= nFrom && message.ucServerId != 0 && !message.vBytes.empty()) {
                vecSent.emplace_back(message.vBytes.begin(), message.vBytes.end() - 1);
            }
        }
        return vecSent;
    }

    std::unique_ptr<CJ1708> m_pChannel;
    uint32_t m_ulCode = 0;
};

// Until its pins are chosen the pin-switched channel refuses traffic,
// filters, its parameters and its clear ioctls; J1708_PINS 0x0102 chooses
// them, once: a second pair of either kind is refused, and the messages go
// out on the J1708 line.
TEST_F(CJ1708SimTest, ThePinSwitchedCodeWaitsForOnePinPair)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1708RULES_PROTOCOL_ID)) << rp1210test::LastError();
    Bytes vecRecord;
    uint32_t ulValue = 0;
    EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord));
    EXPECT_STATUS(ERR_PIN_INVALID, Write({3, 0x80, 0x01}));
    EXPECT_STATUS(ERR_PIN_INVALID, StartFilter(0x80));
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(RP1210J1708_PARAM_DATA_RATE, &ulValue));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(RP1210J1708_PARAM_LOOPBACK, 1));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));

    struct SCase {
        uint32_t ulParameter;
        uint32_t ulPins;
        uint32_t ulResult;
    };
    const SCase aRefused[] = {
        {RP1210J1708_PARAM_J1708_PINS, 0x0607, ERR_NOT_SUPPORTED},  // the other cable's pair
        {RP1210J1708_PARAM_J1708_PINS, 0x0101, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1708_PARAM_J1708_PINS, 0x0305, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1708_PARAM_J1708_PINS, 0x10102, ERR_INVALID_IOCTL_VALUE},
        {RP1210J1708_PARAM_J1939_PINS, 0x0102, ERR_INVALID_IOCTL_VALUE},
    };
    for (const SCase& c : aRefused) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.ulParameter << " " << c.ulPins);
        EXPECT_STATUS(c.ulResult, SetConfig(c.ulParameter, c.ulPins));
        EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord)) << "still without pins";
    }

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(RP1210J1708_PARAM_J1708_PINS, 0x0102)) << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, GetConfig(RP1210J1708_PARAM_J1708_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0102u);
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(RP1210J1708_PARAM_J1708_PINS, 0x0102)) << "a second pair";
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(RP1210J1708_PARAM_J1939_PINS, 0x0607));

    const size_t nFrom = m_sim.SerialTraffic().size();
    ASSERT_STATUS(STATUS_NOERROR, Write({3, 0x80, 0x01}));
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return !SentFrom(nFrom).empty(); }, 10000));
    EXPECT_EQ(SentFrom(nFrom).front(), (Bytes{0x80, 0x01}));
    EXPECT_EQ(m_sim.SerialTraffic().back().line.eKind, kvxsim::ESerialKind::J1708);
}

// A pair the adapter refuses leaves the channel without pins, and a later
// pair is still taken; the adapter's own code 0x9780 has no pins at all.
TEST_F(CJ1708SimTest, APairTheAdapterRefusesLeavesTheChannelWithoutPins)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1708RULES_PROTOCOL_ID)) << rp1210test::LastError();
    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(fwreq::kServerOpen), kvxsim::EFault::ErrorReply, 0));
    EXPECT_NE(SetConfig(RP1210J1708_PARAM_J1939_PINS, 0x0607), static_cast<uint32_t>(STATUS_NOERROR));
    Bytes vecRecord;
    EXPECT_STATUS(ERR_PIN_INVALID, Read(&vecRecord));
    m_sim.ClearFaults();
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(RP1210J1708_PARAM_J1939_PINS, 0x0607)) << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, Read(&vecRecord));

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1708RULES_CODE)) << rp1210test::LastError();
    EXPECT_STATUS(STATUS_NOERROR, Read(&vecRecord));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(RP1210J1708_PARAM_J1708_PINS, 0x0102));
}

// The extra length is any 32-bit value: its bounds do not wrap around, so
// with the largest one no message is long enough.
TEST_F(CJ1708SimTest, AHugeExtraLengthLetsNoMessageThrough)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(J1708RULES_CODE)) << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(0x80));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(RP1210J1708_PARAM_EXTRA_LENGTH, 0xFFFFFFFF)) << rp1210test::LastError();
    const size_t nFrom = m_sim.SerialTraffic().size();
    EXPECT_STATUS(ERR_RP1210_RECORD_TOO_SHORT, Write({3, 0x80, 0x01}));
    EXPECT_STATUS(ERR_RP1210_RECORD_TOO_SHORT, Write(Bytes(506, 0x05)));
    EXPECT_TRUE(SentFrom(nFrom).empty());

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(RP1210J1708_PARAM_EXTRA_LENGTH, 0));
    ASSERT_STATUS(STATUS_NOERROR, Write({3, 0x80, 0x01}));
    ASSERT_TRUE(devicetest::WaitUntil([&]() { return !SentFrom(nFrom).empty(); }, 10000));
    EXPECT_EQ(SentFrom(nFrom), std::vector<Bytes>{Bytes({0x80, 0x01})});
}

class CJ1708FakeTest : public rp1210test::CFakeDeviceTest {};

// What the device delivers becomes a read record of time stamp, echo byte
// (while echo is on) and the message; a start-of-message indication never
// does, an echo only while echo is on, and nothing while receiving is off.
TEST_F(CJ1708FakeTest, OnlyMessagesAndWantedEchoesBecomeReadRecords)
{
    CJ1708 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(J1708RULES_CODE, 0, J1708RULES_BAUD_RATE, 0, 0, nullptr, nullptr));
    CMsg mask(J1708RULES_CODE, {0});
    CMsg pattern(J1708RULES_CODE, {0});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR,
                  channel.vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID));
    struct SCase {
        const char* pszCase;
        uint32_t ulLoopback;
        uint32_t ulRxEnabled;
        uint32_t ulRxStatus;
        Bytes vecRecord;  // empty: nothing queued
    };
    const SCase aCases[] = {
        {"message", 0, 1, 0, {0x0A, 0x0B, 0x0C, 0x0D, 0x80, 0x54}},
        {"start of message", 0, 1, START_OF_MESSAGE, {}},
        {"echo, echo off", 0, 1, TX_MSG_TYPE, {}},
        {"echo, echo on", 1, 1, TX_MSG_TYPE, {0x0A, 0x0B, 0x0C, 0x0D, 1, 0x80, 0x54}},
        {"message, echo on", 1, 1, 0, {0x0A, 0x0B, 0x0C, 0x0D, 0, 0x80, 0x54}},
        {"start of message, echo on", 1, 1, START_OF_MESSAGE, {}},
        {"message, receiving off", 0, 0, 0, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        SCONFIG stLoopback = {RP1210J1708_PARAM_LOOPBACK, c.ulLoopback};
        SCONFIG_LIST stList = {1, &stLoopback};
        ASSERT_STATUS(STATUS_NOERROR, channel.vIoctl(SET_CONFIG, &stList, nullptr, true));
        channel.SetRxEnabled(c.ulRxEnabled);
        CMsg msg(J1708RULES_CODE, {0x80, 0x54}, 0, c.ulRxStatus);
        msg.Get()->ulTimeStamp = 0x0A0B0C0D;
        CFakeDevice::Current()->Inject(1, *msg.Get());
        Bytes vecBuffer(64);
        PASSTHRU_MSG stRead = {};
        stRead.pucDataBuffer = vecBuffer.data();
        stRead.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        EXPECT_STATUS(STATUS_NOERROR, channel.vReadMsgs(&stRead, &ulCount, 0));
        vecBuffer.resize(ulCount == 1 ? stRead.ulDataSize : 0);
        EXPECT_EQ(vecBuffer, c.vecRecord);
    }
}

TEST_F(CJ1708FakeTest, AFlowControlFilterIsRefusedWithTheClassText)
{
    CJ1708 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(J1708RULES_CODE, 0, J1708RULES_BAUD_RATE, 0, 0, nullptr, nullptr));
    CMsg mask(J1708RULES_CODE, {0xFF});
    CMsg pattern(J1708RULES_CODE, {0x80});
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_FAILED,
                  channel.vStartMsgFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID));
    EXPECT_EQ(rp1210test::LastError(), "J1708 : Invalid FilterType value");
    EXPECT_EQ(CFakeDevice::Script().IndexOf("startfilter 1"), -1) << "nothing reached the adapter";
}

}  // namespace
