/*
 * Makes sure a QApplication exists, then runs the configuration dialog through its Qt view and
 * returns the view's result.
 */
#include "config/qtviews/QtMainWindow.h"

#include <QApplication>
#include <memory>

#include "config/dialogs/MerloConfigDlg.h"
#include "config/qtviews/QtDialogView.h"

int RunMainDialogWindow(IConfigServices& services, uint32_t ulOpenDeviceId, int argc, char** argv)
{
    // The application keeps a reference to argc.
    static int s_argc = 0;
    // Declared ahead of the dialog and view, so it is destroyed after them; stays null when an
    // application already exists.
    std::unique_ptr<QApplication> pApplication;
    if (QApplication::instance() == nullptr) {
        s_argc = argc;
        pApplication = std::make_unique<QApplication>(s_argc, argv);
    }
    CMerloConfigDlg dialog(services, ulOpenDeviceId);
    CQtDialogView view(dialog);
    return view.exec();
}
