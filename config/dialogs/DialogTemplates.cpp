// The templates of the utility's dialogs. Places are in dialog units of the
// dialog font; the main dialog is 377 by 177 units.
#include "config/dialogs/DialogTemplate.h"

#include "config/dialogs/DialogIds.h"

namespace {

using K = EControlKind;

// The vendor-command dialogs (QFM setting, Bluetooth discovery) share one layout.
std::vector<SControlSpec> VendorCommandControls()
{
    // The fields of an entry run id, kind, text, x, y, width, height, visible. Exit carries
    // kIdCancel, so the base class takes its click to vOnCancel with no code in the dialog. The
    // prompt and Exit both end at x 213, which leaves a margin of 7 in the 220 units that both
    // users of this layout have.
    return {
        {kIdStatic, K::Text, "Please connect the device through USB before clicking on the button below.", 7, 7, 206,
         20, true},
        {kIdcEnable, K::Button, "Enable", 30, 34, 70, 14, true},
        {kIdcDisable, K::Button, "Disable", 120, 34, 70, 14, true},
        {kIdCancel, K::Button, "Exit", 163, 60, 50, 14, true},
    };
}

// Puts the templates in one list. Their order has no effect on a lookup by number, but each number
// must occur once, since the search stops at the first match.
std::vector<SDialogTemplate> BuildTemplates()
{
    std::vector<SDialogTemplate> templates;
    // Labels end at x 97 and fields run from 100 to 370, in rows 15 units apart. The entries with
    // false at the end share places with each other or with the logging row, so showing one needs
    // a look at what lies under it. kIdcHiddenCancel has the same rectangle as kIdcMainOk and both
    // are marked visible, so the template alone does not settle which one the user sees.
    // kIdcMainOk is 1024, not kIdOk, so the base class does not handle its click.
    templates.push_back({kDlgMain,
                         "KestrelToolConfig",
                         377,
                         177,
                         {
                             {kIdcVendorLabel, K::Label, "Vendor", 7, 9, 90, 8, true},
                             {kIdcVendor, K::ReadOnlyEdit, "", 100, 7, 270, 12, true},
                             {kIdcNameLabel, K::Label, "Name", 7, 24, 90, 8, true},
                             {kIdcName, K::ReadOnlyEdit, "", 100, 22, 270, 12, true},
                             {kIdcConfigAppLabel, K::Label, "ConfigApplication", 7, 39, 90, 8, true},
                             {kIdcConfigApp, K::ReadOnlyEdit, "", 100, 37, 270, 12, true},
                             {kIdcJ2534VersionLabel, K::Label, "J2534APIVersion", 7, 54, 90, 8, true},
                             {kIdcJ2534Version, K::ReadOnlyEdit, "", 100, 52, 270, 12, true},
                             {kIdcRp1210VersionLabel, K::Label, "RP1210APIVersion", 7, 69, 90, 8, true},
                             {kIdcRp1210Version, K::ReadOnlyEdit, "", 100, 67, 270, 12, true},
                             {kIdcProductVersionLabel, K::Label, "ProductVersion", 7, 84, 90, 8, true},
                             {kIdcProductVersion, K::ReadOnlyEdit, "", 100, 82, 270, 12, true},
                             {kIdcGetFirmware, K::Button, "Get Firmware Version", 7, 102, 160, 16, true},
                             {kIdcConfiguration, K::Button, "Configuration", 175, 102, 100, 16, true},
                             {kIdcMainOk, K::DefButton, "OK", 300, 102, 70, 16, true},
                             {kIdcProtocolsLabel, K::Label, "ProtocolsSupported", 7, 124, 90, 8, false},
                             {kIdcProtocols, K::ReadOnlyEdit, "", 100, 122, 270, 12, false},
                             {kIdcFunctionLibraryLabel, K::Label, "FuntionLibrary", 7, 124, 90, 8, false},
                             {kIdcFunctionLibrary, K::ReadOnlyEdit, "", 100, 122, 270, 12, false},
                             {kIdcLanguageLabel, K::Label, "", 7, 124, 90, 8, false},
                             {kIdcHiddenOk, K::Button, "OK", 230, 102, 60, 16, true},
                             {kIdcHiddenCancel, K::Button, "Cancel", 300, 102, 70, 16, true},
                             {kIdcLoggingGroup, K::GroupBox, "", 7, 118, 180, 28, true},
                             {kIdcLoggingOn, K::CheckBox, "Turn Logging ON", 12, 129, 100, 10, true},
                             {kIdcLogConfigure, K::Button, "Configuration", 115, 127, 68, 14, true},
                             {kIdcBluetooth, K::Button, "Bluetooth", 192, 127, 60, 14, true},
                             {kIdcComPorts, K::DropList, "", 257, 127, 75, 100, false},
                             {kIdcComPort, K::ReadOnlyEdit, "", 336, 128, 34, 12, true},
                             {kIdStatic, K::Banner, "", 0, 149, 377, 28, true},
                         }});
    // The text is empty here because CAboutDlg fills it on opening; its three lines share the 34
    // units of height. The banner starts at 50 and is 28 high, which ends exactly at the dialog's
    // height of 78.
    templates.push_back({kDlgAbout,
                         "About",
                         235,
                         78,
                         {
                             {kIdcAboutText, K::Text, "", 10, 8, 160, 34, true},
                             {kIdOk, K::DefButton, "OK", 178, 8, 50, 14, true},
                             {kIdStatic, K::Banner, "", 0, 50, 235, 28, true},
                         }});
    // The switch and the log button keep the ids they have in the main dialog, 1025 and 1026.
    // ToggleLogging and ConfigureLog address them by these ids on either view, so a change of id
    // must be made for both. Setting is 1028, which in the main dialog is the button that opens
    // this one.
    templates.push_back({kDlgConfig,
                         "Configuration",
                         200,
                         106,
                         {
                             {kIdcLoggingGroup, K::GroupBox, "", 7, 5, 186, 46, true},
                             {kIdcLoggingOn, K::CheckBox, "Turn Logging ON", 15, 16, 170, 10, true},
                             {kIdcLogConfigure, K::Button, "Configure Log", 15, 31, 90, 14, true},
                             {kIdcBluetooth, K::Button, "Bluetooth", 7, 59, 90, 14, true},
                             {kIdcSetting, K::Button, "Setting", 103, 59, 90, 14, true},
                             {kIdCancel, K::Button, "Exit", 143, 85, 50, 14, true},
                         }});
    // Append and Overwrite are radio buttons, whose state the dialog's logic must set, while the
    // check boxes toggle themselves. Firmware Error has id 1046, the same as the port list of the
    // main dialog, which does no harm as ids are looked up within one template.
    templates.push_back({kDlgLogConfig,
                         "Logging Configuration",
                         230,
                         131,
                         {
                             {kIdcLogTypeGroup, K::GroupBox, "Logging Type", 7, 5, 216, 50, true},
                             {kIdcLogError, K::CheckBox, "Error", 15, 19, 95, 10, true},
                             {kIdcLogTrace, K::CheckBox, "Trace", 115, 19, 104, 10, true},
                             {kIdcLogData, K::CheckBox, "Data", 15, 36, 95, 10, true},
                             {kIdcLogFirmwareError, K::CheckBox, "Firmware Error", 115, 36, 104, 10, true},
                             {kIdcLogMethodGroup, K::GroupBox, "Logging Method", 7, 60, 216, 44, true},
                             {kIdcLogAppend, K::Radio, "Append Logs", 15, 73, 200, 10, true},
                             {kIdcLogOverwrite, K::Radio, "Overwrite Logs", 15, 87, 200, 10, true},
                             {kIdOk, K::DefButton, "OK", 118, 110, 50, 14, true},
                             {kIdCancel, K::Button, "Cancel", 173, 110, 50, 14, true},
                         }});
    // This dialog and the next differ only in number and caption. Each call builds its own list of
    // controls, but an edit of the shared layout changes both.
    templates.push_back({kDlgFastBoot, "QFM Setting", 220, 81, VendorCommandControls()});
    templates.push_back({kDlgBluetoothDiscovery, "Configure Bluetooth Discovery", 220, 81, VendorCommandControls()});
    // Locate is a check box drawn as a button, so its check mark has to be cleared by code when
    // locating fails or stops. Its text here must match kLocateText in the dialog's logic, which
    // puts it back after a stop. The adapter name starts empty and is filled by
    // ShowConfiguredDevice.
    templates.push_back({kDlgBluetooth,
                         "Bluetooth",
                         230,
                         101,
                         {
                             {kIdStatic, K::Label, "Configured Bluetooth Device:", 7, 9, 110, 8, true},
                             {kIdcConfiguredDevice, K::Label, "", 120, 9, 103, 8, true},
                             {kIdcLocate, K::PushCheck, "Locate Bluetooth Device", 7, 24, 216, 14, true},
                             {kIdcSelectDevice, K::Button, "Select Bluetooth Device", 7, 42, 216, 14, true},
                             {kIdcConfigureDiscovery, K::Button, "Configure Bluetooth Discovery", 7, 60, 216, 14, true},
                             {kIdCancel, K::Button, "Exit", 173, 81, 50, 14, true},
                         }});
    // The list is 80 units high from y 20 and so reaches 100 in a dialog only 70 high: as in
    // Windows dialog templates, the height of a drop-down list includes its opened part.
    templates.push_back({kDlgSelectDevice,
                         "Bluetooth",
                         200,
                         70,
                         {
                             {kIdcSelectLabel, K::Label, "", 7, 8, 186, 8, true},
                             {kIdcDeviceList, K::DropList, "", 7, 20, 186, 80, true},
                             {kIdOk, K::DefButton, "OK", 88, 49, 50, 14, true},
                             {kIdCancel, K::Button, "Cancel", 143, 49, 50, 14, true},
                         }});
    // Ids 1049, 1051 and 1052 also occur in the selector, there as a drop-down list, its label
    // and, in the Bluetooth dialog, a button. Here 1049 is a list box that starts hidden.
    templates.push_back(
        {kDlgBeacon,
         "Select Beacon Device",
         240,
         92,
         {
             {kIdcBeaconPrompt, K::Text, "Please enter the IP Address (e.g., 192.168.1.1) of the Beacon to connect", 7,
              7, 226, 18, true},
             {kIdcBeaconLabel, K::Label, "", 7, 32, 60, 8, true},
             {kIdcBeaconAddress, K::Edit, "", 70, 30, 163, 12, true},
             {kIdcDeviceList, K::ListBox, "", 7, 48, 100, 20, false},
             {kIdOk, K::DefButton, "OK", 128, 72, 50, 14, true},
             {kIdCancel, K::Button, "Cancel", 183, 72, 50, 14, true},
         }});
    // No title bar and no buttons, so the window offers the user no control to close it; code has
    // to end it.
    templates.push_back({kDlgConnect,
                         nullptr,
                         180,
                         42,
                         {
                             {kIdStatic, K::Label, "Attempting to autodetect...", 7, 7, 166, 8, true},
                             {kIdcConnectPort, K::ReadOnlyEdit, "", 7, 21, 166, 12, true},
                         }});
    // Same layout as the one above, but the port field has id 1024 instead of 1021, so code for
    // one window does not find the field of the other.
    templates.push_back({kDlgAutoConfig,
                         nullptr,
                         180,
                         42,
                         {
                             {kIdStatic, K::Label, "Attempting to autodetect...", 7, 7, 166, 8, true},
                             {kIdcAutoConfigPort, K::ReadOnlyEdit, "", 7, 21, 166, 12, true},
                         }});
    return templates;
}

}  // namespace

const SDialogTemplate* FindDialogTemplate(int iTemplateId)
{
    // Built at the first call and not changed afterwards, so the pointers handed out stay valid
    // until the program ends. Callers must not delete them.
    static const std::vector<SDialogTemplate> s_templates = BuildTemplates();
    for (const SDialogTemplate& dialog : s_templates) {
        if (dialog.iTemplateId == iTemplateId) {
            return &dialog;
        }
    }
    return nullptr;
}

// The result points into the template passed in and lives only as long as that does. Static texts
// and banners share the id -1, so a search for kIdStatic gives just the first of them: the banner
// in the About box, but the prompt in the vendor-command dialogs.
const SControlSpec* FindControlSpec(const SDialogTemplate& dialog, int iId)
{
    for (const SControlSpec& control : dialog.controls) {
        // The search must stay within one template, because numbers repeat between dialogs: 1055
        // is the discovery button in dialog 139 and Enable in 140 and 142.
        if (control.iId == iId) {
            return &control;
        }
    }
    return nullptr;
}
