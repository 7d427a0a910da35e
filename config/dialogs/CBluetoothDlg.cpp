/*
 * Runs the locate signal as a two-state switch on one button and passes the library path on to the
 * discovery dialog. PrepareFrom fills the path and the adapter name before a showing. OnLocate
 * starts or stops by m_bLocating: StartLocating fills m_pLibrary and m_ulDeviceId, and
 * StopLocating needs both to send the off command and close the adapter. Leaving the dialog also
 * stops a running locate.
 */
#include "config/dialogs/CBluetoothDlg.h"

#include "common/J2534Defs.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

namespace {

constexpr const char* kLocateText = "Locate Bluetooth Device";
constexpr const char* kStopLocateText = "Stop Locate Bluetooth Device";

}  // namespace

CCBluetoothDlg::CCBluetoothDlg(IConfigServices& services)
    : CDialogLogic(kDlgBluetooth),
      m_services(services),
      m_selectDevice(services),
      m_discovery(services),
      m_sConfiguredDevice(kNone)
{
}

CCBluetoothDlg::~CCBluetoothDlg() = default;

void CCBluetoothDlg::PrepareFrom(IConfigServices& services, size_t cbMax)
{
    m_sLibraryPath = services.FamilyLibraryPath();
    std::string sValue;
    m_sConfiguredDevice = services.ReadBtCommPort(sValue, cbMax) ? BtCommPortName(sValue) : kNone;
}

void CCBluetoothDlg::ShowConfiguredDevice()
{
    View().SetText(kIdcConfiguredDevice, m_sConfiguredDevice);
    // Without a configured adapter there is nothing to locate, so the name "None" also greys the
    // button.
    View().Enable(kIdcLocate, m_sConfiguredDevice != kNone);
}

void CCBluetoothDlg::vOnInitDialog()
{
    ShowConfiguredDevice();
}

void CCBluetoothDlg::vOnCommand(int iId)
{
    switch (iId) {
    case kIdcSelectDevice:
        // Any result other than OK leaves the earlier name in place.
        if (View().RunModal(m_selectDevice) == kIdOk) {
            m_sConfiguredDevice = m_selectDevice.ChosenText();
            ShowConfiguredDevice();
        }
        break;
    case kIdcConfigureDiscovery:
        m_discovery.SetLibraryPath(m_sLibraryPath);
        View().RunModal(m_discovery);
        break;
    case kIdcLocate:
        OnLocate();
        break;
    default:
        CDialogLogic::vOnCommand(iId);
        break;
    }
}

void CCBluetoothDlg::vOnCancel()
{
    if (m_bLocating) {
        // No report here, so a failing off command does not hold up the closing of the window with
        // a message.
        StopLocating(false);
    }
    View().EndDialog(kIdCancel);
}

void CCBluetoothDlg::EnableButtons(bool bEnable)
{
    View().Enable(kIdcLocate, bEnable);
    View().Enable(kIdcSelectDevice, bEnable);
    View().Enable(kIdcConfigureDiscovery, bEnable);
}

void CCBluetoothDlg::OnLocate()
{
    EnableButtons(false);
    View().SetWaitCursor(true);
    // The flag decides, not the button's check mark, which the click itself may already have
    // changed.
    if (m_bLocating) {
        StopLocating(true);
    } else {
        StartLocating();
    }
    View().SetWaitCursor(false);
}

void CCBluetoothDlg::StartLocating()
{
    m_pLibrary = m_services.LoadFamilyLibrary(m_sLibraryPath);
    bool bOpened = false;
    const char* pszFailure = nullptr;
    if (!m_pLibrary) {
        pszFailure = kMsgDriversAndDevice;
    } else if (!m_pLibrary->Has(EFamilyFunction::PassThruOpen) ||
               !m_pLibrary->Has(EFamilyFunction::ZelPassThruCommand) ||
               !m_pLibrary->Has(EFamilyFunction::PassThruClose)) {
        pszFailure = kMsgDrivers;
    } else if (m_pLibrary->PassThruOpen(m_ulDeviceId) != STATUS_NOERROR) {
        pszFailure = kMsgPaired;
    } else {
        // Noted apart from pszFailure, because a refused command fails with the adapter already
        // open, and only then must the failure path close it.
        bOpened = true;
        if (m_pLibrary->ZelPassThruCommand(kCmdLocateOn) != STATUS_NOERROR) {
            pszFailure = kMsgDriversAndPaired;
        }
    }
    if (pszFailure == nullptr) {
        View().SetText(kIdcLocate, kStopLocateText);
        m_bLocating = true;
        // Only the locate button comes back. The selector and the discovery button stay disabled
        // until StopLocating, so neither dialog opens while the adapter is held.
        View().Enable(kIdcLocate, true);
        return;
    }
    View().MessageBox(pszFailure, kCaptionError, EMessageIcon::None, true);
    if (bOpened) {
        m_pLibrary->PassThruClose(m_ulDeviceId);
    }
    m_pLibrary.reset();
    View().SetCheck(kIdcLocate, false);
    EnableButtons(true);
}

void CCBluetoothDlg::StopLocating(bool bReport)
{
    const int32_t lStatus = m_pLibrary->ZelPassThruCommand(kCmdLocateOff);
    if (bReport && lStatus != STATUS_NOERROR) {
        View().MessageBox(kMsgDriversAndDevice, kCaptionError, EMessageIcon::None, true);
    }
    // The adapter is closed through the library, so this must come before the reset that releases
    // it.
    m_pLibrary->PassThruClose(m_ulDeviceId);
    m_pLibrary.reset();
    View().SetText(kIdcLocate, kLocateText);
    View().SetCheck(kIdcLocate, false);
    m_bLocating = false;
    EnableButtons(true);
}
