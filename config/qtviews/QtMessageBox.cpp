/*
 * Turns one message-box request into a modal QMessageBox and maps the button pressed to the
 * caller's answer.
 */
#include "config/qtviews/QtMessageBox.h"

#include <QMessageBox>

#include "config/qtviews/QtDialogView.h"

EMsgAnswer CQtMessageBox::Show(const std::string& strText, const std::string& strCaption, EMsgButtons eButtons,
                               EMsgIcon eIcon, void* pOwner)
{
    QMessageBox box(static_cast<QWidget*>(pOwner));
    box.setWindowTitle(QString::fromStdString(strCaption));
    box.setText(QString::fromStdString(strText));
    box.setFont(CQtDialogView::DialogFont());
    box.setStandardButtons(eButtons == EMsgButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    switch (eIcon) {
    case EMsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case EMsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case EMsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case EMsgIcon::None:
        break;
    }
    // With Ok and Cancel shown, Escape counts as Cancel. With Ok alone, Qt makes that button the
    // escape button, so the answer is Ok.
    return box.exec() == QMessageBox::Ok ? EMsgAnswer::Ok : EMsgAnswer::Cancel;
}
