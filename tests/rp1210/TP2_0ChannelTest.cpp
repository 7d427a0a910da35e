// The TP 2.0 channel of the RP1210 library, against the recording fake device
// (no manager creates it and the RP1210 device refuses its codes): connect
// rates, the class's own ioctl table through the channel interface, the
// connection table with the teardown's lost indication, the pin-switched
// code's parameters, and messages sent and queued in their J2534 form.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/RepeatIoctl.h"
#include "common/rp1210/ProtocolManager.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/TP2_0.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// Connect, Send and Inject fall back on this code, so a test that connects with another one has to
// pass the same code to Send as well.
constexpr uint32_t kChannel = TP2_0_CHANNEL_1;
// The four identifier bytes, high byte first, that lead each message: these stand for 0x740. The
// teardown ioctl takes just these four bytes.
const Bytes kAddress = {0x00, 0x00, 0x07, 0x40};

// Owns a copy of the data, since the buffer that Read() hands to the channel ends with that call.
// An empty vecData means that no message was queued.
struct SRead {
    Bytes vecData;
    uint32_t ulRxStatus = 0;
    uint32_t ulTimeStamp = 0;
};

class CTP2_0Channel : public rp1210test::CFakeDeviceTest {
protected:
    // The channel is destroyed here and not with the fixture's members, which would be only after
    // the base class has already torn down its part.
    void TearDown() override
    {
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    static CFakeDevice::SScript& Script() { return CFakeDevice::Script(); }

    // Each call builds a fresh channel, and the assignment destroys the previous one before the
    // new one connects. A test can therefore reconnect in a loop without carrying channel state
    // over. vConnect takes the flags before the rate, the reverse of this helper's order.
    uint32_t Connect(uint32_t ulProtocolID = kChannel, uint32_t ulBaudRate = 500000, uint32_t ulFlags = 0)
    {
        m_pChannel = std::make_unique<CTP2_0>(nullptr, nullptr, nullptr);
        return m_pChannel->vConnect(ulProtocolID, ulFlags, ulBaudRate, 0, 0, nullptr, nullptr);
    }
    // Needs an earlier Connect(), as m_pChannel is null until then. Only the status comes back;
    // the count that the channel writes is dropped.
    uint32_t Send(const Bytes& vecData, uint32_t ulTxFlags = 0, uint32_t ulProtocolID = kChannel)
    {
        CMsg msg(ulProtocolID, vecData, ulTxFlags);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    // The input is copied because SBYTE_ARRAY wants a pointer to writable bytes. The copy lives
    // until vIoctl has returned, and an empty input goes out as a count of 0.
    uint32_t Ioctl(uint32_t ulIoctlID, const Bytes& vecInput, bool bInternal = true)
    {
        Bytes vecBytes = vecInput;
        SBYTE_ARRAY stArray = {};
        stArray.ulNumOfBytes = static_cast<uint32_t>(vecBytes.size());
        stArray.pucBytePtr = vecBytes.data();
        return m_pChannel->vIoctl(ulIoctlID, &stArray, nullptr, bInternal);
    }
    // Serves both directions: the value goes in through pulValue and whatever the channel left in
    // the entry comes back through it. It is copied back on an error status too, which the T_CTA
    // check of the last test depends on.
    uint32_t Config(uint32_t ulIoctlID, uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, *pulValue};
        SCONFIG_LIST stList = {};
        stList.ulNumOfParams = 1;
        stList.pConfigPtr = &stConfig;
        const uint32_t ulResult = m_pChannel->vIoctl(ulIoctlID, &stList, nullptr, bInternal);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    // Passes the address of its own parameter, so anything written back is lost to the caller.
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue) { return Config(SET_CONFIG, ulParameter, &ulValue); }
    // The message carries kChannel whatever code the channel was connected with, so it suits tests
    // that use the default Connect().
    void Inject(const Bytes& vecData, uint32_t ulRxStatus)
    {
        CMsg msg(kChannel, vecData, 0, ulRxStatus);
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    // The next queued message; empty data when none is queued.
    SRead Read()
    {
        Bytes vecBuffer(4200);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        // The status is not looked at: ulCount goes in as 1, and only if it is still 1 is there a
        // message to copy.
        m_pChannel->vReadMsgs(&stMsg, &ulCount, 0);
        SRead stRead;
        if (ulCount == 1) {
            stRead.vecData.assign(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
            stRead.ulRxStatus = stMsg.ulRxStatus;
            stRead.ulTimeStamp = stMsg.ulTimeStamp;
        }
        return stRead;
    }
    // The list is copied out while the lock is held, so the caller can index the result without
    // taking the lock.
    static std::vector<Bytes> Writes()
    {
        std::lock_guard<std::mutex> guard(Script().lock);
        return CFakeDevice::Current()->Writes();
    }
    // Counts over all the ioctls in the script's record, not those since the last call. It takes
    // the script's lock itself, so a caller must not already hold it.
    static size_t IoctlCount(uint32_t ulIoctlID)
    {
        std::lock_guard<std::mutex> guard(Script().lock);
        size_t nCount = 0;
        for (const auto& stSeen : Script().vecIoctls) {
            nCount += stSeen.ulIoctlID == ulIoctlID ? 1 : 0;
        }
        return nCount;
    }

    // Null until Connect() and again after TearDown().
    std::unique_ptr<CTP2_0> m_pChannel;
};

// An 11-byte connection request whose sixth byte, index 5, is the mark: 0xC0 is accepted and 0xC1
// refused.
Bytes Request(uint8_t ucMark)
{
    return {0x01, 0x02, 0x03, 0x04, 0x05, ucMark, 0x07, 0x08, 0x09, 0x0A, 0x0B};
}

}  // namespace

// The manager gets the library's own ChannelClassList() and not a list made for the test, so a row
// added there for one of these codes makes this fail.
TEST_F(CTP2_0Channel, NoManagerRowCreatesTheClass)
{
    CProtocolManager manager{nullptr, nullptr, ChannelClassList()};
    for (const uint32_t ulProtocolID : {uint32_t{TP2_0_PS}, 0x9800u, 0x9801u}) {
        uint32_t ulClientID = 0xFFFF;
        EXPECT_STATUS(ERR_INVALID_PROTOCOL_ID, manager.CreateProtocolObject(ulProtocolID, nullptr, &ulClientID))
            << "protocol 0x" << std::hex << ulProtocolID;
    }
}

// 125000 is refused for 0x9800 yet accepted for 0x9802, which shows that the check depends on the
// code. The 0x9802 row has to stay last, because the Send after the loop uses the channel that the
// final Connect left behind.
TEST_F(CTP2_0Channel, ConnectChecksTheRateOfItsOwnCodesOnly)
{
    const struct {
        uint32_t ulProtocolID;
        uint32_t ulBaudRate;
        uint32_t ulExpected;
    } aCases[] = {
        {0x9800, 500000, STATUS_NOERROR},        {0x9801, 250000, STATUS_NOERROR},
        {TP2_0_PS, 500000, STATUS_NOERROR},      {0x9800, 125000, ERR_INVALID_BAUDRATE},
        {0x9801, 1000000, ERR_INVALID_BAUDRATE}, {0x9802, 125000, STATUS_NOERROR},  // neither checked nor kept
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulExpected, Connect(c.ulProtocolID, c.ulBaudRate))
            << "protocol 0x" << std::hex << c.ulProtocolID << " rate " << std::dec << c.ulBaudRate;
    }
    // The last connect kept no protocol code: its own messages do not match it.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Send({0x00, 0x00, 0x07, 0x40, 0x01}, 0, 0x9802));
}

// The loop makes only refused requests, and the one accepted request comes after it; otherwise the
// count of 0 would fail on the second pass.
TEST_F(CTP2_0Channel, TheClassesOwnIoctlTableAnswersWhateverTheCallerFlag)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    for (const bool bInternal : {true, false}) {
        SCOPED_TRACE(bInternal ? "internal" : "application");
        // Each refused request has one thing wrong: the 10-byte one has the right mark 0xC0 but
        // lacks a byte, and Request(0xC1) has the full 11 bytes but the wrong mark. The teardown
        // with kAddress is well formed and fails only because no connection is open.
        const struct {
            const char* pszCase;
            uint32_t ulIoctlID;
            Bytes vecInput;
            uint32_t ulExpected;
        } aCases[] = {
            {"request of 10 bytes",
             TP2_0_IOCTL_REQUEST_CONNECTION,
             {1, 2, 3, 4, 5, 0xC0, 7, 8, 9, 10},
             ERR_INVALID_IOCTL_VALUE},
            {"request without its mark", TP2_0_IOCTL_REQUEST_CONNECTION, Request(0xC1), ERR_INVALID_IOCTL_VALUE},
            {"teardown of an unknown connection", TP2_0_IOCTL_CLOSE_CONNECTION, kAddress, ERR_INVALID_IOCTL_VALUE},
            {"teardown of 3 bytes", TP2_0_IOCTL_CLOSE_CONNECTION, {0x00, 0x07, 0x40}, ERR_INVALID_IOCTL_VALUE},
            {"bus statistics", 0x10000, {}, ERR_NOT_SUPPORTED},
            {"fast init", FAST_INIT, {}, ERR_NOT_SUPPORTED},
        };
        for (const auto& c : aCases) {
            EXPECT_STATUS(c.ulExpected, Ioctl(c.ulIoctlID, c.vecInput, bInternal)) << c.pszCase;
        }
        EXPECT_STATUS(ERR_NULL_PARAMETER,
                      m_pChannel->vIoctl(TP2_0_IOCTL_REQUEST_CONNECTION, nullptr, nullptr, bInternal));
        EXPECT_EQ(IoctlCount(TP2_0_IOCTL_REQUEST_CONNECTION), 0u) << "no refused request reaches the adapter";
        EXPECT_TRUE(Read().vecData.empty()) << "a refused teardown indicates nothing";

        // A repeat message that the class's check refuses.
        CMsg bad(kChannel, {0x00, 0x07, 0x40});
        // The three messages are structure copies that point to the data of bad, so bad has to
        // outlive the call. Its three bytes are too few for the four-byte identifier.
        SREPEAT_MSG_REQUEST stRequest = {};
        stRequest.stMessage = *bad.Get();
        stRequest.stMask = *bad.Get();
        stRequest.stPattern = *bad.Get();
        EXPECT_STATUS(ERR_INVALID_MSG,
                      m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, nullptr, bInternal));

