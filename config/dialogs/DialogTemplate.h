// Dialog templates as data: each dialog's controls with their ids, kinds,
// template texts and places in dialog units. A view builds its window from
// the template, so every view keeps the same ids and layout.
#pragma once

#include <cstdint>
#include <vector>

// Ids every dialog shares.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdStatic = -1;  // a static text without an id of its own

// The window-menu command of the About item; commands 16..31 open the box.
constexpr uint32_t kSysCommandAbout = 16;

// Template numbers.
constexpr int kDlgAbout = 100;
constexpr int kDlgMain = 102;
constexpr int kDlgConnect = 130;
constexpr int kDlgAutoConfig = 131;
constexpr int kDlgLogConfig = 134;
constexpr int kDlgSelectDevice = 135;
constexpr int kDlgBluetooth = 139;
constexpr int kDlgBluetoothDiscovery = 140;
constexpr int kDlgConfig = 141;
constexpr int kDlgFastBoot = 142;
constexpr int kDlgBeacon = 143;

enum class EControlKind {
    Label,         // static text, one line
    Text,          // static text that wraps
    Edit,          // edit field
    ReadOnlyEdit,  // edit field the user cannot change
    Button,        // push button
    DefButton,     // the default push button
    CheckBox,      // check box that toggles itself when clicked
    PushCheck,     // check box drawn as a push button
    Radio,         // radio button; the dialog sets its state
    GroupBox,      // frame with a title
    DropList,      // drop-down list
    ListBox,       // list
    Banner,        // the banner bitmap (resource 144)
};

struct SControlSpec {
    int iId;
    EControlKind eKind;
    const char* pszText;   // UTF-8
    int iX, iY, iCx, iCy;  // dialog units
    bool bVisible;
};

struct SDialogTemplate {
    int iTemplateId;
    const char* pszCaption;  // nullptr: a window without a title bar
    int iCx, iCy;            // dialog units
    std::vector<SControlSpec> controls;
};

// The template of a dialog by its number; nullptr when there is none.
const SDialogTemplate* FindDialogTemplate(int iTemplateId);
// The control of a template; nullptr when the template has no such id.
const SControlSpec* FindControlSpec(const SDialogTemplate& dialog, int iId);
