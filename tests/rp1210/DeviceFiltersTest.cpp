// The adapter filters and periodic messages of the RP1210 device: the
// Start_Filter and Start_Periodic data that each server row gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "Rp1210DeviceSim.h"
#include "TxTestSupport.h"
#include "common/J2534Defs.h"
#include "device/TrafficRows.h"
#include "device/rp1210/DeviceNextGen.h"
#include "device/rp1210/Rp1210TxLayouts.h"
#include "sim/AdapterSim.h"
#include "tests/support/StatusNames.h"

namespace {

using namespace rp1210tx;

// Both server groups keep this type as it is, while another unlisted type such as 9 is folded into
// 2 on the CAN servers and 3 on the ISO 15765 servers.
constexpr uint32_t kFilterType4 = 4;

// The Start_Filter data of a channel of ulChannel as the device sends it;
// empty when the channel's server takes no filters.
Bytes Filter(uint32_t ulChannel, uint32_t ulType, Bytes vecMask, Bytes vecPattern, uint32_t ulPatternFlags,
             Bytes vecFlow = {}, uint32_t ulFlowFlags = 0)
{
    // The traffic row alone picks the layout, so a case needs nothing but a channel id. An id
    // without a row and a row without a filter layout both give an empty result, which is why a
    // caller has to check for empty before it reads a byte.
    const STRAFFIC_ROW* pRow = FindRp1210TrafficRow(ulChannel);
    if (pRow == nullptr || pRow->eFilter == EFilterLayout::None) {
        return {};
    }
    // The mask message gets flags 0, so a flag that shows up in the built data can only have come
    // from the pattern or the flow-control message.
    const PASSTHRU_MSG mask = Msg(ulChannel, 0, vecMask);
    const PASSTHRU_MSG pattern = Msg(ulChannel, ulPatternFlags, vecPattern);
    const PASSTHRU_MSG flow = Msg(ulChannel, ulFlowFlags, vecFlow);
    uint8_t aucData[kFilterAreaSize];
    // The flow-control message is passed for every filter type, even when the case gives none.
    // Leaving its data out is therefore the builder's decision, and the layout tests can check it.
    const uint16_t usLength = BuildFilterData(Rp1210FilterLayout(pRow->eFilter), ulType, mask, pattern, &flow, aucData);
    // Only the usLength bytes that the builder reports are copied; the rest of the stack area is
    // uninitialized and must not reach a comparison.
    return Bytes(aucData, aucData + usLength);
}

// The Start_Periodic data of a message on a channel of ulChannel; empty when
// the channel's server has no periodic messages.
Bytes Periodic(uint32_t ulChannel, uint32_t ulMsgProtocol, uint32_t ulTxFlags, uint32_t ulInterval, Bytes vecData)
{
    // The channel picks the row and ulMsgProtocol goes into the message, so a case can put a raw
    // CAN frame on an ISO 15765 channel by giving two different ids.
    const STRAFFIC_ROW* pRow = FindRp1210TrafficRow(ulChannel);
    if (pRow == nullptr) {
        return {};
    }
    const PASSTHRU_MSG msg = Msg(ulMsgProtocol, ulTxFlags, vecData);
    uint8_t aucData[kPeriodicAreaSize];
    // The row's transmit layout is not checked here: a server with a row but no periodic messages
    // has to come back from the builder with length 0, which makes the returned vector empty.
    const uint16_t usLength = BuildPeriodicData(pRow->eTx, msg, ulInterval, aucData);
    return Bytes(aucData, aucData + usLength);
}

}  // namespace

TEST(Rp1210FilterData, TypeByteByServer)
{
    // ISO 15765 servers: 1, 2 and 4 as given, every other type 3; the others
    // 1 and 4 as given, every other type 2.
    struct STypeCase {
        uint32_t ulChannel;
        uint32_t ulType;
        uint8_t ucExpected;
    };
    // The same type can end up differently by server: FLOW_CONTROL_FILTER becomes 2 on CAN channel
    // 5, the same byte as a block filter, but stays 3 on ISO 15765 channel 6. Type 9 shows the
    // fallback of each group, 2 on channel 5 and 3 on 0x9280.
    const STypeCase kCases[] = {
        {5, PASS_FILTER, 1},
        {5, BLOCK_FILTER, 2},
        {5, FLOW_CONTROL_FILTER, 2},
        {5, kFilterType4, 4},
        {5, 9, 2},
        {3, FLOW_CONTROL_FILTER, 2},
        {0x9700, kFilterType4, 4},
        {6, PASS_FILTER, 1},
        {6, BLOCK_FILTER, 2},
        {6, FLOW_CONTROL_FILTER, 3},
        {6, kFilterType4, 4},
        {0x9280, 9, 3},
        {0x9900, BLOCK_FILTER, 2},
    };
    for (const STypeCase& c : kCases) {
        const Bytes vecData = Filter(c.ulChannel, c.ulType, {0xFF}, {0x01}, 0);
        // This has to be fatal: reading element 0 of an empty vector in the next line would be
        // undefined behaviour.
        ASSERT_FALSE(vecData.empty()) << std::hex << c.ulChannel;
        EXPECT_EQ(vecData[0], c.ucExpected) << std::hex << c.ulChannel << " type " << c.ulType;
    }
}

