// Base of every dialog's logic: it knows its template and its view while the
// dialog is shown, and reacts to the view's reports. A dialog object outlives
// its windows; an opener keeps its sub-dialogs as members, sets their inputs
// before each showing and reads their outputs after it.
#pragma once

#include <cstdint>

#include "config/dialogs/DialogTemplate.h"
#include "config/dialogs/IDialogView.h"

class CDialogLogic {
public:
    explicit CDialogLogic(int iTemplateId) : m_iTemplateId(iTemplateId) {}
    virtual ~CDialogLogic() = default;
    CDialogLogic(const CDialogLogic&) = delete;
    CDialogLogic& operator=(const CDialogLogic&) = delete;

    int TemplateId() const { return m_iTemplateId; }

    // The view calls these. Attach with nullptr when the window goes away.
    void Attach(IDialogView* pView) { m_pView = pView; }
    virtual void vOnInitDialog() {}
    // A click of a control. OK and Cancel go to vOnOK and vOnCancel.
    virtual void vOnCommand(int iId);
    // Closing the window (title-bar button, Escape) cancels, as Cancel does.
    void OnClose() { vOnCancel(); }
    virtual void vOnSysCommand(uint32_t ulCommand) {}

protected:
    virtual void vOnOK() { View().EndDialog(kIdOk); }
    virtual void vOnCancel() { View().EndDialog(kIdCancel); }
    IDialogView& View() const { return *m_pView; }

private:
    int m_iTemplateId;
    IDialogView* m_pView = nullptr;
};
