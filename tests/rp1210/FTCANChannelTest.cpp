// The fault-tolerant CAN and ISO 15765 channels of the RP1210 library,
// against a recording device, for the rules that no export reaches: the pin
// guard of FT_CAN_PS and FT_ISO15765_PS with their one pair, the connect and
// DATA_RATE lists, the parameters these forms lack or add, STMIN_TX, the
// message protocol ids of the numbered channels, and another client's frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "protocols/CANRules.h"
#include "protocols/rp1210/CanFamilyRules.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/FTISO15765.h"
#include "support/StatusNames.h"

using rp1210test::CFakeDevice;
using rp1210test::CMsg;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIdBoth = CANRULES_ID_BOTH;
constexpr uint32_t kStopFlowControl = 0x10106;

// The SET_CONFIG entries the device was handed; one parameter may be refused.
struct SConfigRecording {
    std::mutex lock;
    std::vector<SCONFIG> vecSent;
    uint32_t ulRefusedParameter = 0;  // SET_CONFIG of it answers ERR_FAILED
};
SConfigRecording& Recording()
{
    static SConfigRecording* s_pRecording = new SConfigRecording();
    return *s_pRecording;
}

class CConfigDevice : public CFakeDevice {
public:
    uint32_t vIoctl(uint32_t ulConnection, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        CFakeDevice::vIoctl(ulConnection, ulIoctlID, pInput, pOutput);
        if (ulIoctlID != SET_CONFIG || pInput == nullptr) {
            return STATUS_NOERROR;
        }
        const SCONFIG stConfig = *static_cast<SCONFIG*>(pInput);
        std::lock_guard<std::mutex> guard(Recording().lock);
        Recording().vecSent.push_back(stConfig);
        return stConfig.ulParameter == Recording().ulRefusedParameter ? static_cast<uint32_t>(ERR_FAILED)
                                                                      : static_cast<uint32_t>(STATUS_NOERROR);
    }
};

// One of the two classes, as the manager makes it.
struct SClass {
    const char* pszName;
    std::function<CProtocolBase*()> fnCreate;
    uint32_t ulPinSwitched;
    uint32_t ulNumbered;
    Bytes vecMessage;  // a message in the class's send layout
};
const SClass kClasses[] = {
    {"CFTCAN", [] { return new CFTCAN(nullptr, nullptr, nullptr); }, FTCAN_PS, FTCAN_CH1, {0, 0x07, 0xDF, 0x3E}},
    {"CFTISO15765",
     [] { return new CFTISO15765(nullptr, nullptr, nullptr); },
     FTISO15765_PS,
     FTISO15765_CH1,
     {0, 0, 0, 0x07, 0xDF, 0, 0x3E, 0x00}},
};

class FTCANChannel : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        {
            std::lock_guard<std::mutex> guard(Recording().lock);
            Recording().vecSent.clear();
            Recording().ulRefusedParameter = 0;
        }
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CConfigDevice(); });
    }
    void TearDown() override
    {
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    uint32_t Open(const SClass& cls, uint32_t ulCode, uint32_t ulRate = 125000)
    {
        m_pChannel.reset();
        m_pChannel.reset(cls.fnCreate());
        return m_pChannel->vConnect(ulCode, kIdBoth, ulRate, 0, 0, nullptr, nullptr);
    }
    uint32_t Set(uint32_t ulParameter, uint32_t ulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, bInternal);
    }
    uint32_t Get(uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        SCONFIG stConfig = {ulParameter, 0xDEAD};
        SCONFIG_LIST stList = {1, &stConfig};
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, &stList, nullptr, bInternal);
        *pulValue = stConfig.ulValue;
        return ulResult;
    }
    uint32_t Read()
    {
        CMsg msg(0, {}, 0, 0, 64);
        uint32_t ulCount = 1;
        return m_pChannel->vReadMsgs(msg.Get(), &ulCount, 0);
    }
    uint32_t Write(uint32_t ulProtocolID, const Bytes& vecMessage)
    {
        CMsg msg(ulProtocolID, vecMessage, 0, 0, static_cast<uint32_t>(vecMessage.size()) + 1);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    static std::vector<SCONFIG> Sent()
    {
        std::lock_guard<std::mutex> guard(Recording().lock);
        return Recording().vecSent;
    }

    std::unique_ptr<CProtocolBase> m_pChannel;
};

}  // namespace