TEST(Rp1210FilterData, LayoutsOfEveryServerGroup)
{
    // Mask and pattern differ in their last byte, FF against E8, so swapped fields would show. The
    // adapter data puts the pattern first, although the arguments here come mask first.
    const Bytes vecMask = {0x00, 0x00, 0x07, 0xFF};
    const Bytes vecPattern = {0x00, 0x00, 0x07, 0xE8};
    // Serial servers: type, size, pattern, mask.
    for (uint32_t ulId : {1u, 2u, 3u, 4u, 7u, 10u, 0x8002u, 0x9581u, 0x9600u, 0x9681u, 0x9780u}) {
        // k29Bit is passed in and yet leaves no trace: the serial layout has no flag byte. The
        // result is type 01, size 02, the two pattern bytes and the two mask bytes.
        EXPECT_EQ(Filter(ulId, PASS_FILTER, {0xFF, 0x0F}, {0x48, 0x6B}, k29Bit),
                  (Bytes{0x01, 0x02, 0x48, 0x6B, 0xFF, 0x0F}))
            << std::hex << ulId;
    }
    // CAN servers: the 29-bit byte from the pattern's flags.
    for (uint32_t ulId : {5u, 0x8004u, 0x9004u, 0x9300u, 0x9481u, 0x9883u}) {
        // Eleven bytes: type 01, 29-bit byte 01, size 04, four pattern bytes, four mask bytes. The
        // size counts one of the two fields, not both together.
        EXPECT_EQ(Filter(ulId, PASS_FILTER, vecMask, vecPattern, k29Bit),
                  (Bytes{0x01, 0x01, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF}))
            << std::hex << ulId;
        EXPECT_EQ(Filter(ulId, BLOCK_FILTER, vecMask, vecPattern, 0)[1], 0x00) << std::hex << ulId;
    }
    // ISO 15765: every address flag comes from the pattern, the padding flag
    // too (the flow-control message's flags play no part); a flow-control
    // filter appends the flow-control message's data.
    EXPECT_EQ(
        Filter(6, FLOW_CONTROL_FILTER, vecMask, vecPattern, k29Bit | kExtAddr | kPad, {0x00, 0x00, 0x07, 0xE0}, 0),
        (Bytes{0x03, 0x00, 0x07, 0x04, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x07, 0xE0}));
    // Byte 2 holds the address flags. In the case above it is 07 for the 29-bit, extended-address
    // and padding flags of the pattern; here only the flow-control message has padding, so the
    // byte must stay 0.
    EXPECT_EQ(Filter(0x9281, FLOW_CONTROL_FILTER, vecMask, vecPattern, 0, {0x00, 0x00, 0x07, 0xE0}, kPad)[2], 0x00)
        << "the flow-control message's padding flag is not the filter's";
    // The data 99 of the flow-control message is dropped for a pass filter. The padding flag of
    // the pattern alone gives 04 in byte 2, followed by size 1, pattern 01 and mask FF.
    EXPECT_EQ(Filter(0x8012, PASS_FILTER, {0xFF}, {0x01}, kPad, {0x99}), (Bytes{0x01, 0x00, 0x04, 0x01, 0x01, 0xFF}))
        << "only a flow-control filter carries the flow-control data";
}

TEST(Rp1210FilterData, J1939ShortFiltersArePaddedWithZerosOnly)
{
    for (uint32_t ulId : {0x800Cu, 0x9700u, 0x9704u, 0x10001u, 0x10003u}) {
        // Four bytes are filled up to five in both fields, and the size byte gives the padded
        // length: pattern 00 FE CA 00 becomes 00 FE CA 00 00 with size 05. The mask gets a zero
        // too, not FF.
        EXPECT_EQ(Filter(ulId, PASS_FILTER, {0x00, 0xFF, 0xFF, 0x00}, {0x00, 0xFE, 0xCA, 0x00}, k29Bit),
                  (Bytes{0x01, 0x01, 0x05, 0x00, 0xFE, 0xCA, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}))
            << std::hex << ulId;
        // Six bytes go out whole with size 06, so five is a minimum length for these servers and
        // not a fixed one.
        EXPECT_EQ(Filter(ulId, BLOCK_FILTER, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, 0),
                  (Bytes{0x02, 0x00, 0x06, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}))
            << std::hex << ulId;
    }
}

TEST(Rp1210FilterData, ServersWithoutFilters)
{
    // The multi-purpose channel and the ids outside the server table.
    for (uint32_t ulId : {0x11000u, 0x10102u, 0x12000u, 0x8006u}) {
        // Filter answers empty both for an id without a row and for a row without a filter layout,
        // so this check holds for either kind and does not tell them apart.
        EXPECT_TRUE(Filter(ulId, PASS_FILTER, {0xFF}, {0x01}, 0).empty()) << std::hex << ulId;
    }
}

