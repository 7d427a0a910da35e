// The J1850 channels of the RP1210 library, for what no export reaches:
// against the RP1210 device and the simulator, the PWM functional-address
// ioctls (the adapter's table decides which functional answers come in),
// the PWM node address that reaches the adapter once per connection, and
// the VPW break that changes the data rate; against the fake device, the
// longest prefix-mode record with its echo byte, built whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeRp1210Device.h"
#include "Rp1210DeviceSim.h"
#include "Rp1210TestSupport.h"
#include "common/J2534Defs.h"
#include "protocols/rp1210/J1850PWM.h"
#include "protocols/rp1210/J1850VPW.h"
#include "sim/AdapterSim.h"
#include "sim/J1850PwmNode.h"
#include "sim/J1850VpwNode.h"
#include "sim/SerialServer.h"
#include "support/FirmwareRequests.h"
#include "tests/support/StatusNames.h"

namespace {

using rp1210test::CFakeDevice;
using rp1210test::CMsg;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWaitMs = 10000;
// A functional OBD request and the PWM controller's answer to 0x6B.
const Bytes kFunctionalRequest{0x61, 0x6A, 0xF0, 0x01, 0x00};
constexpr uint8_t kAnswerTarget = 0x6B;

uint32_t SetConfig(CJ1850Channel& channel, uint32_t ulParameter, uint32_t ulValue)
{
    SCONFIG stConfig = {ulParameter, ulValue};
    SCONFIG_LIST stList = {1, &stConfig};
    return channel.vIoctl(SET_CONFIG, &stList, nullptr, true);
}

uint32_t GetConfig(CJ1850Channel& channel, uint32_t ulParameter)
{
    SCONFIG stConfig = {ulParameter, 0xDEAD};
    SCONFIG_LIST stList = {1, &stConfig};
    EXPECT_STATUS(STATUS_NOERROR, channel.vIoctl(GET_CONFIG, &stList, nullptr, true));
    return stConfig.ulValue;
}

// Every record in the queue, in a buffer of nSize bytes each.
std::vector<Bytes> ReadAll(CJ1850Channel& channel, size_t nSize = 64)
{
    std::vector<Bytes> vecRecords;
    for (;;) {
        Bytes vecBuffer(nSize);
        PASSTHRU_MSG stMsg = {};
        stMsg.pucDataBuffer = vecBuffer.data();
        stMsg.ulDataBufferSize = static_cast<uint32_t>(vecBuffer.size());
        uint32_t ulCount = 1;
        if (channel.vReadMsgs(&stMsg, &ulCount, 0) != STATUS_NOERROR || ulCount == 0) {
            return vecRecords;
        }
        vecRecords.emplace_back(vecBuffer.begin(), vecBuffer.begin() + stMsg.ulDataSize);
    }
}

uint32_t PassAll(CJ1850Channel& channel, uint32_t ulProtocolID)
{
    CMsg records(ulProtocolID, Bytes(RP1210J1850_FILTER_RECORD_SIZE, 0));
    uint32_t ulFilterID = 0;
    return channel.vStartMsgFilter(PASS_FILTER, records.Get(), records.Get(), nullptr, &ulFilterID);
}

class CJ1850SimTest : public rp1210test::CRp1210SimTest {
protected:
    void SetUp() override
    {
        CRp1210SimTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        CProtocolBase::RestoreDefaultDeviceFactory();
        CProtocolBase::SetDevicePort(rp1210test::kDiscoverPort);
        m_sim.ClearSerialNodes();
        m_sim.AddSerialNode(std::make_shared<kvxsim::CJ1850PwmNode>());
    }
    void TearDown() override
    {
        m_pPwm.reset();
        m_pVpw.reset();
        m_sim.ClearSerialNodes();
        CRp1210SimTest::TearDown();
    }

