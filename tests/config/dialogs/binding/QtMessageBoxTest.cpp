// The command-line modes' message boxes as Qt windows: the answer is the
// button the person presses.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "config/qtviews/QtMessageBox.h"
#include "platform/PlatformDefs.h"

// The font configuration library keeps a few blocks of its own to the end of
// the process; leak detection would count them as lost.
KVX_EXPORT const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

namespace {

QApplication& App()
{
    static int s_argc = 1;
    static char s_szName[] = "test_config_dialogsbinding";
    static char* s_argv[] = {s_szName, nullptr};
    static QApplication* s_pApp = nullptr;
    if (s_pApp == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        s_pApp = new QApplication(s_argc, s_argv);
    }
    return *s_pApp;
}

// Presses a button of the message box as soon as it is shown.
void PressWhenShown(QMessageBox::StandardButton eButton, QString& sSeenText, QString& sSeenTitle)
{
    QTimer::singleShot(0, [eButton, &sSeenText, &sSeenTitle]() {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr) {
            PressWhenShown(eButton, sSeenText, sSeenTitle);
            return;
        }
        sSeenText = pBox->text();
        sSeenTitle = pBox->windowTitle();
        QAbstractButton* pButton = pBox->button(eButton);
        ASSERT_NE(nullptr, pButton) << "the box has no such button";
        pButton->click();
    });
}

}  // namespace

TEST(QtMessageBox, AnswerIsTheButtonPressed)
{
    App();
    struct SCase {
        EMsgButtons eButtons;
        QMessageBox::StandardButton ePress;
        EMsgAnswer eAnswer;
    };
    const SCase cases[] = {
        {EMsgButtons::Ok, QMessageBox::Ok, EMsgAnswer::Ok},
        {EMsgButtons::OkCancel, QMessageBox::Ok, EMsgAnswer::Ok},
        {EMsgButtons::OkCancel, QMessageBox::Cancel, EMsgAnswer::Cancel},
    };
    for (const SCase& c : cases) {
        QString sText;
        QString sTitle;
        PressWhenShown(c.ePress, sText, sTitle);
        CQtMessageBox box;
        EXPECT_EQ(c.eAnswer, box.Show("This will enable the use of KVX ZV", "KVX ZV Setup", c.eButtons,
                                      EMsgIcon::Question, nullptr));
        EXPECT_EQ("This will enable the use of KVX ZV", sText.toStdString());
        EXPECT_EQ("KVX ZV Setup", sTitle.toStdString());
    }
}