TEST(Rp1210FilterData, PassAllFilterRows)
{
    // One buffer serves all three loops, and the longest row checked here takes five bytes. It
    // keeps the bytes of the previous build, so the returned length has to be checked before the
    // contents mean anything.
    uint8_t aucData[8];
    for (uint32_t ulId : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 10u, 0x8002u, 0x8003u}) {
        ASSERT_EQ(BuildPassAllFilterData(ulId, k29Bit, aucData), 4) << std::hex << ulId;
        EXPECT_EQ(Bytes(aucData, aucData + 4), (Bytes{0x01, 0x01, 0x00, 0x00})) << std::hex << ulId;
    }
    for (uint32_t ulId : {5u, 0x8004u, 0x8008u, 0x9000u, 0x9004u, 0x9300u}) {
        ASSERT_EQ(BuildPassAllFilterData(ulId, k29Bit, aucData), 5) << std::hex << ulId;
        EXPECT_EQ(Bytes(aucData, aucData + 5), (Bytes{0x01, 0x01, 0x01, 0x00, 0x00})) << std::hex << ulId;
        // The buffer still has 01 in byte 1 from the 29-bit build just before, so the check for 00
        // shows that the builder really writes the 11-bit value.
        ASSERT_EQ(BuildPassAllFilterData(ulId, 0, aucData), 5);
        EXPECT_EQ(aucData[1], 0x00) << "11-bit";
    }
    // Length 0 means that there is no pass-all row. That says nothing about ordinary filters: 6,
    // 0x9700, 0x9780 and 0x9600 take those in the tests above.
    for (uint32_t ulId : {6u, 0x9280u, 0x9700u, 0x9780u, 0x9480u, 0x9880u, 0x10001u, 0x9600u}) {
        EXPECT_EQ(BuildPassAllFilterData(ulId, 0, aucData), 0) << std::hex << ulId;
    }
}

TEST(Rp1210PeriodicData, IntervalOptionFlagsAndMessageByServer)
{
    struct SPeriodicCase {
        const char* pszName;
        uint32_t ulChannel;
        uint32_t ulMsgProtocol;  // 0: the channel's own id
        uint32_t ulTxFlags;
        Bytes vecHead;  // after the interval 00 00 01 2C, before the data AA BB
    };
    // The first head byte is the option byte of the serial servers; CAN servers leave it 0 and add
    // a flag byte. There 29-bit is bit 0 and high voltage bit 3, so both give 09. Bit-rate switch
    // with FD gives 06 on CAN FD but, with 29-bit, 03 on J1939 FD, where the FD flag adds nothing.
    // ISO 15765 servers add a third byte: 1 for an ISO 15765 message, 0 for a raw frame. Raw is
    // judged by the CAN id that belongs to the channel, so plain CAN on 0x8010 still gives 1.
    const SPeriodicCase kCases[] = {
        {"J1850 VPW", 1, 0, 0, {0x00}},
        {"ISO 9141", 0x8002, 0, kNoChecksum, {0x00}},
        {"ISO 14230 no checksum", 4, 0, kNoChecksum, {0x01}},
        {"SCI voltage", 7, 0, kSciVoltage, {0x01}},
        {"SCI mode and voltage", 8, 0, kSciMode | kSciVoltage, {0x03}},
        {"GM UART", 0x9580, 0, 0, {0x00}},
        {"DIAG-H", 0x800B, 0, 0, {0x00}},
        {"J1708: no option from the priority", 0x9780, 0, 0x30000, {0x00}},
        {"CAN 29-bit", 5, 0, k29Bit, {0x00, 0x01}},
        {"single-wire CAN high voltage in bit 3", 0x9300, 0, k29Bit | kHighVoltage, {0x00, 0x09}},
        {"CAN FD", 0x9881, 0, kBrs | kFd, {0x00, 0x06}},
        {"fault-tolerant CAN", 0x9480, 0, k29Bit, {0x00, 0x01}},
        {"J1939", 0x9700, 0, k29Bit, {0x00, 0x01}},
        {"J1939 FD bit-rate switch", 0x10002, 0, k29Bit | kBrs | kFd, {0x00, 0x03}},
        {"ISO 15765 message", 6, 0, k29Bit | kExtAddr | kPad, {0x00, 0x07, 0x01}},
        {"ISO 15765 raw CAN frame", 6, CAN, 0, {0x00, 0x00, 0x00}},
        {"single-wire ISO 15765", 0x9380, 0, kHighVoltage, {0x00, 0x08, 0x01}},
        {"single-wire ISO 15765 raw frame", 0x8007, 0x8008, 0, {0x00, 0x00, 0x00}},
        {"fault-tolerant ISO 15765 raw frame", 0x9501, 0x9481, 0, {0x00, 0x00, 0x00}},
        {"fault-tolerant ISO 15765 plain CAN id", 0x8010, CAN, 0, {0x00, 0x00, 0x01}},
        {"ISO 15765 FD", 0x9900, 0, kBrs | kFd, {0x00, 0x18, 0x01}},
        {"ISO 15765 FD raw frame", 0x8012, 0x9883, 0, {0x00, 0x00, 0x00}},
    };
    for (const SPeriodicCase& c : kCases) {
        // The interval of 300 passed below is 0x12C, hence 00 00 01 2C. The head of the case and
        // the two data bytes follow, and the whole vector is compared, so a missing or extra byte
        // fails as well.
        Bytes vecExpected = {0x00, 0x00, 0x01, 0x2C};
        vecExpected.insert(vecExpected.end(), c.vecHead.begin(), c.vecHead.end());
        vecExpected.push_back(0xAA);
        vecExpected.push_back(0xBB);
        EXPECT_EQ(
            Periodic(c.ulChannel, c.ulMsgProtocol != 0 ? c.ulMsgProtocol : c.ulChannel, c.ulTxFlags, 300, {0xAA, 0xBB}),
            vecExpected)
            << c.pszName;
    }
    // The interval goes out big-endian, all four bytes.
    EXPECT_EQ(Periodic(5, 5, 0, 65535, {0x01}), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01}));
}

