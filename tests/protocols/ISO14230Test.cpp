// The K-line channel classes (ISO 14230 and the ISO 9141 class derived from
// it) against the recording fake device: connect, configuration, the message
// checks on the way out, the two initialisations, the receive callback's
// paths and its safety against the operations that free what it uses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/CircBuffer.h"
#include "common/RepeatMsg.h"
#include "j2534/Globals.h"
#include "j2534/LastError.h"
#include "platform/Time.h"
#include "protocols/ISO14230.h"
#include "protocols/ISO9141.h"
#include "support/CallbackPump.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeDevice.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::STestMsg;

// The fake device that also sees the arguments of the initialisation ioctls
// and answers them like the adapter: key bytes, or a response message.
class CKLineDevice : public kvxtest::CConfigDevice {
public:
    // Keeps the argument pointers even when the adapter is set to refuse, then lets the base class
    // record the call and choose the result. The answer is added on success alone, so a test that
    // sets an error gets no key bytes.
    uint32_t vIoctl(uint32_t ulIndex, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        // Configuration ioctls pass through the same method; limiting this to the two
        // initialisations keeps them from overwriting the pointers.
        if (ulIoctlID == FIVE_BAUD_INIT || ulIoctlID == FAST_INIT) {
            m_pvInput = pInput;
            m_pvOutput = pOutput;
        }
        const uint32_t ulResult = kvxtest::CConfigDevice::vIoctl(ulIndex, ulIoctlID, pInput, pOutput);
        if (ulResult == STATUS_NOERROR && ulIoctlID == FIVE_BAUD_INIT) {
            SBYTE_ARRAY* pKeys = static_cast<SBYTE_ARRAY*>(pOutput);
            pKeys->pucBytePtr[0] = 0x08;
            pKeys->pucBytePtr[1] = 0x08;
            // The field is the buffer's capacity on the way in and the number of key bytes on the
            // way out, so a caller that reuses the array has to set it again. The output must have
            // room for two bytes.
            pKeys->ulNumOfBytes = 2;
        }
        return ulResult;
    }
    // Borrowed pointers to the test's own structures, meant for comparing addresses.
    void* m_pvInput = nullptr;
    void* m_pvOutput = nullptr;
};

std::string LastErrorText()
{
    // Zeroed, so the result is an empty string if nothing is copied.
    char szText[128] = {};
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

// A ReadDataByLocalIdentifier request with addresses: format 0x82, ECU 0x33,
// tester 0xF1.
const std::vector<uint8_t> kRequest = {0x82, 0x33, 0xF1, 0x21, 0x01};

// Runs both classes through one pointer to CISO14230, from which CISO9141 derives. A test calls
// Make to choose the class, then Connect, and only then delivers or reads.
class KLineTest : public ::testing::Test {
protected:
    // Destroys the channel while the device still exists, because a connected channel calls the
    // device to disconnect from its destructor.
    void TearDown() override
    {
        m_device.ReleaseAll();
        m_pChannel.reset();
    }
    void Make(uint32_t ulProtocolID)
    {
        m_ulProtocolID = ulProtocolID;
        // The old channel goes before the new one is built, so its disconnect cannot fall after
        // the new channel's connect on the shared device.
        m_pChannel.reset();
        if (ulProtocolID == ISO9141) {
            m_pChannel = std::make_unique<CISO9141>(&m_device, &g_TraceLog);
        } else {
            m_pChannel = std::make_unique<CISO14230>(&m_device, &g_TraceLog);
        }
    }
    // The defaults are the plain two-wire connect: pins 7 and 15 of connector 1 at 10400. The
    // protocol is the one given to Make, so Make must come first.
    uint32_t Connect(uint32_t ulFlags = 0, uint32_t ulBaudRate = 10400, std::vector<uint32_t> vecPins = {7, 15},
                     uint32_t ulConnector = 1)
    {
        // The pins move to a member because the resource structure points at them and the
        // parameter ends with this call.
        m_vecPins = std::move(vecPins);
        RESOURCE_STRUCT stResource = {ulConnector, static_cast<uint32_t>(m_vecPins.size()), m_vecPins.data()};
        return m_pChannel->vConnect(m_ulProtocolID, ulFlags, ulBaudRate, stResource, nullptr, nullptr, nullptr);
    }
    // Uses the protocol of the last Make, so messages built before a change of class carry the
    // wrong one.
    STestMsg Msg(std::vector<uint8_t> vecBytes, uint32_t ulRxStatus = 0, uint32_t ulTxFlags = 0)
    {
        return STestMsg(std::move(vecBytes), ulRxStatus, m_ulProtocolID, ulTxFlags);
    }
    // Stands in for a message from the adapter, handled on the test's thread. It requires a
    // connect, which registers the callback.
    void Deliver(STestMsg msg)
    {
        ASSERT_NE(m_device.RxCallback(), nullptr);
        m_device.RxCallback()(&msg.stMsg, m_device.RxChannel());
    }
    // Returns the data bytes of the queued messages in order and leaves the queue empty; status
    // and protocol are not kept.
    std::vector<std::vector<uint8_t>> ReadAll()
    {
        std::vector<std::vector<uint8_t>> vecRead;
        for (;;) {
            // A new buffer of full size each time, as the last one was cut to the size of its
            // message.
            STestMsg msg(std::vector<uint8_t>(300, 0));
            uint32_t ulCount = 1;
            if (m_pChannel->vReadMsgs(&msg.stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
                return vecRead;
            }
            msg.vecData.resize(msg.stMsg.ulDataSize);
            vecRead.push_back(msg.vecData);
        }
    }
    uint32_t StartFilter(uint32_t ulType, const STestMsg& mask, const STestMsg& pattern)
    {
        uint32_t ulId = 0;
        return m_pChannel->vStartMsgFilter(ulType, &mask.stMsg, &pattern.stMsg, nullptr, &ulId);
    }
    // The mask byte is 0, so the first byte is compared with nothing and the filter lets any data
    // through.
    uint32_t PassAll() { return StartFilter(PASS_FILTER, Msg({0x00}), Msg({0x00})); }
    // Takes the list by value because the ioctl needs a pointer to entries that may be written.
    uint32_t SetConfig(std::vector<SCONFIG> vecConfigs)
    {
        SCONFIG_LIST stList = {static_cast<uint32_t>(vecConfigs.size()), vecConfigs.data()};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr);
    }
    // The value of one parameter, or the GET_CONFIG status when it is not 0.
    uint32_t GetConfig(uint32_t ulParameter)
    {
        // An unlikely start value: a GET_CONFIG that reports success without writing the value
        // does not pass for a correct 0.
        SCONFIG stConfig = {ulParameter, 0xDEADBEEF};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr);
        return ulResult == STATUS_NOERROR ? stConfig.ulValue : ulResult;
    }
    // The number of parameters that reached the adapter so far; tests compare it before and after
    // a call.
    size_t SentConfigs() const { return m_device.SetConfigs().size(); }

    // Declared before the channel and so destroyed after it, which the channel's destructor
    // depends on.
    CKLineDevice m_device;
    uint32_t m_ulProtocolID = ISO14230;
    std::vector<uint32_t> m_vecPins;
    std::unique_ptr<CISO14230> m_pChannel;
};

