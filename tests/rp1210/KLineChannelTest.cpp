// The K-line channels of the RP1210 library (CISO14230, CISO9141) against the
// fake device, for what no export of the library reaches: the pin-switched
// codes and their pins, the two forms of the configuration and of the
// ioctls, the extra length of the size rule, the header-byte count of a
// message to send, the read records, and fast initialisation without an
// output.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "common/RepeatIoctl.h"
#include "protocols/rp1210/ChannelClassList.h"
#include "protocols/rp1210/ISO14230.h"
#include "protocols/rp1210/ISO9141.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

// The rate each channel connects with; it is also the value the configuration cases expect when
// they read KLINE_PARAM_DATA_RATE back.
constexpr uint32_t kRate = 10400;
// Every byte differs, so a read record that begins with 01 02 03 04 proves that the channel writes
// the time stamp high byte first. The byte form below must follow any change here.
constexpr uint32_t kTimeStamp = 0x01020304;
const Bytes kTimeStampBytes = {0x01, 0x02, 0x03, 0x04};

// ---- A fake device that shows the ioctls and answers fast init ---------------

struct SIoctlCall {
    // One ioctl as the fake adapter saw it. Fields that do not belong to the ioctl keep 0 or stay
    // empty, so a test looks at ulIoctlID before it trusts the others.
    uint32_t ulIoctlID;
    uint32_t ulParameter;  // of SET_CONFIG
    uint32_t ulValue;
    bool bOutput;      // an output record came along
    Bytes vecRequest;  // of FAST_INIT
};

// What the test prepares for the fake adapter and what the adapter noted, in one object that both
// sides reach. It lives outside the device because the channel creates and destroys the device
// through the factory, while a test wants to prepare answers before and read calls after.
struct SKLineScript {
    std::mutex lock;
    std::vector<SIoctlCall> vecCalls;
    uint32_t ulRefusedParameter = 0;  // SET_CONFIG of it answers ERR_FAILED
    Bytes vecFastInitReply;

    // Clears the prepared answers together with the notes, so a test sets ulRefusedParameter and
    // vecFastInitReply after Open, which calls this, and not before.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecCalls.clear();
        ulRefusedParameter = 0;
        vecFastInitReply.clear();
    }
    // Hands out a copy made under the lock, so the caller can walk it while the device goes on
    // adding calls.
    std::vector<SIoctlCall> Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return vecCalls;
    }
};

SKLineScript& KLineScript()
{
    // Created on first use and never deleted, so it outlives every device and channel, including
    // any that go away during the exit of the program.
    static SKLineScript* s_pScript = new SKLineScript();
    return *s_pScript;
}

class CKLineDevice : public CFakeDevice {
public:
    // The base device sees the ioctl first, but its result is dropped: the answer comes from the
    // script alone. It is called before the lock is taken, so the script is not locked while base
    // code runs.
    uint32_t vIoctl(uint32_t ulChannel, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        CFakeDevice::vIoctl(ulChannel, ulIoctlID, pInput, pOutput);
        SKLineScript& script = KLineScript();
        std::lock_guard<std::mutex> guard(script.lock);
        SIoctlCall call{ulIoctlID, 0, 0, pOutput != nullptr, {}};
        if (ulIoctlID == SET_CONFIG) {
            // The adapter gets a single SCONFIG in each call, not the SCONFIG_LIST that the tests
            // hand to the channel; the channel has split the list by then.
            const SCONFIG* pConfig = static_cast<const SCONFIG*>(pInput);
            call.ulParameter = pConfig->ulParameter;
            call.ulValue = pConfig->ulValue;
        }
        if (ulIoctlID == FAST_INIT) {
            if (pInput != nullptr) {
                const PASSTHRU_MSG* pRequest = static_cast<const PASSTHRU_MSG*>(pInput);
                call.vecRequest.assign(pRequest->pucDataBuffer, pRequest->pucDataBuffer + pRequest->ulDataSize);
            }
            // As the device: no request without a record for the reply.
            if (pOutput == nullptr) {
                // This return comes before the call is noted. A test that finds a FAST_INIT in
                // Calls() therefore knows that an output record came with it.
                return ERR_FAILED;
            }
            PASSTHRU_MSG* pReply = static_cast<PASSTHRU_MSG*>(pOutput);
            const Bytes& vecReply = script.vecFastInitReply;
            // Stops at the size of the caller's buffer as well as at the end of the reply, so a
            // long scripted reply cannot run past the record.
            for (size_t i = 0; i < vecReply.size() && i < pReply->ulDataBufferSize; ++i) {
                pReply->pucDataBuffer[i] = vecReply[i];
            }
            pReply->ulDataSize = static_cast<uint32_t>(vecReply.size());
        }
        // Noted before the answer is chosen, so a refused SET_CONFIG still counts as one that
        // reached the adapter.
        script.vecCalls.push_back(call);
        return ulIoctlID == SET_CONFIG && call.ulParameter == script.ulRefusedParameter ? ERR_FAILED : STATUS_NOERROR;
    }
};

// An SCONFIG_LIST together with the entries it points to. GET_CONFIG writes its results into these
// entries, so the object must live until Value has been read. The list holds a raw pointer into
// the vector; use the object in place, since a copy would still point to the entries of its
// source.
class CConfigList {
public:
    explicit CConfigList(std::vector<SCONFIG> vecEntries) : m_vecEntries(std::move(vecEntries)), m_stList()
    {
        // Set in the body, after the vector has taken over the entries, because only then is the
        // address from data() the final one. The vector must not grow afterwards.
        m_stList.ulNumOfParams = static_cast<uint32_t>(m_vecEntries.size());
        m_stList.pConfigPtr = m_vecEntries.data();
    }
    SCONFIG_LIST* Get() { return &m_stList; }
    // Reads the entry as it is now: after a GET_CONFIG that is the answer, otherwise still the
    // value given to the constructor.
    uint32_t Value(size_t n) const { return m_vecEntries.at(n).ulValue; }

private:
    std::vector<SCONFIG> m_vecEntries;
    SCONFIG_LIST m_stList;
};

