// The channel classes as the mailbox library builds them, against the fake
// device: the rate lists without 1000000 (and J1939's own), the earlier ISO
// 15765 channel (ISO15765_WFT_MAX after connecting, 11-byte flow-control
// entries whose type bit 7 asks for padding, no bus statistics), and the
// K-line forms that the wrapper's set-up, configuration and initialisation
// rely on (ioctl 6 and FAST_INIT byte lists in the internal form, W0 and
// DATA_RATE), and the single-wire ISO 15765 channel's raw frames handed on
// as delivered; what the K-line channels hand the client for a
// start-of-message indication, and the fault-tolerant CAN channel's queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DeliveryRecorder.h"
#include "common/J2534Defs.h"
#include "protocols/CANRules.h"
#include "protocols/FTCANRules.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/KLineRules.h"
#include "protocols/rp1210/CAN.h"
#include "protocols/rp1210/FTCAN.h"
#include "protocols/rp1210/ISO14230.h"
#include "protocols/rp1210/ISO15765.h"
#include "protocols/rp1210/ISO9141.h"
#include "protocols/rp1210/J1939.h"
#include "protocols/rp1210/SWCAN.h"
#include "protocols/rp1210/SWISO15765.h"
#include "tests/rp1210/FakeRp1210Device.h"
#include "tests/rp1210/Rp1210TestSupport.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using SByteList = rp1210test::SByteArray;
using mailboxlayertest::CDeliveryRecorder;
using mailboxlayertest::SDelivered;
using Bytes = std::vector<uint8_t>;

// Connect rate of the K-line channels. The DATA_RATE cases below set 9600, so a 9600 seen at the
// adapter cannot stem from the connect.
constexpr uint32_t kKLineRate = 10400;
// The boundary of the FAST_INIT size rule: a request of 4128 bytes passes on ISO 9141, one of 4129
// is refused on both K-line classes.
constexpr uint32_t kMessageDataArea = 4128;

// ---- A fake device that shows filters, FAST_INIT and the K-line byte ------------

struct SSeen {
    // Guards the fields below, which the device hooks write and the tests read. It is not
    // recursive, so a test must let go of it before it calls Reset() or anything that reaches the
    // device's filter or ioctl hook.
    std::mutex lock;
    struct SFilter {
        uint32_t ulType;
        // The bytes are copied out of the message, so a test can look at them after the filter
        // call has returned and the channel's own buffers are gone.
        Bytes vecPattern;
        // 0 stands both for a pattern without flags and for a call without a pattern message.
        uint32_t ulPatternFlags;
        Bytes vecFlowControl;  // empty: none
        uint32_t ulFlowControlFlags;
    };
    // In order of arrival. An entry is added before the fake device answers, so a filter it
    // refuses is recorded too.
    std::vector<SFilter> vecFilters;
    // FAST_INIT: the request (none: empty and bFastInitInput false) and
    // whether a record for the reply came along.
    bool bFastInitInput = false;
    // Also empty when a message came along without data; bFastInitInput tells that case from no
    // message at all.
    Bytes vecFastInitRequest;
    bool bFastInitOutput = false;
    // Counts the calls that reached the device, including those answered with ERR_FAILED for want
    // of a reply record.
    int nFastInits = 0;
    // The one field that goes the other way: a test fills it and the device answers FAST_INIT with
    // it. Reset() empties it, so it has to be set after the last Reset() and before the call.
    Bytes vecFastInitReply;
    Bytes vecIoctl06;  // the byte list of the K-line byte ioctl
    int nIoctl06 = 0;

    // The record outlives a single test, so SetUp calls this for a clean start, and the table
    // tests call it again per row to make the counters count for one row. It takes the lock itself
    // and would deadlock if the caller held it.
    void Reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        vecFilters.clear();
        bFastInitInput = false;
        vecFastInitRequest.clear();
        bFastInitOutput = false;
        nFastInits = 0;
        vecFastInitReply.clear();
        vecIoctl06.clear();
        nIoctl06 = 0;
    }
};

// Created on first use and never deleted, so a device that is still called while the process shuts
// down finds a live lock and live vectors instead of a destroyed static object.
SSeen& Seen()
{
    static SSeen* s_pSeen = new SSeen();
    return *s_pSeen;
}

// A missing message and a missing buffer both give an empty vector, so the hooks can pass on
// optional arguments unchecked. The length comes from ulDataSize alone and must not exceed the
// buffer.
Bytes DataOf(const PASSTHRU_MSG* pMsg)
{
    if (pMsg == nullptr || pMsg->pucDataBuffer == nullptr) {
        return {};
    }
    return Bytes(pMsg->pucDataBuffer, pMsg->pucDataBuffer + pMsg->ulDataSize);
}

