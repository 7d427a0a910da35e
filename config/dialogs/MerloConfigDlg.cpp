/*
 * Runs the utility's main dialog: it shows the installed device entries, offers the Bluetooth port
 * list and starts the sub-dialogs and the firmware query. Opening reads the entries first, because
 * they supply the language and logging mask that the captions and logging controls then use.
 * Clicks arrive in vOnCommand; m_ulMask is the dialog's working copy of the logging mask, handed
 * to the logging and configuration code and replaced by what comes back. The family library is
 * loaded only for the length of one firmware query.
 */
#include "config/dialogs/MerloConfigDlg.h"

#include <memory>

#include "common/J2534Defs.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

const char* const kSupportedProtocols =
    "J1850VPW:1,J1850PWM:1,CAN:1,ISO14230:1,ISO15765:1,ISO9141:1,ISO9141_PS:1,ISO14230_PS:1,J1939_PS:4,J1939_CH1:1,"
    "J1939_CH2:1,J1939_CH3:1,J1939_CH4:1,SW_ISO15765_PS:1,SW_CAN_PS:1,SW_CAN_ISO15765_CH1:1,SW_CAN_CAN_CH1:1,CAN_PS:4,"
    "ISO15765_PS:4,CAN_CH1:1,CAN_CH2:1,CAN_CH3:1,CAN_CH4:1,ISO15765_CH1:1,ISO15765_CH2:1,ISO15765_CH3:1,ISO15765_CH4:"
    "1,FT_CAN_PS:1,FT_ISO15765_PS:1,FT_CAN_CH1:1,FT_ISO15765_CH1:1,FT_CAN_CH2:1,FT_ISO15765_CH2:1,FD_CAN_CH1:1,FD_CAN_"
    "CH2:1,FD_CAN_CH3:1,FD_CAN_PS:2,FD_ISO15765_CH1:1,FD_ISO15765_CH2:1,FD_ISO15765_CH3:1,FD_ISO15765_PS:2,GM_UART_"
    "PS:1,UART_ECHO_BYTE_PS:1,HONDA_DIAGH_PS:1";

namespace {

// Labels whose texts pass through m_labelTexts; the buttons below get their captions directly.
constexpr int kLabelIds[] = {
    kIdcVendorLabel,       kIdcNameLabel,     kIdcProtocolsLabel,     kIdcConfigAppLabel,     kIdcFunctionLibraryLabel,
    kIdcJ2534VersionLabel, kIdcLanguageLabel, kIdcRp1210VersionLabel, kIdcProductVersionLabel};
constexpr int kCaptionedButtons[] = {kIdcMainOk, kIdcHiddenCancel, kIdcLoggingOn, kIdcLogConfigure, kIdcGetFirmware};
constexpr int kInvalidInstallEdits[] = {kIdcConfigApp, kIdcProtocols, kIdcJ2534Version, kIdcFunctionLibrary};
constexpr int kFirmwareButtons[] = {kIdcMainOk, kIdcHiddenCancel, kIdcGetFirmware};
constexpr int kHiddenAtStart[] = {kIdcHiddenCancel, kIdcHiddenOk,  kIdcLoggingOn, kIdcLoggingGroup,
                                  kIdcLogConfigure, kIdcBluetooth, kIdcComPort};
constexpr const char* kTitle = "KVX ZV Utility";
constexpr size_t kBtCommPortMax = 1024;
// The list offers COM1 to COM256 after one blank item, so an item's index equals its port number.
constexpr int kComPortCount = 256;

}  // namespace

CMerloConfigDlg::CMerloConfigDlg(IConfigServices& services, uint32_t ulOpenDeviceId)
    : CDialogLogic(kDlgMain),
      m_services(services),
      m_ulOpenDeviceId(ulOpenDeviceId),
      m_config(services),
      m_bluetooth(services),
      m_selectDevice(services)
{
    for (int iId : kLabelIds) {
        // Indexing alone creates the entry with an empty text; later loops run over these entries.
        m_labelTexts[iId];
    }
}

void CMerloConfigDlg::vOnInitDialog()
{
    // The language isn't known yet, so the item starts in English; SetCaptions replaces it when
    // the language has a text.
    View().SetAboutMenuText(AboutMenuText(1));
    const SDeviceEntries entries = m_services.ReadDeviceEntries();
    if (entries.bHas0404) {
        LoadDeviceInfo(entries);
        // Must follow LoadDeviceInfo: it overwrites some of the fields just filled, while vendor,
        // name, mask and language remain.
        if (!entries.bHasLegacy || !entries.bHas0500) {
            MarkInvalidInstall();
        }
    } else {
        MarkInvalidInstall();
    }
    View().Show(kIdcGetFirmware, true);
    View().Show(kIdcMainOk, true);
    for (int iId : kHiddenAtStart) {
        View().Show(iId, false);
    }
    View().SetTitle(kTitle);
    // FillComPortList only appends, so the list has to be emptied first.
    View().ResetList(kIdcComPorts);
    FillComPortList();
    // Any set bit counts as logging on, and only then can it be configured.
    View().SetCheck(kIdcLoggingOn, m_ulMask != 0);
    View().Enable(kIdcLogConfigure, m_ulMask != 0);
    SetCaptions();
}