using rp1210test::SByteArray;

// Which of the two classes a case is about.
enum class EClass { Iso14230, Iso9141 };

const char* ClassName(EClass eClass)
{
    return eClass == EClass::Iso14230 ? "CISO14230" : "CISO9141";
}
uint32_t PlainCode(EClass eClass)
{
    return eClass == EClass::Iso14230 ? uint32_t{ISO14230} : uint32_t{ISO9141};
}
// The pin-switched code of the class. A channel opened on it answers ERR_PIN_INVALID to most calls
// until KLINERP_PARAM_J1962_PINS has been set.
uint32_t SwitchedCode(EClass eClass)
{
    return eClass == EClass::Iso14230 ? uint32_t{KLINERP_ISO14230_PS} : uint32_t{KLINERP_ISO9141_PS};
}

// Opens one channel at a time on a CKLineDevice and wraps the channel's calls with the code it was
// opened on. Open must come before any other helper, and m_eClass must name the same class as Open
// before Inject is used.
class CKLineFakeTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        KLineScript().Reset();
        // Set after the base's SetUp so that nothing done there can replace it. Each device the
        // library asks for from here on is one that notes its ioctls.
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CKLineDevice(); });
    }
    void TearDown() override
    {
        // The channel goes before the base cleans up, because its destruction still uses the
        // device.
        m_pChannel.reset();
        CFakeDeviceTest::TearDown();
    }

    // A connected channel of the class on ulCode; the one before goes first
    // (the last one closes the device).
    void Open(EClass eClass, uint32_t ulCode, uint32_t ulFlags = 0)
    {
        // The old channel is destroyed before the scripts are cleared, so whatever its closing
        // sends to the device does not show up among the calls of the new case.
        m_pChannel.reset();
        CFakeDevice::Script().Reset();
        // Cleared before the connect, not after it. Tests that expect exactly one call, or none,
        // therefore also hold the connect itself to sending no ioctl.
        KLineScript().Reset();
        if (eClass == EClass::Iso14230) {
            m_pChannel = std::make_unique<CISO14230>(nullptr, nullptr, nullptr);
        } else {
            // Fits the CISO14230 pointer because CISO9141 derives from that class; the tests then
            // drive both through the same virtual methods.
            m_pChannel = std::make_unique<CISO9141>(nullptr, nullptr, nullptr);
        }
        // Write, PassAll and Read take the protocol code from here. m_eClass is left alone, so a
        // test for ISO 9141 sets that itself.
        m_ulCode = ulCode;
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(ulCode, ulFlags, kRate, 0, 0, nullptr, nullptr));
    }
    // Sets one parameter. bInternal picks the form of the ioctl: true is the one the library uses
    // for itself, false the one an application gets, and the two accept different parameters.
    uint32_t SetConfig(uint32_t ulParameter, uint32_t ulValue, bool bInternal = true)
    {
        CConfigList list({{ulParameter, ulValue}});
        return m_pChannel->vIoctl(SET_CONFIG, list.Get(), nullptr, bInternal);
    }
    uint32_t GetConfig(uint32_t ulParameter, uint32_t* pulValue, bool bInternal = true)
    {
        // The filler cannot be mistaken for one of the expected values, so a GET_CONFIG that
        // reports success without writing the entry fails the comparison.
        CConfigList list({{ulParameter, 0xDEAD}});
        const uint32_t ulResult = m_pChannel->vIoctl(GET_CONFIG, list.Get(), nullptr, bInternal);
        *pulValue = list.Value(0);
        return ulResult;
    }
    // The first byte of vecData is the header-byte count and the message follows it. Sending
    // {0x03, 0x81, 0x10, 0xF1, 0x3E} should put the four bytes from 0x81 on the line.
    uint32_t Write(const Bytes& vecData)
    {
        CMsg msg(m_ulCode, vecData);
        uint32_t ulCount = 1;
        return m_pChannel->vWriteMsgs(msg.Get(), &ulCount, 0);
    }
    // A zero mask clears the one byte compared and the zero pattern then matches it, so every
    // message with at least one byte passes this filter.
    uint32_t PassAll()
    {
        CMsg mask(m_ulCode, {0x00});
        CMsg pattern(m_ulCode, {0x00});
        uint32_t ulFilterID = 0;
        return m_pChannel->vStartMsgFilter(PASS_FILTER, mask.Get(), pattern.Get(), nullptr, &ulFilterID);
    }
    // Delivers a message as if it came from the vehicle. It carries the plain code even when the
    // channel is open on the pin-switched one; Read then checks that the channel reports the code
    // it was opened with.
    void Inject(const Bytes& vecData, uint32_t ulRxStatus)
    {
        CMsg msg(PlainCode(m_eClass), vecData, 0, ulRxStatus);
        msg.Get()->ulTimeStamp = kTimeStamp;
        CFakeDevice::Current()->Inject(1, *msg.Get());
    }
    // The next read record, or nothing.
    Bytes Read()
    {
        Bytes vecBuffer(64);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        // Asks with a timeout of 0, so only what is already queued can be read. The status is
        // ignored and the count alone decides whether a record came.
        m_pChannel->vReadMsgs(&stMsg, &ulCount, 0);
        if (ulCount != 1) {
            return {};
        }
        EXPECT_EQ(stMsg.ulProtocolID, m_ulCode);
        return Bytes(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
    }
    // Takes the device script's lock while it copies the writes, since a write may arrive while
    // the test is polling.
    static std::vector<Bytes> DeviceWrites()
    {
        std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
        return CFakeDevice::Current()->Writes();
    }
    // The SET_CONFIG parameters that reached the adapter.
    static std::vector<uint32_t> ForwardedParameters()
    {
        std::vector<uint32_t> vecParameters;
        for (const SIoctlCall& call : KLineScript().Calls()) {
            if (call.ulIoctlID == SET_CONFIG) {
                vecParameters.push_back(call.ulParameter);
            }
        }
        return vecParameters;
    }

    EClass m_eClass = EClass::Iso14230;
    uint32_t m_ulCode = ISO14230;
    std::unique_ptr<CISO14230> m_pChannel;
};