// Notes what a channel hands to the adapter and then leaves the work to CFakeDevice, so scripted
// results, the call list and injected messages go on working as in the base class.
class CShowingDevice : public CFakeDevice {
public:
    // The inner block ends the hold on the lock before the base class runs, so this lock is not
    // held while CFakeDevice does its own work.
    uint32_t vStartFilter(uint32_t ulConnection, uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                          const PASSTHRU_MSG* pPattern, const PASSTHRU_MSG* pFlowControl,
                          uint32_t* pulFilterID) override
    {
        {
            std::lock_guard<std::mutex> guard(Seen().lock);
            Seen().vecFilters.push_back({ulFilterType, DataOf(pPattern), pPattern != nullptr ? pPattern->ulTxFlags : 0,
                                         DataOf(pFlowControl), pFlowControl != nullptr ? pFlowControl->ulTxFlags : 0});
        }
        return CFakeDevice::vStartFilter(ulConnection, ulFilterType, pMask, pPattern, pFlowControl, pulFilterID);
    }
    // The base class answers first and its result is passed on, also when it is an error. The
    // exception is FAST_INIT without a reply record, where ERR_FAILED replaces it.
    uint32_t vIoctl(uint32_t ulConnection, uint32_t ulIoctlID, void* pInput, void* pOutput) override
    {
        const uint32_t ulResult = CFakeDevice::vIoctl(ulConnection, ulIoctlID, pInput, pOutput);
        SSeen& seen = Seen();
        std::lock_guard<std::mutex> guard(seen.lock);
        if (ulIoctlID == KLINERP_IOCTL_06) {
            ++seen.nIoctl06;
            // The input is used without a null check: the channel has to refuse a missing byte
            // list itself, which the ioctl 6 test expects as ERR_NULL_PARAMETER before the adapter
            // is asked.
            const SBYTE_ARRAY* pBytes = static_cast<const SBYTE_ARRAY*>(pInput);
            seen.vecIoctl06.assign(pBytes->pucBytePtr, pBytes->pucBytePtr + pBytes->ulNumOfBytes);
        }
        if (ulIoctlID == FAST_INIT) {
            ++seen.nFastInits;
            seen.bFastInitInput = pInput != nullptr;
            seen.vecFastInitRequest = DataOf(static_cast<const PASSTHRU_MSG*>(pInput));
            seen.bFastInitOutput = pOutput != nullptr;
            // As the device: no request without a record for the reply.
            if (pOutput == nullptr) {
                return ERR_FAILED;
            }
            PASSTHRU_MSG* pReply = static_cast<PASSTHRU_MSG*>(pOutput);
            // Stops at the shorter of the scripted reply and the caller's buffer, so a three-byte
            // reply writes three bytes and leaves the rest of the buffer as it was.
            for (size_t i = 0; i < seen.vecFastInitReply.size() && i < pReply->ulDataBufferSize; ++i) {
                pReply->pucDataBuffer[i] = seen.vecFastInitReply[i];
            }
            pReply->ulDataSize = static_cast<uint32_t>(seen.vecFastInitReply.size());
        }
        return ulResult;
    }
};

class CChannelMailboxBuildTest : public rp1210test::CFakeDeviceTest {
protected:
    void SetUp() override
    {
        CFakeDeviceTest::SetUp();
        Seen().Reset();
        // Has to be in place before a test's channel asks for its device. With another factory the
        // filters and byte lists would not reach Seen(), and the checks on it would find nothing.
        CProtocolBase::SetDeviceFactory(
            [](CTraceLogFile*, CDataLogFile*) -> CDeviceBase* { return new CShowingDevice(); });
    }

    // The SET_CONFIG entries that reached the adapter, in order.
    static std::vector<SCONFIG> SentConfigs()
    {
        // A copy made under the script's lock, so the caller can walk through it while the device
        // logs on. Settings sent by the connect itself are in it as well, which is why some tests
        // look at the last entry or compare with an earlier count.
        std::vector<SCONFIG> vecConfigs;
        std::lock_guard<std::mutex> guard(CFakeDevice::Script().lock);
        for (const CFakeDevice::SScript::SIoctl& stIoctl : CFakeDevice::Script().vecIoctls) {
            if (stIoctl.ulIoctlID == SET_CONFIG) {
                vecConfigs.push_back(stIoctl.stConfig);
            }
        }
        return vecConfigs;
    }
    // Sends a list of one entry. bInternal picks between the wrapper's own form and the
    // application's, which accept different parameters: ISO 14230 takes W0 with true and answers
    // ERR_NOT_SUPPORTED with false.
    static uint32_t SetConfig(CProtocolBase& channel, uint32_t ulParameter, uint32_t ulValue, bool bInternal)
    {
        SCONFIG stConfig = {ulParameter, ulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        return channel.vIoctl(SET_CONFIG, &stList, nullptr, bInternal);
    }
};

enum class EKLine { Iso14230, Iso9141 };

// Both classes fit the one pointer type because a CISO9141 is also a CISO14230. That lets the
// parameterised fixture keep one member and run the same test body on either class.
std::unique_ptr<CISO14230> MakeKLine(EKLine eClass)
{
    if (eClass == EKLine::Iso14230) {
        return std::make_unique<CISO14230>(nullptr, nullptr, nullptr);
    }
    return std::make_unique<CISO9141>(nullptr, nullptr, nullptr);
}
// The braces give both branches the type uint32_t and would not compile if a code did not fit into
// it.
uint32_t KLineCode(EKLine eClass)
{
    return eClass == EKLine::Iso14230 ? uint32_t{ISO14230} : uint32_t{ISO9141};
}
// Ends up in the generated test names, where GoogleTest takes letters, digits and underscores but
// no spaces or punctuation.
const char* KLineName(EKLine eClass)
{
    return eClass == EKLine::Iso14230 ? "CISO14230" : "CISO9141";
}

}  // namespace

// ---- Rates -------------------------------------------------------------------------

