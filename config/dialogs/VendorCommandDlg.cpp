/*
 * Runs one vendor command per button press in a fixed sequence: load the library, check its
 * functions, open, command, close, release. The first step that fails shows its own message and
 * skips the rest. Both buttons are disabled and the wait cursor is on meanwhile, and each way out
 * restores them.
 */
#include "config/dialogs/VendorCommandDlg.h"

#include <memory>

#include "common/J2534Defs.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

CVendorCommandDlg::CVendorCommandDlg(int iTemplateId, IConfigServices& services, uint32_t ulEnableCommand,
                                     uint32_t ulDisableCommand, const char* pszFailureText)
    : CDialogLogic(iTemplateId),
      m_services(services),
      m_ulEnableCommand(ulEnableCommand),
      m_ulDisableCommand(ulDisableCommand),
      m_pszFailureText(pszFailureText)
{
}

void CVendorCommandDlg::vOnCommand(int iId)
{
    if (iId == kIdcEnable) {
        RunCommand(m_ulEnableCommand, kMsgEnabled);
    } else if (iId == kIdcDisable) {
        RunCommand(m_ulDisableCommand, kMsgDisabled);
    } else {
        CDialogLogic::vOnCommand(iId);
    }
}

void CVendorCommandDlg::EnableButtons(bool bEnable)
{
    View().Enable(kIdcEnable, bEnable);
    View().Enable(kIdcDisable, bEnable);
}

void CVendorCommandDlg::RunCommand(uint32_t ulCommand, const char* pszSuccessText)
{
    EnableButtons(false);
    View().SetWaitCursor(true);
    std::unique_ptr<IFamilyLibrary> pLibrary = m_services.LoadFamilyLibrary(m_sLibraryPath);
    if (!pLibrary) {
        View().MessageBox(kMsgDriversAndDevice, kCaptionError, EMessageIcon::None, true);
    } else if (!pLibrary->Has(EFamilyFunction::PassThruOpen) || !pLibrary->Has(EFamilyFunction::ZelPassThruCommand) ||
               !pLibrary->Has(EFamilyFunction::PassThruClose)) {
        // All three functions are checked before the open, so the adapter is not opened without a
        // way to close it again.
        View().MessageBox(kMsgDrivers, kCaptionError, EMessageIcon::None, true);
    } else if (pLibrary->PassThruOpen(m_ulDeviceId) != STATUS_NOERROR) {
        View().MessageBox(FormatText(FirmwareFailureText(1), {kDeviceName, kDeviceName, kDeviceName}), kCaptionError,
                          EMessageIcon::Error, true);
    } else if (pLibrary->ZelPassThruCommand(ulCommand) != STATUS_NOERROR) {
        View().MessageBox(m_pszFailureText, kCaptionError, EMessageIcon::Error, true);
        pLibrary->PassThruClose(m_ulDeviceId);
    } else {
        pLibrary->PassThruClose(m_ulDeviceId);
        // On success the library is released and the dialog usable again before the box, which
        // blocks until dismissed. The failure boxes come up with the buttons still disabled.
        pLibrary.reset();
        EnableButtons(true);
        View().SetWaitCursor(false);
        View().MessageBox(pszSuccessText, kCaptionSuccess, EMessageIcon::None, true);
        return;
    }
    pLibrary.reset();
    EnableButtons(true);
    View().SetWaitCursor(false);
}