TEST(Rp1210PeriodicData, ServersWithoutPeriodicMessages)
{
    // 0x9600 does take filters and so has a traffic row; its empty result comes from a builder
    // length of 0 and not from a failed row lookup.
    for (uint32_t ulId : {0x800Au, 0x9600u, 0x11000u, 0x10102u}) {
        EXPECT_TRUE(Periodic(ulId, ulId, 0, 100, {0x01}).empty()) << std::hex << ulId;
    }
}

// Before the device is open nothing reaches an adapter: the voltage reports
// answer ERR_NO_CONNECTION_ESTABLISHED, the channel operations find no channel.
TEST(Rp1210DeviceFilters, UnopenedDeviceAnswersWithoutRequests)
{
    CDeviceNextGen device(nullptr, nullptr);
    // A marker value: a refused start must leave the caller's id alone, which is checked right
    // after the first call.
    uint32_t ulId = 77;
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, device.vStartPeriodicVoltage(
                                                     100, [](uint32_t, uint32_t) {}, &ulId));
    EXPECT_EQ(ulId, 77u);
    EXPECT_STATUS(ERR_NO_CONNECTION_ESTABLISHED, device.vStopPeriodicVoltage(1));

    Bytes vecData = {0x01};
    const PASSTHRU_MSG msg = Msg(CAN, 0, vecData);
    // Channel 1 does not exist either, so getting the interval error shows which check comes
    // first. 4 and 65536 lie just outside the accepted range.
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, device.vStartPeriodic(1, &msg, 4, &ulId)) << "checked first";
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, device.vStartPeriodic(1, &msg, 65536, &ulId));
    // 5 and 65535 are the ends of the range and both count as valid: the call gets past the
    // interval check and fails on the channel instead.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStartPeriodic(1, &msg, 5, &ulId));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStartPeriodic(1, &msg, 65535, &ulId));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStartFilter(1, PASS_FILTER, &msg, &msg, nullptr, &ulId));
    // On an unknown channel a stop is an error. On a connected channel, stopping a free index
    // answers STATUS_NOERROR, as the simulator test below shows.
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStopFilter(1, 0, 0));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStopPeriodic(1, 0));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStopAllPeriodic(1));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStopAllFilter(1));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStartAllPassFilter(1, 0));
    EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, device.vStopAllPassFilter(1));
}

// ---- Against the simulator ------------------------------------------------------

namespace {

using kvxsim::EFault;
using kvxsim::SFault;
using kvxsim::SRequest;
using kvxsim::SRequestFilter;
using rp1210test::LastError;

// Request numbers as they appear in the simulator's log. Sent picks recorded requests by them, and
// SRequestFilter uses them to choose which request a fault hits.
constexpr uint8_t kStartPeriodicRequest = 7;
constexpr uint8_t kStopPeriodicRequest = 9;
constexpr uint8_t kStartFilterRequest = 13;
constexpr uint8_t kStopFilterRequest = 15;
constexpr uint8_t kAnalogServerType = 13;

class DeviceFiltersSimTest : public CTxDeviceSim {
protected:
    // Starts a filter for one CAN id through the device, with the id laid out as four big-endian
    // bytes: 0x7E8 becomes 00 00 07 E8. No flow-control message is passed, so flow-control filters
    // have to be started directly, as IsoFlowControlFilter does.
    uint32_t StartFilter(uint32_t ulChannel, uint32_t ulType, uint32_t* pulIndex, uint32_t ulId = 0x7E8)
    {
        Bytes vecMask = {0xFF, 0xFF, 0xFF, 0xFF};
        Bytes vecPattern = {static_cast<uint8_t>(ulId >> 24), static_cast<uint8_t>(ulId >> 16),
                            static_cast<uint8_t>(ulId >> 8), static_cast<uint8_t>(ulId)};
        const PASSTHRU_MSG mask = Msg(CAN, 0, vecMask);
        const PASSTHRU_MSG pattern = Msg(CAN, 0, vecPattern);
        return Device().vStartFilter(ulChannel, ulType, &mask, &pattern, nullptr, pulIndex);
    }
    // The message is four id bytes for 0x7DF followed by three data bytes. A channel other than
    // plain CAN needs its own id in ulProtocolID, because the protocol is part of the message and
    // not taken from the channel here.
    uint32_t StartPeriodic(uint32_t ulChannel, uint32_t ulInterval, uint32_t* pulIndex, uint32_t ulProtocolID = CAN)
    {
        Bytes vecData = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x00};
        const PASSTHRU_MSG msg = Msg(ulProtocolID, 0, vecData);
        return Device().vStartPeriodic(ulChannel, &msg, ulInterval, pulIndex);
    }
};

