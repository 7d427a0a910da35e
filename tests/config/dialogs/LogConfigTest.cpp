// The logging dialog: the mask as checks and radios, and its captions.
#include <gtest/gtest.h>

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/LogConfig.h"
#include "dialogs/FakeDialogView.h"

using kvxtest::CFakeDialogView;
using kvxtest::SFakeDialogHost;

namespace {

// A mask given to the dialog, the controls it should set, and the mask that OK should make of
// them.
struct SMaskCase {
    uint32_t ulIn;
    bool bError, bTrace, bData, bFirmware, bAppend;
    uint32_t ulOutOnOK;  // the other bits do not survive OK
};

// Error is 0x1, trace 0x2, data 0x4, firmware 0x8 and append 0x80000000. In 0x7FFFFFF6 the known
// bits are 0x2 and 0x4, so OK yields 0x6; 0xFFFFFFFF shrinks to 0x8000000F in the same way.
const SMaskCase kMaskCases[] = {
    {0x0, false, false, false, false, false, 0x0},      {0xF, true, true, true, true, false, 0xF},
    {0x8, false, false, false, true, false, 0x8},       {0x80000001, true, false, false, false, true, 0x80000001},
    {0x7FFFFFF6, false, true, true, false, false, 0x6}, {0xFFFFFFFF, true, true, true, true, true, 0x8000000F},
};

}  // namespace

TEST(LogConfig, MaskShowsAsChecksAndOkRebuildsItFromThemAlone)
{
    for (const SMaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.ulIn);
        SFakeDialogHost host;
        CLogConfig dialog;
        // Set before the view is built, because building it is what turns the mask into checks.
        dialog.SetMask(c.ulIn);
        CFakeDialogView view(host, dialog);
        EXPECT_EQ(c.bError, view.Control(kIdcLogError).bChecked);
        EXPECT_EQ(c.bTrace, view.Control(kIdcLogTrace).bChecked);
        EXPECT_EQ(c.bData, view.Control(kIdcLogData).bChecked);
        EXPECT_EQ(c.bFirmware, view.Control(kIdcLogFirmwareError).bChecked);
        EXPECT_EQ(c.bAppend, view.Control(kIdcLogAppend).bChecked);
        // Overwrite has no bit of its own; it is chosen whenever the append bit is clear.
        EXPECT_EQ(!c.bAppend, view.Control(kIdcLogOverwrite).bChecked);
        ASSERT_TRUE(view.Click(kIdOk));
        EXPECT_EQ(kIdOk, view.Result());
        EXPECT_EQ(c.ulOutOnOK, dialog.Mask());
    }
}

// The same three edits are made twice on mask 0x2. After Cancel it is still 0x2. After OK trace is
// off, firmware (0x8) and append (0x80000000) are on, which makes 0x80000008.
TEST(LogConfig, ClicksEditTheMaskAndCancelKeepsIt)
{
    SFakeDialogHost host;
    CLogConfig dialog;
    dialog.SetMask(0x2);
    {
        CFakeDialogView view(host, dialog);
        view.Click(kIdcLogTrace);
        view.Click(kIdcLogFirmwareError);
        view.Click(kIdcLogAppend);
        // The fake view does not clear the other radio, so this checks the dialog's own handling
        // of the pair, here and in the opposite direction below.
        EXPECT_FALSE(view.Control(kIdcLogOverwrite).bChecked);
        view.Click(kIdcLogOverwrite);
        EXPECT_FALSE(view.Control(kIdcLogAppend).bChecked);
        // Leaves append chosen, so that Cancel has a changed radio to discard as well.
        view.Click(kIdcLogAppend);
        view.Click(kIdCancel);
        EXPECT_EQ(kIdCancel, view.Result());
    }
    EXPECT_EQ(0x2U, dialog.Mask());
    {
        // A new view takes its checks from the kept mask, so trace starts checked again and the
        // click clears it.
        CFakeDialogView view(host, dialog);
        view.Click(kIdcLogTrace);
        view.Click(kIdcLogFirmwareError);
        view.Click(kIdcLogAppend);
        view.Click(kIdOk);
    }
    EXPECT_EQ(0x80000008U, dialog.Mask());
}

// Languages 0 and 9 have no captions of their own and must give the same texts as 1.
TEST(LogConfig, CaptionsFollowTheLanguageAndStayEnglishOutsideTheTable)
{
    struct SCase {
        uint32_t ulLanguage;
        const char* pszTitle;
        const char* pszTrace;
        const char* pszCancel;
    };
    const SCase cases[] = {
        {1, "Logging Configuration", "Trace", "Cancel"},
        {3, "Protokollierungskonfiguration", "Fehlerprotokollierung", "Abbrechen"},
        {4, "Configuración de registro", "Rastreo", "Cancelar"},
        {0, "Logging Configuration", "Trace", "Cancel"},
        {9, "Logging Configuration", "Trace", "Cancel"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.ulLanguage);
        SFakeDialogHost host;
        CLogConfig dialog;
        // Has to come before the view, whose constructor runs the start-up that sets the captions.
        dialog.SetLanguage(c.ulLanguage);
        CFakeDialogView view(host, dialog);
        EXPECT_EQ(c.pszTitle, view.Title());
        EXPECT_EQ(c.pszTrace, view.Control(kIdcLogTrace).sText);
        EXPECT_EQ(c.pszCancel, view.Control(kIdCancel).sText);
    }
}
