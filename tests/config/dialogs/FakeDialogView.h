// A view without windows: keeps each control's state, built from the
// dialog's template, and lets a test click controls as a person would
// (disabled or hidden controls do not react). Sub-dialogs run in nested fake
// views that a handler of the test drives; a sub-dialog the handler leaves
// open is closed as by the title bar's close button.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/DialogTemplate.h"
#include "config/dialogs/IDialogView.h"

namespace kvxtest {

// One structure serves all kinds of control, so fields that a kind has no use for stay at their
// defaults.
struct SFakeControl {
    EControlKind eKind = EControlKind::Label;
    std::string sText;
    bool bVisible = true;
    bool bEnabled = true;
    bool bChecked = false;
    std::vector<std::string> items;
    // -1 means that nothing is selected, as after ResetList.
    int iSelected = -1;
    // Stays empty until SetFont is called, which lets a test see that a control kept its normal
    // font.
    std::string sFontFace;
    int iFontHeight = 0;
};

struct SFakeMessage {
    int iTemplateId;  // of the dialog that showed it
    std::string sText;
    std::string sCaption;
    EMessageIcon eIcon;
    bool bOwned;
};

// Declared ahead because the handlers in SFakeDialogHost take the view by reference, while the
// view itself needs the complete host.
class CFakeDialogView;

// What every view of one test shares.
struct SFakeDialogHost {
    std::vector<SFakeMessage> messages;
    std::vector<int> modalRuns;  // template ids, in order
    // By template id: drives a sub-dialog while it is shown.
    std::map<int, std::function<void(CFakeDialogView&)>> onModal;
};

// The constructor opens the dialog and the destructor detaches it, so host and logic must both
// outlive the view. A logic object can be shown again by a second view once the first is gone.
class CFakeDialogView : public IDialogView {
public:
    CFakeDialogView(SFakeDialogHost& host, CDialogLogic& logic) : m_host(host), m_logic(logic)
    {
        const SDialogTemplate* pDialog = FindDialogTemplate(logic.TemplateId());
        // A constructor cannot use the fatal ASSERT macros, which return from the function. The
        // failure is recorded, and the check below lets construction go on without controls.
        EXPECT_NE(nullptr, pDialog) << "no template " << logic.TemplateId();
        if (pDialog != nullptr) {
            m_sTitle = pDialog->pszCaption != nullptr ? pDialog->pszCaption : "";
            for (const SControlSpec& spec : pDialog->controls) {
                // The map holds one control per id, so controls under kIdStatic could not be told
                // apart and are left out.
                if (spec.iId != kIdStatic) {
                    SFakeControl& control = m_controls[spec.iId];
                    control.eKind = spec.eKind;
                    control.sText = spec.pszText;
                    control.bVisible = spec.bVisible;
                }
            }
        }
        // The controls have to exist by now: vOnInitDialog fills them through this view. These
        // calls come during construction, so overrides in a class derived from this one would not
        // be reached.
        m_logic.Attach(this);
        m_logic.vOnInitDialog();
    }
    // Keeps the logic from holding a pointer to a destroyed view.
    ~CFakeDialogView() override { m_logic.Attach(nullptr); }
    CFakeDialogView(const CFakeDialogView&) = delete;
    CFakeDialogView& operator=(const CFakeDialogView&) = delete;

    // A person's click; false when the control cannot be clicked.
    bool Click(int iId)
    {
        SFakeControl& control = At(iId);
        if (!control.bVisible || !control.bEnabled || m_bEnded) {
            return false;
        }
        // The check changes before the command goes out, as with automatic buttons in Windows, so
        // the handler reads the new state through GetCheck.
        if (control.eKind == EControlKind::CheckBox || control.eKind == EControlKind::PushCheck) {
            control.bChecked = !control.bChecked;
        } else if (control.eKind == EControlKind::Radio) {
            // The other radios of the group are not cleared here; the dialog logic has to do that
            // through SetCheck.
            control.bChecked = true;
        }
        m_logic.vOnCommand(iId);
        return true;
    }
    // The title bar's close button.
    void Close() { m_logic.OnClose(); }
    // Sends no command, so the dialog learns of the choice when it asks GetListSelection.
    void Select(int iId, int iIndex) { At(iId).iSelected = iIndex; }

