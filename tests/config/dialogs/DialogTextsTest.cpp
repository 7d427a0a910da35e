// Texts, their bounded lookups and the templates' consistency.
#include <gtest/gtest.h>

#include <set>

#include "common/J2534Defs.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTemplate.h"
#include "config/dialogs/DialogTexts.h"

// The tests here check lookups and conversions that take a plain value and return a text, and then
// the table of dialog templates. The lookups must stay within their tables: an unknown status gets
// a text with its number, an unknown language or template id gets a null pointer. The status
// number is written in hex without leading zeros and read as unsigned, so -1 becomes 0xFFFFFFFF.
TEST(DialogTexts, OpenStatusTextNamesTheTableAndBoundsEverythingElse)
{
    struct SCase {
        int32_t lStatus;
        const char* pszText;
    };
    const SCase cases[] = {
        {STATUS_NOERROR, "Device Is Successfully Detected"},
        {ERR_DEVICE_NOT_CONNECTED, "ERR_DEVICE_NOT_CONNECTED"},
        {ERR_NOT_UNIQUE, "ERR_NOT_UNIQUE"},
        {ERR_INVALID_DEVICE_ID, "J2534_ERR_INVALID_DEVICE_ID"},
        {ERR_INVALID_DEVICE_ID + 1, "Unknown status 0x1B"},
        {0x10000, "Unknown status 0x10000"},
        {-1, "Unknown status 0xFFFFFFFF"},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(c.pszText, OpenStatusText(c.lStatus)) << "status " << c.lStatus;
    }
}

TEST(DialogTexts, LanguagesOutsideOneToFiveHaveNoTexts)
{
    // Languages count from 1, so 0 lies just below the range and 6 just above it; the largest
    // value would show an index that wraps around.
    for (uint32_t ulLanguage : {0U, 6U, 7U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(ulLanguage);
        EXPECT_EQ(nullptr, MainDialogCaption(kIdcVendorLabel, ulLanguage));
        EXPECT_EQ(nullptr, AboutMenuText(ulLanguage));
        EXPECT_EQ(nullptr, LogConfigCaption(kIdcLogTrace, ulLanguage));
        EXPECT_EQ(nullptr, FirmwareSuccessText(ulLanguage));
        EXPECT_EQ(nullptr, FirmwareFailureText(ulLanguage));
        EXPECT_EQ(nullptr, FirmwareFailureCaption(ulLanguage));
    }
    for (uint32_t ulLanguage = 1; ulLanguage <= kLanguageCount; ++ulLanguage) {
        EXPECT_NE(nullptr, FirmwareSuccessText(ulLanguage)) << ulLanguage;
        EXPECT_NE(nullptr, LogConfigCaption(kIdStatic, ulLanguage)) << ulLanguage;
    }
}

TEST(DialogTexts, FormatTextFillsPlaceholdersInOrder)
{
    EXPECT_EQ("KVX ZV detected successfully! Firmware version 1, Bootloader version 2, Hardware version 3",
              FormatText(FirmwareSuccessText(1), {"KVX ZV", "1", "2", "3"}));
    // Missing arguments leave nothing behind; a lone '%' stays.
    EXPECT_EQ("a  100%", FormatText("a %s%s 100%", {}));
}

TEST(DialogTexts, Cp1252ConversionOfTheLanguagesCharacters)
{
    struct SCase {
        const char* pszUtf8;
        const char* pszCp1252;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xDC"
    // joined to "ber" would swallow the "b" and "e". Whatever cannot be converted turns into a
    // single '?', and the text after it is kept.
    const SCase cases[] = {
        {"Verkäufer", "Verk\xE4ufer"},
        {"Über Config",
         "\xDC"
         "ber Config"},
        {"Versión", "Versi\xF3n"},
        {"€ – ™", "\x80 \x96 \x99"},
        {"日", "?"},      // not in the code page
        {"a\xC3", "a?"},  // cut sequence
        {"\xFF"
         "b",
         "?b"},  // not a lead byte
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(c.pszCp1252, Cp1252FromUtf8(c.pszUtf8)) << c.pszUtf8;
    }
}

TEST(DialogTemplates, EveryTemplateHasUniqueIdsInsideItsFrame)
{
    const int templateIds[] = {kDlgAbout,     kDlgMain,         kDlgConnect,   kDlgAutoConfig,
                               kDlgLogConfig, kDlgSelectDevice, kDlgBluetooth, kDlgBluetoothDiscovery,
                               kDlgConfig,    kDlgFastBoot,     kDlgBeacon};
    for (int iTemplateId : templateIds) {
        SCOPED_TRACE(iTemplateId);
        const SDialogTemplate* pDialog = FindDialogTemplate(iTemplateId);
        ASSERT_NE(nullptr, pDialog);
        std::set<int> ids;
        for (const SControlSpec& control : pDialog->controls) {
            // Static labels share one id, so they are left out of the uniqueness check; the frame
            // checks below still apply to them.
            if (control.iId != kIdStatic) {
                EXPECT_TRUE(ids.insert(control.iId).second) << "id " << control.iId << " twice";
            }
            // A drop list's height includes the opened list, which may reach past the frame, so
            // only 14 units for its closed part are counted.
            const int iBottom = control.eKind == EControlKind::DropList ? control.iY + 14 : control.iY + control.iCy;
            EXPECT_GE(control.iX, 0) << control.iId;
            EXPECT_LE(control.iX + control.iCx, pDialog->iCx) << control.iId;
            EXPECT_LE(iBottom, pDialog->iCy) << control.iId;
        }
    }
    const SDialogTemplate* pMain = FindDialogTemplate(kDlgMain);
    ASSERT_NE(nullptr, pMain);
    EXPECT_EQ(377, pMain->iCx);
    EXPECT_EQ(177, pMain->iCy);
    EXPECT_EQ(nullptr, FindDialogTemplate(999));
}
