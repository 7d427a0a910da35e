// The build-independent K-line rules: connect pins and flags, the KWP 2000
// header check, the ISO 9141 size check and the parameter table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/KLineRules.h"
#include "support/ChannelTestSupport.h"
#include "support/StatusNames.h"

namespace {

using kvxtest::STestMsg;

// Wraps raw bytes, header included, as an ISO14230 message; nothing is added, so a checksum byte
// has to be among the bytes given.
STestMsg KWP(std::vector<uint8_t> vecBytes)
{
    return STestMsg(std::move(vecBytes), 0, ISO14230);
}

// Bytes 0 .. n-1 after the given header.
std::vector<uint8_t> WithData(std::vector<uint8_t> vecHeader, size_t nData)
{
    // The cast wraps after 255, so with 259 data bytes the last three are 0, 1 and 2 again.
    for (size_t i = 0; i < nData; ++i) {
        vecHeader.push_back(static_cast<uint8_t>(i));
    }
    return vecHeader;
}

TEST(KLineRules, KWPHeaderDecidesTheLength)
{
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> vecBytes;
        uint32_t ulNoChecksum;
        bool bValid;
    };
    // The low six bits of the format byte give the data length and the top two tell whether
    // addresses follow: 0x82 means 3 + 2 = 5 bytes. A length of 0 moves it to an extra byte, so
    // 0x80 with length byte 0x02 means 4 + 2 = 6. With ulNoChecksum set, one more byte is
    // expected, which is why {0x80, 0x33, 0xF1, 0x00} fails: its last byte counts as the checksum
    // and no length byte is left. The largest size is 4 + 255 = 259, or 260 with a checksum, and
    // it also caps 0x68 messages.
    const SCase aCases[] = {
        {"empty", {}, 0, false},
        {"addresses, two data bytes", {0x82, 0x33, 0xF1, 0x21, 0x01}, 0, true},
        {"addresses, one byte short", {0x82, 0x33, 0xF1, 0x21}, 0, false},
        {"addresses, one byte long", {0x82, 0x33, 0xF1, 0x21, 0x01, 0x02}, 0, false},
        {"addresses, checksum byte given", {0x82, 0x33, 0xF1, 0x21, 0x01, 0xAA}, 1, true},
        {"addresses, checksum byte missing", {0x82, 0x33, 0xF1, 0x21, 0x01}, 1, false},
        {"functional addresses (0xC0)", {0xC1, 0x33, 0xF1, 0x81}, 0, true},
        {"length byte after addresses", {0x80, 0x33, 0xF1, 0x02, 0x21, 0x01}, 0, true},
        {"length byte after addresses, wrong", {0x80, 0x33, 0xF1, 0x03, 0x21, 0x01}, 0, false},
        {"length byte outside the message", {0x80, 0x33, 0xF1}, 0, false},
        {"length byte is the checksum", {0x80, 0x33, 0xF1, 0x00}, 1, false},
        {"no addresses, length in format", {0x02, 0x21, 0x01}, 0, true},
        {"no addresses, length byte", {0x00, 0x02, 0x21, 0x01}, 0, true},
        {"no addresses, length byte outside", {0x00}, 0, false},
        {"no addresses, zero length byte", {0x00, 0x00}, 0, true},
        {"CARB 0x68 at any size", {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x00, 0x00}, 0, true},
        {"CARB 0x48 alone", {0x48}, 0, true},
        {"0x40 is no CARB format", {0x40, 0x6A, 0xF1}, 0, false},
        {"0x69 is no CARB format", {0x69, 0x6A, 0xF1, 0x01, 0x00}, 0, false},
        {"largest message", WithData({0x80, 0x33, 0xF1, 0xFF}, 255), 0, true},
        {"largest message with checksum", WithData({0x80, 0x33, 0xF1, 0xFF}, 256), 1, true},
        {"one past the largest CARB message", WithData({0x68}, 259), 0, false},
        {"largest CARB message", WithData({0x68}, 258), 0, true},
        {"largest CARB message with checksum", WithData({0x68}, 259), 1, true},
    };
    for (const auto& c : aCases) {
        const STestMsg msg = KWP(c.vecBytes);
        EXPECT_EQ(IsKWPMsgValid(msg.stMsg, c.ulNoChecksum), c.bValid) << c.pszName;
    }
}