// The reports that reached the periodic-voltage callback.
std::mutex g_voltageLock;
// Reports arrive from another thread while the test waits, so both reading and writing need
// g_voltageLock. Nothing empties the list: a second test counting reports in the same process
// would start with those already there.
std::vector<std::pair<uint32_t, uint32_t>> g_vecVoltageReports;

void OnVoltage(uint32_t ulTimeStampMs, uint32_t ulMillivolts)
{
    std::lock_guard<std::mutex> lock(g_voltageLock);
    g_vecVoltageReports.emplace_back(ulTimeStampMs, ulMillivolts);
}

// Takes the lock itself, and std::mutex is not recursive, so it must not be called while
// g_voltageLock is held.
size_t VoltageReports()
{
    std::lock_guard<std::mutex> lock(g_voltageLock);
    return g_vecVoltageReports.size();
}

}  // namespace

// Filters take the lowest free index; the adapter's id is kept there and
// stops the filter; a stopped index is taken again first.
TEST_F(DeviceFiltersSimTest, FilterIndexesAndTheirAdapterIds)
{
    const uint32_t ulChannel = Connect(CAN);
    // The position is taken after the connect, so that requests sent for connecting do not mix
    // with those that the filter calls cause.
    const size_t nFrom = NextRequest();
    uint32_t aulIndex[3] = {};
    for (uint32_t& ulIndex : aulIndex) {
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannel, PASS_FILTER, &ulIndex)) << LastError();
    }
    EXPECT_EQ(aulIndex[0], 0u);
    EXPECT_EQ(aulIndex[1], 1u);
    EXPECT_EQ(aulIndex[2], 2u);
    const std::vector<Bytes> vecStarts = Sent(kStartFilterRequest, nFrom);
    ASSERT_EQ(vecStarts.size(), 3u);
    // Type 01, 11-bit 00, size 04, then pattern 00 00 07 E8 and a mask of four FF bytes.
    EXPECT_EQ(vecStarts[0], (Bytes{0x01, 0x00, 0x04, 0x00, 0x00, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}));
    // This copy is taken before the stop. The device resets its own entry to -1 afterwards, and
    // the old adapter id is still needed to check what the stop request carried.
    const SCONNECTION_IDS ids = Device().ChannelIds(ulChannel);
    EXPECT_GE(ids.alFilterIds[1], 0) << "the adapter's id is kept";

    EXPECT_STATUS(STATUS_NOERROR, Device().vStopFilter(ulChannel, 1, 0));
    EXPECT_EQ(Sent(kStopFilterRequest, nFrom), std::vector<Bytes>{Bytes{static_cast<uint8_t>(ids.alFilterIds[1])}});
    EXPECT_EQ(Device().ChannelIds(ulChannel).alFilterIds[1], -1);
    uint32_t ulNext = 99;
    ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannel, BLOCK_FILTER, &ulNext));
    // Index 3 is free as well at this point, so getting 1 shows that the lowest free slot wins and
    // not the one after the last used.
    EXPECT_EQ(ulNext, 1u);

    // A free index and an index no slot has stop nothing and answer 0.
    const size_t nStops = Sent(kStopFilterRequest, nFrom).size();
    // The caller cannot tell these stops from a real one by the status, so the count of stop
    // requests is what proves that nothing was sent.
    for (uint32_t ulIndex : {3u, 64u, 65u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_STATUS(STATUS_NOERROR, Device().vStopFilter(ulChannel, ulIndex, 0)) << ulIndex;
    }
    EXPECT_EQ(Sent(kStopFilterRequest, nFrom).size(), nStops);

    // J1939 filters always reach the adapter, short ones padded with zeros.
    const uint32_t ulJ1939 = Connect(0x9700, 0, 250000);
    const size_t nJ1939From = NextRequest();
    Bytes vecMask = {0x00, 0xFF, 0xFF, 0x00};
    Bytes vecPattern = {0x00, 0xFE, 0xCA, 0x00};
    const PASSTHRU_MSG mask = Msg(0x9700, 0, vecMask);
    const PASSTHRU_MSG pattern = Msg(0x9700, k29Bit, vecPattern);
    uint32_t ulJ1939Index = 99;
    ASSERT_STATUS(STATUS_NOERROR, Device().vStartFilter(ulJ1939, PASS_FILTER, &mask, &pattern, nullptr, &ulJ1939Index))
        << LastError();
    EXPECT_EQ(ulJ1939Index, 0u) << "each channel has its own table";
    // The flags kept for the channel are those of the pattern; the mask message was built with 0.
    EXPECT_EQ(Device().FilterFlags(ulJ1939), k29Bit);
    EXPECT_EQ(
        Sent(kStartFilterRequest, nJ1939From),
        std::vector<Bytes>{(Bytes{0x01, 0x01, 0x05, 0x00, 0xFE, 0xCA, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00})});
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopFilter(ulJ1939, 0, 0));
    EXPECT_EQ(Sent(kStopFilterRequest, nJ1939From).size(), 1u);

    EXPECT_STATUS(STATUS_NOERROR, Device().vStopAllFilter(ulChannel));
    const SCONNECTION_IDS after = Device().ChannelIds(ulChannel);
    // The loop covers the whole table, so slots that were never used must read -1 just like the
    // ones that were stopped. -1 is the mark of a free slot.
    for (int32_t lId : after.alFilterIds) {
        EXPECT_EQ(lId, -1);
    }
}