TEST_F(CChannelMailboxBuildTest, ConnectRatesFollowTheMailboxLists)
{
    enum class EKind { Can, Iso15765, J1939 };
    struct SCase {
        EKind eKind;
        uint32_t ulProtocolID;
        uint32_t ulRate;
        uint32_t ulStatus;
    };
    // 1000000 is refused for the plain protocol codes as well as for the channel-numbered ones.
    // J1939 goes by a list of its own: 250000, 500000, 666000 and rate detection pass, while
    // 125000 is refused.
    const SCase aCases[] = {
        {EKind::Can, CAN, 1000000, ERR_INVALID_BAUDRATE},
        {EKind::Can, CANRULES_CH1, 1000000, ERR_INVALID_BAUDRATE},
        {EKind::Can, CAN, 500000, STATUS_NOERROR},
        {EKind::Can, CANRULES_CH1 + 1, 666000, STATUS_NOERROR},
        {EKind::Can, CAN, CANRULES_DETECT_BAUD_RATE, STATUS_NOERROR},
        {EKind::Iso15765, ISO15765, 1000000, ERR_INVALID_BAUDRATE},
        {EKind::Iso15765, ISO15765RP_CH1, 1000000, ERR_INVALID_BAUDRATE},
        {EKind::Iso15765, ISO15765RP_CH1 + 2, 250000, STATUS_NOERROR},
        {EKind::J1939, J1939RULES_CH1, 250000, STATUS_NOERROR},
        {EKind::J1939, J1939RULES_CH1, 500000, STATUS_NOERROR},
        {EKind::J1939, J1939RULES_CH1, 666000, STATUS_NOERROR},
        {EKind::J1939, J1939RULES_CH1, CANRULES_DETECT_BAUD_RATE, STATUS_NOERROR},
        {EKind::J1939, J1939RULES_CH1, 125000, ERR_INVALID_BAUDRATE},
        {EKind::J1939, J1939RULES_CH1, 1000000, ERR_INVALID_BAUDRATE},
    };
    for (const SCase& c : aCases) {
        // std::dec is needed after the protocol code, since std::hex stays in force on the stream
        // and would print the rate in hexadecimal too.
        SCOPED_TRACE(::testing::Message()
                     << "protocol 0x" << std::hex << c.ulProtocolID << std::dec << " at " << c.ulRate);
        // A new channel for each row, so a connect that succeeded in one row cannot influence the
        // status of the next.
        std::unique_ptr<CProtocolBase> pChannel;
        if (c.eKind == EKind::Can) {
            pChannel = std::make_unique<CCAN>(nullptr, nullptr, nullptr);
        } else if (c.eKind == EKind::Iso15765) {
            pChannel = std::make_unique<CISO15765>(nullptr, nullptr, nullptr);
        } else {
            pChannel = std::make_unique<CJ1939>(nullptr, nullptr, nullptr);
        }
        EXPECT_STATUS(c.ulStatus, pChannel->vConnect(c.ulProtocolID, 0, c.ulRate, 0, 0, nullptr, nullptr));
    }
}

TEST_F(CChannelMailboxBuildTest, DataRateOf1000000IsNotSupportedOnTheCanFamilyAndJ1939)
{
    CCAN can(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, can.vConnect(CAN, 0, 500000, 0, 0, nullptr, nullptr));
    // The same rate that a connect refuses with ERR_INVALID_BAUDRATE is answered with
    // ERR_NOT_SUPPORTED when it arrives as a setting on a connected channel.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(can, CANFAMILY_PARAM_DATA_RATE, 1000000, true));
    // A listed rate straight after the refusal shows that the refused one did not leave the
    // channel unable to change its rate.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(can, CANFAMILY_PARAM_DATA_RATE, 250000, true));

    CJ1939 j1939(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, j1939.vConnect(J1939RULES_CH1, 0, 250000, 0, 0, nullptr, nullptr));
    // 125000 is the rate that tells J1939's list apart here, as in the connect table above.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(j1939, CANFAMILY_PARAM_DATA_RATE, 125000, true));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(j1939, CANFAMILY_PARAM_DATA_RATE, 666000, true));
}

// ---- The earlier ISO 15765 channel ----------------------------------------------------

TEST_F(CChannelMailboxBuildTest, Iso15765ConnectSetsWaitFrameLimitFiveOnTheAdapter)
{
    CISO15765 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO15765RP_CH1, 0, 500000, 0, 0, nullptr, nullptr));
    const std::vector<SCONFIG> vecSent = SentConfigs();
    // Exactly one setting may leave the channel during the connect. This has to be a fatal check,
    // because the next lines index the first entry.
    ASSERT_EQ(vecSent.size(), 1u);
    EXPECT_EQ(vecSent[0].ulParameter, static_cast<uint32_t>(ISO15765_PARAM_WFT_MAX));
    EXPECT_EQ(vecSent[0].ulValue, 5u);
    // The value starts at 0, so a 5 afterwards must have been written by GET_CONFIG and cannot be
    // left over from the test's own input.
    SCONFIG stConfig = {ISO15765_PARAM_WFT_MAX, 0};
    SCONFIG_LIST stList = {1, &stConfig};
    ASSERT_STATUS(STATUS_NOERROR, channel.vIoctl(GET_CONFIG, &stList, nullptr, true));
    EXPECT_EQ(stConfig.ulValue, 5u) << "the channel keeps what the adapter took";
}