const uint32_t kClasses[] = {ISO9141, ISO14230};

// ---- Connect ---------------------------------------------------------------------------

TEST_F(KLineTest, ConnectHandsTheDeviceTheReducedFlagsAndThePins)
{
    struct SCase {
        uint32_t ulFlags;
        std::vector<uint32_t> vecPins;
        uint32_t ulDeviceFlags;
    };
    // The flags given to the device are other constants than the connect flags, and the unrelated
    // bit 0x40000 is dropped on the way. K-line only goes with a single pin.
    const SCase aCases[] = {
        {0, {7, 15}, 0},
        {KLINE_NO_CHECKSUM | 0x40000, {7, 15}, KLINE_DEVICE_NO_CHECKSUM},
        {KLINE_K_LINE_ONLY, {7}, KLINE_DEVICE_K_LINE_ONLY},
        {KLINE_K_LINE_ONLY | KLINE_NO_CHECKSUM, {7}, KLINE_DEVICE_K_LINE_ONLY | KLINE_DEVICE_NO_CHECKSUM},
    };
    for (uint32_t ulClass : kClasses) {
        for (const auto& c : aCases) {
            SCOPED_TRACE(::testing::Message() << "protocol " << ulClass << " flags 0x" << std::hex << c.ulFlags);
            m_device.ClearCalls();
            Make(ulClass);
            ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulFlags, 10400, c.vecPins));
            const auto calls = m_device.CallsOf("vConnectProtocol");
            ASSERT_EQ(calls.size(), 1u);
            // The order recorded by the device is protocol, flags, rate, connector, pin count and
            // then the pins; for the first row it ends in 1, 2, 7, 15.
            std::vector<uint32_t> vecExpected{ulClass, c.ulDeviceFlags, 10400, 1,
                                              static_cast<uint32_t>(c.vecPins.size())};
            vecExpected.insert(vecExpected.end(), c.vecPins.begin(), c.vecPins.end());
            EXPECT_EQ(calls[0].vecArgs, vecExpected);
            // The channel passes itself as the context, which the callback later uses to find its
            // way back.
            EXPECT_EQ(m_device.RxChannel(), m_pChannel.get());
            // The derived class has to register its own callback; with the inherited one its
            // messages would be judged by the ISO 14230 header rules.
            EXPECT_EQ(m_device.RxCallback(),
                      ulClass == ISO9141 ? &CISO9141::OnISO9141RxMessage : &CISO14230::OnISO14230RxMessage);
            EXPECT_EQ(SentConfigs(), 0u) << "nothing of the configuration is sent at connect";
        }
    }
}

