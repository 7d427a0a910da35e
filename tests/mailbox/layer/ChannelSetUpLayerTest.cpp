// The channels of the mailbox build as the wrapper sets them up, through the
// layer's functions against the simulator: the K-line set-up and the twelve
// timings on both K-line protocols, fast initialisation with the request
// as a byte list, and ISO 15765's wait-frame limit taken by the adapter at
// connect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeliveryRecorder.h"
#include "MailboxLayerSim.h"
#include "common/J2534Defs.h"
#include "protocols/ISO15765Rules.h"
#include "protocols/KLineRules.h"
#include "protocols/rp1210/ISO14230.h"
#include "rp1210/RP1210Codes.h"
#include "rp1210/RP1210Main.h"
#include "sim/KLineEcu.h"

namespace {

using mailboxlayertest::CDeliveryRecorder;

class MailboxChannelSetUp : public mailboxlayertest::CMailboxLayerSimTest {
protected:
    static int16_t Connect(const char* pszProtocol)
    {
        return ClientConnect(nullptr, 1, pszProtocol, 0, 0, 0, &CDeliveryRecorder::Record);
    }
    // RP1210_Ioctl SET_CONFIG or GET_CONFIG of one parameter, as the wrapper
    // calls it (no output).
    static int16_t Config(int16_t nClient, int32_t nIoctl, uint32_t ulParameter, uint32_t* pulValue)
    {
        SCONFIG stConfig = {ulParameter, *pulValue};
        SCONFIG_LIST stList = {1, &stConfig};
        const int16_t nResult = RP1210_Ioctl(nClient, nIoctl, &stList, nullptr);
        *pulValue = stConfig.ulValue;
        return nResult;
    }
    static int16_t Set(int16_t nClient, uint32_t ulParameter, uint32_t ulValue)
    {
        return Config(nClient, SET_CONFIG, ulParameter, &ulValue);
    }
};

}  // namespace

TEST_F(MailboxChannelSetUp, KLineSetUpAndTheTwelveTimingsSucceedOnBothProtocols)
{
    for (const char* pszProtocol : {"ISO9141", "ISO14230"}) {
        SCOPED_TRACE(pszProtocol);
        const int16_t nClient = Connect(pszProtocol);
        ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;

        EXPECT_EQ(Set(nClient, KLINE_PARAM_PARITY, 0), RP1210_NO_ERRORS);
        EXPECT_EQ(Set(nClient, KLINE_PARAM_DATA_BITS, 0), RP1210_NO_ERRORS);
        uint8_t ucParam3 = 1;
        SBYTE_ARRAY stParam3 = {1, &ucParam3};
        EXPECT_EQ(RP1210_Ioctl(nClient, KLINERP_IOCTL_06, &stParam3, nullptr), RP1210_NO_ERRORS);
        EXPECT_EQ(Set(nClient, KLINE_PARAM_DATA_RATE, 10400), RP1210_NO_ERRORS);

        const uint32_t aulTimings[] = {KLINE_PARAM_P1_MAX, KLINE_PARAM_P3_MIN, KLINE_PARAM_P4_MIN, KLINE_PARAM_TIDLE,
                                       KLINE_PARAM_TINIL,  KLINE_PARAM_TWUP,   KLINE_PARAM_W0,     KLINE_PARAM_W1,
                                       KLINE_PARAM_W2,     KLINE_PARAM_W3,     KLINE_PARAM_W4,     KLINE_PARAM_W5};
        for (const uint32_t ulParameter : aulTimings) {
            EXPECT_EQ(Set(nClient, ulParameter, 25), RP1210_NO_ERRORS) << "parameter 0x" << std::hex << ulParameter;
        }
        uint32_t ulW1 = 0;
        EXPECT_EQ(Config(nClient, GET_CONFIG, KLINE_PARAM_W1, &ulW1), RP1210_NO_ERRORS);
        EXPECT_EQ(ulW1, 25u) << "the channel keeps what the adapter took";
        EXPECT_LT(RP1210_ClientDisconnect(nClient), 128);
    }
}

TEST_F(MailboxChannelSetUp, Iso15765ClientStartsWithTheAdaptersWaitFrameLimitFive)
{
    const int16_t nClient = Connect("ISO15765");
    ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
    uint32_t ulWftMax = 0xDEAD;
    EXPECT_EQ(Config(nClient, GET_CONFIG, ISO15765_PARAM_WFT_MAX, &ulWftMax), RP1210_NO_ERRORS);
    EXPECT_EQ(ulWftMax, 5u);
    // The wrapper's ConfigureProtocol values reach the adapter too.
    for (const uint32_t ulParameter :
         {uint32_t{ISO15765_PARAM_BS}, uint32_t{ISO15765_PARAM_STMIN}, uint32_t{ISO15765_PARAM_WFT_MAX}}) {
        EXPECT_EQ(Set(nClient, ulParameter, 8), RP1210_NO_ERRORS) << "parameter 0x" << std::hex << ulParameter;
    }
}

TEST_F(MailboxChannelSetUp, FastInitTakesTheRequestBytesAndGivesTheReplyOnBothKLineProtocols)
{
    m_sim.AddSerialNode(std::make_shared<kvxsim::CKLineEcu>());
    // StartCommunication to the engine controller, as the wrapper's FInit
    // hands it on: the request bytes alone.
    std::vector<uint8_t> vecRequest = {0x81, 0x10, 0xF1, 0x81};
    const std::vector<uint8_t> vecPositive = {0xC1, 0xEF, 0x8F};
    for (const char* pszProtocol : {"ISO14230", "ISO9141"}) {
        SCOPED_TRACE(pszProtocol);
        const int16_t nClient = Connect(pszProtocol);
        ASSERT_TRUE(nClient >= 0 && nClient < 128) << "connect answered " << nClient;
        SBYTE_ARRAY stRequest = {static_cast<uint32_t>(vecRequest.size()), vecRequest.data()};
        std::vector<uint8_t> vecReply(4128, 0);
        SBYTE_ARRAY stReply = {static_cast<uint32_t>(vecReply.size()), vecReply.data()};
        ASSERT_EQ(RP1210_Ioctl(nClient, FAST_INIT, &stRequest, &stReply), RP1210_NO_ERRORS);
        ASSERT_LT(stReply.ulNumOfBytes, vecReply.size()) << "the reply's own length";
        const auto itEnd = vecReply.begin() + stReply.ulNumOfBytes;
        EXPECT_NE(std::search(vecReply.begin(), itEnd, vecPositive.begin(), vecPositive.end()), itEnd)
            << "the positive response to StartCommunication";

        // Without an output the adapter is asked all the same.
        EXPECT_EQ(RP1210_Ioctl(nClient, FAST_INIT, &stRequest, nullptr), RP1210_NO_ERRORS);
        // A request longer than a message record's data goes nowhere.
        std::vector<uint8_t> vecLong(4129, 0x3E);
        SBYTE_ARRAY stLong = {static_cast<uint32_t>(vecLong.size()), vecLong.data()};
        EXPECT_GE(RP1210_Ioctl(nClient, FAST_INIT, &stLong, nullptr), 128);
        EXPECT_LT(RP1210_ClientDisconnect(nClient), 128);
    }
}
