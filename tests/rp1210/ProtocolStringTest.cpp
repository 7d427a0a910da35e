// The client connect's protocol strings: every plain name, every prefixed
// form with its elements and baud rules, AutoBaudCANByDefault, malformed
// strings, and the caller's string left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rp1210/ProtocolString.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/Rp1210CodeNames.h"

namespace {

// Stands in the rate column where autobaud is expected. TableOfStrings also derives the expected
// bAutoBaud from it, so that flag needs no column of its own.
constexpr uint32_t kAuto = PROTOCOL_AUTOBAUD;
// Used by the J1939 rows. The J1939FD rows expect kCanFlags instead, although they are J1939 by
// name.
constexpr uint32_t kJ1939Flags = 0x100;
constexpr uint32_t kCanFlags = 0x800;

using kvxtest::Rp1210CodeName;

// One call and its expected outcome: the first three members are the arguments of
// ParseProtocolString, the others its return code and the fields of the request it fills. A
// refused row expects zero, false and None in those fields, so a refusal may not leave a
// half-filled request behind.
struct SCase {
    const char* pszProtocol;
    // Adds bit 0 to the connect flags of J1939 and J1939FD, for example 0x100 becomes 0x101. The
    // plain "CAN" row passes true and still expects 0x800: the argument has no effect there.
    bool bPacketizing;
    // "TRUE" and "1" turn autobaud on; "FALSE", "0" and a null pointer leave it off. Other texts,
    // even "true" in lower case, refuse the string, but only if the setting is consulted: "CAN"
    // with "yes" fails, while "CAN:Channel=2,Baud=500" with "yes" is accepted.
    const char* pszAutoBaudDefault;
    int16_t nCode;
    // A Channel element selects the family's first channel id plus n - 1: "J1939:Channel=4" gives
    // 0x9700 + 3 = 0x9703. Leaving the channel out is not always the same as channel 1:
    // "CAN:Baud=500" keeps id 5, while "CAN:Channel=1" with an empty Baud gives 0x9000.
    uint32_t ulProtocolID;
    uint32_t ulConnectFlags;
    // Expected in bit/s, though the unit of the text depends on the prefix. "CAN:Baud=500" is
    // scaled to 500000, while "ISO15765:Baud=500" stays 500. The value 666 becomes 666000 after
    // "CAN:" and "J1939:" but stays 666 after "SWCAN:" and "CANFD:", so the prefixes cannot share
    // one conversion.
    uint32_t ulBaudRate;
    // Nonzero in the CANFD and J1939FD rows only; "CAN:DataPhaseBaud=2000" is accepted and leaves
    // it at 0. The text 1000 becomes 1000000 and 5000000 is kept, while 4000 is passed through
    // unscaled. Defaults differ by form: plain "J1939FD" expects 250000 and 2000000,
    // "J1939FD:Channel=1" expects 500000 and 1000000.
    uint32_t ulDataPhaseBaudRate;
    // True if the result depended on pszAutoBaudDefault, whatever its value: "CAN" with "0"
    // expects true as well. A usable Baud element makes it false, as do names with a fixed rate
    // such as "SWCAN". A string refused because of a bad setting also expects false.
    bool bSettingRead;
    // Follows the bus name and not the rate: "PTCAN" with autobaud on still expects the 666k mark,
    // and "CAN:Baud=500" expects none although the rate equals that of "J2284".
    BUS_MARK eBusMark;
};

constexpr BUS_MARK kNone = BUS_MARK::None;
// Expected for J2284 and IESCAN, whose prefixed forms refuse other rates:
// "IESCAN:Channel=1,Baud=250" fails.
constexpr BUS_MARK k500 = BUS_MARK::Fixed500k;
constexpr BUS_MARK k666 = BUS_MARK::Fixed666k;
constexpr int16_t kOk = RP1210_NO_ERRORS;
constexpr int16_t kBad = ERR_INVALID_PROTOCOL;

// To trace a row, take "J1939:Channel=2,Baud=500" with packetizing on: channel 2 gives 0x9700 + 1
// = 0x9701, the flags are 0x100 | 1, and 500 is scaled to 500000. The rate was given, so the
// setting is not read. Names are case-sensitive and blanks are ignored: "can" is refused, "J 19
// 39" equals "J1939". Unknown or empty elements are skipped, but at least one known element with a
// value must remain: "CAN:Channel=2,Foo=1" passes and "CAN:Foo=1" does not.
const SCase kCases[] = {
    // Plain names, compared whole.
    {"NULL", false, "0", kOk, 0x10102, 0, 0, 0, false, kNone},
    {"J1708", false, "0", kOk, 0x9780, 0, 9600, 0, false, kNone},
    {"J1939", false, "0", kOk, 0x9700, kJ1939Flags, 250000, 0, true, kNone},
    {"J1939", true, "0", kOk, 0x9700, kJ1939Flags | 1, 250000, 0, true, kNone},
    {"J1850_104k", false, "0", kOk, 1, 0, 10400, 0, false, kNone},
    {"J1850VPW", false, "0", kOk, 1, 0, 10400, 0, false, kNone},
    {"J1850_VPW", false, "0", kOk, 1, 0, 10400, 0, false, kNone},
    {"J1850", false, "0", kOk, 1, 1, 10400, 0, false, kNone},
    {"J1850_416k", false, "0", kOk, 2, 0, 41600, 0, false, kNone},
    {"J1850PWM", false, "0", kOk, 2, 0, 41600, 0, false, kNone},
    {"J1850_PWM", false, "0", kOk, 2, 0, 41600, 0, false, kNone},
    {"ISO9141", false, "0", kOk, 3, 0, 10400, 0, false, kNone},
    {"ISO_9141", false, "0", kOk, 3, 0, 10400, 0, false, kNone},
    {"ISO14230", false, "0", kOk, 4, 0, 10400, 0, false, kNone},
    {"ISO_14230", false, "0", kOk, 4, 0, 10400, 0, false, kNone},
    {"KWP2000", false, "0", kOk, 4, 0, 10400, 0, false, kNone},
    {"CAN", true, "0", kOk, 5, kCanFlags, 250000, 0, true, kNone},
    {"SWCAN", false, "0", kOk, 0x9300, kCanFlags, 33333, 0, false, kNone},
    {"FTCAN", false, "0", kOk, 0x9480, kCanFlags, 125000, 0, false, kNone},
    {"ISO15765", false, "0", kOk, 6, kCanFlags, 250000, 0, true, kNone},
    {"J2284", false, "0", kOk, 5, kCanFlags, 500000, 0, true, k500},
    {"IESCAN", false, "0", kOk, 5, kCanFlags, 500000, 0, true, k500},
    {"PTCAN", false, "0", kOk, 5, kCanFlags, 666000, 0, true, k666},
    {"CANFD", false, "0", kOk, 0x9880, kCanFlags, 250000, 2000000, false, kNone},
    // The channel manager serves no J1939 FD id: the connect ends there.
    {"J1939FD", true, "0", kOk, 0x10001, kCanFlags | 1, 250000, 2000000, false, kNone},
    {"can", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN2", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J 19 39", false, "0", kOk, 0x9700, kJ1939Flags, 250000, 0, true, kNone},

    // AutoBaudCANByDefault, read by the names and forms without "Baud=".
    {"CAN", false, "TRUE", kOk, 5, kCanFlags, kAuto, 0, true, kNone},
    {"CAN", false, "1", kOk, 5, kCanFlags, kAuto, 0, true, kNone},
    {"CAN", false, "FALSE", kOk, 5, kCanFlags, 250000, 0, true, kNone},
    {"CAN", false, nullptr, kOk, 5, kCanFlags, 250000, 0, true, kNone},
    {"CAN", false, "yes", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN", false, "true", kBad, 0, 0, 0, 0, false, kNone},
    {"J1939", false, "1", kOk, 0x9700, kJ1939Flags, kAuto, 0, true, kNone},
    {"PTCAN", false, "TRUE", kOk, 5, kCanFlags, kAuto, 0, true, k666},
    {"SWCAN", false, "yes", kOk, 0x9300, kCanFlags, 33333, 0, false, kNone},
    {"CAN:Channel=2", false, "TRUE", kOk, 0x9001, kCanFlags, kAuto, 0, true, kNone},
    {"CAN:Channel=2", false, "yes", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Channel=2,Baud=500", false, "yes", kOk, 0x9001, kCanFlags, 500000, 0, false, kNone},
    {"SWCAN:Channel=1", false, "yes", kOk, 0x9300, kCanFlags, 33333, 0, false, kNone},

    // "J1708:": channel 1 only, the rate fixed.
    {"J1708:Channel=1", false, "0", kOk, 0x9780, 0, 9600, 0, false, kNone},
    {"J1708:Channel=2", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J1708:Baud=19200", false, "0", kOk, 0x9780, 0, 9600, 0, false, kNone},

    // "J1939:": list J.
    {"J1939:Channel=2,Baud=500", false, "0", kOk, 0x9701, kJ1939Flags, 500000, 0, false, kNone},
    {"J1939:Channel=2,Baud=500", true, "0", kOk, 0x9701, kJ1939Flags | 1, 500000, 0, false, kNone},
    {"J1939 : Channel = 2 , Baud = 500", false, "0", kOk, 0x9701, kJ1939Flags, 500000, 0, false, kNone},
    {"J1939:Baud=1000000", false, "0", kOk, 0x9700, kJ1939Flags, 1000000, 0, false, kNone},
    {"J1939:Baud=666", false, "0", kOk, 0x9700, kJ1939Flags, 666000, 0, false, kNone},
    {"J1939:Baud=Auto", false, "0", kOk, 0x9700, kJ1939Flags, kAuto, 0, false, kNone},
    {"J1939:Channel=4", false, "0", kOk, 0x9703, kJ1939Flags, 250000, 0, true, kNone},
    {"J1939:", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J1939:Channel=5", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J1939:Channel=0", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J1939:Baud=300", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"J1939:Baud=33333", false, "0", kBad, 0, 0, 0, 0, false, kNone},

    // "J1939FD:": list J, no autobaud.
    {"J1939FD:Channel=2,Baud=500,DataPhaseBaud=2000", true, "0", kOk, 0x10002, kCanFlags | 1, 500000, 2000000, false,
     kNone},
    {"J1939FD:Channel=1", false, "TRUE", kOk, 0x10001, kCanFlags, 500000, 1000000, false, kNone},
    {"J1939FD:Baud=Auto", false, "0", kBad, 0, 0, 0, 0, false, kNone},

    // "SWCAN:" and "FTCAN:": rule K4, "Protocol=ISO15765".
    {"SWCAN:Channel=1", false, "0", kOk, 0x9300, kCanFlags, 33333, 0, false, kNone},
    {"SWCAN:Protocol=ISO15765", false, "0", kOk, 0x9380, kCanFlags, 33333, 0, false, kNone},
    {"SWCAN:Protocol=ISO15765,Channel=2", false, "0", kOk, 0x9381, kCanFlags, 33333, 0, false, kNone},
    {"SWCAN:Baud=83333", false, "0", kOk, 0x9300, kCanFlags, 83333, 0, false, kNone},
    {"SWCAN:Baud=666", false, "0", kOk, 0x9300, kCanFlags, 666, 0, false, kNone},
    {"SWCAN:Baud=Auto", false, "TRUE", kOk, 0x9300, kCanFlags, 0, 0, false, kNone},
    {"FTCAN:Channel=1", false, "0", kOk, 0x9500, kCanFlags, 125000, 0, false, kNone},
    {"FTCAN:Channel=2", false, "0", kOk, 0x9501, kCanFlags, 125000, 0, false, kNone},
    {"FTCAN:Protocol=ISO15765", false, "0", kOk, 0x9500, kCanFlags, 125000, 0, false, kNone},
    {"FTCAN:Baud=125", false, "0", kOk, 0x9480, kCanFlags, 125000, 0, false, kNone},

    // "IESCAN:", "J2284:", "PTCAN:": one rate each; without "Baud=" the bus's.
    {"IESCAN:Channel=1,Baud=500", false, "0", kOk, 0x9000, kCanFlags, 500000, 0, false, k500},
    {"IESCAN:Channel=1,Baud=250", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"IESCAN:Protocol=ISO15765", false, "TRUE", kOk, 6, kCanFlags, kAuto, 0, true, k500},
    {"J2284:Protocol=ISO15765,Channel=2", false, "0", kOk, 0x9281, kCanFlags, 500000, 0, true, k500},
    {"J2284:Baud=Auto", false, "0", kOk, 5, kCanFlags, kAuto, 0, false, k500},
    {"J2284:Baud=500000", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"PTCAN:Channel=1", false, "0", kOk, 0x9000, kCanFlags, 666000, 0, true, k666},
    {"PTCAN:Baud=666", false, "0", kOk, 5, kCanFlags, 666000, 0, false, k666},
    {"PTCAN:Baud=500", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"PTCAN:Baud=Auto,Channel=3", false, "0", kOk, 0x9002, kCanFlags, kAuto, 0, false, k666},

    // "CANFD:": rule K4, data-phase rates.
    {"CANFD:Channel=2,Baud=500,DataPhaseBaud=2000", false, "0", kOk, 0x9881, kCanFlags, 500000, 2000000, false, kNone},
    {"CANFD:Protocol=ISO15765", false, "0", kOk, 0x9900, kCanFlags, 250000, 2000000, false, kNone},
    {"CANFD:Protocol=ISO15765,Channel=4", false, "0", kOk, 0x9903, kCanFlags, 250000, 2000000, false, kNone},
    {"CANFD:DataPhaseBaud=5000000", false, "0", kOk, 0x9880, kCanFlags, 250000, 5000000, false, kNone},
    {"CANFD:DataPhaseBaud=1000", false, "0", kOk, 0x9880, kCanFlags, 250000, 1000000, false, kNone},
    {"CANFD:DataPhaseBaud=4000", false, "0", kOk, 0x9880, kCanFlags, 250000, 4000, false, kNone},
    {"CANFD:Baud=666", false, "0", kOk, 0x9880, kCanFlags, 666, 2000000, false, kNone},

    // "CAN:": rule K5.
    {"CAN:Baud=500", false, "0", kOk, 5, kCanFlags, 500000, 0, false, kNone},
    {"CAN:Baud=666", false, "0", kOk, 5, kCanFlags, 666000, 0, false, kNone},
    {"CAN:Baud=83333", false, "0", kOk, 5, kCanFlags, 83333, 0, false, kNone},
    {"CAN:Baud=Auto", false, "0", kOk, 5, kCanFlags, kAuto, 0, false, kNone},
    {"CAN:Baud=Automatic", false, "0", kOk, 5, kCanFlags, kAuto, 0, false, kNone},
    {"CAN:Channel=4", false, "0", kOk, 0x9003, kCanFlags, 250000, 0, true, kNone},
    {"CAN:Protocol=ISO15765", false, "0", kOk, 5, kCanFlags, 250000, 0, true, kNone},
    {"CAN:DataPhaseBaud=2000", false, "0", kOk, 5, kCanFlags, 250000, 0, true, kNone},

    // "ISO15765:": the value in bit/s.
    {"ISO15765:Baud=500", false, "0", kOk, 6, kCanFlags, 500, 0, false, kNone},
    {"ISO15765:Channel=2,Baud=500000", false, "0", kOk, 0x9281, kCanFlags, 500000, 0, false, kNone},
    {"ISO15765:Baud=Auto", false, "0", kOk, 6, kCanFlags, kAuto, 0, false, kNone},

    // Only the first of each element counts; an element needs a value.
    {"CAN:Channel=2,Channel=3", false, "0", kOk, 0x9001, kCanFlags, 250000, 0, true, kNone},
    {"CAN:Baud=500,Baud=Auto", false, "0", kOk, 5, kCanFlags, 500000, 0, false, kNone},
    {"CAN:Baud=Auto,Baud=500", false, "0", kOk, 5, kCanFlags, kAuto, 0, false, kNone},
    {"CAN:Channel=,Channel=3", false, "0", kOk, 0x9002, kCanFlags, 250000, 0, true, kNone},
    {"CAN:Baud=,Channel=1", false, "0", kOk, 0x9000, kCanFlags, 250000, 0, true, kNone},
    {"CAN:Channel=2:Baud=500", false, "0", kOk, 0x9001, kCanFlags, 500000, 0, false, kNone},
    {"CAN:,,Channel=2,,", false, "0", kOk, 0x9001, kCanFlags, 250000, 0, true, kNone},
    {"CAN:Channel=2,Foo=1", false, "0", kOk, 0x9001, kCanFlags, 250000, 0, true, kNone},

    // Malformed prefixed forms.
    {"CAN:", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Channel=", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Baud=", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Foo=1", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:,,:", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Channel=x", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN:Channel=99999999999", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"ISO15765:Baud=4294967295", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"can:Channel=1", false, "0", kBad, 0, 0, 0, 0, false, kNone},
    {"CAN;Channel=1", false, "0", kBad, 0, 0, 0, 0, false, kNone},
};

TEST(Rp1210ProtocolString, TableOfStrings)
{
    for (const SCase& test : kCases) {
        // The rows share the same expectations, so this trace is what names the failing row. The
        // null setting needs its own text because a null pointer must not be appended to a
        // std::string.
        SCOPED_TRACE(std::string("\"") + test.pszProtocol + "\" packetizing " + (test.bPacketizing ? "1" : "0") +
                     " AutoBaudCANByDefault " + (test.pszAutoBaudDefault ? test.pszAutoBaudDefault : "(null)"));
        // Declared inside the loop, so that a row is not checked against fields filled by the row
        // before it.
        SProtocolRequest request;
        const int16_t nCode =
            ParseProtocolString(test.pszProtocol, test.bPacketizing, test.pszAutoBaudDefault, &request);
        EXPECT_EQ(nCode, test.nCode) << "expected " << Rp1210CodeName(test.nCode) << ", got " << Rp1210CodeName(nCode);
        EXPECT_EQ(request.ulProtocolID, test.ulProtocolID);
        EXPECT_EQ(request.ulConnectFlags, test.ulConnectFlags);
        EXPECT_EQ(request.ulBaudRate, test.ulBaudRate);
        EXPECT_EQ(request.ulDataPhaseBaudRate, test.ulDataPhaseBaudRate);
        // Derived from the row: "CAN" with "TRUE" expects rate kAuto and therefore true.
        // "SWCAN:Baud=Auto" expects rate 0, so bAutoBaud must be false there although the text
        // says Auto.
        EXPECT_EQ(request.bAutoBaud, test.nCode == RP1210_NO_ERRORS && test.ulBaudRate == kAuto);
        EXPECT_EQ(request.bAutoBaudSettingRead, test.bSettingRead);
        EXPECT_EQ(request.eBusMark, test.eBusMark);
    }
}

TEST(Rp1210ProtocolString, NullStringIsRefused)
{
    SProtocolRequest request;
    // The null check has to come before the string is copied or measured. The zero id afterwards
    // shows that the refusal selects no protocol.
    EXPECT_EQ(ParseProtocolString(nullptr, false, "0", &request), ERR_INVALID_PROTOCOL)
        << "a null string answers ERR_INVALID_PROTOCOL";
    EXPECT_EQ(request.ulProtocolID, 0u);
}

// The connect logs "so autobaud" for the prefixed forms only.
TEST(Rp1210ProtocolString, PlainNamesAndPrefixedFormsAreTold)
{
    // One request serves both parses, so the second has to overwrite the bPrefixedForm that the
    // first left false.
    SProtocolRequest request;
    ASSERT_EQ(ParseProtocolString("CAN", false, "TRUE", &request), RP1210_NO_ERRORS);
    EXPECT_FALSE(request.bPrefixedForm);
    // Same setting and again no Baud element, so both strings end in autobaud and only the form of
    // the string differs.
    ASSERT_EQ(ParseProtocolString("CAN:Channel=1", false, "TRUE", &request), RP1210_NO_ERRORS);
    EXPECT_TRUE(request.bPrefixedForm);
    EXPECT_TRUE(request.bAutoBaudSettingRead);
}

// Applications pass literals: the blanks are dropped from the copy only.
TEST(Rp1210ProtocolString, CallersStringIsLeftAsItWas)
{
    // A const array, like the literals that applications pass: writing to it would be undefined
    // behaviour, so the parser may not strip blanks in place.
    static const char kLiteral[] = "J1939 : Channel = 2 , Baud = 500";
    const std::string strBefore(kLiteral);
    SProtocolRequest request;
    ASSERT_EQ(ParseProtocolString(kLiteral, false, "0", &request), RP1210_NO_ERRORS);
    EXPECT_EQ(std::string(kLiteral), strBefore);
    // The request carries the stripped copy, here without its six blanks around the separators.
    EXPECT_STREQ(request.szProtocol, "J1939:Channel=2,Baud=500");

    // Blanks inside a value go too: "1 2 5" is read as 125 and scaled to 125000.
    ASSERT_EQ(ParseProtocolString("CAN : Baud = 1 2 5", false, "0", &request), RP1210_NO_ERRORS);
    EXPECT_EQ(request.ulBaudRate, 125000u);
}

// Only the first 259 characters of the caller's string are read: an element
// behind them is not seen, and nothing past them is touched.
TEST(Rp1210ProtocolString, ReadsAtMost259Characters)
{
    std::string strText = "CAN:Baud=500";
    // "CAN:Baud=500" has 12 characters, so 247 commas fill it up to 259. Empty elements are
    // skipped, which makes the padding harmless to the parse.
    strText.append(PROTOCOL_STRING_MAX - strText.size(), ',');
    const std::string strCut = strText;
    strText += "Channel=2";
    SProtocolRequest request;
    ASSERT_EQ(ParseProtocolString(strText.c_str(), false, "0", &request), RP1210_NO_ERRORS);
    // Had the element been read, the id would be 0x9001 instead of 5.
    EXPECT_EQ(request.ulProtocolID, static_cast<uint32_t>(5)) << "Channel=2 lies past the 259th character";
    // The copy holds all 259 characters, so its buffer needs at least one more for the terminator.
    EXPECT_EQ(std::string(request.szProtocol), strCut);

    // An unterminated buffer of exactly 259 characters.
    std::vector<char> buffer(PROTOCOL_STRING_MAX, ',');
    // Copies the 13 characters without the terminating zero. The buffer then contains no zero at
    // all, so a parser that looks for the end beyond 259 characters reads outside the vector.
    std::memcpy(buffer.data(), "CAN:Channel=3", 13);
    ASSERT_EQ(ParseProtocolString(buffer.data(), false, "0", &request), RP1210_NO_ERRORS);
    // Channel 3 gives 0x9000 + 2; the commas that fill the rest of the buffer change nothing.
    EXPECT_EQ(request.ulProtocolID, 0x9002u);

    // A string longer than the copy whose first 259 characters hold no element.
    std::string strLong = "CAN:";
    // The prefix and 259 commas make 263 characters, so the part that is read ends within the
    // commas. What remains is a prefix with empty elements, refused just like "CAN:,,:".
    strLong.append(PROTOCOL_STRING_MAX, ',');
    strLong += "Channel=1";
    EXPECT_EQ(ParseProtocolString(strLong.c_str(), false, "0", &request), ERR_INVALID_PROTOCOL);
}

}  // namespace