TEST_F(KLineTest, ConnectRefusesPinsAndRatesBeforeTheDevice)
{
    struct SCase {
        const char* pszName;
        uint32_t ulFlags;
        std::vector<uint32_t> vecPins;
        uint32_t ulConnector;
        uint32_t ulBaudRate;
        uint32_t ulResult;
    };
    // Pins are judged before the rate, as the last row shows by having both wrong. One pin fits
    // K-line only, two fit the normal mode, and their order counts.
    const SCase aCases[] = {
        {"two pins with K-line only", KLINE_K_LINE_ONLY, {7, 15}, 1, 10400, ERR_PIN_INVALID},
        {"pin 7 alone without K-line only", 0, {7}, 1, 10400, ERR_PIN_INVALID},
        {"reversed pins", 0, {15, 7}, 1, 10400, ERR_PIN_INVALID},
        {"other connector", 0, {7, 15}, 2, 10400, ERR_PIN_INVALID},
        {"rate off the adapter's list", 0, {7, 15}, 1, 10401, ERR_INVALID_BAUDRATE},
        {"bad pins before bad rate", 0, {15, 7}, 1, 10401, ERR_PIN_INVALID},
    };
    for (uint32_t ulClass : kClasses) {
        // One channel serves all rows of a class, since none of the attempts connects it.
        Make(ulClass);
        for (const auto& c : aCases) {
            EXPECT_STATUS(c.ulResult, Connect(c.ulFlags, c.ulBaudRate, c.vecPins, c.ulConnector))
                << ulClass << " " << c.pszName;
        }
    }
    // Counted once for both classes and all rows, as the calls are not cleared in between.
    EXPECT_EQ(m_device.CountOf("vConnectProtocol"), 0u);
}

TEST_F(KLineTest, ConnectSetsTheConnectValuesAgainAndARefusedConnectKeepsThem)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect(0, 10400));
    // The rate is the one of the connect; the others are the start values of the parameters.
    EXPECT_EQ(GetConfig(KLINE_PARAM_DATA_RATE), 10400u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_P3_MAX), 10000u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_W5), 300u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_LOOPBACK), 0u);
    // Moves two values away from their start, so the later checks can tell kept values from reset
    // ones.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_P1_MAX, 20}, {KLINE_PARAM_DATA_RATE, 9600}}));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());

    // The result stays in force until it is set again, hence the second call right after the
    // refused connect.
    m_device.SetResult("vConnectProtocol", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, Connect(0, 10400));
    m_device.SetResult("vConnectProtocol", STATUS_NOERROR);
    // Read while disconnected: the values outlive the disconnect, and they are replaced by a
    // successful connect and not by the attempt.
    EXPECT_EQ(GetConfig(KLINE_PARAM_P1_MAX), 20u) << "a refused connect changes nothing";

    ASSERT_STATUS(STATUS_NOERROR, Connect(0, 19200));
    // The start value 40 is back in place of 20, and the rate is the new connect's 19200 rather
    // than the 9600 set before.
    EXPECT_EQ(GetConfig(KLINE_PARAM_P1_MAX), 40u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_DATA_RATE), 19200u);
}

// ---- Configuration ------------------------------------------------------------------------

TEST_F(KLineTest, SetConfigChecksKeepsAndSendsWhatTheTableSays)
{
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        bool bSent;
        uint32_t ulReadBack;  // GET_CONFIG afterwards
    };
    // The rows run in order on one channel, so a refused value reads back what an earlier row or
    // the connect left. For example P2_MAX is set to 5, then 0x10005 is refused; a check of the
    // low 16 bits alone would see 5 and accept it. Accepted values fall into those sent and those
    // merely kept, such as P1_MIN.
    const SCase aCases[] = {
        {KLINE_PARAM_DATA_RATE, 10400, STATUS_NOERROR, true, 10400},
        {KLINE_PARAM_DATA_RATE, 10401, ERR_NOT_SUPPORTED, false, 10400},
        {KLINE_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, false, 10400},
        {KLINE_PARAM_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE, false, 10400},
        {KLINE_PARAM_P1_MIN, 5, STATUS_NOERROR, false, 5},
        {KLINE_PARAM_P1_MAX, 0, ERR_INVALID_IOCTL_VALUE, false, 40},
        {KLINE_PARAM_P1_MAX, 30, STATUS_NOERROR, true, 30},
        {KLINE_PARAM_P2_MIN, 25, STATUS_NOERROR, false, 25},
        {KLINE_PARAM_P2_MAX, 5, STATUS_NOERROR, false, 5},
        {KLINE_PARAM_P2_MAX, 0x10005, ERR_INVALID_IOCTL_VALUE, false, 5},
        {KLINE_PARAM_P3_MIN, 55, STATUS_NOERROR, true, 55},
        {KLINE_PARAM_P3_MAX, 0x10000, ERR_INVALID_IOCTL_VALUE, false, 10000},
        {KLINE_PARAM_P3_MAX, 5000, STATUS_NOERROR, false, 5000},
        {KLINE_PARAM_P4_MIN, 5, STATUS_NOERROR, true, 5},
        {KLINE_PARAM_P4_MAX, 20, STATUS_NOERROR, false, 20},
        {KLINE_PARAM_W1, 0x10000, ERR_INVALID_IOCTL_VALUE, false, 300},
        {KLINE_PARAM_W4, 40, STATUS_NOERROR, true, 40},
        {KLINE_PARAM_W5, 200, STATUS_NOERROR, true, 200},
        {KLINE_PARAM_TINIL, 30, STATUS_NOERROR, true, 30},
        {KLINE_PARAM_PARITY, 3, ERR_INVALID_IOCTL_VALUE, false, 0},
        {KLINE_PARAM_PARITY, 1, STATUS_NOERROR, true, 1},
        {KLINE_PARAM_DATA_BITS, 1, STATUS_NOERROR, true, 1},
        {KLINE_PARAM_FIVE_BAUD_MOD, 4, ERR_INVALID_IOCTL_VALUE, false, 0},
        {KLINE_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, false, 0},
        {KLINE_PARAM_LOOPBACK, 1, STATUS_NOERROR, true, 1},
    };
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "parameter 0x" << std::hex << c.ulParameter << " value 0x" << c.ulValue);
        const size_t nBefore = SentConfigs();
        EXPECT_STATUS(c.ulResult, SetConfig({{c.ulParameter, c.ulValue}}));
        // An ASSERT, because the last configuration is read next and there might be none.
        ASSERT_EQ(SentConfigs(), nBefore + (c.bSent ? 1 : 0));
        if (c.bSent) {
            EXPECT_EQ(m_device.SetConfigs().back().ulParameter, c.ulParameter);
            EXPECT_EQ(m_device.SetConfigs().back().ulValue, c.ulValue);
        }
        // Done after refused values as well, to show that they left the stored value alone.
        EXPECT_EQ(GetConfig(c.ulParameter), c.ulReadBack);
    }
}