void CMerloConfigDlg::LoadDeviceInfo(const SDeviceEntries& entries)
{
    m_ulDeviceNumber = entries.ulDeviceId;
    View().SetText(kIdcVendor, entries.sVendor);
    View().SetText(kIdcName, entries.sName);
    View().SetText(kIdcProtocols, kSupportedProtocols);
    View().SetText(kIdcConfigApp, entries.sConfigApplication);
    View().SetText(kIdcFunctionLibrary, entries.sFunctionLibrary);
    View().SetText(kIdcJ2534Version, "03.05, 04.04, 05.00");
    View().SetText(kIdcRp1210Version, "RP1210-D");
    View().SetText(kIdcProductVersion, entries.sProductVersion);
    m_ulMask = entries.ulLogging;
    m_ulLanguage = entries.ulLanguage;
    // The label texts are still empty here: the labels go blank until
    // SetCaptions fills them.
    WriteLabelTexts();
}

void CMerloConfigDlg::MarkInvalidInstall()
{
    for (int iId : kInvalidInstallEdits) {
        View().SetFont(iId, "Arial", -10);
        View().SetText(iId, "NONE");
    }
    View().SetFont(kIdcProductVersion, "Arial", -10);
    View().SetText(kIdcProductVersion, "INVALID INSTALL");
}

void CMerloConfigDlg::WriteLabelTexts()
{
    for (const auto& label : m_labelTexts) {
        View().SetText(label.first, label.second);
    }
}

// Reads the labels' present texts, replaces those that have a caption in the language, and writes
// all of them back. A label without a caption thus keeps the text the window had when this was
// called.
void CMerloConfigDlg::SetCaptions()
{
    for (auto& label : m_labelTexts) {
        label.second = View().GetText(label.first);
    }
    if (const char* pszAbout = AboutMenuText(m_ulLanguage)) {
        View().SetAboutMenuText(pszAbout);
    }
    for (auto& label : m_labelTexts) {
        if (const char* pszCaption = MainDialogCaption(label.first, m_ulLanguage)) {
            label.second = pszCaption;
        }
    }
    for (int iId : kCaptionedButtons) {
        if (const char* pszCaption = MainDialogCaption(iId, m_ulLanguage)) {
            View().SetText(iId, pszCaption);
        }
    }
    WriteLabelTexts();
}

// Fills an emptied list and selects the stored port. The comparison is exact: "COM3" selects index
// 3, while "COM300" matches nothing, which leaves the blank item selected and kIdcComPort empty.
void CMerloConfigDlg::FillComPortList()
{
    std::string sPort;
    // A value that is absent or too long is treated like no stored port.
    if (!m_services.ReadBtCommPort(sPort, kBtCommPortMax)) {
        sPort.clear();
    }
    View().SetText(kIdcComPort, "");
    View().AddListItem(kIdcComPorts, "");
    int iSelected = 0;
    for (int i = 1; i <= kComPortCount; ++i) {
        const std::string sItem = "COM" + std::to_string(i);
        View().AddListItem(kIdcComPorts, sItem);
        if (sItem == sPort) {
            iSelected = i;
        }
    }
    View().SelectListItem(kIdcComPorts, iSelected);
    if (iSelected != 0) {
        View().SetText(kIdcComPort, sPort);
    }
    View().SetText(kIdcComPorts, "Select Bluetooth Com Port");
}

void CMerloConfigDlg::vOnSysCommand(uint32_t ulCommand)
{
    // Windows uses the low four bits of a system command internally, so they are masked off before
    // comparing. kSysCommandAbout must therefore have those bits clear.
    if ((ulCommand & ~0xFU) == kSysCommandAbout) {
        View().RunModal(m_about);
    }
}

void CMerloConfigDlg::vOnCommand(int iId)
{
    switch (iId) {
    case kIdcGetFirmware:
        OnGetFirmwareVersion();
        break;
    case kIdcConfiguration:
        OnConfiguration();
        break;
    case kIdcLoggingOn:
        // Keeping the returned mask lets the next logging or configuration dialog start from the
        // current state.
        m_ulMask = CConfigDlg::ToggleLogging(View(), m_services);
        break;
    case kIdcLogConfigure:
        m_ulMask = CConfigDlg::ConfigureLog(View(), m_services, m_logConfig, m_ulMask, m_ulLanguage);
        break;
    case kIdcBluetooth:
        OnBluetooth();
        break;
    case kIdcHiddenOk:
        View().EndDialog(kIdOk);
        break;
    case kIdcHiddenCancel:
        View().EndDialog(kIdCancel);
        break;
    case kIdcMainOk:
        WriteLabelTexts();
        View().EndDialog(kIdOk);
        break;
    default:
        CDialogLogic::vOnCommand(iId);
        break;
    }
}

