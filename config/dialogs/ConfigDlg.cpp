/*
 * Holds the logging mask while the dialog is shown and opens the sub-dialogs with fresh inputs.
 * Both ways of changing the mask, the switch and the logging dialog, end in SaveLogging, which
 * writes the mask and returns it. These helpers are static and work on the view they are given, so
 * they keep no state, and the caller must store the returned mask.
 */
#include "config/dialogs/ConfigDlg.h"

#include "config/dialogs/DialogIds.h"

namespace {

// BTCommPort as this dialog reads it.
constexpr size_t kBtCommPortMax = 128;

}  // namespace

CConfigDlg::CConfigDlg(IConfigServices& services)
    : CDialogLogic(kDlgConfig), m_services(services), m_bluetooth(services), m_fastBoot(services)
{
}

void CConfigDlg::vOnInitDialog()
{
    // A nonzero mask is what counts as logging on, so the switch needs no state of its own.
    View().SetCheck(kIdcLoggingOn, m_ulMask != 0);
    View().Enable(kIdcLogConfigure, m_ulMask != 0);
    View().Enable(kIdcBluetooth, true);
    View().Enable(kIdcSetting, true);
}

void CConfigDlg::vOnCommand(int iId)
{
    switch (iId) {
    case kIdcLoggingOn:
        m_ulMask = ToggleLogging(View(), m_services);
        break;
    case kIdcLogConfigure:
        m_ulMask = ConfigureLog(View(), m_services, m_logConfig, m_ulMask, m_ulLanguage);
        break;
    case kIdcBluetooth:
        // Read again at each opening, so a device chosen earlier shows up.
        m_bluetooth.PrepareFrom(m_services, kBtCommPortMax);
        View().RunModal(m_bluetooth);
        break;
    case kIdcSetting:
        m_fastBoot.SetLibraryPath(m_services.FamilyLibraryPath());
        View().RunModal(m_fastBoot);
        break;
    default:
        CDialogLogic::vOnCommand(iId);
        break;
    }
}

uint32_t CConfigDlg::ToggleLogging(IDialogView& view, IConfigServices& services)
{
    const bool bOn = view.GetCheck(kIdcLoggingOn);
    view.Enable(kIdcLogConfigure, bOn);
    return SaveLogging(view, services, bOn ? kLogMaskAllOn : 0);
}

uint32_t CConfigDlg::ConfigureLog(IDialogView& view, IConfigServices& services, CLogConfig& logConfig, uint32_t ulMask,
                                  uint32_t ulLanguage)
{
    logConfig.SetMask(ulMask);
    logConfig.SetLanguage(ulLanguage);
    // The dialog's result is not looked at: the mask that logConfig holds afterwards is saved in
    // either case.
    view.RunModal(logConfig);
    return SaveLogging(view, services, logConfig.Mask());
}

uint32_t CConfigDlg::SaveLogging(IDialogView& view, IConfigServices& services, uint32_t ulMask)
{
    // The switch outranks the mask: with it off, 0 is both written and returned.
    if (!view.GetCheck(kIdcLoggingOn)) {
        ulMask = 0;
    }
    services.UpdateLogging(ulMask);
    return ulMask;
}