TEST_F(KLineTest, UnknownParametersAreNotSupported)
{
    // Setting and reading are separate rights: ISO 9141 takes W5 but does not answer it, while ISO
    // 14230 knows W5 and not W0.
    const struct {
        uint32_t ulClass;
        uint32_t ulParameter;
        bool bSet;  // SET_CONFIG takes it
        bool bGet;  // GET_CONFIG answers it
    } aCases[] = {
        {ISO14230, KLINE_PARAM_W0, false, false}, {ISO14230, KLINE_PARAM_W5, true, true},
        {ISO9141, KLINE_PARAM_W0, true, true},    {ISO9141, KLINE_PARAM_W5, true, false},
        {ISO14230, 0x17, false, false},           {ISO9141, 0x32, false, false},
        {ISO14230, 0x02, false, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << c.ulClass << " parameter 0x" << std::hex << c.ulParameter);
        // A fresh channel per row keeps the value written by one row from answering the next.
        Make(c.ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // 100 is acceptable to the known parameters of the table, so a refusal can only mean that
        // the parameter is unknown.
        EXPECT_STATUS(c.bSet ? STATUS_NOERROR : ERR_NOT_SUPPORTED, SetConfig({{c.ulParameter, 100}}));
        if (c.bGet) {
            EXPECT_EQ(GetConfig(c.ulParameter), 100u);
        } else {
            EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(c.ulParameter));
        }
    }
}

TEST_F(KLineTest, ISO9141KeepsW0AndW5InOneValueAndSendsTheGivenId)
{
    Make(ISO9141);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    EXPECT_EQ(GetConfig(KLINE_PARAM_W0), 300u);
    // Written as W5 and seen through W0, because both ids share one stored value.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_W5, 200}}));
    EXPECT_EQ(GetConfig(KLINE_PARAM_W0), 200u);
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_W0, 250}}));
    EXPECT_EQ(GetConfig(KLINE_PARAM_W0), 250u);
    const auto sent = m_device.SetConfigs();
    ASSERT_EQ(sent.size(), 2u);
    // Sharing the value does not merge the ids: the adapter gets W5 and then W0, as the caller
    // gave them.
    EXPECT_EQ(sent[0].ulParameter, KLINE_PARAM_W5);
    EXPECT_EQ(sent[1].ulParameter, KLINE_PARAM_W0);
    // A further rate of this class; the read back shows that it is stored.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_DATA_RATE, 115200}}));
    EXPECT_EQ(GetConfig(KLINE_PARAM_DATA_RATE), 115200u);
}

TEST_F(KLineTest, AListStopsAtItsFirstFailureAndAValueTheAdapterRefusesIsNotKept)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The first entry is applied and stays, the second fails and ends the list, and the third is
    // never reached. P1_MAX is therefore 30 and P4_MIN still 10; nothing is rolled back.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE,
                  SetConfig({{KLINE_PARAM_P1_MAX, 30}, {KLINE_PARAM_P3_MAX, 0x10000}, {KLINE_PARAM_P4_MIN, 5}}));
    EXPECT_EQ(GetConfig(KLINE_PARAM_P1_MAX), 30u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_P4_MIN), 10u);

    // From here the adapter refuses. The values pass the channel's own check, so storing them
    // before sending would leave 35 and 1 behind.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, SetConfig({{KLINE_PARAM_P1_MAX, 35}}));
    EXPECT_STATUS(ERR_FAILED, SetConfig({{KLINE_PARAM_LOOPBACK, 1}}));
    m_device.SetResult("vIoctl", STATUS_NOERROR);
    EXPECT_EQ(GetConfig(KLINE_PARAM_P1_MAX), 30u);
    EXPECT_EQ(GetConfig(KLINE_PARAM_LOOPBACK), 0u);
}

TEST_F(KLineTest, EmptyAndMissingParameterLists)
{
    for (uint32_t ulClass : kClasses) {
        Make(ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        const std::string strWord = ulClass == ISO9141 ? "ISO9141" : "ISO14230";
        // Reading and setting share these checks, and they must give the same answers.
        for (uint32_t ulIoctl : {static_cast<uint32_t>(GET_CONFIG), static_cast<uint32_t>(SET_CONFIG)}) {
            EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr));
            // Claims two entries but has none, which counts as a missing parameter.
            SCONFIG_LIST stNullEntries = {2, nullptr};
            EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(ulIoctl, &stNullEntries, nullptr));
            // A valid entry behind a count of 0 makes the count the sole cause, and it is reported
            // with the name of the class.
            SCONFIG stConfig = {KLINE_PARAM_P1_MAX, 20};
            SCONFIG_LIST stEmpty = {0, &stConfig};
            EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(ulIoctl, &stEmpty, nullptr));
            EXPECT_EQ(LastErrorText(), strWord + " : Invalid NumOfParams value");
        }
    }
}

