// The dialogs as Qt windows on the offscreen platform: each is opened and
// clicked through as a person would, in each of the five languages, and a
// picture of every dialog and message box is saved under KVX_PICTURE_DIR
// (lang1 .. lang5). Every visible text must fit its control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "config/dialogs/BeaconDlg.h"
#include "config/dialogs/Connect.h"
#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"
#include "config/dialogs/J2534AutoConfigWindow.h"
#include "config/dialogs/MerloConfigDlg.h"
#include "config/qtviews/QtDialogView.h"
#include "dialogs/FakeConfigServices.h"
#include "platform/PlatformDefs.h"

// The font configuration library keeps a few blocks of its own to the end of
// the process; leak detection would count them as lost.
KVX_EXPORT const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its name. A line of the returned text is one pattern,
    // and a leak whose stack matches it is not reported.
    return "leak:libfontconfig\n";
}

using namespace kvxtest;

namespace {

// Creates the one QApplication of the process on first use and returns the same one afterwards. Qt
// needs it before any widget is constructed, and a process may hold only one at a time.
QApplication& App()
{
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static
    // and not locals of the first call.
    static int s_argc = 1;
    static char s_szName[] = "test_config_dialogswindows";
    static char* s_argv[] = {s_szName, nullptr};
    static QApplication* s_pApp = nullptr;
    if (s_pApp == nullptr) {
        // The platform plugin is chosen while QApplication is constructed, so setting the variable
        // later would have no effect.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        s_pApp = new QApplication(s_argc, s_argv);
    }
    return *s_pApp;
}

void SavePicture(QWidget& widget, uint32_t ulLanguage, const char* pszName)
{
    // KVX_PICTURE_DIR is a string literal joined at compile time. Language 3 and the name "main"
    // give lang3/main.png below it.
    const QString sDir = QStringLiteral(KVX_PICTURE_DIR "/lang%1").arg(ulLanguage);
    QDir().mkpath(sDir);
    const QString sPath = sDir + QStringLiteral("/%1.png").arg(QString::fromUtf8(pszName));
    EXPECT_TRUE(widget.grab().save(sPath)) << sPath.toStdString();
}

// Every shown label, button, check box and group title shows its whole text.
void ExpectTextsFit(QWidget& dialog)
{
    const QString sTitle = dialog.windowTitle();
    for (QWidget* pWidget : dialog.findChildren<QWidget*>()) {
        // isVisibleTo leaves out controls that would stay hidden even with the dialog shown; their
        // texts need not fit.
        if (!pWidget->isVisibleTo(&dialog)) {
            continue;
        }
        QString sText;
        bool bFits = true;
        if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
            sText = pLabel->text();
            // A wrapping label keeps its width and grows downwards, so its height is compared; a
            // single-line label is cut at the side, so its width is.
            bFits = pLabel->wordWrap() ? pLabel->heightForWidth(pLabel->width()) <= pLabel->height()
                                       : pLabel->sizeHint().width() <= pLabel->width();
        } else if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
            sText = pButton->text();
            bFits = pButton->sizeHint().width() <= pButton->width();
        } else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
            sText = pGroup->title();
            // The title is measured by its font, with 16 pixels added: a title 100 pixels wide
            // needs a group box of at least 116.
            bFits = pGroup->fontMetrics().horizontalAdvance(sText) + 16 <= pGroup->width();
        } else {
            // Other widgets, such as edit fields and combo boxes, are passed over.
            continue;
        }
        EXPECT_TRUE(bFits) << "\"" << sText.toStdString() << "\" cut off in \"" << sTitle.toStdString() << "\"";
    }
}

// Runs fn on the next modal window that opens above the present one.
void WhenModalOpens(std::function<void(QWidget&)> fn, int iTries = 1000)
{
    // Call this before the click that opens the window: a modal window blocks that click until it
    // closes, and the timers set here fire in the window's own event loop. The present modal
    // window is remembered so that a nested wait does not take it for the new one.
    QWidget* pBefore = QApplication::activeModalWidget();
    // The function holds a shared pointer to itself so that it can schedule its next run. Emptying
    // it on both exits breaks that cycle, which would otherwise keep it in memory.
    auto pPoll = std::make_shared<std::function<void(int)>>();
    *pPoll = [pBefore, fn, pPoll](int iLeft) {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr && pModal != pBefore && pModal->isVisible()) {
            // Let the window finish showing before it is looked at.
            QTimer::singleShot(0, [fn, pModal]() { fn(*pModal); });
            *pPoll = nullptr;
            return;
        }
        // 1000 tries at 5 ms apart give a window at least five seconds to open before the test
        // fails.
        if (iLeft == 0) {
            ADD_FAILURE() << "no modal window opened";
            *pPoll = nullptr;
            return;
        }
        QTimer::singleShot(5, [pPoll, iLeft]() {
            if (*pPoll) {
                (*pPoll)(iLeft - 1);
            }
        });
    };
    // The first look is queued as well, so the caller can return and make its click first.
    QTimer::singleShot(0, [pPoll, iTries]() { (*pPoll)(iTries); });
}