// Takes the first part by value, so the constants used to build the expected records stay
// unchanged.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// ---- The rows --------------------------------------------------------------

TEST(KLineChannelRows, TheLibraryCreatesEachKLineClassForItsTwoCodes)
{
    struct SCase {
        uint32_t ulCode;
        bool b14230;
    };
    for (const SCase& c : {SCase{ISO9141, false}, SCase{KLINERP_ISO9141_PS, false}, SCase{ISO14230, true},
                           SCase{KLINERP_ISO14230_PS, true}}) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.ulCode);
        const SChannelClassRow* pRow = ChannelClassList().Find(c.ulCode, false);
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pfnCreate, nullptr);
        std::unique_ptr<CProtocolBase> pChannel(pRow->pfnCreate(nullptr, nullptr, nullptr));
        const bool bIs9141 = dynamic_cast<CISO9141*>(pChannel.get()) != nullptr;
        // Holds for all four rows, because a CISO9141 is a CISO14230 too. Only the cast to
        // CISO9141 above tells the two classes apart.
        EXPECT_NE(dynamic_cast<CISO14230*>(pChannel.get()), nullptr);
        EXPECT_EQ(bIs9141, !c.b14230);
    }
}

// ---- Pins of the pin-switched codes ------------------------------------------------

TEST_F(CKLineFakeTest, PinSwitchedCodesRefuseTrafficUntilTheirPinsAreChosenOnce)
{
    struct SCase {
        EClass eClass;
        uint32_t ulPins;
        // The sets of the two classes differ: 0x070F is refused by ISO 14230 in the first row and
        // taken by ISO 9141 in the second.
        uint32_t ulForeignPins;  // a pin word the class does not take
    };
    for (const SCase& c : {SCase{EClass::Iso14230, 0x0C00, 0x070F}, SCase{EClass::Iso9141, 0x070F, 0x0F0F}}) {
        SCOPED_TRACE(ClassName(c.eClass));
        m_eClass = c.eClass;
        Open(c.eClass, SwitchedCode(c.eClass));
        const Bytes vecMsg = {0x03, 0x81, 0x10, 0xF1, 0x3E};
        uint32_t ulValue = 0;
        EXPECT_STATUS(ERR_PIN_INVALID, Write(vecMsg));
        // The record has no data buffer. That is enough, as the pin guard has to answer before the
        // record is looked at.
        PASSTHRU_MSG stRead = {};
        uint32_t ulReadCount = 1;
        EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vReadMsgs(&stRead, &ulReadCount, 0));
        EXPECT_STATUS(ERR_PIN_INVALID, PassAll());
        CMsg periodic(m_ulCode, vecMsg);
        uint32_t ulMsgID = 0;
        EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vStartPeriodicMsg(periodic.Get(), &ulMsgID, 100));
        EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(KLINE_PARAM_P1_MAX, &ulValue));
        EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(CLEAR_RX_QUEUE, nullptr, nullptr, true));
        // Setting a parameter is guarded in both forms, unlike reading one, where only the
        // internal form is.
        EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(KLINE_PARAM_P1_MAX, 30));
        EXPECT_STATUS(ERR_PIN_INVALID, SetConfig(KLINE_PARAM_P1_MAX, 30, false));
        // The pin parameter is unknown to the application form, so this answers ERR_NOT_SUPPORTED
        // while other parameters still answer ERR_PIN_INVALID.
        EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulPins, false))
            << "an application chooses no pins";
        EXPECT_STATUS(STATUS_NOERROR, GetConfig(KLINE_PARAM_P1_MAX, &ulValue, false))
            << "an application's GET_CONFIG has no pin guard";
        // A refused pin word must not use up the one choice; the valid word further down is still
        // accepted.
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulForeignPins));

        // A pair that the adapter refuses leaves the channel without pins.
        KLineScript().ulRefusedParameter = KLINERP_PARAM_J1962_PINS;
        EXPECT_STATUS(ERR_FAILED, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulPins));
        EXPECT_STATUS(ERR_PIN_INVALID, Write(vecMsg));
        // The refusal is lifted so that the same word can succeed next, which shows that the
        // failed attempt left nothing behind.
        KLineScript().ulRefusedParameter = 0;

        ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulPins));
        // The same word again is refused as well: what counts is that pins are already chosen, not
        // whether the new word differs.
        EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulPins)) << "pins are set once";
        EXPECT_STATUS(STATUS_NOERROR, GetConfig(KLINERP_PARAM_J1962_PINS, &ulValue));
        EXPECT_EQ(ulValue, c.ulPins);
        EXPECT_STATUS(STATUS_NOERROR, Write(vecMsg));
        EXPECT_STATUS(STATUS_NOERROR, PassAll());

        // A new connect chooses its pins again; the plain code has none.
        m_pChannel->vDisconnect(false);
        // The same object connects again on the same code. The write below fails although pins
        // were chosen before, so the choice ends with the connection.
        ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vConnect(m_ulCode, 0, kRate, 0, 0, nullptr, nullptr));
        EXPECT_STATUS(ERR_PIN_INVALID, Write(vecMsg));
        Open(c.eClass, PlainCode(c.eClass));
        // On the plain code the parameter does not exist at all, hence ERR_NOT_SUPPORTED and not
        // ERR_INVALID_IOCTL_VALUE, even for a word that the class accepts on its switched code.
        EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(KLINERP_PARAM_J1962_PINS, c.ulPins));
        EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(KLINERP_PARAM_J1962_PINS, &ulValue));
    }
}

