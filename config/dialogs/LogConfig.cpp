/*
 * Spreads a logging mask over check boxes and, on OK, collects it again. Both directions walk
 * kMaskChecks, so a bit without a row there is dropped by OK. SetMask and SetLanguage take effect
 * only when called before vOnInitDialog.
 */
#include "config/dialogs/LogConfig.h"

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

namespace {

struct SMaskCheck {
    int iId;
    uint32_t ulBit;
};

constexpr SMaskCheck kMaskChecks[] = {
    {kIdcLogError, kLogMaskError},   {kIdcLogTrace, kLogMaskTrace},
    {kIdcLogData, kLogMaskData},     {kIdcLogFirmwareError, kLogMaskFirmwareError},
    {kIdcLogAppend, kLogMaskAppend},
};

constexpr int kCaptionedControls[] = {
    kIdOk,         kIdcLogError,     kIdcLogFirmwareError, kIdcLogTrace,     kIdcLogData,
    kIdcLogAppend, kIdcLogOverwrite, kIdcLogMethodGroup,   kIdcLogTypeGroup, kIdCancel};

}  // namespace

void CLogConfig::vOnInitDialog()
{
    for (const SMaskCheck& check : kMaskChecks) {
        View().SetCheck(check.iId, (m_ulMask & check.ulBit) != 0);
    }
    // Overwrite has no bit of its own: it is checked when the append bit is clear.
    View().SetCheck(kIdcLogOverwrite, (m_ulMask & kLogMaskAppend) == 0);
    // No title means the language is out of range, and the window keeps its own captions.
    if (const char* pszTitle = LogConfigCaption(kIdStatic, m_ulLanguage)) {
        View().SetTitle(pszTitle);
        for (int iId : kCaptionedControls) {
            View().SetText(iId, LogConfigCaption(iId, m_ulLanguage));
        }
    }
}

void CLogConfig::vOnCommand(int iId)
{
    // Keeps exactly one of the two methods checked, whichever was clicked.
    if (iId == kIdcLogAppend || iId == kIdcLogOverwrite) {
        View().SetCheck(kIdcLogAppend, iId == kIdcLogAppend);
        View().SetCheck(kIdcLogOverwrite, iId == kIdcLogOverwrite);
        return;
    }
    CDialogLogic::vOnCommand(iId);
}

void CLogConfig::vOnOK()
{
    uint32_t ulMask = 0;
    for (const SMaskCheck& check : kMaskChecks) {
        if (View().GetCheck(check.iId)) {
            ulMask |= check.ulBit;
        }
    }
    m_ulMask = ulMask;
    View().EndDialog(kIdOk);
}