CQtDialogView& AsView(QWidget& widget)
{
    auto* pView = dynamic_cast<CQtDialogView*>(&widget);
    if (pView == nullptr) {
        ADD_FAILURE() << "not a dialog view: " << widget.metaObject()->className();
        // A reference cannot be null and the callers use it at once, so the process stops here
        // after recording the failure.
        std::abort();
    }
    return *pView;
}

void Click(CQtDialogView& view, int iId)
{
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with its next
    // step.
    auto* pButton = qobject_cast<QAbstractButton*>(view.Control(iId));
    ASSERT_NE(nullptr, pButton) << "no button " << iId;
    // Qt ignores click() on a disabled button, so without this check a dead button would pass
    // unnoticed at this point.
    ASSERT_TRUE(pButton->isEnabled() && pButton->isVisible()) << "button " << iId << " cannot be clicked";
    // The click is handled before this returns. If it opens a modal window, control comes back
    // only after that window has closed.
    pButton->click();
}

// Saves a picture of the message box that opens next, checks its text and
// presses its OK button.
void AcceptNextMessage(uint32_t ulLanguage, const char* pszName, const std::string& sExpected)
{
    // Everything is captured by value because the callback runs after this function has returned.
    // pszName is copied as a pointer, so its text must live on, as a string literal does.
    WhenModalOpens([=](QWidget& widget) {
        auto* pBox = qobject_cast<QMessageBox*>(&widget);
        ASSERT_NE(nullptr, pBox) << "expected a message box";
        SavePicture(*pBox, ulLanguage, pszName);
        // The expected text may stand anywhere in the message, so callers can pass just a version
        // number or the family name.
        EXPECT_NE(std::string::npos, pBox->text().toStdString().find(sExpected)) << pBox->text().toStdString();
        pBox->button(QMessageBox::Ok)->click();
    });
}

}  // namespace

// The parameter is the language number: it selects the entries the fake services hand out and the
// folder the pictures go to.
class DialogWindows : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { App(); }
};

TEST_P(DialogWindows, MainDialogFirmwareQueryAndAboutBox)
{
    const uint32_t ulLanguage = GetParam();
    CFakeConfigServices services;
    services.entries = CompleteEntries(ulLanguage);
    CMerloConfigDlg dialog(services);
    CQtDialogView view(dialog);
    view.show();
    EXPECT_EQ("KVX ZV Utility", view.windowTitle().toStdString());
    ExpectTextsFit(view);
    SavePicture(view, ulLanguage, "main");

    // The message is awaited before the click, since the click returns only when the box has been
    // answered.
    AcceptNextMessage(ulLanguage, "main-firmware", "3.4.5");
    Click(view, kIdcGetFirmware);
    EXPECT_EQ(0, services.log.iLoaded);
    EXPECT_TRUE(view.Control(kIdcGetFirmware)->isEnabled());

    // Both the open and the version read are made to fail, so the second query cannot succeed
    // through either call.
    services.library.lOpen = ERR_DEVICE_NOT_CONNECTED;
    services.library.lReadVersion = ERR_DEVICE_NOT_CONNECTED;
    AcceptNextMessage(ulLanguage, "main-firmware-failure", "KVX ZV");
    Click(view, kIdcGetFirmware);

    ASSERT_NE(nullptr, view.AboutAction());
    WhenModalOpens([&](QWidget& widget) {
        CQtDialogView& about = AsView(widget);
        ExpectTextsFit(about);
        SavePicture(about, ulLanguage, "about");
        Click(about, kIdOk);
    });
    // The About box is reached through an action, not a button. As with a click, trigger() returns
    // after the box is closed.
    view.AboutAction()->trigger();
    // The button's own id is kIdcMainOk, but the dialog ends with kIdOk.
    Click(view, kIdcMainOk);
    EXPECT_EQ(kIdOk, view.result());
}

