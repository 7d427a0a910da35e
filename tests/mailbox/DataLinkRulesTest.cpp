// The fixed rules of the data links: the bit-timing pairs, the protocol
// strings, which call serves which number, and the K-line baud-rate codes.
#include <gtest/gtest.h>

#include <string>

#include "mailbox/DataLinkRules.h"

namespace {

// The two sets share no value, so the order in which they are searched does not matter. Their
// sizes, 14 and 6, go into the pair counts at the end of the first test; a changed set changes
// those counts too.
const uint8_t kSixteenQuanta[] = {0x1C, 0x2B, 0x3A, 0x49, 0x58, 0x67, 0x76, 0x9C, 0xAB, 0xBA, 0xC9, 0xD8, 0xE7, 0xF6};
const uint8_t kEightQuanta[] = {0x14, 0x23, 0x32, 0x94, 0xA3, 0xB2};

// nCount counts elements; callers pass sizeof, which is the same number only because the elements
// are single bytes.
bool IsIn(const uint8_t* pucSet, size_t nCount, uint8_t ucValue)
{
    for (size_t i = 0; i < nCount; ++i) {
        if (pucSet[i] == ucValue) {
            return true;
        }
    }
    return false;
}

// Every pair of the two bytes against the rate it must give, worked out from
// the controller: a quantum is 2 * prescaler clock cycles at 16 MHz, so
// quanta per bit times prescaler must be 16 (500 kbit/s) or 32 (250 kbit/s),
// with the quanta sets of the table and prescalers 1, 2, 4.
TEST(DataLinkRules, EveryBitTimingPairGivesItsRateOrNone)
{
    size_t n500 = 0;
    size_t n250 = 0;
    // The counters are wider than the bytes they stand for: an 8-bit counter would wrap from 255
    // to 0 and the loop would not end.
    for (uint32_t ulParam0 = 0; ulParam0 < 256; ++ulParam0) {
        for (uint32_t ulParam1 = 0; ulParam1 < 256; ++ulParam1) {
            const uint8_t uc0 = static_cast<uint8_t>(ulParam0);
            const uint8_t uc1 = static_cast<uint8_t>(ulParam1);
            // Only the low six bits hold the prescaler, stored less one. The top two bits are the
            // jump width and do not change the rate, so 0x00, 0x40, 0x80 and 0xC0 all give
            // prescaler 1.
            const uint32_t ulPrescaler = (uc0 & 0x3Fu) + 1;
            uint32_t ulQuanta = 0;
            if (IsIn(kSixteenQuanta, sizeof(kSixteenQuanta), uc1)) {
                ulQuanta = 16;
            } else if (IsIn(kEightQuanta, sizeof(kEightQuanta), uc1)) {
                ulQuanta = 8;
            }
            MBX_CAN_RATE eExpected = MBX_CAN_RATE::Invalid;
            // 0x7F is in neither quanta set, so this branch takes no pair away from the two rates
            // below.
            if (uc0 == 0x3F && uc1 == 0x7F) {
                eExpected = MBX_CAN_RATE::Automatic;
            } else if (ulQuanta != 0 && ulPrescaler <= 4 && ulPrescaler * ulQuanta == 16) {
                eExpected = MBX_CAN_RATE::Rate500k;
            } else if (ulQuanta != 0 && ulPrescaler <= 4 && ulPrescaler * ulQuanta == 32) {
                eExpected = MBX_CAN_RATE::Rate250k;
            }
            ASSERT_EQ(ClassifyBitTiming(uc0, uc1), eExpected) << std::hex << "0x" << ulParam0 << "/0x" << ulParam1;
            // These count the expected rates. They hold for the tested function as well, because
            // the assertion above ends the test at the first difference.
            n500 += eExpected == MBX_CAN_RATE::Rate500k ? 1 : 0;
            n250 += eExpected == MBX_CAN_RATE::Rate250k ? 1 : 0;
        }
    }
    // Four jump widths of (14 + 6) and (14 + 6) pairs.
    EXPECT_EQ(n500, 4u * 20u);
    // For 250 kbit/s the 14 sixteen-quanta values pair with prescaler 2 and the 6 eight-quanta
    // values with prescaler 4, each under four jump widths, which makes 80.
    EXPECT_EQ(n250, 4u * 20u);
    EXPECT_EQ(ClassifyBitTiming(0x3F, 0x7E), MBX_CAN_RATE::Invalid);
    EXPECT_EQ(ClassifyBitTiming(0x7F, 0x7F), MBX_CAN_RATE::Invalid) << "automatic takes exactly 0x3F";
}

struct SStringCase {
    uint8_t ucProtocol;
    bool bJ1939;
    MBX_CAN_RATE eRate;
    const char* pszExpected;
};

// 250 kbit/s is the unwritten default, so its strings have no Baud part. J1939 writes the rate in
// kbit/s (500), CAN and ISO15765 in bit/s (500000). The first channel is not named either; for the
// others Channel comes before Baud, joined by a comma. J1708, ISO14230 and ISO9141 ignore both
// rate and flag.
TEST(DataLinkRules, ProtocolStrings)
{
    using R = MBX_CAN_RATE;
    const SStringCase kCases[] = {
        {3, true, R::Rate500k, "J1939:Baud=500"},
        {3, true, R::Rate250k, "J1939"},
        {3, true, R::Automatic, "J1939:Baud=Auto"},
        {3, false, R::Rate500k, "CAN:Baud=500000"},
        {3, false, R::Rate250k, "CAN"},
        {3, false, R::Automatic, "CAN:Baud=Auto"},
        {7, true, R::Rate500k, "J1939:Channel=2,Baud=500"},
        {7, false, R::Rate250k, "CAN:Channel=2"},
        {14, true, R::Automatic, "J1939:Channel=3,Baud=Auto"},
        {14, false, R::Rate500k, "CAN:Channel=3,Baud=500000"},
        {15, true, R::Rate250k, "J1939:Channel=4"},
        {15, false, R::Automatic, "CAN:Channel=4,Baud=Auto"},
        {8, false, R::Rate500k, "ISO15765:Baud=500000"},
        {8, false, R::Rate250k, "ISO15765"},
        {8, true, R::Automatic, "ISO15765:Baud=Auto"},  // the J1939 flag is for CAN numbers only
        {9, false, R::Rate500k, "ISO15765:Channel=2,Baud=500000"},
        {16, false, R::Rate250k, "ISO15765:Channel=3"},
        {17, false, R::Automatic, "ISO15765:Channel=4,Baud=Auto"},
        {1, false, R::Rate500k, "J1708"},
        {1, true, R::Automatic, "J1708"},
        {12, false, R::Rate250k, "ISO14230"},
        {13, false, R::Rate250k, "ISO9141"},
    };
    for (const SStringCase& c : kCases) {
        EXPECT_EQ(LinkProtocolString(c.ucProtocol, c.bJ1939, c.eRate), c.pszExpected)
            << "protocol " << int(c.ucProtocol) << (c.bJ1939 ? " J1939" : "");
    }
}

// The two lists have no number in common, and a number in neither, such as 0 or 2, must be refused
// by both calls.
TEST(DataLinkRules, EachNumberIsServedByOneCall)
{
    for (uint32_t ul = 0; ul < 256; ++ul) {
        const uint8_t uc = static_cast<uint8_t>(ul);
        const MBX_LINK_KIND eKind = LinkKind(uc);
        const bool bPlain = uc == 1 || uc == 3 || uc == 7 || uc == 14 || uc == 15;
        const bool bExt = uc == 8 || uc == 9 || uc == 16 || uc == 17 || uc == 12 || uc == 13;
        EXPECT_EQ(IsServedByInitDataLink(eKind), bPlain) << ul;
        EXPECT_EQ(IsServedByInitDataLinkExt(eKind), bExt) << ul;
    }
}

// The code is the index into kRates, so the order of the table is part of the rule: code 2 is
// 10400. The 0xDEAD preset shows that an unknown code leaves the output untouched.
TEST(DataLinkRules, KLineBaudCodes)
{
    const uint32_t kRates[] = {9600,  19200, 10400, 38400, 8192, 7812, 10000, 4800,   10870, 11905, 12500,
                               13158, 13889, 14706, 15625, 9615, 9800, 62500, 125000, 57600, 115200};
    for (uint32_t ulCode = 0; ulCode < 256; ++ulCode) {
        uint32_t ulRate = 0xDEAD;
        const bool bKnown = KLineBaudRate(static_cast<uint8_t>(ulCode), &ulRate);
        // This must stop the test on a mismatch: the next line indexes kRates with the code
        // whenever it is reported as known, and the table ends at code 20.
        ASSERT_EQ(bKnown, ulCode < 21) << ulCode;
        EXPECT_EQ(ulRate, bKnown ? kRates[ulCode] : 0xDEADu) << "code " << ulCode;
    }
}

// The flag chooses between two commands for CAN. The kinds whose protocol strings carry no rate
// answer 0, meaning no command.
TEST(DataLinkRules, RateCommandsOfTheCanFamilies)
{
    EXPECT_EQ(RateCommand(MBX_LINK_KIND::Can, true), 37);
    EXPECT_EQ(RateCommand(MBX_LINK_KIND::Can, false), 47);
    EXPECT_EQ(RateCommand(MBX_LINK_KIND::Iso15765, false), 38);
    EXPECT_EQ(RateCommand(MBX_LINK_KIND::Iso14230, false), 0);
    EXPECT_EQ(RateCommand(MBX_LINK_KIND::J1708, false), 0);
    EXPECT_EQ(RateCode(MBX_CAN_RATE::Rate500k), 0x06);
    EXPECT_EQ(RateCode(MBX_CAN_RATE::Rate250k), 0x05);
}

}  // namespace
