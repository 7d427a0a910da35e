// The reader of the earlier driver's settings: the "KVXParams" texts it
// knows, its answers to the others, and the device section of "ISA" and
// "PC_CARD" entries, read from files in a folder of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "device/SimTestSupport.h"
#include "mailbox/LegacySettings.h"
#include "platform/Profile.h"

namespace {

// eLink counts only when lExpected is LEGACY_SETTINGS_OK; in the refused cases None just fills the
// field.
struct SParseCase {
    const char* pszText;
    int32_t lExpected;
    LEGACY_LINK eLink;
};

// Ports 1 to 9 are taken; 10 and above get an answer of their own, even with options behind them,
// while COM0 is simply unknown. Options may be separated by blanks or commas, and one unknown
// option or rate refuses the whole text. TCP/IP needs an address with each part at most 255, and
// ISA needs its address.
TEST(LegacySettings, ParamsTextsAndTheirAnswers)
{
    const SParseCase kCases[] = {
        {"COM1", LEGACY_SETTINGS_OK, LEGACY_LINK::Serial},
        {"COM9 /H B115200 POLL", LEGACY_SETTINGS_OK, LEGACY_LINK::Serial},
        {"COM3,Industrial,B460800", LEGACY_SETTINGS_OK, LEGACY_LINK::Serial},
        {"COM10", LEGACY_SETTINGS_PORT_ABOVE_COM9, LEGACY_LINK::None},
        {"COM12 /h", LEGACY_SETTINGS_PORT_ABOVE_COM9, LEGACY_LINK::None},
        {"COM0", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"COM2 B1000", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"COM2 Military", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"TCP/IP IP=192.168.0.7 PORT=5000", LEGACY_SETTINGS_OK, LEGACY_LINK::TcpIp},
        {"TCP/IP IP=192.168.0.256 PORT=5000", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"TCP/IP PORT=5000", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"USB", LEGACY_SETTINGS_OK, LEGACY_LINK::Usb},
        {"USB HighSpeed", LEGACY_SETTINGS_OK, LEGACY_LINK::Usb},
        {"USB LowSpeed", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"ISA 0x300", LEGACY_SETTINGS_OK, LEGACY_LINK::Isa},
        {"PC_CARD D000", LEGACY_SETTINGS_OK, LEGACY_LINK::PcCard},
        {"ISA", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"INVALID", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
        {"", LEGACY_SETTINGS_UNKNOWN_TEXT, LEGACY_LINK::None},
    };
    for (const SParseCase& c : kCases) {
        // A new object for each text, so that a link left by an earlier case cannot satisfy the
        // comparison.
        SLegacySettings settings;
        const int32_t lStatus = ParseLegacyParams(c.pszText, &settings);
        EXPECT_EQ(lStatus, c.lExpected) << c.pszText;
        if (lStatus == LEGACY_SETTINGS_OK) {
            EXPECT_EQ(settings.eLink, c.eLink) << c.pszText;
        }
    }
}

// One object takes all four texts in turn, so each group of checks reads only fields that its own
// text sets.
TEST(LegacySettings, ParsedValues)
{
    SLegacySettings settings;
    // The kind is matched by exact spelling: MillitaryW with two l's is a known word, while the
    // case table above has Military refused.
    ASSERT_EQ(ParseLegacyParams("COM9 MillitaryW B57600 POLL", &settings), LEGACY_SETTINGS_OK);
    EXPECT_EQ(settings.ulComPort, 9u);
    EXPECT_EQ(settings.strKind, "MillitaryW");
    EXPECT_EQ(settings.ulBaud, 57600u);
    EXPECT_TRUE(settings.bPolled);

    // Here PORT stands before IP, the reverse of the case table: the two may come in either order.
    ASSERT_EQ(ParseLegacyParams("TCP/IP PORT=6001 IP=10.1.2.3", &settings), LEGACY_SETTINGS_OK);
    EXPECT_EQ(settings.aucIp[0], 10);
    EXPECT_EQ(settings.aucIp[3], 3);
    EXPECT_EQ(settings.ulTcpPort, 6001u);

    ASSERT_EQ(ParseLegacyParams("USB HighSpeed", &settings), LEGACY_SETTINGS_OK);
    EXPECT_TRUE(settings.bHighSpeed);
    // The card address is hexadecimal with or without the 0x prefix; the case table has the bare
    // D000.
    ASSERT_EQ(ParseLegacyParams("PC_CARD 0xD000", &settings), LEGACY_SETTINGS_OK);
    EXPECT_EQ(settings.ulAddress, 0xD000u);
}

// The device section comes from "Zelaro32.ini", unless the settings file is
// "Zel_KVX32.ini" itself; a missing key reads "INVALID".
TEST(LegacySettings, DeviceSectionOfCardEntries)
{
    // The folder must exist before the first write, since the settings files below are given by
    // bare name.
    devicetest::CTestFolder folder;
    ASSERT_TRUE(plat::WriteProfileText("KVXInformation2", "KVXParams", "ISA 0x280", "Zel_KVX32.ini"));
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation2", "DeviceName", "Own card", "Zel_KVX32.ini"));
    ASSERT_TRUE(plat::WriteProfileText("KVXInformation2", "KVXParams", "PC_CARD 0x300", "Other.ini"));
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation2", "DeviceName", "Card", "Zelaro32.ini"));
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation2", "DeviceDescription", "A card", "Zelaro32.ini"));
    ASSERT_TRUE(plat::WriteProfileText("DeviceInformation2", "DeviceParams", "IRQ5", "Zelaro32.ini"));

    SLegacySettings settings;
    // The number 2 picks both sections, KVXInformation2 for the link and DeviceInformation2 for
    // the device. The two files hold different device names, so the name that comes back tells
    // which file was read.
    ASSERT_EQ(ReadLegacySettings("Zel_KVX32.ini", 2, &settings), LEGACY_SETTINGS_OK);
    EXPECT_EQ(settings.eLink, LEGACY_LINK::Isa);
    EXPECT_EQ(settings.ulAddress, 0x280u);
    EXPECT_EQ(settings.strDeviceName, "Own card");
    // Zelaro32.ini does have a description for device 2. The empty text shows that a key missing
    // in Zel_KVX32.ini is not looked up there.
    EXPECT_EQ(settings.strDeviceDescription, "");

    // The same object is filled again, so the values of the first read must all be replaced, the
    // empty description included.
    ASSERT_EQ(ReadLegacySettings("Other.ini", 2, &settings), LEGACY_SETTINGS_OK);
    EXPECT_EQ(settings.eLink, LEGACY_LINK::PcCard);
    EXPECT_EQ(settings.strDeviceName, "Card");
    EXPECT_EQ(settings.strDeviceDescription, "A card");
    EXPECT_EQ(settings.strDeviceParams, "IRQ5");

    // With no section 3 the parameters read as INVALID, which the parser answers like any other
    // text it does not know.
    EXPECT_EQ(ReadLegacySettings("Other.ini", 3, &settings), LEGACY_SETTINGS_UNKNOWN_TEXT) << "no section";
}

}  // namespace