TEST_F(CChannelMailboxBuildTest, Iso15765ConnectRefusedWaitFrameLimitDisconnectsAgain)
{
    // Scripted before the connect, because the setting that is to fail is sent from inside
    // vConnect. Opening the connection itself still works.
    CFakeDevice::Script().mapIoctlResults[SET_CONFIG] = ERR_FAILED;
    CISO15765 channel(nullptr, nullptr, nullptr);
    // The adapter's error for the setting becomes the result of the whole connect, even though the
    // connection had been opened by then.
    EXPECT_STATUS(ERR_FAILED, channel.vConnect(ISO15765, 0, 500000, 0, 0, nullptr, nullptr));
    const std::vector<std::string> vecCalls = CFakeDevice::Script().Calls();
    EXPECT_NE(std::find(vecCalls.begin(), vecCalls.end(), "disconnect 1"), vecCalls.end())
        << "the channel may not stay connected";
    // A later connect that the adapter takes whole stands.
    CFakeDevice::Script().mapIoctlResults.clear();
    // The same channel object is used again on purpose: if the failed attempt had left it marked
    // as connected, this second connect would not succeed.
    EXPECT_STATUS(STATUS_NOERROR, channel.vConnect(ISO15765, 0, 500000, 0, 0, nullptr, nullptr));
}

TEST_F(CChannelMailboxBuildTest, Iso15765HasNoBusStatistics)
{
    CISO15765 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO15765RP_CH1, 0, 500000, 0, 0, nullptr, nullptr));
    // A well-formed list with one entry, so the refusal below comes from the ioctl's number and
    // not from a missing argument.
    SCONFIG stStatistic = {1, 0};
    SCONFIG_LIST stList = {1, &stStatistic};
    // Reading and clearing are each tried in the internal and in the application's form, four
    // calls that must all be refused.
    for (const uint32_t ulIoctl : {uint32_t{CANFAMILY_STAT_READ}, uint32_t{CANFAMILY_STAT_CLEAR}}) {
        for (const bool bInternal : {true, false}) {
            EXPECT_STATUS(ERR_NOT_SUPPORTED, channel.vIoctl(ulIoctl, &stList, nullptr, bInternal))
                << "ioctl 0x" << std::hex << ulIoctl;
        }
    }
    // The stop of the flow-control filters that command 35 uses stays.
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(ISO15765RP_IOCTL_STOP_FLOW_CONTROL, nullptr, nullptr, true));
}

TEST_F(CChannelMailboxBuildTest, Iso15765FlowControlEntriesAreElevenBytesWithPaddingInTypeBit7)
{
    CISO15765 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO15765RP_CH1, CANRULES_ID_BOTH, 500000, 0, 0, nullptr, nullptr));
    // The connect has already sent ISO15765_PARAM_WFT_MAX, so the check at the end compares with
    // this count and not with zero.
    const size_t nSentAtConnect = SentConfigs().size();
    // Two entries in one buffer: 11-bit with padding asked, then 29-bit
    // with extended addressing (type 3) without.
    const Bytes vecEntries = {
        0x80, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x00, 0x07, 0xE0, 0x00,  // type 0 | pad
        0x03, 0x18, 0xDA, 0xF1, 0x10, 0x55, 0x18, 0xDA, 0x10, 0xF1, 0x66,  // type 3
    };
    // Mask, pattern and flow control carry the same bytes. An entry is the type byte, four
    // identifier bytes and an address byte, then again four identifier bytes and an address byte
    // for the answer. In the first one 00 00 07 E8 is answered with 00 00 07 E0.
    CMsg mask(ISO15765RP_CH1, vecEntries);
    CMsg pattern(ISO15765RP_CH1, vecEntries);
    CMsg flowControl(ISO15765RP_CH1, vecEntries);
    uint32_t ulFilterID = 0;
    ASSERT_STATUS(STATUS_NOERROR, channel.vStartMsgFilter(FLOW_CONTROL_FILTER, mask.Get(), pattern.Get(),
                                                          flowControl.Get(), &ulFilterID));

    // Declared after the channel and so released before the channel is destroyed, whose clean-up
    // may call the device again. SentConfigs() below uses the script's lock, not this one.
    std::lock_guard<std::mutex> guard(Seen().lock);
    const std::vector<SSeen::SFilter>& vecFilters = Seen().vecFilters;
    // 22 bytes divided by 11 make two filters. Entries of 13 bytes, as the single-wire channel
    // takes them, would not fit this length.
    ASSERT_EQ(vecFilters.size(), 2u) << "one filter per 11-byte entry";
    // Type 0 has no address byte, so the fifth byte is dropped and the pattern has four bytes.
    EXPECT_EQ(vecFilters[0].vecPattern, (Bytes{0x00, 0x00, 0x07, 0xE8}));
    EXPECT_EQ(vecFilters[0].vecFlowControl, (Bytes{0x00, 0x00, 0x07, 0xE0}));
    // Type byte 0x80 has bit 7 set, which turns into the padding flag on both messages; the bits
    // below it are 0, so neither the 29-bit nor the extended addressing flag may appear.
    EXPECT_NE(vecFilters[0].ulFlowControlFlags & ISO15765_FRAME_PAD, 0u);
    EXPECT_NE(vecFilters[0].ulPatternFlags & ISO15765_FRAME_PAD, 0u);
    EXPECT_EQ(vecFilters[0].ulFlowControlFlags & (CAN_29BIT_ID | ISO15765_ADDR_TYPE), 0u);

    // Type 3 keeps the address byte: 0x55 follows the pattern's identifier and 0x66 that of the
    // flow control, which makes five bytes each.
    EXPECT_EQ(vecFilters[1].vecPattern, (Bytes{0x18, 0xDA, 0xF1, 0x10, 0x55}));
    EXPECT_EQ(vecFilters[1].vecFlowControl, (Bytes{0x18, 0xDA, 0x10, 0xF1, 0x66}));
    EXPECT_EQ(vecFilters[1].ulFlowControlFlags & ISO15765_FRAME_PAD, 0u) << "no padding without type bit 7";
    // Compared for equality because both flags must be there; a test for not zero would also pass
    // with only one of them.
    EXPECT_EQ(vecFilters[1].ulFlowControlFlags & (CAN_29BIT_ID | ISO15765_ADDR_TYPE),
              static_cast<uint32_t>(CAN_29BIT_ID | ISO15765_ADDR_TYPE));
    EXPECT_EQ(SentConfigs().size(), nSentAtConnect) << "an entry sets no block size or separation time";
}

