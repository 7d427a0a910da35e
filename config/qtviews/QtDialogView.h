// A dialog as a Qt Widgets window: built from the dialog's template, with
// control positions converted from dialog units through the dialog font, and
// driven by the dialog's logic. Clicks go to the logic as commands; closing
// the window, or Escape, goes to it as Cancel.
#pragma once

#include <QDialog>
#include <QFont>
#include <map>
#include <string>

#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/IDialogView.h"

class QAction;

class CQtDialogView : public QDialog, public IDialogView {
public:
    // Builds the window, attaches the logic and runs its start-up.
    explicit CQtDialogView(CDialogLogic& logic, QWidget* pParent = nullptr);
    ~CQtDialogView() override;
    CQtDialogView(const CQtDialogView&) = delete;
    CQtDialogView& operator=(const CQtDialogView&) = delete;

    // The control of an id; nullptr when the template has none.
    QWidget* Control(int iId) const;
    // The window-menu About item (nullptr while there is none).
    QAction* AboutAction() const { return m_pAboutAction; }
    // The dialog font and its base units in pixels.
    static QFont DialogFont();
    QRect ToPixels(int iX, int iY, int iCx, int iCy) const;

    // IDialogView
    void SetTitle(const std::string& sTitle) override;
    void SetText(int iId, const std::string& sText) override;
    std::string GetText(int iId) const override;
    void Show(int iId, bool bShow) override;
    void Enable(int iId, bool bEnable) override;
    void SetCheck(int iId, bool bChecked) override;
    bool GetCheck(int iId) const override;
    void SetFont(int iId, const std::string& sFace, int iHeight) override;
    void ResetList(int iId) override;
    void AddListItem(int iId, const std::string& sItem) override;
    void SelectListItem(int iId, int iIndex) override;
    int GetListSelection(int iId) const override;
    void SetAboutMenuText(const std::string& sText) override;
    void SetWaitCursor(bool bWait) override;
    void MessageBox(const std::string& sText, const std::string& sCaption, EMessageIcon eIcon, bool bOwned) override;
    int RunModal(CDialogLogic& child) override;
    void EndDialog(int iResult) override;

    // Escape and the title bar's close button: the logic's Cancel.
    void reject() override;
    // Enter without a default button: the logic's OK.
    void accept() override;

private:
    void Build(const SDialogTemplate& dialog);
    QWidget* MakeControl(const SControlSpec& control);

    CDialogLogic& m_logic;
    std::map<int, QWidget*> m_controls;
    QAction* m_pAboutAction = nullptr;
    int m_iBaseX = 6;
    int m_iBaseY = 13;
    bool m_bWaitCursor = false;
};
