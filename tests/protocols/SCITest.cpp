// The SCI channel class against the recording fake device: the pin pairs that
// choose the link, its rates, the timing parameters, the protocol ids and
// transmit flags of each message form, and its vendor ioctls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialLineChannelTest.h"
#include "common/PeriodicMsg.h"
#include "common/ProtocolManager.h"
#include "protocols/ChannelClassList.h"
#include "protocols/DIAGH.h"
#include "protocols/GMUART.h"
#include "protocols/SCI.h"

namespace {

using serialtest::Bytes;
using serialtest::SSerialMsg;

// Connect, SetConfigs, Write, Deliver and the like are inherited from the fixture shared by the
// serial line classes. Googletest builds a new fixture object for each test, so no test may count
// on what another one connected.
class SCITest : public serialtest::CSerialLineTest<CSCI> {
protected:
    // The 7/12 link is used because its own code, SCI_B_ENGINE, differs from SCI_A_ENGINE; on 7/6
    // the two would be equal and the tests could not tell which code a message carried. The status
    // is only returned, so the caller has to assert it.
    uint32_t ConnectBEngine() { return Connect({7, 12}, 62500); }
};

// Pins are compared in order: {7, 12} connects, {12, 7} is refused. The refused pins come with
// 62500, a rate that connects on 7/12, and 9600 comes with the good pair 7/6, so the status
// expected tells which check refused.
TEST_F(SCITest, ThePinPairChoosesTheLink)
{
    // The connect flags go on unchanged.
    ExpectConnects({
        {"7/6 A engine", 1, {7, 6}, 7812, 0x4400, STATUS_NOERROR, SCI_A_ENGINE, 0x4400},
        {"14/7 A transmission", 1, {14, 7}, 7813, 0x4400, STATUS_NOERROR, SCI_A_TRANS, 0x4400},
        {"7/12 B engine", 1, {7, 12}, 62500, 0, STATUS_NOERROR, SCI_B_ENGINE, 0},
        {"15/9 B transmission", 1, {15, 9}, 125000, 0x1, STATUS_NOERROR, SCI_B_TRANS, 0x1},
        {"12/7 reversed", 1, {12, 7}, 62500, 0, ERR_PIN_INVALID, 0, 0},
        {"7 alone", 1, {7}, 62500, 0, ERR_PIN_INVALID, 0, 0},
        {"three pins", 1, {7, 6, 12}, 62500, 0, ERR_PIN_INVALID, 0, 0},
        {"connector 2", 2, {7, 6}, 62500, 0, ERR_PIN_INVALID, 0, 0},
        {"7/6 at 9600", 1, {7, 6}, 9600, 0, ERR_INVALID_BAUDRATE, 0, 0},
    });
}

TEST_F(SCITest, TimingParametersStartAtTheirDefaultsAndChangeAlone)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    const std::pair<uint32_t, uint32_t> aDefaults[] = {
        {SERIALRULES_PARAM_T1_MAX, 20}, {SERIALRULES_PARAM_T2_MAX, 100}, {SERIALRULES_PARAM_T3_MAX, 50},
        {SERIALRULES_PARAM_T4_MAX, 20}, {SERIALRULES_PARAM_T5_MAX, 100},
    };
    for (const auto& d : aDefaults) {
        EXPECT_EQ(GetConfig(d.first), d.second) << "parameter 0x" << std::hex << d.first;
    }
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{SERIALRULES_PARAM_T3_MAX, 70}}));
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_T3_MAX), 70u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_T1_MAX), 20u);
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_T4_MAX), 20u);
    // One entry only: connecting did not send the five defaults, and setting T3 did not send its
    // neighbours along.
    EXPECT_EQ(SentParameters(), std::vector<uint32_t>{SERIALRULES_PARAM_T3_MAX});
}