TEST(KLineRules, AMessageWithoutDataBufferIsInvalid)
{
    // 0x48 alone is valid in the table above, so the null buffer is the only possible reason for
    // the refusal.
    STestMsg msg = KWP({0x48});
    msg.stMsg.pucDataBuffer = nullptr;
    EXPECT_FALSE(IsKWPMsgValid(msg.stMsg, 0));
}

TEST(KLineRules, ISO9141MessagesAreCheckedForSizeOnly)
{
    // Both ends of the range are tested from either side: 0 and 1, 4128 and 4129.
    const struct {
        size_t nSize;
        bool bValid;
    } aCases[] = {{0, false}, {1, true}, {4128, true}, {4129, false}};
    for (const auto& c : aCases) {
        // 0x69 as the first byte: not a KWP format, nothing to ISO 9141.
        std::vector<uint8_t> vec(c.nSize, 0x69);
        const STestMsg msg(vec, 0, ISO9141);
        EXPECT_EQ(IsISO9141MsgValid(msg.stMsg), c.bValid) << c.nSize;
    }
}

TEST(KLineRules, ConnectPinsFollowTheKLineOnlyFlag)
{
    struct SCase {
        const char* pszName;
        uint32_t ulConnector;
        std::vector<uint32_t> vecPins;
        uint32_t ulFlags;
        bool bValid;
    };
    // Pins and flag have to agree: with KLINE_K_LINE_ONLY the list must be just pin 7, without it
    // 7 and then 15 in that order. KLINE_NO_CHECKSUM has no influence on the pins.
    const SCase aCases[] = {
        {"K and L lines", 1, {7, 15}, 0, true},
        {"K and L lines, no checksum", 1, {7, 15}, KLINE_NO_CHECKSUM, true},
        {"K and L lines with K-line only", 1, {7, 15}, KLINE_K_LINE_ONLY, false},
        {"reversed", 1, {15, 7}, 0, false},
        {"K line alone", 1, {7}, KLINE_K_LINE_ONLY, true},
        {"K line alone without the flag", 1, {7}, 0, false},
        {"pin 15 alone", 1, {15}, KLINE_K_LINE_ONLY, false},
        {"other connector", 0x10003, {7, 15}, 0, false},
        {"three pins", 1, {7, 15, 1}, 0, false},
        {"no pins", 1, {}, KLINE_K_LINE_ONLY, false},
    };
    for (const auto& c : aCases) {
        // The row is const, so a copy supplies the writable array that stResource points into; it
        // must live until IsKLineConnectPins returns.
        std::vector<uint32_t> vecPins = c.vecPins;
        const RESOURCE_STRUCT stResource = {c.ulConnector, static_cast<uint32_t>(vecPins.size()),
                                            vecPins.empty() ? nullptr : vecPins.data()};
        EXPECT_EQ(IsKLineConnectPins(stResource, c.ulFlags), c.bValid) << c.pszName;
    }
}

TEST(KLineRules, DeviceFlagsKeepOnlyChecksumAndKLineOnly)
{
    EXPECT_EQ(KLineDeviceFlags(0), 0u);
    EXPECT_EQ(KLineDeviceFlags(KLINE_NO_CHECKSUM), KLINE_DEVICE_NO_CHECKSUM);
    EXPECT_EQ(KLineDeviceFlags(KLINE_K_LINE_ONLY), KLINE_DEVICE_K_LINE_ONLY);
    // With every bit set, just the two known flags come through, each translated to the adapter's
    // own value.
    EXPECT_EQ(KLineDeviceFlags(0xFFFFFFFF), KLINE_DEVICE_NO_CHECKSUM | KLINE_DEVICE_K_LINE_ONLY);
}