        uint32_t ulValue = 0;
        // The rate given to Connect() is what a read returns, for both values of the caller flag.
        EXPECT_STATUS(STATUS_NOERROR, Config(GET_CONFIG, CANFAMILY_PARAM_DATA_RATE, &ulValue, bInternal));
        EXPECT_EQ(ulValue, 500000u);
    }
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(TP2_0_IOCTL_REQUEST_CONNECTION, Request(0xC0)));
    // The record is read directly from here on, so the lock is held to the end of the test.
    // Calling IoctlCount() or Writes() below would lock the same non-recursive mutex a second
    // time.
    std::lock_guard<std::mutex> guard(Script().lock);
    ASSERT_FALSE(Script().vecIoctls.empty());
    EXPECT_EQ(Script().vecIoctls.back().ulIoctlID, uint32_t{TP2_0_IOCTL_REQUEST_CONNECTION});
    EXPECT_EQ(Script().vecIoctls.back().vecBytes, Request(0xC0));
}

TEST_F(CTP2_0Channel, AnEstablishedConnectionTakesLongMessagesUntilTheTeardownIndicatesItsLoss)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Four identifier bytes and nine data bytes, one more than a classic CAN frame can carry, so
    // the message needs an established connection.
    const Bytes vecLong = {0x00, 0x00, 0x07, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Send(vecLong));
    // The indication names the same address, 0x740, as vecLong, and that is what lets the same
    // Send succeed on the next try.
    Inject({0x00, 0x00, 0x07, 0x40, 0x00}, TP2_0_RX_ESTABLISHED);
    ASSERT_STATUS(STATUS_NOERROR, Send(vecLong));
    // Polls, so the test does not rely on the write being recorded by the time Send() returns.
    ASSERT_TRUE(rp1210test::WaitUntil([] { return Writes().size() == 1; }));
    EXPECT_EQ(Writes()[0], vecLong) << "the message goes as it is";

    // Has to be set before the teardown, whose lost indication takes its time from the device:
    // 1234 ms × 1000 gives 1234000 µs.
    Script().ulDeviceTimeMs = 1234;
    ASSERT_STATUS(STATUS_NOERROR, Ioctl(TP2_0_IOCTL_CLOSE_CONNECTION, kAddress));
    // The first message read is already the lost indication, so the established one was not left
    // in the queue for the application.
    const SRead stLost = Read();
    EXPECT_EQ(stLost.vecData, (Bytes{0x00, 0x00, 0x07, 0x40, 0x00}));
    EXPECT_EQ(stLost.ulRxStatus, uint32_t{TP2_0_RX_LOST});
    EXPECT_EQ(stLost.ulTimeStamp, 1234000u) << "the device's milliseconds as microseconds";
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Send(vecLong));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Ioctl(TP2_0_IOCTL_CLOSE_CONNECTION, kAddress)) << "gone already";

    // The adapter's own lost indication frees the entry and is queued too.
    Inject({0x00, 0x00, 0x07, 0x40, 0x00}, TP2_0_RX_ESTABLISHED);
    Inject({0x00, 0x00, 0x07, 0x40, 0x00}, TP2_0_RX_LOST);
    EXPECT_EQ(Read().ulRxStatus, uint32_t{TP2_0_RX_LOST});
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, Send(vecLong));
}