TEST_F(SCITest, SetConfigChecksRangeThenTheListedRates)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // A rate can be refused in two ways: 4 and 500001 are out of range and give
    // ERR_INVALID_IOCTL_VALUE, while 9600 is in range but not a listed rate and gives
    // ERR_NOT_SUPPORTED. Timing values span 16 bits, so 0 and 0xFFFF pass and 0x10000 does not.
    const SCase aCases[] = {
        {SERIALRULES_PARAM_DATA_RATE, 125000, STATUS_NOERROR},
        {SERIALRULES_PARAM_DATA_RATE, 9600, ERR_NOT_SUPPORTED},
        {SERIALRULES_PARAM_DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_T1_MAX, 0, STATUS_NOERROR},
        {SERIALRULES_PARAM_T2_MAX, 0xFFFF, STATUS_NOERROR},
        {SERIALRULES_PARAM_T5_MAX, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_P1_MAX, 5, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "parameter 0x" << std::hex << c.ulParameter << " value " << std::dec << c.ulValue);
        // The device's record grows over the whole loop, so each row compares the difference: one
        // more for an accepted value, none for a refused one.
        const size_t nSentBefore = m_device.SetConfigs().size();
        ASSERT_STATUS(c.ulResult, SetConfigs({{c.ulParameter, c.ulValue}}));
        EXPECT_EQ(m_device.SetConfigs().size(), nSentBefore + (c.ulResult == STATUS_NOERROR ? 1u : 0u));
        if (c.ulResult == STATUS_NOERROR) {
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    ExpectRefusedValuesNotKept({{SERIALRULES_PARAM_DATA_RATE, 7812}, {SERIALRULES_PARAM_T3_MAX, 1}});
}

// The exports' forms carry SCI_A_ENGINE whatever the link; the physical forms
// carry the link's own code. Both take the SCI transmit flags only.
TEST_F(SCITest, EachMessageFormCarriesItsProtocolIdAndTheSCIFlags)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    struct SCase {
        bool bPhysicalForm;
        uint32_t ulProtocolID;
        uint32_t ulSize;
        uint32_t ulTxFlags;
        uint32_t ulResult;
    };
    // The first four rows cross both forms with both codes, and one code passes for each form.
    // 0x40 beside SCI_MODE shows that an allowed flag does not excuse a foreign one. 4128 bytes is
    // the longest message taken; 0 and 4129 are refused.
    const SCase aCases[] = {
        {false, SCI_A_ENGINE, 4, 0, STATUS_NOERROR},
        {false, SCI_B_ENGINE, 4, 0, ERR_MSG_PROTOCOL_ID},
        {true, SCI_B_ENGINE, 4, 0, STATUS_NOERROR},
        {true, SCI_A_ENGINE, 4, 0, ERR_MSG_PROTOCOL_ID},
        {false, SCI_A_ENGINE, 4, SCI_MODE, STATUS_NOERROR},
        {true, SCI_B_ENGINE, 4, SCI_TX_VOLTAGE, STATUS_NOERROR},
        {false, SCI_A_ENGINE, 4, SCI_MODE | SCI_TX_VOLTAGE, STATUS_NOERROR},
        {false, SCI_A_ENGINE, 4, 0x200, ERR_INVALID_MSG},
        {true, SCI_B_ENGINE, 4, SCI_MODE | 0x40, ERR_INVALID_MSG},
        {false, SCI_A_ENGINE, 0, 0, ERR_INVALID_MSG},
        {true, SCI_B_ENGINE, 4129, 0, ERR_INVALID_MSG},
        {false, SCI_A_ENGINE, 4128, 0, STATUS_NOERROR},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.bPhysicalForm ? "physical" : "exports") << " form, protocol " << c.ulProtocolID << ", "
                     << c.ulSize << " bytes, flags 0x" << std::hex << c.ulTxFlags);
        EXPECT_STATUS(c.ulResult, Write(Bytes(c.ulProtocolID, c.ulSize, 0, c.ulTxFlags), c.bPhysicalForm));
        // The periodic table itself holds at most PERIODIC_MAX_DATA bytes.
        if (c.ulResult != STATUS_NOERROR || c.ulSize <= PERIODIC_MAX_DATA) {
            // A refused message must get the same status from the periodic start, even at 4129
            // bytes. An accepted message too long for the table is left out, since the two calls
            // could not agree on it.
            EXPECT_STATUS(c.ulResult, StartPeriodic(Bytes(c.ulProtocolID, c.ulSize, 0, c.ulTxFlags), c.bPhysicalForm));
        }
    }
}

TEST_F(SCITest, FiltersTakeSCIAEngineMessagesWithoutFlags)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    // Although the link is B engine, a filter has to name SCI_A_ENGINE as the exports' form does;
    // the link's own code is the wrong one here.
    const SSerialMsg mine({0}, 0, SCI_A_ENGINE);
    const SSerialMsg link({0}, 0, SCI_B_ENGINE);
    const SSerialMsg flagged({0}, 0, SCI_A_ENGINE, SCI_MODE);
    EXPECT_STATUS(ERR_MSG_PROTOCOL_ID, StartFilter(PASS_FILTER, mine, link));
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, flagged, mine));
    EXPECT_STATUS(ERR_INVALID_MSG, StartFilter(PASS_FILTER, mine, flagged));
    EXPECT_EQ(m_device.CountOf("vStartFilter"), 0u);
    EXPECT_STATUS(STATUS_NOERROR, StartFilter(PASS_FILTER, mine, mine));
}