// FT_CAN_PS and FT_ISO15765_PS refuse traffic and parameters with
// ERR_PIN_INVALID until their one pair (3/11) is chosen; other pairs are
// refused without reaching the adapter, a pair the adapter refuses leaves
// the channel guarded, and a pair is chosen once per connection.
TEST_F(FTCANChannel, PinSwitchedChannelsWaitForTheirOnePair)
{
    for (const SClass& cls : kClasses) {
        SCOPED_TRACE(cls.pszName);
        ASSERT_STATUS(STATUS_NOERROR, Open(cls, cls.ulPinSwitched));
        uint32_t ulValue = 0;
        EXPECT_STATUS(ERR_PIN_INVALID, Read());
        EXPECT_STATUS(ERR_PIN_INVALID, Write(cls.ulPinSwitched, cls.vecMessage));
        EXPECT_STATUS(ERR_PIN_INVALID, Get(CANFAMILY_PARAM_DATA_RATE, &ulValue));
        EXPECT_STATUS(ERR_PIN_INVALID, Set(CANFAMILY_PARAM_LOOPBACK, 1));

        const struct {
            uint32_t ulParameter;
            uint32_t ulPins;
            uint32_t ulResult;
        } aRefused[] = {
            {CANFAMILY_PARAM_J1962_PINS, 0x0109, ERR_NOT_SUPPORTED},  // a fault-tolerant pair of the other build
            {CANFAMILY_PARAM_J1962_PINS, 0x060E, ERR_NOT_SUPPORTED},  // a dual-wire pair
            {CANFAMILY_PARAM_J1962_PINS, 0x01030B, ERR_INVALID_IOCTL_VALUE},
            {CANFAMILY_PARAM_J1962_PINS, 0x0303, ERR_INVALID_IOCTL_VALUE},
            {CANFAMILY_PARAM_J1939_PINS, 0x0304, ERR_NOT_SUPPORTED},  // no J1939 pair here
        };
        for (const auto& c : aRefused) {
            EXPECT_STATUS(c.ulResult, Set(c.ulParameter, c.ulPins)) << std::hex << c.ulPins;
        }
        EXPECT_TRUE(Sent().empty()) << "no refused pair reached the adapter";
        EXPECT_STATUS(ERR_PIN_INVALID, Read()) << "still without pins";

        Recording().ulRefusedParameter = CANFAMILY_PARAM_J1962_PINS;
        EXPECT_STATUS(ERR_FAILED, Set(CANFAMILY_PARAM_J1962_PINS, 0x030B));
        EXPECT_STATUS(ERR_PIN_INVALID, Read()) << "the adapter's refusal cleared the pins' flag";
        Recording().ulRefusedParameter = 0;

        ASSERT_STATUS(STATUS_NOERROR, Set(CANFAMILY_PARAM_J1962_PINS, 0x030B));
        EXPECT_STATUS(STATUS_NOERROR, Read());
        EXPECT_STATUS(STATUS_NOERROR, Get(CANFAMILY_PARAM_J1962_PINS, &ulValue));
        EXPECT_EQ(ulValue, 0x030Bu);
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, Set(CANFAMILY_PARAM_J1962_PINS, 0x030B)) << "once per connection";

        // The next connection starts without pins; a numbered channel has none.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect(false));
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(cls.ulPinSwitched, kIdBoth, 125000, 0, 0, nullptr, nullptr));
        EXPECT_STATUS(ERR_PIN_INVALID, Read());
        ASSERT_STATUS(STATUS_NOERROR, Open(cls, cls.ulNumbered));
        EXPECT_STATUS(STATUS_NOERROR, Read());
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(CANFAMILY_PARAM_J1962_PINS, 0x030B));
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(CANFAMILY_PARAM_J1962_PINS, &ulValue));
        std::lock_guard<std::mutex> guard(Recording().lock);
        Recording().vecSent.clear();
    }
}