    void ConnectPwm()
    {
        m_pPwm = std::make_unique<CJ1850PWM>(nullptr, nullptr);
        ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vConnect(J1850PWM, 0, 41600, 0, 0, nullptr, nullptr))
            << rp1210test::LastError();
        ASSERT_STATUS(STATUS_NOERROR, PassAll(*m_pPwm, J1850PWM));
    }
    // The data of the IO_Control requests sent since the last clear.
    std::vector<Bytes> IoControls() const
    {
        std::vector<Bytes> vecData;
        for (const kvxsim::SRequest& request : m_sim.Requests()) {
            if (request.ucCommand == fwreq::kIoControl) {
                vecData.push_back(request.vData);
            }
        }
        return vecData;
    }
    // Sends the functional request and waits for the controller's answer on
    // the line; the records the channel then holds.
    std::vector<Bytes> FunctionalExchange()
    {
        const size_t nFrom = m_sim.SerialTraffic().size();
        CMsg request(J1850PWM, kFunctionalRequest);
        uint32_t ulCount = 1;
        EXPECT_STATUS(STATUS_NOERROR, m_pPwm->vWriteMsgs(request.Get(), &ulCount, 0));
        EXPECT_TRUE(m_sim.WaitForSerialMessage(
            [](const kvxsim::SSerialMessage& m) { return m.ucServerId == 0 && m.vBytes.at(1) == kAnswerTarget; },
            kWaitMs, nullptr, nFrom));
        // The answer is on the line; a record of it follows soon when the
        // adapter takes its target.
        std::vector<Bytes> vecRecords;
        devicetest::WaitUntil(
            [&]() {
                vecRecords = ReadAll(*m_pPwm);
                return !vecRecords.empty();
            },
            500);
        return vecRecords;
    }

    std::unique_ptr<CJ1850PWM> m_pPwm;
    std::unique_ptr<CJ1850VPW> m_pVpw;
};

// Ioctl 12 puts the answer address into the adapter's table, so that the
// controller's functional answer comes in; 13 takes it out again and 11
// empties the table. Only the RP1210 layer reaches them.
TEST_F(CJ1850SimTest, TheFunctionalAddressTableDecidesWhichAnswersComeIn)
{
    ConnectPwm();
    EXPECT_TRUE(FunctionalExchange().empty()) << "0x6B is not in the table";

    uint8_t aucAddress[] = {kAnswerTarget};
    SBYTE_ARRAY stAddresses = {1, aucAddress};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pPwm->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr, false));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pPwm->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr, true));
    EXPECT_STATUS(ERR_NULL_PARAMETER, m_pPwm->vIoctl(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr, true));
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr, true));
    const std::vector<Bytes> vecAnswers = FunctionalExchange();
    ASSERT_EQ(vecAnswers.size(), 1u);
    ASSERT_GT(vecAnswers[0].size(), 9u);
    EXPECT_EQ(vecAnswers[0][6], 0x41) << "length bytes, then the answer 41 6B 10 41 ...";
    EXPECT_EQ(vecAnswers[0][7], kAnswerTarget);

    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vIoctl(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr, true));
    EXPECT_TRUE(FunctionalExchange().empty()) << "taken out again";
    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &stAddresses, nullptr, true));
    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vIoctl(CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr, true));
    EXPECT_TRUE(FunctionalExchange().empty()) << "the table emptied";
    // Sub-commands 6 (add), 7 (delete), 6, 5 (clear) of the PWM server.
    std::vector<uint8_t> vecSubs;
    for (const Bytes& vecData : IoControls()) {
        vecSubs.push_back(vecData.at(0));
    }
    EXPECT_EQ(vecSubs, (std::vector<uint8_t>{6, 7, 6, 5}));
}