// ---- Configuration ---------------------------------------------------------------

// Each form answers its own parameter set; ISO 9141 keeps W0 apart from W5
// and answers both, an application reaches neither the data rate nor the
// echo setting.
TEST_F(CKLineFakeTest, EachConfigurationFormAnswersItsOwnParameters)
{
    struct SCase {
        EClass eClass;
        bool bInternal;
        uint32_t ulParameter;
        uint32_t ulResult;
        uint32_t ulValue;  // after W0 was set to 250 and P1_MIN to 7
    };
    // The 7 and the 250 come from the settings made in the loop; 300 for TIDLE and W5, 40 for
    // P1_MAX and 0 for the echo are what a newly connected channel holds. W0 reading 250 while W5
    // still reads 300 shows that the two are stored apart.
    const SCase aCases[] = {
        {EClass::Iso14230, true, KLINE_PARAM_DATA_RATE, STATUS_NOERROR, kRate},
        {EClass::Iso14230, false, KLINE_PARAM_DATA_RATE, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso14230, true, KLINERP_PARAM_LOOPBACK, STATUS_NOERROR, 0},
        {EClass::Iso14230, false, KLINERP_PARAM_LOOPBACK, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso14230, true, KLINE_PARAM_P1_MIN, STATUS_NOERROR, 7},
        {EClass::Iso14230, false, KLINE_PARAM_P1_MIN, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso14230, false, KLINE_PARAM_TIDLE, STATUS_NOERROR, 300},
        {EClass::Iso14230, true, KLINE_PARAM_W0, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso14230, true, KLINE_PARAM_LOOPBACK, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso9141, true, KLINE_PARAM_DATA_RATE, STATUS_NOERROR, kRate},
        {EClass::Iso9141, false, KLINE_PARAM_DATA_RATE, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso9141, false, KLINE_PARAM_TIDLE, ERR_NOT_SUPPORTED, 0},
        {EClass::Iso9141, true, KLINE_PARAM_TIDLE, STATUS_NOERROR, 300},
        {EClass::Iso9141, true, KLINE_PARAM_W0, STATUS_NOERROR, 250},
        {EClass::Iso9141, false, KLINE_PARAM_W0, STATUS_NOERROR, 250},
        {EClass::Iso9141, true, KLINE_PARAM_W5, STATUS_NOERROR, 300},
        {EClass::Iso9141, false, KLINE_PARAM_W5, STATUS_NOERROR, 300},
        {EClass::Iso9141, false, KLINE_PARAM_P1_MAX, STATUS_NOERROR, 40},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << ClassName(c.eClass) << (c.bInternal ? " internal" : " application")
                                          << " parameter 0x" << std::hex << c.ulParameter);
        m_eClass = c.eClass;
        // A new channel for each row, because the end of the loop overwrites the parameter under
        // test and the next row must start from the connect values.
        Open(c.eClass, PlainCode(c.eClass));
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINE_PARAM_P1_MIN, 7));
        if (c.eClass == EClass::Iso9141) {
            // Only for ISO 9141, since ISO 14230 refuses W0. It is set through the application
            // form and read through both, so both forms share one store.
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINE_PARAM_W0, 250, false));
        }
        uint32_t ulValue = 0;
        const uint32_t ulResult = GetConfig(c.ulParameter, &ulValue, c.bInternal);
        EXPECT_STATUS(c.ulResult, ulResult);
        if (c.ulResult == STATUS_NOERROR) {
            EXPECT_EQ(ulValue, c.ulValue);
        }
        // SET_CONFIG takes the same set, the data rate and echo internally only.
        const bool bSettable = c.ulResult == STATUS_NOERROR;
        // 1 is in range for all the other parameters that can be set here; the data rate gets the
        // rate in use instead.
        const uint32_t ulSetValue = c.ulParameter == KLINE_PARAM_DATA_RATE ? kRate : 1;
        EXPECT_STATUS(bSettable ? STATUS_NOERROR : ERR_NOT_SUPPORTED,
                      SetConfig(c.ulParameter, ulSetValue, c.bInternal));
    }
}

TEST_F(CKLineFakeTest, OnlyTheParametersTheAdapterTimesAreForwardedAndKeptWhenTaken)
{
    Open(EClass::Iso9141, ISO9141);
    m_eClass = EClass::Iso9141;
    // P1_MIN stays in the channel; W0 and P1_MAX go to the adapter.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINE_PARAM_P1_MIN, 5));
    // One parameter is set through each form, so the expected list shows that forwarding does not
    // depend on the form.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINE_PARAM_P1_MAX, 30, false));
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINE_PARAM_W0, 200));
    EXPECT_EQ(ForwardedParameters(), (std::vector<uint32_t>{KLINE_PARAM_P1_MAX, KLINE_PARAM_W0}));
    // Values out of range never reach the adapter; a refused one is not kept.
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(KLINE_PARAM_PARITY, 3, false));
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(KLINE_PARAM_P1_MAX, 0));
    KLineScript().ulRefusedParameter = KLINE_PARAM_W1;
    EXPECT_STATUS(ERR_FAILED, SetConfig(KLINE_PARAM_W1, 99, false));
    uint32_t ulValue = 0;
    ASSERT_STATUS(STATUS_NOERROR, GetConfig(KLINE_PARAM_W1, &ulValue));
    // Still the value from the connect, not 99: the channel stores a forwarded parameter only
    // after the adapter has taken it.
    EXPECT_EQ(ulValue, 300u);
    // P1_MAX, W0 and the refused W1. Neither P1_MIN nor the two values out of range add to the
    // three.
    EXPECT_EQ(ForwardedParameters().size(), 3u);
}

// ---- Messages to send -----------------------------------------------------------