TEST_P(DialogWindows, MainDialogOfAnInvalidInstall)
{
    const uint32_t ulLanguage = GetParam();
    CFakeConfigServices services;
    services.entries = CompleteEntries(ulLanguage);
    // One missing part is enough: the entries are otherwise complete, and the install still counts
    // as invalid.
    services.entries.bHasLegacy = false;
    CMerloConfigDlg dialog(services);
    CQtDialogView view(dialog);
    view.show();
    auto* pVersion = qobject_cast<QLineEdit*>(view.Control(kIdcProductVersion));
    ASSERT_NE(nullptr, pVersion);
    EXPECT_EQ("INVALID INSTALL", pVersion->text().toStdString());
    EXPECT_EQ("Arial", pVersion->font().family().toStdString());
    // pixelSize() returns -1 for a font sized in points, so this also proves that the size was set
    // in pixels.
    EXPECT_EQ(10, pVersion->font().pixelSize());
    ExpectTextsFit(view);
    SavePicture(view, ulLanguage, "main-invalid");
}

// Main dialog -> Configuration -> logging, Bluetooth (selector, locate,
// discovery) and QFM dialogs, all through real clicks.
TEST_P(DialogWindows, ConfigurationWalkThrough)
{
    const uint32_t ulLanguage = GetParam();
    CFakeConfigServices services;
    services.entries = CompleteEntries(ulLanguage);
    services.btCommPort = "None";
    services.ports = {PairedAdapter("KVX ZV 004711", "COM7"), PairedAdapter("KVX ZV 004712", "COM8")};
    CMerloConfigDlg dialog(services);
    CQtDialogView view(dialog);
    view.show();

    // Set by the last line of the callback below. It tells a full walk from one that a failed
    // ASSERT in the callback cut short.
    bool bWalked = false;
    WhenModalOpens([&](QWidget& configWidget) {
        CQtDialogView& config = AsView(configWidget);
        ExpectTextsFit(config);
        SavePicture(config, ulLanguage, "config");
        Click(config, kIdcLoggingOn);

        // This wait is set up while the configuration window is the active modal one, so it waits
        // for a window above it. The deeper levels work the same way.
        WhenModalOpens([&](QWidget& logWidget) {
            CQtDialogView& log = AsView(logWidget);
            ExpectTextsFit(log);
            SavePicture(log, ulLanguage, "logconfig");
            Click(log, kIdcLogAppend);
            Click(log, kIdcLogAppend);  // a checked radio stays checked
            Click(log, kIdcLogData);
            Click(log, kIdOk);
        });
        Click(config, kIdcLogConfigure);
        // The first update comes from the Logging On button, the second from OK in the logging
        // dialog.
        EXPECT_EQ((std::vector<uint32_t>{kLogMaskAllOn, 0x8000000B}), services.loggingUpdates);

        WhenModalOpens([&](QWidget& btWidget) {
            CQtDialogView& bluetooth = AsView(btWidget);
            // With "None" stored there is no adapter to locate, so the button starts disabled.
            EXPECT_FALSE(bluetooth.Control(kIdcLocate)->isEnabled());
            SavePicture(bluetooth, ulLanguage, "bluetooth-none");
            WhenModalOpens([&](QWidget& selectWidget) {
                CQtDialogView& select = AsView(selectWidget);
                auto* pList = qobject_cast<QComboBox*>(select.Control(kIdcDeviceList));
                ASSERT_NE(nullptr, pList);
                // "None" and the two paired adapters make three entries, and index 2 is the
                // adapter on COM8.
                EXPECT_EQ(3, pList->count());
                pList->setCurrentIndex(2);
                ExpectTextsFit(select);
                SavePicture(select, ulLanguage, "selectdevice");
                Click(select, kIdOk);
            });
            Click(bluetooth, kIdcSelectDevice);
            // The selector has closed by the time Click returns, so its choice is already stored.
            EXPECT_EQ(std::optional<std::string>("KVX ZV 004712,COM8"), services.btCommPort);
            ExpectTextsFit(bluetooth);
            SavePicture(bluetooth, ulLanguage, "bluetooth");

            // The same button starts and stops the locate. While it runs the caption is longer, so
            // the fit is checked again in that state.
            Click(bluetooth, kIdcLocate);
            EXPECT_EQ("Stop Locate Bluetooth Device",
                      qobject_cast<QAbstractButton*>(bluetooth.Control(kIdcLocate))->text().toStdString());
            ExpectTextsFit(bluetooth);
            SavePicture(bluetooth, ulLanguage, "bluetooth-locating");
            Click(bluetooth, kIdcLocate);

            WhenModalOpens([&](QWidget& discoveryWidget) {
                CQtDialogView& discovery = AsView(discoveryWidget);
                ExpectTextsFit(discovery);
                SavePicture(discovery, ulLanguage, "discovery");
                AcceptNextMessage(ulLanguage, "discovery-enabled", kMsgEnabled);
                Click(discovery, kIdcEnable);
                // Success leaves the discovery dialog open. Unless it is closed here, the click
                // that opened it would never return.
                Click(discovery, kIdCancel);
            });
            Click(bluetooth, kIdcConfigureDiscovery);
            Click(bluetooth, kIdCancel);
        });
        Click(config, kIdcBluetooth);

        WhenModalOpens([&](QWidget& qfmWidget) {
            CQtDialogView& qfm = AsView(qfmWidget);
            ExpectTextsFit(qfm);
            SavePicture(qfm, ulLanguage, "qfm");
            // Just the Disable command of this dialog is refused, and the entry is keyed by
            // command, so the other commands are unaffected.
            services.library.commandResults[kCmdQfmOff] = ERR_FAILED;
            AcceptNextMessage(ulLanguage, "qfm-failed", kMsgQfmFailed);
            Click(qfm, kIdcDisable);
            Click(qfm, kIdCancel);
        });
        Click(config, kIdcSetting);
        Click(config, kIdCancel);
        bWalked = true;
    });
    // The whole walk takes place inside this click. The callbacks can capture by reference because
    // the locals of the test outlive it.
    Click(view, kIdcConfiguration);
    EXPECT_TRUE(bWalked);
    EXPECT_EQ(0x8000000BU, dialog.LoggingMask());
    // The order matches the walk: locate on and off, discovery on, then the QFM command, which is
    // logged although it was refused.
    EXPECT_EQ((std::vector<uint32_t>{kCmdLocateOn, kCmdLocateOff, kCmdDiscoveryOn, kCmdQfmOff}), services.log.commands);
    EXPECT_EQ(0, services.log.iLoaded);
}