// The first NODE_ADDRESS of a connection reaches the adapter; a second is
// ignored and GET_CONFIG keeps telling the first. A new connection takes
// one again.
TEST_F(CJ1850SimTest, ThePwmNodeAddressReachesTheAdapterOncePerConnection)
{
    ConnectPwm();
    EXPECT_EQ(GetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS), uint32_t{RP1210J1850PWM_DEFAULT_NODE_ADDRESS});
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS, 0x10));
    EXPECT_STATUS(STATUS_NOERROR, SetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS, 0x20));
    EXPECT_EQ(GetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS), 0x10u) << "the address in force";
    EXPECT_EQ(IoControls(), std::vector<Bytes>{Bytes({3, 0x10})});
    EXPECT_STATUS(ERR_INVALID_IOCTL_VALUE, SetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS, 0x100));

    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vDisconnect(false));
    ASSERT_STATUS(STATUS_NOERROR, m_pPwm->vConnect(J1850PWM, 0, 41600, 0, 0, nullptr, nullptr));
    m_sim.ClearRequests();
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS, 0x30));
    EXPECT_EQ(IoControls(), std::vector<Bytes>{Bytes({3, 0x30})});
    EXPECT_EQ(GetConfig(*m_pPwm, J1850RULES_PARAM_NODE_ADDRESS), 0x30u);
}

// Each accepted parameter goes to the adapter and is kept once the adapter
// took it; a refused value, one the adapter refuses and an unknown
// parameter change nothing.
TEST_F(CJ1850SimTest, PwmParametersAreKeptOnlyWhenTheAdapterTookThem)
{
    ConnectPwm();
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
        uint32_t ulKept;
        Bytes vecIoControl;  // empty: nothing reaches the adapter
    };
    const SCase aCases[] = {
        {J1850RULES_PARAM_DATA_RATE, 83300, STATUS_NOERROR, 83300, {1, 0, 1, 0x45, 0x64}},
        {J1850RULES_PARAM_DATA_RATE, 10400, ERR_NOT_SUPPORTED, 83300, {}},
        {J1850RULES_PARAM_DATA_RATE, 600000, ERR_INVALID_IOCTL_VALUE, 83300, {}},
        {J1850RULES_PARAM_NETWORK_LINE, 2, STATUS_NOERROR, 2, {4, 2}},
        {J1850RULES_PARAM_NETWORK_LINE, 3, ERR_INVALID_IOCTL_VALUE, 2, {}},
        {3, 1, STATUS_NOERROR, 1, {2, 1}},  // LOOPBACK
        {3, 2, ERR_INVALID_IOCTL_VALUE, 1, {}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "parameter " << c.ulParameter << " value " << c.ulValue);
        m_sim.ClearRequests();
        EXPECT_STATUS(c.ulResult, SetConfig(*m_pPwm, c.ulParameter, c.ulValue));
        EXPECT_EQ(GetConfig(*m_pPwm, c.ulParameter), c.ulKept);
        EXPECT_EQ(IoControls(), c.vecIoControl.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.vecIoControl});
    }
    m_sim.AddFault(kvxsim::SFault(kvxsim::SRequestFilter(fwreq::kIoControl), kvxsim::EFault::ErrorReply));
    EXPECT_NE(SetConfig(*m_pPwm, J1850RULES_PARAM_NETWORK_LINE, 1), static_cast<uint32_t>(STATUS_NOERROR));
    EXPECT_EQ(GetConfig(*m_pPwm, J1850RULES_PARAM_NETWORK_LINE), 2u) << "the adapter refused the value";
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfig(*m_pPwm, 0x22, 1));
    SCONFIG stUnknown = {0x22, 0xDEAD};
    SCONFIG_LIST stList = {1, &stUnknown};
    EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pPwm->vIoctl(GET_CONFIG, &stList, nullptr, true));
}