// The size rule runs from E+2 to E+4133 bytes after the header-byte count is
// removed; a very large E moves both bounds up instead of wrapping them.
TEST_F(CKLineFakeTest, ExtraLengthMovesTheSizeRuleWithoutWrapping)
{
    struct SCase {
        uint32_t ulExtraLength;
        uint32_t ulSize;  // of the message behind the count
        uint32_t ulResult;
    };
    // With E = 1 the rule runs from 3 to 4134. For 0xFFFFFFFF a 32-bit sum would wrap E+2 to 1 and
    // let the 2-byte message through; without wrapping the lower bound stays far above it. For
    // 0xFFFFF000 the lower bound is 4294963202, so 4132 bytes are too few.
    const SCase aCases[] = {
        {0, 1, ERR_INVALID_MSG},          {0, 2, STATUS_NOERROR},
        {0, 4133, STATUS_NOERROR},        {0, 4134, ERR_INVALID_MSG},
        {1, 2, ERR_INVALID_MSG},          {1, 3, STATUS_NOERROR},
        {1, 4134, STATUS_NOERROR},        {1, 4135, ERR_INVALID_MSG},
        {0xFFFFFFFF, 2, ERR_INVALID_MSG}, {0xFFFFF000, 4132, ERR_INVALID_MSG},
    };
    m_eClass = EClass::Iso9141;
    // One channel serves all the rows, as each row sets the extra length anew before it writes.
    Open(EClass::Iso9141, ISO9141);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "extra length " << c.ulExtraLength << " size " << c.ulSize);
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINERP_PARAM_EXTRA_LENGTH, c.ulExtraLength));
        // One byte more than the size under test, for the header-byte count in front. The count of
        // 1 is valid in each row, which leaves the size rule as the only reason to refuse.
        Bytes vecData(c.ulSize + 1, 0x55);
        vecData[0] = 1;
        EXPECT_STATUS(c.ulResult, Write(vecData));
    }
    // A length the adapter refuses is not taken.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINERP_PARAM_EXTRA_LENGTH, 0));
    KLineScript().ulRefusedParameter = KLINERP_PARAM_EXTRA_LENGTH;
    EXPECT_STATUS(ERR_FAILED, SetConfig(KLINERP_PARAM_EXTRA_LENGTH, 1));
    // Two bytes stand behind the count. They pass with E = 0 but would be too short with E = 1, so
    // success shows that the refused length was not kept.
    EXPECT_STATUS(STATUS_NOERROR, Write({1, 0x68, 0x6A}));
}

TEST_F(CKLineFakeTest, TheHeaderByteCountIsCheckedAndNeverReachesTheAdapter)
{
    struct SCase {
        EClass eClass;
        Bytes vecData;
        uint32_t ulResult;
        Bytes vecSent;
    };
    // In the first row 0x81 announces one data byte after a three-byte header, which matches the
    // four bytes behind the count. With 0x82 the header asks for five and only four are there. A
    // count must be at least 1 and less than the whole size, count byte included; ISO 9141 has no
    // further header check.
    const SCase aCases[] = {
        {EClass::Iso14230, {0x03, 0x81, 0x10, 0xF1, 0x3E}, STATUS_NOERROR, {0x81, 0x10, 0xF1, 0x3E}},
        {EClass::Iso14230, {0x01, 0x6B, 0x00}, STATUS_NOERROR, {0x6B, 0x00}},     // any format byte 0x40..0x7F
        {EClass::Iso14230, {0x03, 0x82, 0x10, 0xF1, 0x3E}, ERR_INVALID_MSG, {}},  // header says two data bytes
        {EClass::Iso14230, {0x00, 0x81, 0x10, 0xF1, 0x3E}, ERR_INVALID_MSG, {}},
        {EClass::Iso14230, {0x05, 0x81, 0x10, 0xF1, 0x3E}, ERR_INVALID_MSG, {}},
        {EClass::Iso14230, {0x04, 0x81, 0x10, 0xF1}, ERR_INVALID_MSG, {}},  // count equal to the size
        {EClass::Iso9141, {0x03, 0x68, 0x6A, 0xF1, 0x01, 0x00}, STATUS_NOERROR, {0x68, 0x6A, 0xF1, 0x01, 0x00}},
        {EClass::Iso9141, {0x02, 0x68}, ERR_INVALID_MSG, {}},
        {EClass::Iso9141, {}, ERR_INVALID_MSG, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << ClassName(c.eClass) << " " << ::testing::PrintToString(c.vecData));
        m_eClass = c.eClass;
        Open(c.eClass, PlainCode(c.eClass));
        EXPECT_STATUS(c.ulResult, Write(c.vecData));
        if (c.ulResult == STATUS_NOERROR) {
            // The write is given a timeout of 0, so the test polls for it instead of expecting it
            // at the device as soon as the call returns.
            ASSERT_TRUE(rp1210test::WaitUntil([] { return DeviceWrites().size() == 1; }));
            EXPECT_EQ(DeviceWrites()[0], c.vecSent);
        }
    }
}

TEST_F(CKLineFakeTest, ARefusedBatchLeavesEveryMessageAsGiven)
{
    Open(EClass::Iso14230, ISO14230);
    CMsg good(ISO14230, {0x03, 0x81, 0x10, 0xF1, 0x3E});
    // The count of 9 is larger than the whole message. The bad message stands second, so the good
    // one has already been looked at when the batch is refused.
    CMsg bad(ISO14230, {0x09, 0x81, 0x10, 0xF1, 0x3E});
    // These are copies of the records, but their data pointers still lead to the buffers of good
    // and bad. That is why the size is checked in the array and the bytes through good: a count
    // removed too early would show in one or the other.
    PASSTHRU_MSG aMsgs[] = {*good.Get(), *bad.Get()};
    uint32_t ulCount = 2;
    EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vWriteMsgs(aMsgs, &ulCount, 0));
    EXPECT_EQ(aMsgs[0].ulDataSize, 5u);
    EXPECT_EQ(good.Bytes(), (Bytes{0x03, 0x81, 0x10, 0xF1, 0x3E}));
    CMsg foreign(ISO9141, {0x03, 0x81, 0x10, 0xF1, 0x3E});
    ulCount = 1;
    // The data is valid and only the code is wrong, so the protocol check is what answers here.
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vWriteMsgs(foreign.Get(), &ulCount, 0));
}