// ---- Messages to send -------------------------------------------------------------------

TEST_F(KLineTest, WritesAndPeriodicsAreCheckedAgainstTheHeaderFlagsAndProtocol)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnectFlags;
        std::vector<uint8_t> vecBytes;
        uint32_t ulProtocolID;
        uint32_t ulTxFlags;
        uint32_t ulResult;          // the interface's write and periodic messages
        uint32_t ulPhysicalResult;  // the physical write: no transmit-flag test
    };
    // Header byte 0x82 announces two data bytes, so with the three header bytes a request has 5;
    // four are too short. When the channel connects with KLINE_NO_CHECKSUM the caller adds the
    // checksum, which makes 6: 82 + 33 + F1 + 21 + 01 is 0x1C8, of which 0xC8 is the last byte.
    const SCase aCases[] = {
        {"request", 0, kRequest, ISO14230, 0, STATUS_NOERROR, STATUS_NOERROR},
        {"wait for P3 min only", 0, kRequest, ISO14230, WAIT_P3_MIN_ONLY, STATUS_NOERROR, STATUS_NOERROR},
        {"other transmit flag", 0, kRequest, ISO14230, 0x40, ERR_INVALID_MSG, STATUS_NOERROR},
        {"other protocol", 0, kRequest, ISO9141, 0, ERR_MSG_PROTOCOL_ID, ERR_MSG_PROTOCOL_ID},
        {"header too short", 0, {0x82, 0x33, 0xF1, 0x21}, ISO14230, 0, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"checksum byte missing", KLINE_NO_CHECKSUM, kRequest, ISO14230, 0, ERR_INVALID_MSG, ERR_INVALID_MSG},
        {"checksum byte given",
         KLINE_NO_CHECKSUM,
         {0x82, 0x33, 0xF1, 0x21, 0x01, 0xC8},
         ISO14230,
         0,
         STATUS_NOERROR,
         STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Make(ISO14230);
        ASSERT_STATUS(STATUS_NOERROR, Connect(c.ulConnectFlags));
        STestMsg msg(c.vecBytes, 0, c.ulProtocolID, c.ulTxFlags);
        uint32_t ulCount = 1;
        // The form with a fourth argument is the interface's write and tests the transmit flags;
        // the form with three, below, is the physical write and does not.
        EXPECT_STATUS(c.ulResult, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0));
        ulCount = 1;
        EXPECT_STATUS(c.ulPhysicalResult, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0));
        uint32_t ulId = 0;
        // Both ways of starting a periodic message must judge it like the interface's write.
        EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsg(&msg.stMsg, &ulId, 100, 1));
        EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulId, 100));
    }
}

TEST_F(KLineTest, AWriteIsCheckedWholeBeforeAnythingIsQueued)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // The good request comes first, so a channel that queued while checking would already have
    // sent it when the second one fails.
    std::vector<STestMsg> vecMsgs = {Msg(kRequest), Msg({0x69, 0x6A, 0xF1})};
    // The records copy the data pointers and not the bytes, so vecMsgs has to live as long as they
    // do.
    std::vector<PASSTHRU_MSG> vecRecords = {vecMsgs[0].stMsg, vecMsgs[1].stMsg};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(vecRecords.data(), &ulCount, 0, 0));
    // Gives a wrongly queued message time to reach the device; without the wait the count could be
    // 0 simply because sending had not begun.
    plat::SleepMs(50);
    EXPECT_EQ(m_device.CountOf("vWriteMsgs"), 0u);
}

TEST_F(KLineTest, ISO9141MessagesAreCheckedForSizeOnly)
{
    Make(ISO9141);
    // Connecting without checksum raises no demand on the content here, unlike on ISO 14230.
    ASSERT_STATUS(STATUS_NOERROR, Connect(KLINE_NO_CHECKSUM));
    // Just inside and just outside the limits of 1 and 4128 bytes.
    const struct {
        size_t nSize;
        uint32_t ulResult;
    } aCases[] = {{0, ERR_INVALID_MSG}, {1, STATUS_NOERROR}, {4128, STATUS_NOERROR}, {4129, ERR_INVALID_MSG}};
    for (const auto& c : aCases) {
        // The filling of 0x69 is no valid ISO 14230 header, so the accepted sizes also show that
        // no header check is made.
        STestMsg msg = Msg(std::vector<uint8_t>(c.nSize, 0x69));
        if (c.nSize != KLINE_MAX_ISO9141_MSG_SIZE) {  // the periodic table keeps shorter messages
            uint32_t ulId = 0;
            EXPECT_STATUS(c.ulResult, m_pChannel->vStartPeriodicMsgs(&msg.stMsg, &ulId, 100)) << c.nSize;
        }
        uint32_t ulCount = 1;
        EXPECT_STATUS(c.ulResult, m_pChannel->vWriteMsgs(&msg.stMsg, &ulCount, 0, 0)) << c.nSize;
    }
}