// The sub-dialog works on its own copies, so mask and language go in before it runs and the mask
// is fetched afterwards. The language isn't read back.
void CMerloConfigDlg::OnConfiguration()
{
    m_config.SetLoggingMask(m_ulMask);
    m_config.SetLanguage(m_ulLanguage);
    View().RunModal(m_config);
    m_ulMask = m_config.LoggingMask();
}

// The list is rebuilt after the dialog closes, so that it shows the port stored by then.
void CMerloConfigDlg::OnBluetooth()
{
    m_bluetooth.PrepareFrom(m_services, kBtCommPortMax);
    View().RunModal(m_bluetooth);
    View().ResetList(kIdcComPorts);
    FillComPortList();
}

// Loads the library, shows the outcome and releases it again. The buttons stay disabled
// throughout, so neither a second query nor closing through them can start while the library is in
// use.
void CMerloConfigDlg::OnGetFirmwareVersion()
{
    for (int iId : kFirmwareButtons) {
        View().Enable(iId, false);
    }
    std::unique_ptr<IFamilyLibrary> pLibrary = m_services.LoadFamilyLibrary(m_services.FamilyLibraryPath());
    // FirmwareMessage calls PassThruOpen without checking for it, so this test has to come first.
    if (!pLibrary || !pLibrary->Has(EFamilyFunction::PassThruOpen)) {
        View().MessageBox(kMsgDriversAndDevice, kCaptionError, EMessageIcon::None, false);
    } else {
        std::string sCaption;
        EMessageIcon eIcon = EMessageIcon::None;
        const std::string sMessage = FirmwareMessage(*pLibrary, sCaption, eIcon);
        View().MessageBox(sMessage, sCaption, eIcon, true);
        if (pLibrary->Has(EFamilyFunction::PassThruClose)) {
            // PassThruOpen received m_ulOpenDeviceId by reference, so this passes whatever id it
            // left there.
            pLibrary->PassThruClose(m_ulOpenDeviceId);
        }
    }
    // Releases the library before the buttons come back, so the next click begins with a fresh
    // load.
    pLibrary.reset();
    for (int iId : kFirmwareButtons) {
        View().Enable(iId, true);
    }
}

// Returns the message and sets caption and icon on every path. Success needs both the firmware and
// the bootloader version; a language without texts falls back to the open status.
std::string CMerloConfigDlg::FirmwareMessage(IFamilyLibrary& library, std::string& sCaption, EMessageIcon& eIcon)
{
    // Whatever PassThruOpen answers, the reads go on; its status is the
    // message only where the language has no texts.
    const std::string sStatusText = OpenStatusText(library.PassThruOpen(m_ulOpenDeviceId));
    std::string sFirmware, sLibrary, sApi, sBootloader, sHardware;
    // The && chain stops at the first missing function or failed read, so a function is called
    // only after Has confirms it.
    bool bRead = library.Has(EFamilyFunction::PassThruReadVersion) &&
                 library.PassThruReadVersion(m_ulOpenDeviceId, sFirmware, sLibrary, sApi) == STATUS_NOERROR;
    bRead = bRead && library.Has(EFamilyFunction::PassThruReadBLVersion) &&
            library.PassThruReadBLVersion(m_ulOpenDeviceId, sBootloader) == STATUS_NOERROR;
    if (bRead) {
        // The hardware version is optional: a library that lacks it, fails or returns an empty
        // text still gives the success message.
        const bool bHardware = library.Has(EFamilyFunction::PassThruReadHWVersion) &&
                               library.PassThruReadHWVersion(m_ulOpenDeviceId, sHardware) == STATUS_NOERROR;
        if (!bHardware || sHardware.empty()) {
            sHardware = kNotAvailable;
        }
        sCaption = kDeviceName;
        eIcon = EMessageIcon::None;
        const char* pszText = FirmwareSuccessText(m_ulLanguage);
        // The arguments follow the order of the four placeholders in kFirmwareSuccess.
        return pszText != nullptr ? FormatText(pszText, {kDeviceName, sFirmware, sBootloader, sHardware}) : sStatusText;
    }
    eIcon = EMessageIcon::Error;
    const char* pszText = FirmwareFailureText(m_ulLanguage);
    if (pszText == nullptr) {
        sCaption.clear();
        return sStatusText;
    }
    // Can't be nullptr here, since the failure text was found for the same language.
    sCaption = FirmwareFailureCaption(m_ulLanguage);
    return FormatText(pszText, {kDeviceName, kDeviceName, kDeviceName});
}