// ---- K-line --------------------------------------------------------------------------

class CKLineMailboxBuildTest : public CChannelMailboxBuildTest, public ::testing::WithParamInterface<EKLine> {
protected:
    // The base class goes first, since it puts the recording device's factory in place that the
    // connect below depends on. If the connect fails, GoogleTest skips the test body.
    void SetUp() override
    {
        CChannelMailboxBuildTest::SetUp();
        m_pChannel = MakeKLine(GetParam());
        ASSERT_STATUS(STATUS_NOERROR,
                      m_pChannel->vConnect(KLineCode(GetParam()), 0, kKLineRate, 0, 0, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the channel is destroyed before the base fixture clears up,
        // while the surroundings it was connected in still stand.
        m_pChannel.reset();
        CChannelMailboxBuildTest::TearDown();
    }
    // Uses the internal form. A null request means no input at all, which the channel treats
    // differently from a request with zero bytes: the first is carried out, the second refused.
    uint32_t FastInit(SByteList* pRequest, SBYTE_ARRAY* pReply)
    {
        return m_pChannel->vIoctl(FAST_INIT, pRequest != nullptr ? &pRequest->stArray : nullptr, pReply, true);
    }

    std::unique_ptr<CISO14230> m_pChannel;
};

INSTANTIATE_TEST_SUITE_P(BothClasses, CKLineMailboxBuildTest, ::testing::Values(EKLine::Iso14230, EKLine::Iso9141),
                         [](const ::testing::TestParamInfo<EKLine>& stInfo) {
                             return std::string(KLineName(stInfo.param));
                         });

TEST_P(CKLineMailboxBuildTest, InternalIoctl6ChecksItsByteAndReachesTheAdapter)
{
    struct SCase {
        bool bInput;
        Bytes vecBytes;
        uint32_t ulStatus;
    };
    // The list must hold exactly one byte: none or two give ERR_INVALID_MSG. The value is judged
    // after that, with 0x00 and 0x02 taken and 0x03 not supported.
    const SCase aCases[] = {
        {false, {}, ERR_NULL_PARAMETER},   {true, {0x01, 0x02}, ERR_INVALID_MSG}, {true, {}, ERR_INVALID_MSG},
        {true, {0x03}, ERR_NOT_SUPPORTED}, {true, {0x02}, STATUS_NOERROR},        {true, {0x00}, STATUS_NOERROR},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "input " << c.bInput << ", " << c.vecBytes.size() << " bytes");
        // Clears the counter for this row. The guard further down belongs to the loop body and is
        // gone by now, otherwise this call would block.
        Seen().Reset();
        SByteList list(c.vecBytes);
        EXPECT_STATUS(c.ulStatus,
                      m_pChannel->vIoctl(KLINERP_IOCTL_06, c.bInput ? &list.stArray : nullptr, nullptr, true));
        std::lock_guard<std::mutex> guard(Seen().lock);
        // A refused list must stop in the channel, so the count is 0 for an error and 1 for
        // success.
        EXPECT_EQ(Seen().nIoctl06, c.ulStatus == STATUS_NOERROR ? 1 : 0);
        if (c.ulStatus == STATUS_NOERROR) {
            EXPECT_EQ(Seen().vecIoctl06, c.vecBytes);
        }
    }
}

TEST_P(CKLineMailboxBuildTest, SetUpAndTheTwelveTimingsSucceedInTheInternalForm)
{
    // The wrapper's K-line set-up: parity, data bits, the K-line byte, the
    // rate; then its configuration's twelve timings in their order.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, KLINE_PARAM_PARITY, 0, true));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, KLINE_PARAM_DATA_BITS, 0, true));
    SByteList param3({0x01});
    EXPECT_STATUS(STATUS_NOERROR, m_pChannel->vIoctl(KLINERP_IOCTL_06, &param3.stArray, nullptr, true));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, KLINE_PARAM_DATA_RATE, 9600, true));
    const uint32_t aulTimings[] = {KLINE_PARAM_P1_MAX, KLINE_PARAM_P3_MIN, KLINE_PARAM_P4_MIN, KLINE_PARAM_TIDLE,
                                   KLINE_PARAM_TINIL,  KLINE_PARAM_TWUP,   KLINE_PARAM_W0,     KLINE_PARAM_W1,
                                   KLINE_PARAM_W2,     KLINE_PARAM_W3,     KLINE_PARAM_W4,     KLINE_PARAM_W5};
    for (const uint32_t ulParameter : aulTimings) {
        // Success alone does not show that a value was forwarded: with W0 the ISO 14230 channel
        // answers STATUS_NOERROR and sends nothing. The log of sent settings is therefore searched
        // afterwards.
        EXPECT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, ulParameter, 20, true))
            << "parameter 0x" << std::hex << ulParameter;
    }
    std::vector<uint32_t> vecSent;
    for (const SCONFIG& stConfig : SentConfigs()) {
        vecSent.push_back(stConfig.ulParameter);
    }
    EXPECT_NE(std::find(vecSent.begin(), vecSent.end(), static_cast<uint32_t>(KLINE_PARAM_DATA_RATE)), vecSent.end());
    EXPECT_NE(std::find(vecSent.begin(), vecSent.end(), static_cast<uint32_t>(KLINE_PARAM_PARITY)), vecSent.end());
    const bool bW0Sent =
        std::find(vecSent.begin(), vecSent.end(), static_cast<uint32_t>(KLINE_PARAM_W0)) != vecSent.end();
    // ISO 14230 takes W0 without effect; ISO 9141 keeps and forwards it.
    EXPECT_EQ(bW0Sent, GetParam() == EKLine::Iso9141);
}