TEST_F(DeviceFiltersSimTest, FullTableAndFailuresTakeNoIndex)
{
    const uint32_t ulChannel = Connect(CAN);
    uint32_t ulIndex = 0;
    // Fills the table completely, each filter with its own id from 0x700 upward. The cases after
    // this rely on a full table, so every start here has to succeed.
    for (uint32_t i = 0; i < DEVICE_FILTER_SLOTS; ++i) {
        ASSERT_STATUS(STATUS_NOERROR, StartFilter(ulChannel, PASS_FILTER, &ulIndex, 0x700 + i)) << i;
        EXPECT_EQ(ulIndex, i);
    }
    size_t nFrom = NextRequest();
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, StartFilter(ulChannel, PASS_FILTER, &ulIndex));
    EXPECT_TRUE(Sent(kStartFilterRequest, nFrom).empty()) << "refused before any request";

    // A refused start keeps the table as it was.
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopFilter(ulChannel, 7, 0));
    Sim().AddFault(SFault(SRequestFilter(kStartFilterRequest), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, StartFilter(ulChannel, PASS_FILTER, &ulIndex));
    EXPECT_EQ(LastError(), "Device error in starting a message filter.");
    EXPECT_EQ(Device().ChannelIds(ulChannel).alFilterIds[7], -1);
    // A refused stop keeps the adapter's id.
    const int32_t lHeld = Device().ChannelIds(ulChannel).alFilterIds[8];
    Sim().AddFault(SFault(SRequestFilter(kStopFilterRequest), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, Device().vStopFilter(ulChannel, 8, 0));
    EXPECT_EQ(LastError(), "Device error in stopping a message filter.");
    EXPECT_EQ(Device().ChannelIds(ulChannel).alFilterIds[8], lHeld);

    // The NULL channel's protocol has no filters: no index, nothing sent.
    const uint32_t ulNull = Connect(0x10102, 0, 0);
    nFrom = NextRequest();
    // A marker again: a refused start must not write an index, not even 0.
    ulIndex = 99;
    EXPECT_STATUS(ERR_NOT_SUPPORTED, StartFilter(ulNull, PASS_FILTER, &ulIndex));
    EXPECT_EQ(ulIndex, 99u);
    EXPECT_EQ(Device().ChannelIds(ulNull).alFilterIds[0], -1);
    EXPECT_TRUE(Sent(kStartFilterRequest, nFrom).empty());
}

// An ISO 15765 flow-control filter carries the pattern's address flags and
// the flow-control message's data; the adapter takes it.
TEST_F(DeviceFiltersSimTest, IsoFlowControlFilter)
{
    const uint32_t ulIso = Connect(ISO15765);
    const size_t nFrom = NextRequest();
    Bytes vecMask = {0xFF, 0xFF, 0xFF, 0xFF};
    Bytes vecPattern = {0x00, 0x00, 0x07, 0xE8};
    Bytes vecFlow = {0x00, 0x00, 0x07, 0xE0};
    const PASSTHRU_MSG mask = Msg(ISO15765, 0, vecMask);
    const PASSTHRU_MSG pattern = Msg(ISO15765, kPad, vecPattern);
    const PASSTHRU_MSG flow = Msg(ISO15765, 0, vecFlow);
    uint32_t ulIndex = 99;
    ASSERT_STATUS(STATUS_NOERROR, Device().vStartFilter(ulIso, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &ulIndex))
        << LastError();
    EXPECT_EQ(ulIndex, 0u);
    EXPECT_EQ(Device().FilterFlags(ulIso), kPad);
    // The padding flag of the pattern shows as 04 in byte 2. The second 04 is the size, and after
    // pattern and mask come the four flow-control bytes, sixteen bytes in all.
    EXPECT_EQ(Sent(kStartFilterRequest, nFrom),
              std::vector<Bytes>{(Bytes{0x03, 0x00, 0x04, 0x04, 0x00, 0x00, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                        0x00, 0x07, 0xE0})});
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopFilter(ulIso, ulIndex, 0));
    EXPECT_EQ(Sent(kStopFilterRequest, nFrom).size(), 1u);
}