TEST_F(CTP2_0Channel, MessagesAreCheckedAndQueuedInTheirOwnForm)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The channel was connected with flags 0, which is why the CAN_29BIT_ID row is refused. The
    // two TP2_0_TX_FRAME rows differ only in the fifth byte: 0xA0 is refused and 0xF0 accepted.
    const struct {
        const char* pszCase;
        Bytes vecData;
        uint32_t ulTxFlags;
        uint32_t ulProtocolID;
        uint32_t ulExpected;
    } aCases[] = {
        {"another code", {0x00, 0x00, 0x07, 0x40, 0x01}, 0, 0x9801, ERR_MSG_PROTOCOL_ID},
        {"three bytes", {0x00, 0x07, 0x40}, 0, kChannel, ERR_INVALID_MSG},
        {"a TP 2.0 frame below 0xF0", {0x00, 0x00, 0x07, 0x40, 0xA0}, TP2_0_TX_FRAME, kChannel, ERR_INVALID_MSG},
        {"a 29-bit message on an 11-bit channel",
         {0x00, 0x00, 0x07, 0x40, 0x01},
         CAN_29BIT_ID,
         kChannel,
         ERR_INVALID_MSG},
        {"a TP 2.0 frame", {0x00, 0x00, 0x07, 0x40, 0xF0}, TP2_0_TX_FRAME, kChannel, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulExpected, Send(c.vecData, c.ulTxFlags, c.ulProtocolID)) << c.pszCase;
    }

    // A mask of all ones compares every identifier bit, so this pair passes 0x300 alone. The same
    // two messages serve the refused flow control filter first and then the pass filter.
    CMsg mask(kChannel, {0xFF, 0xFF, 0xFF, 0xFF});
    CMsg pattern(kChannel, {0x00, 0x00, 0x03, 0x00});
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_INVALID_FILTER_ID,
                  m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID));
    EXPECT_EQ(rp1210test::LastErrorText(), "TP2_0 : Invalid FilterType value");
    ASSERT_STATUS(STATUS_NOERROR,
                  m_pChannel->vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID));
    // 0x301 differs from the pattern in its last bit and is dropped, so the first read below gives
    // the second message.
    Inject({0x00, 0x00, 0x03, 0x01, 0x11}, 0);
    Inject({0x00, 0x00, 0x03, 0x00, 0x10, 0x20, 0x30}, 0);
    EXPECT_EQ(Read().vecData, (Bytes{0x00, 0x00, 0x03, 0x00, 0x10, 0x20, 0x30})) << "no read-record bytes";
    EXPECT_TRUE(Read().vecData.empty());

    // 0x740 is outside the pass filter, yet the same echo is queued once loopback is on: the
    // loopback setting decides here, not the filter.
    Inject({0x00, 0x00, 0x07, 0x40, 0x01}, TX_MSG_TYPE);
    EXPECT_TRUE(Read().vecData.empty()) << "no echo while loopback is off";
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_LOOPBACK, 1));
    EXPECT_EQ(IoctlCount(SET_CONFIG), 0u) << "loopback is the channel's own";
    Inject({0x00, 0x00, 0x07, 0x40, 0x01}, TX_MSG_TYPE);
    EXPECT_EQ(Read().ulRxStatus, uint32_t{TX_MSG_TYPE});
}