// ---- Filters and records -----------------------------------------------------------

TEST_F(CKLineFakeTest, FlowControlFiltersFailWithTheClassText)
{
    for (EClass eClass : {EClass::Iso14230, EClass::Iso9141}) {
        SCOPED_TRACE(ClassName(eClass));
        m_eClass = eClass;
        Open(eClass, PlainCode(eClass));
        CMsg mask(m_ulCode, {0x00});
        CMsg pattern(m_ulCode, {0x00});
        uint32_t ulFilterID = 0;
        EXPECT_STATUS(ERR_FAILED, m_pChannel->vStartMsgFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(),
                                                              mask.Get(), &ulFilterID));
        // ERR_FAILED says little by itself, so the text is compared too. It names the class, which
        // shows that CISO9141 does not report under the name of its base.
        EXPECT_EQ(rp1210test::LastErrorText(),
                  std::string(eClass == EClass::Iso14230 ? "ISO14230" : "ISO9141") + " : Invalid FilterType value");
        // Any code other than the channel's will do. The pattern has the right one, so the mask
        // must be checked on its own.
        CMsg foreign(PlainCode(eClass) + 1, {0x00});
        EXPECT_STATUS(ERR_MSG_PROTOCOL_ID,
                      m_pChannel->vStartMsgFilter(PASS_FILTER, foreign.Get(), pattern.Get(), nullptr, &ulFilterID));
    }
}

// ISO 14230 puts the message's header-byte count in front of it, ISO 9141 a
// 1; the echo byte stands before it while echo is on.
TEST_F(CKLineFakeTest, ReadRecordsCarryTheEchoByteAndTheHeaderByte)
{
    const Bytes kKwp = {0x80, 0x10, 0xF1, 0x02, 0x7E, 0x00};  // format, addresses, length byte
    const Bytes kShortKwp = {0x41, 0x7E};                     // no addresses, length in the format byte
    const Bytes kIso9141 = {0x48, 0x6B, 0x10, 0x41, 0x00};
    struct SCase {
        EClass eClass;
        uint32_t ulCode;
        bool bEcho;
        uint32_t ulRxStatus;
        Bytes vecMsg;
        Bytes vecRecord;  // after the time stamp; empty: nothing read
    };
    // A full record is time stamp, echo byte if echo is on, header byte, message. The third row
    // reads 01 02 03 04, then 01 for a message the channel itself sent, then 04 for format, two
    // addresses and length byte, then the six bytes of kKwp. Without echo, messages marked
    // TX_MSG_TYPE give no record. The message that begins with 0x82 needs 3 + 2 = 5 bytes and has
    // four.
    const SCase aCases[] = {
        {EClass::Iso14230, ISO14230, false, 0, kKwp, Cat({0x04}, kKwp)},
        {EClass::Iso14230, ISO14230, true, 0, kKwp, Cat({0x00, 0x04}, kKwp)},
        {EClass::Iso14230, ISO14230, true, TX_MSG_TYPE, kKwp, Cat({0x01, 0x04}, kKwp)},
        {EClass::Iso14230, KLINERP_ISO14230_PS, false, 0, kShortKwp, Cat({0x03}, kShortKwp)},
        {EClass::Iso14230, ISO14230, false, TX_MSG_TYPE, kKwp, {}},
        {EClass::Iso14230, ISO14230, true, START_OF_MESSAGE, {}, {}},
        {EClass::Iso14230, ISO14230, false, 0, {0x82, 0x10, 0xF1, 0x7E}, {}},  // shorter than its header says
        {EClass::Iso9141, ISO9141, false, 0, kIso9141, Cat({0x01}, kIso9141)},
        {EClass::Iso9141, ISO9141, true, 0, kIso9141, Cat({0x00, 0x01}, kIso9141)},
        {EClass::Iso9141, KLINERP_ISO9141_PS, true, TX_MSG_TYPE, kIso9141, Cat({0x01, 0x01}, kIso9141)},
        {EClass::Iso9141, ISO9141, false, TX_MSG_TYPE, kIso9141, {}},
        {EClass::Iso9141, ISO9141, false, 0, {0x48}, {}},  // below the size rule
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << ClassName(c.eClass) << " echo " << c.bEcho << " status " << c.ulRxStatus
                                          << " " << ::testing::PrintToString(c.vecMsg));
        m_eClass = c.eClass;
        Open(c.eClass, c.ulCode);
        if (c.ulCode == SwitchedCode(c.eClass)) {
            // Without pins the switched codes would refuse the echo setting and the filter below.
            // Both classes take this word.
            ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINERP_PARAM_J1962_PINS, 0x0700));
        }
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(KLINERP_PARAM_LOOPBACK, c.bEcho ? 1 : 0));
        // The filter has to be in place before the message arrives, because a message that finds
        // no filter is dropped.
        ASSERT_STATUS(STATUS_NOERROR, PassAll());
        Inject(c.vecMsg, c.ulRxStatus);
        // Read does not wait, so the record has to be queued by the time Inject returns.
        const Bytes vecRecord = Read();
        if (c.vecRecord.empty()) {
            EXPECT_TRUE(vecRecord.empty()) << ::testing::PrintToString(vecRecord);
        } else {
            EXPECT_EQ(vecRecord, Cat(kTimeStampBytes, c.vecRecord));
        }
    }
}