TEST_F(DeviceFiltersSimTest, PassAllFilterOfTheCanServerOnly)
{
    const uint32_t ulCan = Connect(CAN);
    size_t nFrom = NextRequest();
    // 0x100 is the 29-bit id flag of J2534, which is why the second byte of the request is 01.
    EXPECT_STATUS(STATUS_NOERROR, Device().vStartAllPassFilter(ulCan, 0x100));
    EXPECT_EQ(Device().FilterFlags(ulCan), 0x100u);
    EXPECT_EQ(Sent(kStartFilterRequest, nFrom), std::vector<Bytes>{(Bytes{0x01, 0x01, 0x01, 0x00, 0x00})});
    // The pass-all filter has its own field beside the index table, and its stop call takes no
    // index.
    const int32_t lPassAll = Device().ChannelIds(ulCan).lPassAllFilterId;
    ASSERT_GE(lPassAll, 0);
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopAllPassFilter(ulCan));
    EXPECT_EQ(Sent(kStopFilterRequest, nFrom), std::vector<Bytes>{Bytes{static_cast<uint8_t>(lPassAll)}});
    EXPECT_EQ(Device().ChannelIds(ulCan).lPassAllFilterId, -1);
    nFrom = NextRequest();
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopAllPassFilter(ulCan)) << "none left: nothing sent";
    EXPECT_TRUE(Sent(kStopFilterRequest, nFrom).empty());
    EXPECT_STATUS(STATUS_NOERROR, Device().vDisconnectProtocol(ulCan));
    const uint32_t ulAgain = Connect(CAN);
    // Getting the same channel id again matters for the next check: flags left over from the first
    // connection would be found under this id.
    EXPECT_EQ(ulAgain, ulCan);
    EXPECT_EQ(Device().FilterFlags(ulAgain), 0u) << "a connect clears the filter flags";

    // ISO 15765 has no pass-all filter: nothing sent, the id stays.
    const uint32_t ulIso = Connect(ISO15765);
    nFrom = NextRequest();
    // The call reports success although nothing starts, so the unchanged id of -1 is the only sign
    // for a caller that no filter is running.
    EXPECT_STATUS(STATUS_NOERROR, Device().vStartAllPassFilter(ulIso, 0));
    EXPECT_TRUE(Sent(kStartFilterRequest, nFrom).empty());
    EXPECT_EQ(Device().ChannelIds(ulIso).lPassAllFilterId, -1);
}

// Periodic messages: the interval range, the frames on the bus, the index
// table with its limit, and the servers without periodic messages.
TEST_F(DeviceFiltersSimTest, PeriodicMessagesAndTheirIndexes)
{
    const uint32_t ulChannel = Connect(CAN);
    size_t nFrom = NextRequest();
    uint32_t ulIndex = 99;
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, StartPeriodic(ulChannel, 4, &ulIndex));
    EXPECT_STATUS(ERR_INVALID_TIME_INTERVAL, StartPeriodic(ulChannel, 65536, &ulIndex));
    EXPECT_TRUE(Sent(kStartPeriodicRequest, nFrom).empty());

    // 5 is the shortest interval accepted. The request holds the interval in four bytes, option
    // 00, CAN flags 00 and then the seven message bytes.
    ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(ulChannel, 5, &ulIndex)) << LastError();
    EXPECT_EQ(ulIndex, 0u);
    EXPECT_EQ(
        Sent(kStartPeriodicRequest, nFrom),
        std::vector<Bytes>{(Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x07, 0xDF, 0x02, 0x3E, 0x00})});
    // The frame has to turn up on the simulated bus, not just in the request log; bPeriodic tells
    // it from an ordinary transmission with the same id.
    ASSERT_TRUE(Sim().WaitForCanFrame([](const kvxsim::SCanFrame& f) { return f.bPeriodic && f.ulId == 0x7DF; }, 5000));
    // The index handed to the caller and the adapter's id are separate numbers. The caller stops
    // index 0, and the device translates it into this id for the request.
    const int32_t lAdapterId = Device().ChannelIds(ulChannel).alPeriodicIds[0];
    ASSERT_GE(lAdapterId, 0);
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopPeriodic(ulChannel, 0));
    EXPECT_EQ(Sent(kStopPeriodicRequest, nFrom), std::vector<Bytes>{Bytes{static_cast<uint8_t>(lAdapterId)}});
    EXPECT_EQ(Device().ChannelIds(ulChannel).alPeriodicIds[0], -1);

    for (uint32_t i = 0; i < DEVICE_PERIODIC_SLOTS; ++i) {
        // The longest interval keeps the bus quiet while the table fills up.
        ASSERT_STATUS(STATUS_NOERROR, StartPeriodic(ulChannel, 65535, &ulIndex)) << i;
        EXPECT_EQ(ulIndex, i);
    }
    nFrom = NextRequest();
    EXPECT_STATUS(ERR_EXCEEDED_LIMIT, StartPeriodic(ulChannel, 65535, &ulIndex));
    EXPECT_TRUE(Sent(kStartPeriodicRequest, nFrom).empty()) << "refused before any request";
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopAllPeriodic(ulChannel));
    for (int32_t lId : Device().ChannelIds(ulChannel).alPeriodicIds) {
        EXPECT_EQ(lId, -1);
    }

    // The echo-byte server has no periodic messages, on its pins or not;
    // other pin-switched channels need their pins first.
    const uint32_t ulUeb = Connect(0x9600, 0, 62500);
    const uint32_t ulUebPins = Connect(0x800A, 0, 62500);
    const uint32_t ulCanPins = Connect(0x8004);
    nFrom = NextRequest();
    EXPECT_STATUS(ERR_NOT_SUPPORTED, StartPeriodic(ulUeb, 100, &ulIndex, 0x9600));
    // 0x800A has no pins assigned either, yet the answer is ERR_NOT_SUPPORTED: missing support is
    // reported before missing pins. 0x8004 below does support periodic messages and so gets as far
    // as the pin error.
    EXPECT_STATUS(ERR_NOT_SUPPORTED, StartPeriodic(ulUebPins, 100, &ulIndex, 0x800A));
    EXPECT_STATUS(ERR_PIN_INVALID, StartPeriodic(ulCanPins, 100, &ulIndex, 0x8004));
    EXPECT_EQ(LastError(), "Pins not assigned for CAN_PS");
    EXPECT_TRUE(Sent(kStartPeriodicRequest, nFrom).empty());
}