TEST_F(CTP2_0Channel, ThePinSwitchedCodeChoosesItsPinsOnceBeforeAnyOtherParameter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(TP2_0_PS));
    // Until a pair is chosen, parameters and messages are both refused with ERR_PIN_INVALID.
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(TP2_0_PARAM_T1, 50));
    EXPECT_STATUS(ERR_PIN_INVALID, Send({0x00, 0x00, 0x07, 0x40, 0x01}, 0, TP2_0_PS));
    // None of these refusals uses up the single choice, as the accepted 0x0304 further down shows.
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulExpected;
    } aPins[] = {
        {CANFAMILY_PARAM_J1962_PINS, 0x030B, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0x0607, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1962_PINS, 0x0606, ERR_INVALID_IOCTL_VALUE},
        {CANFAMILY_PARAM_J1962_PINS, 0, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_J1939_PINS, 0x0809, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aPins) {
        EXPECT_STATUS(c.ulExpected, SetConfig(c.ulParameter, c.ulValue)) << std::hex << c.ulValue;
    }
    // Makes the fake device refuse SET_CONFIG, so that 0x060E, a pair the channel accepts, fails
    // at the adapter. The channel has to hand that status back and still count as having no pins.
    Script().mapIoctlResults[SET_CONFIG] = ERR_FAILED;
    EXPECT_STATUS(ERR_FAILED, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(TP2_0_PARAM_T1, 50)) << "a refused pair chooses nothing";
    // Without this the scripted failure would also hit the next pair.
    Script().mapIoctlResults.clear();
    // The two pin parameters share one choice: once the J1939 one has taken a pair, the J1962 one
    // is refused as well.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1939_PINS, 0x0304));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E)) << "once per connection";

    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, Config(GET_CONFIG, CANFAMILY_PARAM_J1939_PINS, &ulValue));
    EXPECT_EQ(ulValue, 0x0304u);
    // Nothing in this test set this parameter, so 5 is the value the channel starts with.
    ASSERT_STATUS(STATUS_NOERROR, Config(GET_CONFIG, TP2_0_PARAM_MNCT, &ulValue));
    EXPECT_EQ(ulValue, 5u);
}

