// Bridgecfg: the configuration utility's program. Where a display is
// available and the window layer is built, its message boxes and the main
// dialog are windows; otherwise the command-line modes answer their boxes
// on the console.
#include <memory>
#include <string>
#include <vector>

#include "config/core/ConsoleMessageBox.h"
#include "config/core/MerloConfigApp.h"
#include "platform/Process.h"
#include "platform/Shell.h"

#ifdef KVX_CONFIG_WINDOWS
#include <QApplication>

#include "config/qtviews/QtMainDialogHook.h"
#include "config/qtviews/QtMessageBox.h"
#endif

namespace {

#ifdef KVX_CONFIG_WINDOWS
// A display to show windows on: an X or Wayland session, or a Qt platform
// chosen explicitly (the offscreen one of the tests, say).
bool HasDisplay()
{
    return !plat::GetSetting("DISPLAY", "").empty() || !plat::GetSetting("WAYLAND_DISPLAY", "").empty() ||
           !plat::GetSetting("QT_QPA_PLATFORM", "").empty();
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    CConsoleMessageBox consoleBox;
    IMessageBox* pMsgBox = &consoleBox;
#ifdef KVX_CONFIG_WINDOWS
    std::unique_ptr<QApplication> pApplication;
    CQtMessageBox windowBox;
    if (HasDisplay()) {
        pApplication = std::make_unique<QApplication>(argc, argv);
        pMsgBox = &windowBox;
        CMerloConfigApp::SetMainDialogHook(&RunQtMainDialog);
    }
#endif
    CMerloConfigApp app(*pMsgBox, plat::GetProgramFolder());
    std::vector<std::string> vArgs;
    for (int i = 1; i < argc; ++i) {
        vArgs.emplace_back(argv[i]);
    }
    app.InitInstance(vArgs);
    // The modes set no exit code of their own.
    return 0;
}
