// The GM UART channel class against the recording fake device: the pin, rate
// and flags of its connect, its two parameters, its message checks, and the
// first-byte indications that its receive callback queues unfiltered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialLineChannelTest.h"
#include "common/PeriodicMsg.h"
#include "protocols/GMUART.h"

namespace {

using serialtest::Bytes;
using serialtest::LastErrorText;
using serialtest::SSerialMsg;

// The serial line base supplies connecting, writing, delivering and reading; the tests here add
// the values particular to this class.
class GMUARTTest : public serialtest::CSerialLineTest<CGMUART> {
protected:
    // The usual start of a test; most operations are refused until a connect has selected a pin.
    uint32_t ConnectPin9() { return Connect({9}, 8192); }
};

TEST_F(GMUARTTest, ConnectTakesPin9OrPin1AndThreeRates)
{
    // A row gives connector, pins, rate and connect flags, then the expected status, adapter code
    // and adapter flags. The flags are translated, not copied: 0x200 becomes 1, 0x1000 becomes 2,
    // both together 3, and 0x0800 becomes 0. Rows that fail expect neither code nor flags.
    ExpectConnects({
        {"pin 9 at 8192", 1, {9}, 8192, 0, STATUS_NOERROR, GMUART_PIN9, 0},
        {"pin 1 at 4096", 1, {1}, 4096, 0, STATUS_NOERROR, GMUART_PIN1, 0},
        {"pin 9 at 9600, both flag bits", 1, {9}, 9600, 0x1200, STATUS_NOERROR, GMUART_PIN9, 3},
        {"0x1000 alone", 1, {9}, 9600, 0x1000, STATUS_NOERROR, GMUART_PIN9, 2},
        {"0x200 alone", 1, {9}, 9600, 0x200, STATUS_NOERROR, GMUART_PIN9, 1},
        {"other bits dropped", 1, {9}, 9600, 0x0800, STATUS_NOERROR, GMUART_PIN9, 0},
        {"pin 14", 1, {14}, 8192, 0, ERR_PIN_INVALID, 0, 0},
        {"pins 1 and 9", 1, {1, 9}, 8192, 0, ERR_PIN_INVALID, 0, 0},
        {"connector 2", 2, {9}, 8192, 0, ERR_PIN_INVALID, 0, 0},
        {"10400", 1, {9}, 10400, 0, ERR_INVALID_BAUDRATE, 0, 0},
    });
}

TEST_F(GMUARTTest, DataRateAndLoopbackAreTheOnlyParameters)
{
    // Before a connect a known parameter fails for want of a pin, but an unknown one is already
    // refused as unsupported: the parameter is looked up first.
    EXPECT_STATUS(ERR_PIN_INVALID, SetConfigs({{SERIALRULES_PARAM_DATA_RATE, 4096}}));
    EXPECT_STATUS(ERR_NOT_SUPPORTED, SetConfigs({{SERIALRULES_PARAM_P1_MAX, 4}})) << "unknown before the guard";
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // 10400 is within the range but not one of the rates, so it is not supported; 3 and 500001 are
    // outside the range and are invalid values.
    const SCase aCases[] = {
        {SERIALRULES_PARAM_DATA_RATE, 4096, STATUS_NOERROR},
        {SERIALRULES_PARAM_DATA_RATE, 10400, ERR_NOT_SUPPORTED},
        {SERIALRULES_PARAM_DATA_RATE, 3, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_DATA_RATE, 9600, STATUS_NOERROR},
        {SERIALRULES_PARAM_LOOPBACK, 1, STATUS_NOERROR},
        {SERIALRULES_PARAM_LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE},
        {SERIALRULES_PARAM_P1_MAX, 4, ERR_NOT_SUPPORTED},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(::testing::Message()
                     << "parameter 0x" << std::hex << c.ulParameter << " value " << std::dec << c.ulValue);
        // Taken before each case, so that the check is on the difference: one configuration more
        // for an accepted value, none for a refused one.
        const size_t nSentBefore = m_device.SetConfigs().size();
        ASSERT_STATUS(c.ulResult, SetConfigs({{c.ulParameter, c.ulValue}}));
        EXPECT_EQ(m_device.SetConfigs().size(), nSentBefore + (c.ulResult == STATUS_NOERROR ? 1u : 0u));
        if (c.ulResult == STATUS_NOERROR) {
            EXPECT_EQ(GetConfig(c.ulParameter), c.ulValue);
        }
    }
    EXPECT_STATUS(ERR_NOT_SUPPORTED, GetConfig(SERIALRULES_PARAM_P1_MAX));
    SCONFIG stConfig = {SERIALRULES_PARAM_DATA_RATE, 0};
    // The entry pointer is valid, which leaves the count of 0 as the reason for the failure.
    SCONFIG_LIST stEmpty = {0, &stConfig};
    EXPECT_STATUS(ERR_FAILED, m_pChannel->vIoctl(SET_CONFIG, &stEmpty, nullptr));
    EXPECT_EQ(LastErrorText(), "GMUART : Invalid NumOfParams value");
}

TEST_F(GMUARTTest, AValueTheAdapterRefusesIsNotKept)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    // 4096 differs from the connected 8192, so a rate kept in spite of the refusal would be
    // noticed.
    ExpectRefusedValuesNotKept({{SERIALRULES_PARAM_DATA_RATE, 4096}, {SERIALRULES_PARAM_LOOPBACK, 1}});
}