TEST_P(CKLineMailboxBuildTest, InternalFastInitTakesTheRequestAsTheMessageItself)
{
    Seen().vecFastInitReply = {0xC1, 0xEF, 0x8F};
    // A whole KWP 2000 request without a header-byte count in front.
    SByteList request({0x81, 0x10, 0xF1, 0x81});
    // The filler 0xEE does not occur in the scripted reply, so bytes the channel did not write
    // cannot pass for reply bytes.
    Bytes vecReply(16, 0xEE);
    // The count works in both directions: it goes in as the room available, 16 here, and comes
    // back as the number of reply bytes, 3.
    SBYTE_ARRAY stReply = {static_cast<uint32_t>(vecReply.size()), vecReply.data()};
    ASSERT_STATUS(STATUS_NOERROR, FastInit(&request, &stReply));
    {
        // Held only for this block. The second FastInit below runs the device's hook, which takes
        // the same lock.
        std::lock_guard<std::mutex> guard(Seen().lock);
        EXPECT_EQ(Seen().vecFastInitRequest, request.vecBytes) << "nothing is taken off the request";
    }
    EXPECT_EQ(stReply.ulNumOfBytes, 3u);
    EXPECT_EQ(Bytes(vecReply.begin(), vecReply.begin() + 3), (Bytes{0xC1, 0xEF, 0x8F}));

    // The reply cut to a smaller output.
    Bytes vecSmall(2, 0);
    // With room for two bytes the three-byte reply C1 EF 8F comes back as C1 EF with a count of 2,
    // and the call still succeeds.
    SBYTE_ARRAY stSmall = {2, vecSmall.data()};
    ASSERT_STATUS(STATUS_NOERROR, FastInit(&request, &stSmall));
    EXPECT_EQ(stSmall.ulNumOfBytes, 2u);
    EXPECT_EQ(vecSmall, (Bytes{0xC1, 0xEF}));
}

TEST_P(CKLineMailboxBuildTest, InternalFastInitWithoutOutputOrRequestStillAsksTheAdapter)
{
    // No output: the channel's own reply record, the reply dropped.
    SByteList request({0x81, 0x10, 0xF1, 0x81});
    // The fake device fails a FAST_INIT that has no reply record, so this success already requires
    // the channel to supply one.
    ASSERT_STATUS(STATUS_NOERROR, FastInit(&request, nullptr));
    {
        std::lock_guard<std::mutex> guard(Seen().lock);
        EXPECT_EQ(Seen().nFastInits, 1);
        EXPECT_TRUE(Seen().bFastInitOutput);
        EXPECT_EQ(Seen().vecFastInitRequest, request.vecBytes);
    }
    // No input at all: the adapter wakes the bus without a request.
    ASSERT_STATUS(STATUS_NOERROR, FastInit(nullptr, nullptr));
    std::lock_guard<std::mutex> guard(Seen().lock);
    // The count runs on from the first call, as there is no Reset() in between.
    EXPECT_EQ(Seen().nFastInits, 2);
    EXPECT_FALSE(Seen().bFastInitInput);
}

TEST_P(CKLineMailboxBuildTest, InternalFastInitRefusesEmptyBadAndOverlongRequests)
{
    struct SCase {
        const char* pszWhat;
        Bytes vecRequest;
    };
    // The lengths 0, 1 and 4129 lie outside the size rule on either side. An empty list is an
    // error here although a missing one is allowed.
    const SCase aCases[] = {
        {"empty", {}},
        {"one byte, below the size rule", {0x81}},
        {"longer than a message record's data", Bytes(kMessageDataArea + 1, 0x00)},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        Seen().Reset();
        SByteList request(c.vecRequest);
        // No output is passed either. That is accepted for a good request, so the error can only
        // come from the request.
        EXPECT_STATUS(ERR_INVALID_MSG, FastInit(&request, nullptr));
        std::lock_guard<std::mutex> guard(Seen().lock);
        EXPECT_EQ(Seen().nFastInits, 0) << "nothing reaches the adapter";
    }
}

TEST_F(CChannelMailboxBuildTest, Iso9141FastInitTakesAFullDataArea)
{
    // ISO 9141 has only the size rule: the data area's whole length passes.
    CISO9141 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO9141, 0, kKLineRate, 0, 0, nullptr, nullptr));
    // Round brackets make this 4128 bytes of 0x5A; with braces it would be a list of two values.
    SByteList request(Bytes(kMessageDataArea, 0x5A));
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(FAST_INIT, &request.stArray, nullptr, true));
    std::lock_guard<std::mutex> guard(Seen().lock);
    EXPECT_EQ(Seen().vecFastInitRequest.size(), kMessageDataArea);
}