// A break puts the VPW bus back at 10416 bit/s, which DATA_RATE then
// tells; nothing is queued for it.
TEST_F(CJ1850SimTest, AVpwBreakSetsTheNormalRateAndQueuesNothing)
{
    m_pVpw = std::make_unique<CJ1850VPW>(nullptr, nullptr);
    ASSERT_STATUS(STATUS_NOERROR, m_pVpw->vConnect(J1850VPW, 0, 41600, 0, 0, nullptr, nullptr))
        << rp1210test::LastError();
    ASSERT_STATUS(STATUS_NOERROR, PassAll(*m_pVpw, J1850VPW));
    EXPECT_EQ(GetConfig(*m_pVpw, J1850RULES_PARAM_DATA_RATE), 41600u);
    const size_t nFrom = m_sim.SerialTraffic().size();
    CMsg request(J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    uint32_t ulCount = 1;
    ASSERT_STATUS(STATUS_NOERROR, m_pVpw->vWriteMsgs(request.Get(), &ulCount, 0));
    kvxsim::SSerialMessage sent;
    ASSERT_TRUE(m_sim.WaitForSerialMessage([](const kvxsim::SSerialMessage& m) { return m.ucServerId != 0; }, kWaitMs,
                                           &sent, nFrom));
    m_sim.InjectSerialMessage(kvxsim::CJ1850VpwNode::Break(sent.line));
    ASSERT_TRUE(devicetest::WaitUntil(
        [&]() { return GetConfig(*m_pVpw, J1850RULES_PARAM_DATA_RATE) == J1850RULES_VPW_BREAK_RATE; }, kWaitMs));
    EXPECT_TRUE(ReadAll(*m_pVpw).empty());
}

class CJ1850FakeTest : public rp1210test::CFakeDeviceTest {};

// The longest VPW frame of a "J1850" client with echo on: its record is
// nine bytes longer than the frame, more than the device leaves behind a
// message, and is read whole. A flow-control filter is refused with the
// class's last-error text.
TEST_F(CJ1850FakeTest, ThePrefixModeRecordOfTheLongestFrameIsReadWhole)
{
    CJ1850VPW channel(nullptr, nullptr);
    const uint32_t ulPrefixMode = 1;
    ASSERT_STATUS(STATUS_NOERROR, channel.vConnect(J1850VPW, ulPrefixMode, 10400, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(channel.IsPrefixMode());
    ASSERT_STATUS(STATUS_NOERROR, SetConfig(channel, 3, 1));  // LOOPBACK
    Bytes vecFrame(J1850RULES_VPW_MAX_MSG_SIZE, 0x5A);
    vecFrame[0] = 0x68;
    CMsg echo(J1850VPW, vecFrame, 0, TX_MSG_TYPE);
    echo.Get()->ulTimeStamp = 0x01020304;
    CFakeDevice::Current()->Inject(1, *echo.Get());

    const std::vector<Bytes> vecRecords = ReadAll(channel, 2 * J1850RULES_VPW_MAX_MSG_SIZE);
    ASSERT_EQ(vecRecords.size(), 1u);
    const uint32_t ulData = J1850RULES_VPW_MAX_MSG_SIZE - J1850RULES_HEADER_SIZE;
    const Bytes vecHead = {
        0x01, 0x02, 0x03, 0x04, 1, 3, static_cast<uint8_t>(ulData), static_cast<uint8_t>(ulData >> 8), 0};
    Bytes vecExpected(vecHead.size() + vecFrame.size());
    std::copy(vecHead.begin(), vecHead.end(), vecExpected.begin());
    std::copy(vecFrame.begin(), vecFrame.end(), vecExpected.begin() + static_cast<std::ptrdiff_t>(vecHead.size()));
    EXPECT_EQ(vecRecords[0], vecExpected);

    CMsg records(J1850VPW, Bytes(RP1210J1850_FILTER_RECORD_SIZE, 0));
    uint32_t ulFilterID = 0;
    EXPECT_STATUS(ERR_FAILED,
                  channel.vStartMsgFilter(FLOW_CONTROL_FILTER, records.Get(), records.Get(), nullptr, &ulFilterID));
    EXPECT_EQ(rp1210test::LastError(), "J1850VPW : Invalid FilterType value");
}

}  // namespace