TEST(KLineRules, ParameterValuesAreCheckedAgainstTheirRanges)
{
    struct SCase {
        uint32_t ulParameter;
        uint32_t ulValue;
        uint32_t ulResult;
    };
    // The lower limit depends on the parameter: P1_MAX starts at 1, while P1_MIN accepts 0. Upper
    // limits differ as well, with 0xFFFF for the times, 2 for parity and 3 for the five-baud
    // modifier. Cut to 16 bits, 0x10005 would pass as 5.
    const SCase aCases[] = {
        {KLINE_PARAM_P1_MAX, 0, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_P1_MAX, 1, STATUS_NOERROR},
        {KLINE_PARAM_P1_MIN, 0, STATUS_NOERROR},
        {KLINE_PARAM_P2_MAX, 0xFFFF, STATUS_NOERROR},
        // Not cut to their low 16 bits.
        {KLINE_PARAM_P2_MAX, 0x10005, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_P3_MAX, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_W4, 0x10000, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_TWUP, 0xFFFF, STATUS_NOERROR},
        {KLINE_PARAM_PARITY, 2, STATUS_NOERROR},
        {KLINE_PARAM_PARITY, 3, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_DATA_BITS, 2, ERR_INVALID_IOCTL_VALUE},
        {KLINE_PARAM_FIVE_BAUD_MOD, 3, STATUS_NOERROR},
        {KLINE_PARAM_FIVE_BAUD_MOD, 4, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aCases) {
        const SKLineParamRow* pRow = FindKLineParam(c.ulParameter);
        // A null row means that the parameter is not in the table, so this must stop the test
        // before the row is dereferenced.
        ASSERT_NE(pRow, nullptr) << std::hex << c.ulParameter;
        EXPECT_STATUS(c.ulResult, CheckKLineParamValue(*pRow, c.ulValue))
            << "parameter 0x" << std::hex << c.ulParameter << " value 0x" << c.ulValue;
    }
    EXPECT_EQ(FindKLineParam(KLINE_PARAM_W0), nullptr);
    // The data rate has no row because it is checked by CheckKLineDataRate and kept in its own
    // member, ulDataRate.
    EXPECT_EQ(FindKLineParam(KLINE_PARAM_DATA_RATE), nullptr);
    EXPECT_EQ(FindKLineParam(0x17), nullptr);
}

TEST(KLineRules, DataRateNeedsTheRangeAndTheAdaptersList)
{
    // Two checks give two different errors: 4 and 600000 fail the range, while 10401 is inside it
    // but is not one of the adapter's rates and gives ERR_NOT_SUPPORTED.
    const struct {
        uint32_t ulValue;
        uint32_t ulResult;
    } aCases[] = {
        {10400, STATUS_NOERROR},      {115200, STATUS_NOERROR},          {10401, ERR_NOT_SUPPORTED},
        {4, ERR_INVALID_IOCTL_VALUE}, {600000, ERR_INVALID_IOCTL_VALUE},
    };
    for (const auto& c : aCases) {
        EXPECT_STATUS(c.ulResult, CheckKLineDataRate(c.ulValue)) << c.ulValue;
    }
}

TEST(KLineRules, ConnectValuesOfTheTable)
{
    // Only the data rate comes from the argument; the values in the table below are the fixed ones
    // a connect starts with.
    const SKLineConfig stConfig = KLineConnectConfig(10400);
    const struct {
        uint32_t ulParameter;
        uint16_t usValue;
    } aCases[] = {
        {KLINE_PARAM_P1_MIN, 0},        {KLINE_PARAM_P1_MAX, 40},  {KLINE_PARAM_P2_MIN, 50},
        {KLINE_PARAM_P2_MAX, 100},      {KLINE_PARAM_P3_MIN, 110}, {KLINE_PARAM_P3_MAX, 10000},
        {KLINE_PARAM_P4_MIN, 10},       {KLINE_PARAM_P4_MAX, 40},  {KLINE_PARAM_W1, 300},
        {KLINE_PARAM_W2, 20},           {KLINE_PARAM_W3, 20},      {KLINE_PARAM_W4, 50},
        {KLINE_PARAM_W5, 300},          {KLINE_PARAM_TIDLE, 300},  {KLINE_PARAM_TINIL, 25},
        {KLINE_PARAM_TWUP, 50},         {KLINE_PARAM_PARITY, 0},   {KLINE_PARAM_DATA_BITS, 0},
        {KLINE_PARAM_FIVE_BAUD_MOD, 0},
    };
    EXPECT_EQ(stConfig.ulDataRate, 10400u);
    for (const auto& c : aCases) {
        const SKLineParamRow* pRow = FindKLineParam(c.ulParameter);
        ASSERT_NE(pRow, nullptr);
        // pusMember is a pointer to a member of SKLineConfig, and -> binds tighter than .*, so
        // this reads the field that the row refers to. The test therefore covers the link from
        // parameter id to field as well as the starting value.
        EXPECT_EQ(stConfig.*pRow->pusMember, c.usValue) << std::hex << c.ulParameter;
    }
}

}  // namespace