TEST_P(DialogWindows, NeverShownDialogsOpenedDirectly)
{
    const uint32_t ulLanguage = GetParam();
    CBeaconDlg beacon;
    beacon.SetAddress("192.168.1.1");
    {
        CQtDialogView view(beacon);
        view.show();
        ExpectTextsFit(view);
        SavePicture(view, ulLanguage, "beacon");
        // The device list exists in this dialog but stays hidden, so ExpectTextsFit does not look
        // at it.
        EXPECT_FALSE(view.Control(kIdcDeviceList)->isVisible());
        auto* pEdit = qobject_cast<QLineEdit*>(view.Control(kIdcBeaconAddress));
        ASSERT_NE(nullptr, pEdit);
        pEdit->setText(QStringLiteral("10.1.2.3"));
        Click(view, kIdOk);
    }
    // Read after the view is gone: OK has moved the edited text into the dialog object, replacing
    // the address set at the start.
    EXPECT_EQ("10.1.2.3", beacon.Address());

    CConnect connect;
    CQtDialogView connectView(connect);
    connectView.show();
    EXPECT_EQ("Trying COM1", connectView.GetText(kIdcConnectPort));
    ExpectTextsFit(connectView);
    SavePicture(connectView, ulLanguage, "connect");

    CJ2534AutoConfigWindow autoConfig;
    CQtDialogView autoConfigView(autoConfig);
    autoConfigView.show();
    ExpectTextsFit(autoConfigView);
    SavePicture(autoConfigView, ulLanguage, "autoconfig");
}

// One run per language. The numbers end up in the folder names, giving lang1 to lang5.
INSTANTIATE_TEST_SUITE_P(Languages, DialogWindows, ::testing::Values(1U, 2U, 3U, 4U, 5U));

TEST(DialogWindowsClosing, LeavingTheBluetoothWindowWhileLocatingStopsTheLocate)
{
    App();
    struct SCase {
        const char* pszName;
        std::function<void(CQtDialogView&)> leave;
    };
    const SCase cases[] = {
        {"close button", [](CQtDialogView& view) { view.close(); }},
        {"Escape",
         [](CQtDialogView& view) {
             // The key goes straight to the view and is handled before sendEvent returns, so
             // neither keyboard focus nor a running event loop is needed.
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&view, &key);
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeConfigServices services;
        CCBluetoothDlg dialog(services);
        // A device is configured because Click demands an enabled Locate button.
        dialog.SetConfiguredDevice("KVX ZV 004711");
        CQtDialogView view(dialog);
        view.show();
        Click(view, kIdcLocate);
        ASSERT_TRUE(dialog.IsLocating());
        c.leave(view);
        EXPECT_FALSE(dialog.IsLocating());
        EXPECT_FALSE(view.isVisible());
        // Leaving the window sends the stop command exactly once. The next two checks show that
        // the adapter is closed and the library released too.
        EXPECT_EQ((std::vector<uint32_t>{kCmdLocateOn, kCmdLocateOff}), services.log.commands);
        EXPECT_EQ(0, services.log.iOpen);
        EXPECT_EQ(0, services.log.iLoaded);
    }
}