TEST_F(CChannelMailboxBuildTest, Iso14230ApplicationFormTakesDataRateAndUncountedFastInit)
{
    CISO14230 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO14230, 0, kKLineRate, 0, 0, nullptr, nullptr));
    // The last argument selects the application's form. ISO 14230 accepts the rate there, whereas
    // the ISO 9141 test below expects ERR_NOT_SUPPORTED for the same call.
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(channel, KLINE_PARAM_DATA_RATE, 9600, false));
    const std::vector<SCONFIG> vecSent = SentConfigs();
    ASSERT_FALSE(vecSent.empty());
    // The newest entry is looked at, so settings that the connect may have sent earlier do not
    // matter.
    EXPECT_EQ(vecSent.back().ulParameter, static_cast<uint32_t>(KLINE_PARAM_DATA_RATE));
    EXPECT_EQ(vecSent.back().ulValue, 9600u);
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(channel, KLINE_PARAM_W0, 20, false))
        << "W0 stays out of the application's form";

    SByteList request({0x81, 0x10, 0xF1, 0x81});
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(FAST_INIT, &request.stArray, nullptr, false));
    std::lock_guard<std::mutex> guard(Seen().lock);
    // All four bytes arrive, so the application's form takes no leading count off the request
    // either.
    EXPECT_EQ(Seen().vecFastInitRequest, request.vecBytes);
}

TEST_F(CChannelMailboxBuildTest, Iso9141ApplicationFormKeepsItsNarrowerSet)
{
    CISO9141 channel(nullptr, nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(ISO9141, 0, kKLineRate, 0, 0, nullptr, nullptr));
    // Both calls in this test succeed on ISO 14230 in the same form, and FAST_INIT also works on
    // ISO 9141 in the internal form. The refusal belongs to this class and this form together.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(channel, KLINE_PARAM_DATA_RATE, 9600, false));
    SByteList request({0x81, 0x10, 0xF1, 0x81});
    EXPECT_STATUS(ERR_NOT_SUPPORTED, channel.vIoctl(FAST_INIT, &request.stArray, nullptr, false));
}

TEST_P(CKLineMailboxBuildTest, StartOfMessageIndicationReachesTheClientAsItsTimeStamp)
{
    // The recorder is static and shared between tests, so records from an earlier one have to go
    // first.
    CDeliveryRecorder::Clear();
    m_pChannel->SetClientCallback(&CDeliveryRecorder::Record);
    const uint32_t ulCode = KLineCode(GetParam());
    // The first byte of a message that is still arriving; no filter needed.
    for (const bool bEcho : {false, true}) {
        SCOPED_TRACE(bEcho ? "echo on" : "echo off");
        ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pChannel, KLINERP_PARAM_LOOPBACK, bEcho ? 1 : 0, true));
        // Cleared again after the setting, so the count of one below covers nothing but the
        // injected indication.
        CDeliveryRecorder::Clear();
        CMsg indication(ulCode, {0x48}, 0, START_OF_MESSAGE);
        // Four different bytes make the byte order visible: the client must see 01 02 03 04, the
        // highest byte first.
        indication.Get()->ulTimeStamp = 0x01020304;
        CFakeDevice::Current()->Inject(1, *indication.Get());
        // Read directly after Inject without waiting, so the client's callback has to have run by
        // the time Inject returns.
        const std::vector<SDelivered> vecSeen = CDeliveryRecorder::Delivered();
        ASSERT_EQ(vecSeen.size(), 1u);
        // With echo on, a zero byte follows the time stamp and the record has five bytes instead
        // of four. The received byte 0x48 appears in neither form.
        const Bytes vecExpected = bEcho ? Bytes{0x01, 0x02, 0x03, 0x04, 0x00} : Bytes{0x01, 0x02, 0x03, 0x04};
        EXPECT_EQ(vecSeen[0].vecRecord, vecExpected);
        EXPECT_EQ(vecSeen[0].ulDataSize, vecExpected.size());
        // The callback must be told the channel object itself, so that a client with several
        // channels can tell them apart.
        EXPECT_EQ(vecSeen[0].pChannel, m_pChannel.get());
    }
}

TEST_F(CChannelMailboxBuildTest, FaultTolerantCanKeepsQueuingWithAClientCallback)
{
    CDeliveryRecorder::Clear();
    CFTCAN channel(nullptr, nullptr, nullptr);
    // Set before the connect, so the callback is already there when the frame arrives and its
    // silence means that the channel did not use it.
    channel.SetClientCallback(&CDeliveryRecorder::Record);
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(FTCAN_CH1, CANRULES_ID_BOTH, 125000, 0, 0, nullptr, nullptr));
    CMsg all(FTCAN_CH1, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    uint32_t ulFilterID = 0;
    // There is no mask message; the nine zero bytes of the pattern message carry the whole filter.
    // The frame with identifier 0x7E8 has to get through it.
    ASSERT_STATUS(STATUS_NOERROR, channel.vStartMsgFilter(PASS_FILTER, nullptr, all.Get(), nullptr, &ulFilterID));
    CMsg frame(FTCAN_CH1, {0, 0, 0x07, 0xE8, 0x55});
    frame.Get()->ulTimeStamp = 0x01020304;
    CFakeDevice::Current()->Inject(1, *frame.Get());
    EXPECT_TRUE(CDeliveryRecorder::Delivered().empty()) << "the callback is for the mailbox protocols only";
    CMsg read(0, {}, 0, 0, 64);
    // Goes in as the number of messages wanted and comes back as the number read. With a timeout
    // of 0 the frame must already be queued.
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, channel.vReadMsgs(read.Get(), &ulCount, 0));
    ASSERT_EQ(ulCount, 1u);
    // The record is the time stamp 01 02 03 04, a zero byte, the identifier's two low bytes 07 E8
    // and the data byte 55. The five-byte frame thus loses one of its two leading zero bytes and
    // gains four in front.
    EXPECT_EQ(read.Bytes(), (Bytes{0x01, 0x02, 0x03, 0x04, 0, 0x07, 0xE8, 0x55}));
}