TEST_F(KLineTest, FiltersTakeTheChannelsProtocolAndNoTransmitFlags)
{
    struct SCase {
        const char* pszName;
        uint32_t ulType;
        uint32_t ulMaskProtocol;
        uint32_t ulPatternProtocol;
        uint32_t ulPatternTxFlags;
        uint32_t ulResult;
    };
    for (uint32_t ulClass : kClasses) {
        // The protocol of the other K-line class is the nearest wrong one and is still refused.
        const uint32_t ulOther = ulClass == ISO9141 ? ISO14230 : ISO9141;
        const SCase aCases[] = {
            {"pass", PASS_FILTER, ulClass, ulClass, 0, STATUS_NOERROR},
            {"block", BLOCK_FILTER, ulClass, ulClass, 0, STATUS_NOERROR},
            {"flow control", FLOW_CONTROL_FILTER, ulClass, ulClass, 0, ERR_INVALID_FILTER_ID},
            {"pattern transmit flag", PASS_FILTER, ulClass, ulClass, WAIT_P3_MIN_ONLY, ERR_INVALID_MSG},
            {"mask of another protocol", PASS_FILTER, ulOther, ulClass, 0, ERR_MSG_PROTOCOL_ID},
            {"pattern of another protocol", PASS_FILTER, ulClass, ulOther, 0, ERR_MSG_PROTOCOL_ID},
        };
        Make(ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        for (const auto& c : aCases) {
            // Overwrites the text left by an earlier row, so the expected text has to come from
            // this call.
            SetLastErrorText("previous");
            const STestMsg mask({0xFF}, 0, c.ulMaskProtocol);
            // Pattern and mask are given separate protocols, as a mistake in either must be found.
            const STestMsg pattern({0x80}, 0, c.ulPatternProtocol, c.ulPatternTxFlags);
            EXPECT_STATUS(c.ulResult, StartFilter(c.ulType, mask, pattern)) << ulClass << " " << c.pszName;
            // Of these refusals, the wrong filter type is the one whose text is checked; it names
            // the class.
            if (c.ulResult == ERR_INVALID_FILTER_ID) {
                EXPECT_EQ(LastErrorText(),
                          std::string(ulClass == ISO9141 ? "ISO9141" : "ISO14230") + " : Invalid FilterType value");
            }
        }
    }
}

// ---- Initialisation -------------------------------------------------------------------------

TEST_F(KLineTest, FiveBaudInitTakesOneAddressByteAndHandsBackTheKeyBytes)
{
    Make(ISO9141);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Two bytes are there so that stTwo is a readable array and fails for its length alone.
    uint8_t aucAddress[2] = {0x33, 0x34};
    uint8_t aucKeys[8] = {};
    SBYTE_ARRAY stInput = {1, aucAddress};
    SBYTE_ARRAY stOutput = {sizeof(aucKeys), aucKeys};
    SBYTE_ARRAY stTwo = {2, aucAddress};
    SBYTE_ARRAY stNoBytes = {1, nullptr};
    // A missing input, a missing output and an input without bytes are all null parameters; two
    // address bytes are an invalid value.
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(FIVE_BAUD_INIT, nullptr, &stOutput));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, nullptr));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stNoBytes, &stOutput));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stTwo, &stOutput));
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u) << "refused before the adapter";

    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, &stOutput));
    // The adapter receives the caller's own structures, not copies, and so writes the key bytes
    // straight into the caller's buffer.
    EXPECT_EQ(m_device.m_pvInput, &stInput);
    EXPECT_EQ(m_device.m_pvOutput, &stOutput);
    // The capacity of 8 has been replaced by the number of key bytes.
    EXPECT_EQ(stOutput.ulNumOfBytes, 2u);
    EXPECT_EQ(aucKeys[0], 0x08);

    m_device.SetResult("vIoctl", ERR_TIMEOUT);
    // Restores the capacity, which the successful call overwrote with 2.
    stOutput.ulNumOfBytes = sizeof(aucKeys);
    // An error of the adapter, such as no answer from the control unit, comes back unchanged.
    EXPECT_STATUS(ERR_TIMEOUT, m_pChannel->vIoctl(FIVE_BAUD_INIT, &stInput, &stOutput));
}