// The connect rates and the DATA_RATE list: the ISO 15765 channel connects
// at the two 95 kbit/s rates too, but takes neither as a DATA_RATE.
TEST_F(FTCANChannel, ConnectRatesAndDataRates)
{
    const struct {
        size_t nClass;
        uint32_t ulRate;
        uint32_t ulResult;
    } aConnects[] = {
        {0, 50000, STATUS_NOERROR},        {0, 125000, STATUS_NOERROR},       {0, 95238, ERR_INVALID_BAUDRATE},
        {0, 250000, ERR_INVALID_BAUDRATE}, {1, 95200, STATUS_NOERROR},        {1, 95238, STATUS_NOERROR},
        {1, 100000, STATUS_NOERROR},       {1, 500000, ERR_INVALID_BAUDRATE}, {1, 33333, ERR_INVALID_BAUDRATE},
    };
    for (const auto& c : aConnects) {
        const SClass& cls = kClasses[c.nClass];
        EXPECT_STATUS(c.ulResult, Open(cls, cls.ulNumbered, c.ulRate)) << cls.pszName << " " << c.ulRate;
    }
    const struct {
        uint32_t ulRate;
        uint32_t ulResult;
    } aDataRates[] = {
        {50000, STATUS_NOERROR},     {100000, STATUS_NOERROR},           {95238, ERR_NOT_SUPPORTED},
        {500000, ERR_NOT_SUPPORTED}, {1000001, ERR_INVALID_IOCTL_VALUE},
    };
    for (const SClass& cls : kClasses) {
        ASSERT_STATUS(STATUS_NOERROR, Open(cls, cls.ulNumbered, 125000));
        for (const auto& c : aDataRates) {
            EXPECT_STATUS(c.ulResult, Set(CANFAMILY_PARAM_DATA_RATE, c.ulRate)) << cls.pszName << " " << c.ulRate;
        }
        uint32_t ulValue = 0;
        EXPECT_STATUS(STATUS_NOERROR, Get(CANFAMILY_PARAM_DATA_RATE, &ulValue));
        EXPECT_EQ(ulValue, 100000u) << cls.pszName << ": the last rate taken";
    }
}

// What the fault-tolerant forms lack (0x805E, J1939_PINS, bus statistics,
// ISO15765RP_IOCTL_STOP_FLOW_CONTROL, every application ioctl of the CAN
// form) and the values they report for what nothing sets.
TEST_F(FTCANChannel, ParametersAndIoctlsOfTheFaultTolerantForms)
{
    for (const SClass& cls : kClasses) {
        SCOPED_TRACE(cls.pszName);
        ASSERT_STATUS(STATUS_NOERROR, Open(cls, cls.ulNumbered));
        uint32_t ulValue = 0;
        for (uint32_t ulParameter : {uint32_t{CANFAMILY_PARAM_805E}, uint32_t{CANFAMILY_PARAM_J1939_PINS}}) {
            EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(ulParameter, &ulValue)) << std::hex << ulParameter;
            EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(ulParameter, 3)) << std::hex << ulParameter;
        }
        // The defined values of the J2534 forms.
        EXPECT_STATUS(STATUS_NOERROR, Get(CANFAMILY_PARAM_BIT_SAMPLE_POINT, &ulValue));
        EXPECT_EQ(ulValue, 80u);
        EXPECT_STATUS(STATUS_NOERROR, Get(CANFAMILY_PARAM_SYNC_JUMP_WIDTH, &ulValue));
        EXPECT_EQ(ulValue, 15u);
        SCONFIG stStat = {1, 0};
        SCONFIG_LIST stStats = {1, &stStat};
        for (bool bInternal : {true, false}) {
            EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_READ, &stStats, nullptr, bInternal));
            EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CANFAMILY_STAT_CLEAR, &stStats, nullptr, bInternal));
        }
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(kStopFlowControl, nullptr, nullptr, true));
        EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(CANFAMILY_PARAM_DATA_RATE, &ulValue, false));
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, false));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));
    }
}