TEST_F(CTP2_0Channel, ParametersTakeTheirRangesAndReachTheAdapter)
{
    ASSERT_STATUS(STATUS_NOERROR, Connect(TP2_0_PS));
    // The pins come first, or the rows below would fail with ERR_PIN_INVALID whatever their
    // values.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(CANFAMILY_PARAM_J1962_PINS, 0x060E));
    // Several rows sit at a limit: 0xFFFF is taken for one time and 0x10000 refused for another.
    // The only rate accepted is the connected 500000; 250000 is refused as unsupported and 4 as an
    // invalid value.
    const struct {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulExpected;
    } aRows[] = {
        {CANFAMILY_PARAM_DATA_RATE, 500000, STATUS_NOERROR},
        {CANFAMILY_PARAM_DATA_RATE, 250000, ERR_NOT_SUPPORTED},
        {CANFAMILY_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {TP2_0_PARAM_T_BR_INT, 0xFFFF, STATUS_NOERROR},
        {TP2_0_PARAM_T_E, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {TP2_0_PARAM_IDENTIFIER, 0x200, ERR_INVALID_IOCTL_VALUE},
        {TP2_0_PARAM_IDENTIFIER, 0x2F0, STATUS_NOERROR},
        {TP2_0_PARAM_RXID_PASSIVE, 0x7FF, ERR_INVALID_IOCTL_VALUE},
        {TP2_0_PARAM_RXID_PASSIVE, 0x2FF, STATUS_NOERROR},
        {TP2_0_PARAM_SAMPLE_POINT, 60, STATUS_NOERROR},
        {0x8050, 1, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aRows) {
        EXPECT_STATUS(c.ulExpected, SetConfig(c.ulParameter, c.ulValue))
            << "parameter 0x" << std::hex << c.ulParameter << " value 0x" << c.ulValue;
    }
    // Five rows succeed but only four are counted with the pins, so an accepted value need not
    // reach the adapter.
    EXPECT_EQ(IoctlCount(SET_CONFIG), 1u + 4u) << "the pins and the four values taken";
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, Config(GET_CONFIG, TP2_0_PARAM_RXID_PASSIVE, &ulValue));
    EXPECT_EQ(ulValue, 0x2FFu);
    // Setting 60 succeeded above, yet the read still gives 80.
    ASSERT_STATUS(STATUS_NOERROR, Config(GET_CONFIG, TP2_0_PARAM_SAMPLE_POINT, &ulValue));
    EXPECT_EQ(ulValue, 80u) << "taken, not kept";

    // On a numbered code the TP 2.0 parameters are written but not answered.
    ASSERT_STATUS(STATUS_NOERROR, Connect(kChannel));
    // Cleared so that the 1000 checked below can only come from this call, which fills in the
    // value although it returns an error.
    ulValue = 0;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Config(GET_CONFIG, TP2_0_PARAM_T_CTA, &ulValue));
    EXPECT_EQ(ulValue, 1000u);
    // Config() always sends one entry, so the list with a count of 0 and a null pointer goes
    // straight to vIoctl.
    SCONFIG_LIST stEmpty = {};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(GET_CONFIG, &stEmpty, nullptr, true));
    EXPECT_EQ(rp1210test::LastErrorText(), "TP2_0 : Invalid NumOfParams value");
}