// The analog server's voltage reports start with the period, reach the
// callback as (time stamp in ms, voltage in mV), and stop by the id that the
// start handed back; refused requests answer ERR_FAILED.
TEST_F(DeviceFiltersSimTest, PeriodicVoltageReportsReachTheCallback)
{
    Sim().SetAnalogValue(16, 12600);
    // The server id is needed later to aim a fault at the analog server alone, and 0 would mean
    // that the server was not found.
    const uint8_t ucAnalog = Device().ServerId(kAnalogServerType, 0);
    ASSERT_NE(ucAnalog, 0);
    size_t nFrom = NextRequest();
    uint32_t ulVoltageId = 0xFFFF;
    ASSERT_STATUS(STATUS_NOERROR, Device().vStartPeriodicVoltage(20, &OnVoltage, &ulVoltageId));
    // The stop request carries the id in a single byte, so a value of 256 or more could not be
    // sent back.
    EXPECT_LT(ulVoltageId, 256u);
    EXPECT_EQ(ulVoltageId, Device().PeriodicVoltageId());
    // 20 ms is 0x14. A voltage start consists of the interval alone, without the option byte and
    // message that a periodic message has.
    EXPECT_EQ(Sent(kStartPeriodicRequest, nFrom), std::vector<Bytes>{(Bytes{0x00, 0x00, 0x00, 0x14})});
    // Three reports are needed because entries 0, 1 and 2 are read below.
    ASSERT_TRUE(rp1210test::WaitUntil([] { return VoltageReports() >= 3; }));
    {
        // The lock is released at the end of this block, before the stop call, so that a report
        // arriving during the stop does not wait on the test.
        std::lock_guard<std::mutex> lock(g_voltageLock);
        EXPECT_EQ(g_vecVoltageReports[1].second, 12600u);
        EXPECT_GE(g_vecVoltageReports[2].first, g_vecVoltageReports[1].first) << "milliseconds, rising";
        // Three reports at a period of 20 ms span about 40 ms. Counted in microseconds that would
        // be about 40000, well above the limit.
        EXPECT_LT(g_vecVoltageReports[2].first - g_vecVoltageReports[0].first, 10000u)
            << "milliseconds, not microseconds";
    }

    nFrom = NextRequest();
    EXPECT_STATUS(STATUS_NOERROR, Device().vStopPeriodicVoltage(ulVoltageId));
    EXPECT_EQ(Sent(kStopPeriodicRequest, nFrom), std::vector<Bytes>{Bytes{static_cast<uint8_t>(ulVoltageId)}});
    // PeriodicVoltageId therefore does not tell whether reports are running; a second stop with
    // the same id reaches the adapter and is refused there.
    EXPECT_EQ(Device().PeriodicVoltageId(), ulVoltageId) << "the stored id stays";
    EXPECT_STATUS(ERR_FAILED, Device().vStopPeriodicVoltage(ulVoltageId)) << "the adapter knows it no more";
    Sim().AddFault(SFault(SRequestFilter(kStartPeriodicRequest, ucAnalog), EFault::ErrorReply));
    EXPECT_STATUS(ERR_FAILED, Device().vStartPeriodicVoltage(20, &OnVoltage, &ulVoltageId));
}