// The ISO 15765 form: ISO15765_WFT_MAX under 0x19 (set only) and 0x25, the
// only parameter an application reaches; STMIN_TX goes to the adapter with
// bit 15 set while the caller's list and GET_CONFIG keep the plain value.
TEST_F(FTCANChannel, IsoParametersWaitFrameLimitAndSTminTx)
{
    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[1], FTISO15765_CH1));
    uint32_t ulValue = 0;
    EXPECT_STATUS(STATUS_NOERROR, Set(ISO15765RP_PARAM_19, 7));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(ISO15765RP_PARAM_19, &ulValue));
    EXPECT_STATUS(STATUS_NOERROR, Get(ISO15765_PARAM_WFT_MAX, &ulValue, false));
    EXPECT_EQ(ulValue, 7u);
    EXPECT_STATUS(STATUS_NOERROR, Set(ISO15765_PARAM_WFT_MAX, 2, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Set(ISO15765_PARAM_BS, 2, false));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, Get(ISO15765_PARAM_BS, &ulValue, false));

    SCONFIG stConfig = {ISO15765_PARAM_STMIN_TX, 20};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(SET_CONFIG, &stList, nullptr, true));
    EXPECT_EQ(stConfig.ulValue, 20u) << "the caller's list stays as given";
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent().back().ulValue, 0x8014u) << "the adapter's form";
    EXPECT_STATUS(STATUS_NOERROR, Get(ISO15765_PARAM_STMIN_TX, &ulValue));
    EXPECT_EQ(ulValue, 20u);
}

// On a numbered channel a message may carry the pin-switched id instead
// (the CAN form: never in the first periodic form); filter messages must
// carry the channel's own code.
TEST_F(FTCANChannel, MessageProtocolIdsOfTheNumberedChannels)
{
    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[0], FTCAN_CH1));
    EXPECT_STATUS(STATUS_NOERROR, Write(FTCAN_PS, {0, 0x07, 0xDF, 0x3E}));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(FTCAN_CH2, {0, 0x07, 0xDF, 0x3E}));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(CAN, {0, 0x07, 0xDF, 0x3E}));
    {
        CMsg periodic(FTCAN_PS, {0, 0x07, 0xDF, 0x3E}, 0, 0, 8);
        uint32_t ulMsgID = 0;
        EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vStartPeriodicMsg(periodic.Get(), &ulMsgID, 100));
    }
    {
        CMsg periodic(FTCAN_PS, {0, 0x07, 0xDF, 0x3E}, 0, 0, 8);
        uint32_t ulMsgID = 0;
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartPeriodicMsg(periodic.Get(), &ulMsgID, 100, 0));
    }
    const Bytes vecEntry = {0, 0, 0, 0x07, 0xFF, 0, 0, 0x07, 0xE8};
    for (uint32_t ulFilterCode : {uint32_t{FTCAN_PS}, uint32_t{CAN}}) {
        CMsg entry(ulFilterCode, vecEntry);
        uint32_t ulFilterID = 0;
        EXPECT_STATUS(ERR_MSG_PROTOCOL_ID,
                      m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, entry.Get(), nullptr, &ulFilterID))
            << std::hex << ulFilterCode;
    }
    CMsg own(FTCAN_CH1, vecEntry);
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, own.Get(), nullptr, &ulFilterID));

    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[1], FTISO15765_CH1));
    EXPECT_STATUS(STATUS_NOERROR, Write(FTISO15765_PS, kClasses[1].vecMessage));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(FTISO15765_CH2, kClasses[1].vecMessage));
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, Write(ISO15765, kClasses[1].vecMessage));
}

// Another client's frame on the bus (CANRULES_OTHER_CLIENT_ECHO) is a
// received frame for the fault-tolerant CAN channel, not a frame to drop.
TEST_F(FTCANChannel, AnotherClientsFramesAreReceivedFrames)
{
    ASSERT_STATUS(STATUS_NOERROR, Open(kClasses[0], FTCAN_CH1));
    CMsg all(FTCAN_CH1, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vStartMsgFilter(PASS_FILTER, nullptr, all.Get(), nullptr, &ulFilterID));
    CMsg frame(FTCAN_CH1, {0, 0, 0x07, 0xE8, 0x55}, 0, CANRULES_OTHER_CLIENT_ECHO);
    frame.Get()->ulTimeStamp = 0x01020304;
    CFakeDevice::Current()->Inject(1, *frame.Get());
    CMsg read(0, {}, 0, 0, 64);
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vReadMsgs(read.Get(), &ulCount, 0));
    ASSERT_EQ(ulCount, 1u);
    EXPECT_EQ(read.Bytes(), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0x07, 0xE8, 0x55}));
}