// ---- Single-wire ISO 15765: raw frames as delivered -------------------------------------

class CSingleWireRawFrameTest : public CChannelMailboxBuildTest {
protected:
    void SetUp() override
    {
        CChannelMailboxBuildTest::SetUp();
        ASSERT_STATUS(STATUS_NOERROR,
                      m_channel.vConnect(SWISO15765RP_CH1, CANRULES_ID_BOTH, 33333, 0, 0, nullptr, nullptr));
    }
    void TearDown() override
    {
        // The channel is a member and is destroyed only after TearDown has finished, so it is
        // disconnected here, before the base class clears up.
        m_channel.vDisconnect(false);
        CChannelMailboxBuildTest::TearDown();
    }
    // A raw frame on the single-wire CAN channel beside the client's.
    static void Inject(const Bytes& vecFrame, uint32_t ulRxStatus = 0)
    {
        // The frame carries the code of the raw CAN channel and not SWISO15765RP_CH1, under which
        // the client connected. This is what marks it as a raw frame for the channel.
        CMsg frame(SWCANRP_CH1, vecFrame, 0, ulRxStatus);
        CFakeDevice::Current()->Inject(1, *frame.Get());
    }
    // The next queued record's data and receive status (empty: none).
    std::pair<Bytes, uint32_t> Read()
    {
        Bytes vecBuffer(64);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        // An error and an empty queue both give an empty result, and the timeout of 0 means no
        // waiting. A test that expects no record therefore accepts either.
        if (m_channel.vReadMsgs(&stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount != 1) {
            return {};
        }
        return {Bytes(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize), stMsg.ulRxStatus};
    }
    // The one entry serves as mask, pattern and flow control alike, since the entry itself holds
    // all the parts. The filter's number is dropped, as no test here stops a filter.
    uint32_t StartFilter(uint32_t ulType, uint32_t ulProtocolID, const Bytes& vecEntry)
    {
        CMsg entry(ulProtocolID, vecEntry);
        uint32_t ulFilterID = 0;
        return m_channel.vStartMsgFilter(ulType, entry.Get(), entry.Get(), entry.Get(), &ulFilterID);
    }

    CSWISO15765 m_channel{nullptr, nullptr, nullptr};
};

TEST_F(CSingleWireRawFrameTest, RawSingleFramesAreHandedOnAsTheAdapterDeliveredThem)
{
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_channel, ISO15765_PARAM_CAN_MIXED_FORMAT, ISO15765_MIXED_ON, true));
    // Pass 0x7E8 as raw frames.
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, SWCANRP_CH1,
                                              {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x07, 0xE8, 0x00}));
    // The data part starts with 03, the mark of a single frame with three data bytes, 41 00 FF,
    // and the last FF is padding. A conversion would strip the 03 and the padding; here all nine
    // bytes must come back.
    const Bytes vecFrame = {0x00, 0x00, 0x07, 0xE8, 0x03, 0x41, 0x00, 0xFF, 0xFF};
    Inject(vecFrame);
    EXPECT_EQ(Read().first, vecFrame) << "no single-frame conversion";
    // 0x7E9 differs from 0x7E8 in the lowest bit alone, and the filter's mask of FF FF FF FF
    // compares that bit as well.
    Inject({0x00, 0x00, 0x07, 0xE9, 0x03, 0x41, 0x00, 0xFF});
    EXPECT_TRUE(Read().first.empty()) << "the pass filter still decides";
}

TEST_F(CSingleWireRawFrameTest, FrameWithTheFlowControlIdentifierIsDroppedOrTakenAsAnEcho)
{
    // A flow-control filter answering 0x7E8 with 0x7E0; the single-wire
    // channel keeps the 13-byte entries of the RP1210 library.
    ASSERT_STATUS(STATUS_NOERROR,
                  StartFilter(FLOW_CONTROL_FILTER, SWISO15765RP_CH1,
                              {0x00, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x00, 0x07, 0xE0, 0x00, 0x00, 0x00}));
    {
        // In a block of its own, so the lock is free again before the settings below reach the
        // device's ioctl hook.
        std::lock_guard<std::mutex> guard(Seen().lock);
        ASSERT_EQ(Seen().vecFilters.size(), 1u);
    }
    // Echo is switched on for both halves of the test, so the different outcomes come from the
    // mixed format setting alone.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_channel, CANFAMILY_PARAM_LOOPBACK, 1, true));
    // 0x7E0 is the identifier with which the filter answers, and 30 00 00 is a flow-control frame
    // that allows sending, with block size and separation time 0.
    const Bytes vecFlowControl = {0x00, 0x00, 0x07, 0xE0, 0x30, 0x00, 0x00};

    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_channel, ISO15765_PARAM_CAN_MIXED_FORMAT, ISO15765_MIXED_ON, true));
    Inject(vecFlowControl);
    EXPECT_TRUE(Read().first.empty()) << "mixed format 1: a received one is thrown out";

    // The same channel, filter and frame are used again; changing the format from
    // ISO15765_MIXED_ON to ISO15765_MIXED_ALL is what lets the frame through.
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(m_channel, ISO15765_PARAM_CAN_MIXED_FORMAT, ISO15765_MIXED_ALL, true));
    Inject(vecFlowControl);
    const std::pair<Bytes, uint32_t> read = Read();
    EXPECT_EQ(read.first, vecFlowControl);
    // The frame was injected with a receive status of 0, so the channel must have added this bit
    // itself.
    EXPECT_NE(read.second & TX_MSG_TYPE, 0u) << "handed on as an echo";
}
