// What a dialog's logic asks of its window. A view builds the window from the
// dialog's template (DialogTemplate.h) and addresses controls by their ids;
// it reports clicks and closing to the logic (CDialogLogic). Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

class CDialogLogic;

enum class EMessageIcon { None, Error, Information };

class IDialogView {
public:
    virtual ~IDialogView() = default;

    virtual void SetTitle(const std::string& sTitle) = 0;
    virtual void SetText(int iId, const std::string& sText) = 0;
    virtual std::string GetText(int iId) const = 0;
    virtual void Show(int iId, bool bShow) = 0;
    virtual void Enable(int iId, bool bEnable) = 0;
    virtual void SetCheck(int iId, bool bChecked) = 0;
    virtual bool GetCheck(int iId) const = 0;
    // A font of the given face and height in pixels (negative: character
    // height, as the window system measures it) for one control.
    virtual void SetFont(int iId, const std::string& sFace, int iHeight) = 0;

    // Drop-down lists and lists.
    virtual void ResetList(int iId) = 0;
    virtual void AddListItem(int iId, const std::string& sItem) = 0;
    // -1 selects nothing.
    virtual void SelectListItem(int iId, int iIndex) = 0;
    // -1 when nothing is selected.
    virtual int GetListSelection(int iId) const = 0;

    // The window-menu item that sends kSysCommandAbout, with this text (empty:
    // no item).
    virtual void SetAboutMenuText(const std::string& sText) = 0;
    virtual void SetWaitCursor(bool bWait) = 0;

    // A message box with an OK button. bOwned: owned by this dialog, else by
    // no window.
    virtual void MessageBox(const std::string& sText, const std::string& sCaption, EMessageIcon eIcon, bool bOwned) = 0;
    // Runs a sub-dialog modally, owned by this one; its end result.
    virtual int RunModal(CDialogLogic& child) = 0;
    // Ends this dialog's modal run with the result.
    virtual void EndDialog(int iResult) = 0;
};