TEST_F(CKLineFakeTest, MessagesAreDroppedWithoutAFilterOrWhileReceiveIsOff)
{
    m_eClass = EClass::Iso9141;
    Open(EClass::Iso9141, ISO9141);
    const Bytes kMsg = {0x48, 0x6B, 0x10};
    Inject(kMsg, 0);
    EXPECT_TRUE(Read().empty()) << "no filter yet";
    ASSERT_STATUS(STATUS_NOERROR, PassAll());
    m_pChannel->SetRxEnabled(0);
    Inject(kMsg, 0);
    EXPECT_TRUE(Read().empty()) << "receive is off";
    m_pChannel->SetRxEnabled(1);
    Inject(kMsg, 0);
    // No new filter was set since PassAll, so switching receive off and on leaves the filters as
    // they were.
    EXPECT_EQ(Read(), Cat(kTimeStampBytes, Cat({0x01}, kMsg)));
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr, true));
    Inject(kMsg, 0);
    EXPECT_TRUE(Read().empty()) << "the filters were cleared";
}

// ---- Ioctls ------------------------------------------------------------------------

// FAST_INIT on byte arrays: the request loses its header-byte count, the
// reply fills the output as far as it holds it, and without an output the
// request still reaches the adapter with a record for the reply.
TEST_F(CKLineFakeTest, FastInitOnByteArraysReachesTheAdapterWithOrWithoutAnOutput)
{
    const Bytes kReply = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    struct SCase {
        bool bInternal;
        int iCapacity;  // of the output array; -1: no output
        Bytes vecOutput;
    };
    // The reply has six bytes. A capacity of 16 gives all six and a byte count of 6; a capacity of
    // 3 gives the first three and a count of 3, and the call still succeeds.
    const SCase aCases[] = {
        {false, 16, kReply}, {true, 16, kReply}, {false, 3, {0x83, 0xF1, 0x10}}, {false, -1, {}}, {true, -1, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << (c.bInternal ? "internal" : "application") << " capacity " << c.iCapacity);
        Open(EClass::Iso14230, ISO14230);
        KLineScript().vecFastInitReply = kReply;
        SByteArray input({0x03, 0xC1, 0x33, 0xF1, 0x81});
        // Filled with a value that does not occur in the reply, so bytes the channel failed to
        // write cannot pass for reply bytes.
        SByteArray output(Bytes(c.iCapacity < 0 ? 0 : static_cast<size_t>(c.iCapacity), 0xEE));
        EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(FAST_INIT, &input.stArray,
                                                         c.iCapacity < 0 ? nullptr : &output.stArray, c.bInternal));
        const std::vector<SIoctlCall> vecCalls = KLineScript().Calls();
        ASSERT_EQ(vecCalls.size(), 1u);
        EXPECT_EQ(vecCalls[0].ulIoctlID, uint32_t{FAST_INIT});
        // Holds for the rows without an output too: the channel then supplies a record of its own,
        // as the adapter would refuse the request otherwise.
        EXPECT_TRUE(vecCalls[0].bOutput);
        EXPECT_EQ(vecCalls[0].vecRequest, (Bytes{0xC1, 0x33, 0xF1, 0x81}));
        if (c.iCapacity >= 0) {
            EXPECT_EQ(output.stArray.ulNumOfBytes, c.vecOutput.size());
            EXPECT_EQ(Bytes(output.vecBytes.begin(), output.vecBytes.begin() + static_cast<long>(c.vecOutput.size())),
                      c.vecOutput);
        }
    }
    // A request with a bad count or header is refused before the adapter.
    for (const Bytes& vecBad : {Bytes{}, Bytes{0x00, 0xC1, 0x33, 0xF1, 0x81}, Bytes{0x03, 0xC2, 0x33, 0xF1, 0x81}}) {
        SCOPED_TRACE(::testing::PrintToString(vecBad));
        Open(EClass::Iso14230, ISO14230);
        SByteArray input(vecBad);
        EXPECT_STATUS(ERR_INVALID_MSG, m_pChannel->vIoctl(FAST_INIT, &input.stArray, nullptr, false));
        EXPECT_TRUE(KLineScript().Calls().empty());
    }
}

TEST_F(CKLineFakeTest, Iso9141FastInitOfTheLayerTakesMessageRecords)
{
    m_eClass = EClass::Iso9141;
    Open(EClass::Iso9141, ISO9141);
    KLineScript().vecFastInitReply = {0x55};
    // In this form the request is a message record and has no header-byte count in front, so all
    // four bytes must arrive at the adapter unchanged.
    CMsg request(ISO9141, {0xC1, 0x33, 0xF1, 0x81});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(FAST_INIT, request.Get(), nullptr, true));
    CMsg foreign(ISO14230, {0xC1});
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, m_pChannel->vIoctl(FAST_INIT, foreign.Get(), nullptr, true));
    const std::vector<SIoctlCall> vecCalls = KLineScript().Calls();
    // One call only: the request with the foreign code was refused before it got to the adapter.
    ASSERT_EQ(vecCalls.size(), 1u);
    EXPECT_TRUE(vecCalls[0].bOutput) << "a record for the reply of the channel's own";
    EXPECT_EQ(vecCalls[0].vecRequest, (Bytes{0xC1, 0x33, 0xF1, 0x81}));
    // The same byte array that ISO 14230 accepts from an application.
    SByteArray input({0x03, 0xC1, 0x33, 0xF1, 0x81});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(FAST_INIT, &input.stArray, nullptr, false))
        << "no fast init for an application";
}