TEST_F(GMUARTTest, TheDisconnectForgetsThePin)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    // Shows that the parameter was readable while connected, so the later refusal is the work of
    // the disconnect.
    EXPECT_EQ(GetConfig(SERIALRULES_PARAM_DATA_RATE), 8192u);
    ASSERT_STATUS(STATUS_NOERROR, m_pChannel->vDisconnect());
    // With the pin gone the channel is back to its state before the connect: reading a parameter,
    // starting a filter and clearing filters are all refused.
    EXPECT_FALSE(m_pChannel->ArePinsSelected());
    EXPECT_STATUS(ERR_PIN_INVALID, GetConfig(SERIALRULES_PARAM_DATA_RATE));
    EXPECT_STATUS(ERR_PIN_INVALID, StartPassAll(GMUART_PS));
    EXPECT_STATUS(ERR_PIN_INVALID, m_pChannel->vIoctl(CLEAR_MSG_FILTERS, nullptr, nullptr));
}

TEST_F(GMUARTTest, MessagesHoldOneTo258Bytes)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    struct SCase {
        uint32_t ulProtocolID;
        uint32_t ulSize;
        uint32_t ulResult;
    };
    // The sizes sit on both sides of the limits 1 and 258. The application's messages must carry
    // GMUART_PS; the adapter's own code GMUART_PIN9 is refused even though the channel is
    // connected as that.
    const SCase aCases[] = {
        {GMUART_PS, 0, ERR_INVALID_MSG},   {GMUART_PS, 1, STATUS_NOERROR}, {GMUART_PS, 258, STATUS_NOERROR},
        {GMUART_PS, 259, ERR_INVALID_MSG}, {0x09, 4, ERR_MSG_PROTOCOL_ID}, {GMUART_PIN9, 4, ERR_MSG_PROTOCOL_ID},
    };
    for (const auto& c : aCases) {
        // The write exists in two forms, and both must apply the same check.
        for (bool bPhysical : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "protocol 0x" << std::hex << c.ulProtocolID << std::dec << ", "
                                              << c.ulSize << " bytes" << (bPhysical ? ", physical form" : ""));
            EXPECT_STATUS(c.ulResult, Write(Bytes(c.ulProtocolID, c.ulSize), bPhysical));
            // The periodic table itself holds at most PERIODIC_MAX_DATA bytes.
            if (c.ulResult != STATUS_NOERROR || c.ulSize <= PERIODIC_MAX_DATA) {
                // A refused message is tried at any size, because the refusal must come from the
                // message check; an accepted one has to fit the periodic table as well.
                EXPECT_STATUS(c.ulResult, StartPeriodic(Bytes(c.ulProtocolID, c.ulSize), bPhysical));
            }
        }
    }
}

TEST_F(GMUARTTest, FirstByteIndicationsAreQueuedWithoutFilterOrSizeCheck)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    // No data at all, which a message to send may not have, and no filter is set; the indication
    // is queued all the same. The next two deliveries leave nothing in the queue.
    Deliver(Bytes(GMUART_PIN9, 0, START_OF_MESSAGE));
    Deliver(Bytes(GMUART_PIN9, 4));               // no filter yet
    Deliver(Bytes(GMUART_PIN9, 4, TX_MSG_TYPE));  // no loopback
    auto vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulRxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    // Delivered as GMUART_PIN9 and read as GMUART_PS: the code is changed to the one the
    // application uses.
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(GMUART_PS));

    ASSERT_STATUS(STATUS_NOERROR, StartPassAll(GMUART_PS));
    // Even under a filter that passes everything the size limit holds: 258 bytes are queued and
    // 259 dropped. Messages of the other pin code are taken too and also read as GMUART_PS.
    for (uint32_t ulSize : {258u, 259u}) {
        Deliver(Bytes(GMUART_PIN1, ulSize));
    }
    vecRead = ReadAll();
    ASSERT_EQ(vecRead.size(), 1u);
    EXPECT_EQ(vecRead[0].stMsg.ulDataSize, 258u);
    EXPECT_EQ(vecRead[0].stMsg.ulProtocolID, static_cast<uint32_t>(GMUART_PS));
}

TEST_F(GMUARTTest, FlowControlFiltersAndOtherIoctlsAreRefused)
{
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    // One object is both mask and pattern, valid for this channel, so the filter type is the only
    // cause of the refusal.
    const SSerialMsg mine({0}, 0, GMUART_PS);
    EXPECT_STATUS(ERR_INVALID_FILTER_ID, StartFilter(FLOW_CONTROL_FILTER, mine, mine));
    EXPECT_EQ(LastErrorText(), "GMUART : Invalid FilterType value");
    // Null arguments do no harm here, as the ioctl number is refused before they matter.
    for (uint32_t ulIoctl : {0x03u, 0x8002u, 0x8003u, 0x8004u, 0x10000u}) {
        EXPECT_STATUS(ERR_NOT_SUPPORTED, m_pChannel->vIoctl(ulIoctl, nullptr, nullptr)) << std::hex << ulIoctl;
    }
    // The refusals are made by the channel itself; the adapter sees none of these requests.
    EXPECT_EQ(m_device.CountOf("vIoctl"), 0u);
}

TEST_F(GMUARTTest, TheCallbackNeverReachesATableThatIsBeingFreed)
{
    // Needed before the race: without a selected pin, filter operations are refused and there
    // would be no table to free.
    ASSERT_STATUS(STATUS_NOERROR, ConnectPin9());
    RaceCallbackAgainstClears(GMUART_PIN9, GMUART_PS, false);
}

}  // namespace