TEST_F(KLineTest, FastInitChecksItsRequestByTheClassesRules)
{
    struct SCase {
        const char* pszName;
        uint32_t ulClass;
        std::vector<uint8_t> vecBytes;
        uint32_t ulProtocolID;
        uint32_t ulBufferSize;  // 0: the data size
        uint32_t ulResult;
    };
    // Header byte 0xC1 announces one data byte, so four bytes are complete, while 0xC2 announces
    // two and does not fit them. ISO 9141 has no header to check and even takes an empty request,
    // but both classes insist on their protocol and on a buffer no smaller than the data.
    const SCase aCases[] = {
        {"StartCommunication", ISO14230, {0xC1, 0x33, 0xF1, 0x81}, ISO14230, 0, STATUS_NOERROR},
        {"another protocol", ISO14230, {0xC1, 0x33, 0xF1, 0x81}, ISO9141, 0, ERR_MSG_PROTOCOL_ID},
        {"bad header", ISO14230, {0xC2, 0x33, 0xF1, 0x81}, ISO14230, 0, ERR_INVALID_MSG},
        {"buffer below the data", ISO14230, {0xC1, 0x33, 0xF1, 0x81}, ISO14230, 3, ERR_INVALID_MSG},
        {"empty on ISO 9141", ISO9141, {}, ISO9141, 0, STATUS_NOERROR},
        {"no header on ISO 9141", ISO9141, {0x69}, ISO9141, 0, STATUS_NOERROR},
        {"another protocol on ISO 9141", ISO9141, {0x69}, ISO14230, 0, ERR_MSG_PROTOCOL_ID},
        {"buffer below the data on ISO 9141", ISO9141, {0x69, 0x01}, ISO9141, 1, ERR_INVALID_MSG},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_device.ClearCalls();
        Make(c.ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        STestMsg request(c.vecBytes, 0, c.ulProtocolID);
        // Alters the stated buffer size and leaves the data alone; a row with 0 keeps the size
        // that belongs to the data.
        if (c.ulBufferSize != 0) {
            request.stMsg.ulDataBufferSize = c.ulBufferSize;
        }
        STestMsg response(std::vector<uint8_t>(64, 0), 0, c.ulClass);
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(FAST_INIT, &request.stMsg, &response.stMsg));
        // A refused request must not reach the adapter, where it would start a real
        // initialisation.
        EXPECT_EQ(m_device.CountOf("vIoctl"), c.ulResult == STATUS_NOERROR ? 1u : 0u);
    }
}

TEST_F(KLineTest, OtherIoctlsAreNotSupported)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Known and unknown numbers are mixed, and all get the same answer without a look at the null
    // arguments.
    for (uint32_t ulIoctl : {static_cast<uint32_t>(READ_PIN_VOLTAGE), static_cast<uint32_t>(6),
                             static_cast<uint32_t>(ADD_TO_FUNCT_MSG_LOOKUP_TABLE), 0x10000u}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << ulIoctl;
    }
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

// ---- Repeat messages ----------------------------------------------------------------------------

SREPEAT_MSG_REQUEST RepeatRequest(const STestMsg& message, const STestMsg& mask, const STestMsg& pattern)
{
    // Zeroed first, so the fields not set below are 0. The three messages are copied with their
    // data pointers, so the arguments must outlive the request.
    SREPEAT_MSG_REQUEST stRequest = {};
    stRequest.ulTimeInterval = 100;
    // The repetition ends when a received message matches mask and pattern, which is why the
    // request carries both.
    stRequest.ulCondition = REPEAT_CONDITION_STOP_ON_MATCH;
    stRequest.stMessage = message.stMsg;
    stRequest.stMask = mask.stMsg;
    stRequest.stPattern = pattern.stMsg;
    return stRequest;
}

TEST_F(KLineTest, RepeatRequestsAreCheckedByTheClassesRules)
{
    struct SCase {
        const char* pszName;
        uint32_t ulClass;
        std::vector<uint8_t> vecMessage;
        std::vector<uint8_t> vecPattern;
        uint32_t ulResult;
    };
    // The message is sent and has to obey the class's rules. The pattern describes a response and
    // may be no valid message itself: 00 00 00 61 has no proper header and is accepted. An empty
    // pattern is refused even on ISO 9141.
    const SCase aCases[] = {
        {"request, any response pattern", ISO14230, kRequest, {0x00, 0x00, 0x00, 0x61}, STATUS_NOERROR},
        {"bad request header", ISO14230, {0x82, 0x33}, {0x00, 0x00, 0x00, 0x61}, ERR_INVALID_MSG},
        {"ISO 9141 request", ISO9141, {0x69, 0x6A}, {0x48}, STATUS_NOERROR},
        {"ISO 9141 pattern of 0 bytes", ISO9141, {0x69, 0x6A}, {}, ERR_INVALID_MSG},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        Make(c.ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        const STestMsg message = Msg(c.vecMessage);
        // Made as long as the pattern, with all bits compared.
        const STestMsg mask = Msg(std::vector<uint8_t>(c.vecPattern.size(), 0xFF));
        const STestMsg pattern = Msg(c.vecPattern);
        SREPEAT_MSG_REQUEST stRequest = RepeatRequest(message, mask, pattern);
        uint32_t ulRepeatID = 0;
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
        if (c.ulResult == STATUS_NOERROR) {
            // Uses the id handed out by the start, and thereby shows that it was valid.
            EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_STOP_REPEAT, &ulRepeatID, nullptr));
        }
    }
}

// ---- Receive ------------------------------------------------------------------------------

TEST_F(KLineTest, StartOfMessageIsQueuedUnfilteredAndEchoesOnlyWithLoopback)
{
    for (uint32_t ulClass : kClasses) {
        SCOPED_TRACE(ulClass);
        Make(ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // No filter is set in this test. The indication is queued nevertheless, while the echo and
        // the complete response after it are dropped.
        Deliver(Msg({0x82}, START_OF_MESSAGE));
        Deliver(Msg(kRequest, TX_MSG_TYPE));
        Deliver(Msg({0x82, 0xF1, 0x33, 0x61, 0x01}));
        EXPECT_EQ(ReadAll(), (std::vector<std::vector<uint8_t>>{{0x82}})) << "no filter: only the indication";

        ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_LOOPBACK, 1}}));
        // The same echo as before. Loopback alone lets it through, for there is still no filter.
        Deliver(Msg(kRequest, TX_MSG_TYPE));
        EXPECT_EQ(ReadAll(), (std::vector<std::vector<uint8_t>>{kRequest}));
    }
}