// The ioctls that each form serves; ioctl 6 checks its one byte first.
TEST_F(CKLineFakeTest, EachIoctlFormServesItsOwnIoctls)
{
    SByteArray one({0x02});
    SByteArray high({0x03});
    SByteArray two({0x01, 0x01});
    SByteArray address({0x33});
    SByteArray keys(Bytes(2, 0));
    SByteArray twoAddresses({0x33, 0x10});
    struct SCase {
        EClass eClass;
        bool bInternal;
        uint32_t ulIoctlID;
        SBYTE_ARRAY* pInput;
        SBYTE_ARRAY* pOutput;
        uint32_t ulResult;
        // Tells a refusal by the channel from one by the adapter. It is also false for the
        // CLEAR_RX_QUEUE that succeeds, because the channel serves that one without an ioctl to
        // the adapter.
        bool bReachesDevice;
    };
    // The rows point to the arrays declared above, which must therefore outlive the table. For
    // ioctl 6 a missing input, a wrong length and a byte out of range each have their own error,
    // and the internal form does not know the ioctl at all.
    const SCase aCases[] = {
        {EClass::Iso14230, false, KLINERP_IOCTL_06, &one.stArray, nullptr, STATUS_NOERROR, true},
        {EClass::Iso9141, false, KLINERP_IOCTL_06, &one.stArray, nullptr, STATUS_NOERROR, true},
        {EClass::Iso14230, false, KLINERP_IOCTL_06, nullptr, nullptr, ERR_NULL_PARAMETER, false},
        {EClass::Iso14230, false, KLINERP_IOCTL_06, &two.stArray, nullptr, ERR_INVALID_MSG, false},
        {EClass::Iso9141, false, KLINERP_IOCTL_06, &high.stArray, nullptr, ERR_NOT_SUPPORTED, false},
        {EClass::Iso14230, true, KLINERP_IOCTL_06, &one.stArray, nullptr, ERR_NOT_SUPPORTED, false},
        {EClass::Iso9141, true, KLINERP_IOCTL_06, &one.stArray, nullptr, ERR_NOT_SUPPORTED, false},
        {EClass::Iso9141, false, FIVE_BAUD_INIT, &address.stArray, &keys.stArray, STATUS_NOERROR, true},
        {EClass::Iso14230, true, FIVE_BAUD_INIT, &address.stArray, &keys.stArray, STATUS_NOERROR, true},
        {EClass::Iso9141, false, FIVE_BAUD_INIT, &twoAddresses.stArray, &keys.stArray, ERR_INVALID_IOCTL_VALUE, false},
        {EClass::Iso9141, false, FIVE_BAUD_INIT, &address.stArray, nullptr, ERR_NULL_PARAMETER, false},
        {EClass::Iso14230, false, CLEAR_RX_QUEUE, nullptr, nullptr, ERR_NOT_SUPPORTED, false},
        {EClass::Iso9141, true, CLEAR_RX_QUEUE, nullptr, nullptr, STATUS_NOERROR, false},
        {EClass::Iso14230, true, READ_PIN_VOLTAGE, nullptr, nullptr, ERR_NOT_SUPPORTED, false},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << ClassName(c.eClass) << (c.bInternal ? " internal" : " application")
                                          << " ioctl 0x" << std::hex << c.ulIoctlID);
        m_eClass = c.eClass;
        Open(c.eClass, PlainCode(c.eClass));
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(c.ulIoctlID, c.pInput, c.pOutput, c.bInternal));
        const std::vector<SIoctlCall> vecCalls = KLineScript().Calls();
        EXPECT_EQ(!vecCalls.empty(), c.bReachesDevice);
        if (c.ulIoctlID == KLINERP_IOCTL_06 && !vecCalls.empty()) {
            // Ioctl 6 has no reply, so the channel passes no output on to the adapter.
            EXPECT_FALSE(vecCalls[0].bOutput);
        }
    }
}

// A repeat request's message must pass the size rule (and ISO 14230's
// header check); ISO 9141 holds its response mask and pattern to the size
// rule too.
TEST_F(CKLineFakeTest, RepeatRequestsAreCheckedByEachClassesRule)
{
    // Unlike a message to send, a repeat message has no header-byte count in front; it begins with
    // the format byte.
    const Bytes kKwp = {0x81, 0x10, 0xF1, 0x3E};
    struct SCase {
        EClass eClass;
        Bytes vecMessage;
        Bytes vecMask;
        uint32_t ulResult;
    };
    // A new channel has an extra length of 0, so the size rule asks for at least two bytes. The
    // one-byte mask therefore passes for ISO 14230, which does not apply the rule to it, and fails
    // for ISO 9141. In the second row 0x82 announces two data bytes and one follows.
    const SCase aCases[] = {
        {EClass::Iso14230, kKwp, {0xFF}, STATUS_NOERROR},
        {EClass::Iso14230, {0x82, 0x10, 0xF1, 0x3E}, {0xFF, 0xFF}, ERR_INVALID_MSG},
        {EClass::Iso9141, kKwp, {0xFF, 0xFF}, STATUS_NOERROR},
        {EClass::Iso9141, kKwp, {0xFF}, ERR_INVALID_MSG},
        {EClass::Iso9141, {0x81}, {0xFF, 0xFF}, ERR_INVALID_MSG},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << ClassName(c.eClass) << " " << ::testing::PrintToString(c.vecMessage)
                                          << " mask " << ::testing::PrintToString(c.vecMask));
        m_eClass = c.eClass;
        Open(c.eClass, PlainCode(c.eClass));
        CMsg message(m_ulCode, c.vecMessage);
        CMsg mask(m_ulCode, c.vecMask);
        // As long as the mask, so a size error in the mask row cannot come from a mismatch between
        // the two.
        CMsg pattern(m_ulCode, Bytes(c.vecMask.size(), 0x00));
        // The request holds copies of the three records, whose data still belongs to message, mask
        // and pattern; those must stay alive during the call.
        SREPEAT_MSG_REQUEST stRequest = {100, 0, *message.Get(), *mask.Get(), *pattern.Get()};
        uint32_t ulRepeatID = 0;
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(PROTOCOLBASE_IOCTL_START_REPEAT, &stRequest, &ulRepeatID, true));
    }
}