    // The reference stays good while the view lives, since map entries do not move, and it shows
    // later changes as well.
    const SFakeControl& Control(int iId) { return At(iId); }
    const std::string& Title() const { return m_sTitle; }
    const std::string& AboutText() const { return m_sAbout; }
    bool WaitCursor() const { return m_bWaitCursor; }
    bool Ended() const { return m_bEnded; }
    int Result() const { return m_iResult; }
    void SysCommand(uint32_t ulCommand) { m_logic.vOnSysCommand(ulCommand); }

    // IDialogView
    void SetTitle(const std::string& sTitle) override { m_sTitle = sTitle; }
    void SetText(int iId, const std::string& sText) override { At(iId).sText = sText; }
    // The const getters use at(), because At() may insert. An unknown id throws std::out_of_range
    // here instead of recording a test failure.
    std::string GetText(int iId) const override { return m_controls.at(iId).sText; }
    void Show(int iId, bool bShow) override { At(iId).bVisible = bShow; }
    void Enable(int iId, bool bEnable) override { At(iId).bEnabled = bEnable; }
    void SetCheck(int iId, bool bChecked) override { At(iId).bChecked = bChecked; }
    bool GetCheck(int iId) const override { return m_controls.at(iId).bChecked; }
    void SetFont(int iId, const std::string& sFace, int iHeight) override
    {
        At(iId).sFontFace = sFace;
        At(iId).iFontHeight = iHeight;
    }
    void ResetList(int iId) override
    {
        At(iId).items.clear();
        At(iId).iSelected = -1;
    }
    void AddListItem(int iId, const std::string& sItem) override { At(iId).items.push_back(sItem); }
    void SelectListItem(int iId, int iIndex) override { At(iId).iSelected = iIndex; }
    int GetListSelection(int iId) const override { return m_controls.at(iId).iSelected; }
    void SetAboutMenuText(const std::string& sText) override { m_sAbout = sText; }
    void SetWaitCursor(bool bWait) override { m_bWaitCursor = bWait; }
    void MessageBox(const std::string& sText, const std::string& sCaption, EMessageIcon eIcon, bool bOwned) override
    {
        // Returns at once, without an answer. The template id tells messages of a sub-dialog from
        // those of its parent, as both go to the same host.
        m_host.messages.push_back({m_logic.TemplateId(), sText, sCaption, eIcon, bOwned});
    }
    int RunModal(CDialogLogic& child) override
    {
        // Recorded before the child opens, so a run without a handler is listed too.
        m_host.modalRuns.push_back(child.TemplateId());
        // Building the view already runs the child's vOnInitDialog, so the handler finds a filled
        // dialog. The view detaches from the child when this method returns.
        CFakeDialogView childView(m_host, child);
        const auto it = m_host.onModal.find(child.TemplateId());
        if (it != m_host.onModal.end()) {
            it->second(childView);
        }
        if (!childView.Ended()) {
            childView.Close();
        }
        return childView.Result();
    }
    void EndDialog(int iResult) override
    {
        // Marks the end and nothing more: clicks are refused from now on, but controls and result
        // can still be read.
        m_bEnded = true;
        m_iResult = iResult;
    }

private:
    // Looks a control up for changing. An unknown id fails the test and then gets a default
    // control, so that a reference can be returned; further uses of that id find the entry and
    // report nothing.
    SFakeControl& At(int iId)
    {
        const auto it = m_controls.find(iId);
        if (it == m_controls.end()) {
            ADD_FAILURE() << "dialog " << m_logic.TemplateId() << " has no control " << iId;
            return m_controls[iId];
        }
        return it->second;
    }

    SFakeDialogHost& m_host;
    CDialogLogic& m_logic;
    std::map<int, SFakeControl> m_controls;
    std::string m_sTitle;
    std::string m_sAbout;
    bool m_bWaitCursor = false;
    bool m_bEnded = false;
    int m_iResult = 0;
};

}  // namespace kvxtest