TEST_F(SCITest, ReceivedMessagesKeepTheLinksCode)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    // The filter names SCI_A_ENGINE while the messages below arrive as SCI_B_ENGINE; the differing
    // codes do not keep them from passing.
    ASSERT_STATUS(STATUS_NOERROR, StartPassAll(SCI_A_ENGINE));
    Deliver(Bytes(SCI_B_ENGINE, 3));
    // One byte over the 4128 limit, so it is dropped. Of the four deliveries the 3-byte message
    // and the START_OF_MESSAGE one remain, which makes the two read below.
    Deliver(Bytes(SCI_B_ENGINE, 4129));
    Deliver(Bytes(SCI_B_ENGINE, 2, TX_MSG_TYPE));       // no loopback
    Deliver(Bytes(SCI_B_ENGINE, 2, START_OF_MESSAGE));  // no indication on this line: filtered like data
    auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 2u);
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(SCI_B_ENGINE));
    EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 3u);
    ASSERT_STATUS(STATUS_NOERROR, SetConfigs({{SERIALRULES_PARAM_LOOPBACK, 1}}));
    Deliver(Bytes(SCI_B_ENGINE, 2, TX_MSG_TYPE));
    vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
}

TEST_F(SCITest, IoctlsOfTheTable)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    struct SCase {
        uint32_t ulIoctl;
        uint32_t ulResult;
        size_t nDeviceCalls;
    };
    // The third column counts calls of the device's vIoctl: VENDOR_10000 is handed on,
    // VENDOR_10001 succeeds without the device, and the refused ones stop in the channel.
    const SCase aCases[] = {
        {SCIRULES_IOCTL_VENDOR_10001, STATUS_NOERROR, 0},
        {SCIRULES_IOCTL_VENDOR_10000, STATUS_NOERROR, 1},
        {0x04, ERR_NOT_SUPPORTED, 0},  // FIVE_BAUD_INIT
        {0x05, ERR_NOT_SUPPORTED, 0},  // FAST_INIT
        {PROTOCOLBASE_IOCTL_START_REPEAT, ERR_NOT_SUPPORTED, 0},
        {CLEAR_TX_QUEUE, STATUS_NOERROR, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "ioctl 0x" << std::hex << c.ulIoctl);
        m_device.ClearCalls();
        uint8_t aucInput[4] = {1, 2, 3, 4};
        EXPECT_STATUS(c.ulResult, m_pChannel->vIoctl(c.ulIoctl, aucInput, nullptr));
        EXPECT_EQ(m_device.CountOf("vIoctl"), c.nDeviceCalls);
    }
    // Stands after the table because the device's vIoctl fails from here on. The channel has to
    // return that status as its own, and a null input does not stop the call earlier.
    m_device.SetResult("vIoctl", ERR_FAILED);
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SCIRULES_IOCTL_VENDOR_10000, nullptr, nullptr));
}

TEST_F(SCITest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectBEngine());
    RaceCallbackAgainstClears(SCI_B_ENGINE, SCI_A_ENGINE, false);
}

// ---- The class rows --------------------------------------------------------------------------

TEST(SerialLineClassRows, TheLibrarysChannelManagerMakesEachLinesClassOnceAtATime)
{
    struct SCase {
        uint32_t ulProtocolID;
        bool (*pfnIsClass)(CProtocolBase* pChannel);
    };
    // dynamic_cast gives null when the manager made some other class, so a protocol id tied to the
    // wrong class fails its row.
    const SCase aCases[] = {
        {SCI_A_ENGINE, [](CProtocolBase* p) { return dynamic_cast<CSCI*>(p) != nullptr; }},
        {DIAGH_PS, [](CProtocolBase* p) { return dynamic_cast<CDIAGH*>(p) != nullptr; }},
        {GMUART_PS, [](CProtocolBase* p) { return dynamic_cast<CGMUART*>(p) != nullptr; }},
    };
    // Declared before the manager, so it is destroyed after it: the manager's channels were given
    // this device's address.
    kvxtest::CFakeDevice device;
    CProtocolManager manager(&g_TraceLog, nullptr, ChannelClassList());
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID);
        uint32_t ulId = 0;
        ASSERT_STATUS(STATUS_NOERROR, manager.CreateProtocolObject(c.ulProtocolID, &device, &ulId, false));
        EXPECT_TRUE(c.pfnIsClass(manager.m_pProtocolObj[ulId]));
        uint32_t ulSecond = 0;
        // The first call's channel still exists, so a second of the same protocol is refused.
        // Channels of earlier rows exist too and do not block another line's.
        EXPECT_STATUS(ERR_CHANNEL_IN_USE, manager.CreateProtocolObject(c.ulProtocolID, &device, &ulSecond, false));
    }
}

}  // namespace