TEST_F(KLineTest, FiltersAndTheMessageCheckDecideWhatIsQueued)
{
    const std::vector<uint8_t> kResponse = {0x82, 0xF1, 0x33, 0x61, 0x01};
    // Differs from the good response in its first byte alone, which does not fit the message as an
    // ISO 14230 header.
    const std::vector<uint8_t> kBadHeader = {0x69, 0xF1, 0x33, 0x61, 0x01};
    for (uint32_t ulClass : kClasses) {
        SCOPED_TRACE(ulClass);
        Make(ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // With everything passed by the filter, whatever is missing afterwards was dropped by the
        // message check.
        ASSERT_STATUS(STATUS_NOERROR, PassAll());
        Deliver(Msg(kResponse));
        Deliver(Msg(kBadHeader));
        std::vector<std::vector<uint8_t>> vecExpected{kResponse};
        // ISO 9141 checks no header, so it queues the second message too.
        if (ulClass == ISO9141) {
            vecExpected.push_back(kBadHeader);
        }
        EXPECT_EQ(ReadAll(), vecExpected);

        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        // The message that was queued a moment ago, so the cleared filters are the only
        // difference.
        Deliver(Msg(kResponse));
        EXPECT_TRUE(ReadAll().empty()) << "dropped again once the filters are cleared";
    }
}

TEST_F(KLineTest, ACallbackAfterDisconnectLeavesTheChannelAlone)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Fetched while connected and kept, to imitate an adapter that still calls after the
    // disconnect.
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // A start indication needs no filter, so on a connected channel it would be queued; an empty
    // queue thus shows that the disconnected state stopped it.
    STestMsg msg = Msg({0x82}, START_OF_MESSAGE);
    pfnCallback(&msg.stMsg, m_pChannel.get());
    // A missing channel and a missing message must both be survived as well.
    pfnCallback(&msg.stMsg, nullptr);
    pfnCallback(nullptr, m_pChannel.get());
    EXPECT_FALSE(m_pChannel->HasRxData());
}

// Messages arrive without pause on a thread of their own while the
// application thread starts and clears filters and repeat messages and
// finally disconnects. Under the sanitizer build a table freed under the
// callback is a use after free.
TEST_F(KLineTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    Make(ISO14230);
    ASSERT_STATUS(STATUS_NOERROR, Connect());
    // Without loopback the echoes would be dropped early and would not take the receive path to
    // its end.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig({{KLINE_PARAM_LOOPBACK, 1}}));
    PROTOCOL_RX_CALLBACK pfnCallback = m_device.RxCallback();
    CProtocolBase* pChannel = m_device.RxChannel();
    kvxtest::CCallbackPump pump(pfnCallback, pChannel, [](uint32_t i) {
        // Every third message is an echo and the others are received ones, so both paths run
        // against the clears.
        const uint32_t ulStatus = (i % 3 == 0) ? static_cast<uint32_t>(TX_MSG_TYPE) : 0u;
        return STestMsg({0x82, 0xF1, 0x33, 0x61, static_cast<uint8_t>(i)}, ulStatus, ISO14230);
    });

    const STestMsg message = Msg(kRequest);
    // The mask compares the fourth byte alone. The pump sends 0x61 there and the pattern wants
    // 0x7F, so no message ends the repetition and the stop below always finds it running.
    const STestMsg mask = Msg({0x00, 0x00, 0x00, 0xFF});
    const STestMsg stopPattern = Msg({0x00, 0x00, 0x00, 0x7F});
    // Each round creates the filter and repeat entries and takes them away again while messages
    // keep arriving; many rounds make it likely that a callback falls into the moment of freeing.
    for (int iRound = 0; iRound < 100; ++iRound) {
        ASSERT_STATUS(STATUS_NOERROR, PassAll());
        SREPEAT_MSG_REQUEST stRequest = RepeatRequest(message, mask, stopPattern);
        uint32_t ulRepeatID = 0;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_STOP_REPEAT, &ulRepeatID, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_PERIODIC_MSGS, nullptr, nullptr));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr));
    }
    // Puts a filter back, so that messages are really being queued when the disconnect comes.
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    // Makes sure the callback is active before the disconnect, which would otherwise race with
    // nothing.
    pump.WaitForMore();
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // Read after the disconnect has returned, so any later delivery meets a disconnected channel.
    const uint32_t ulAfter = pump.Delivered();
    pump.WaitForMore();
    EXPECT_GT(pump.Delivered(), ulAfter) << "messages went on arriving after the disconnect";
}

TEST_F(KLineTest, DestroyingAConnectedChannelDisconnectsIt)
{
    for (uint32_t ulClass : kClasses) {
        // Also removes the calls of the class tested before, so the count belongs to this channel.
        m_device.ClearCalls();
        Make(ulClass);
        ASSERT_STATUS(STATUS_NOERROR, Connect());
        // No explicit disconnect went before; the single call counted next comes from the
        // destructor.
        m_pChannel.reset();
        EXPECT_EQ(m_device.CountOf("vDisconnectProtocol"), 1u) << ulClass;
    }
}

}  // namespace
