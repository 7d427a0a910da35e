#include "config/qtviews/QtMainWindow.h"

#include <QApplication>
#include <memory>

#include "config/dialogs/MerloConfigDlg.h"
#include "config/qtviews/QtDialogView.h"

int RunMainDialogWindow(IConfigServices& services, uint32_t ulOpenDeviceId, int argc, char** argv)
{
    std::unique_ptr<QApplication> pApplication;
    if (QApplication::instance() == nullptr) {
        pApplication = std::make_unique<QApplication>(argc, argv);
    }
    CMerloConfigDlg dialog(services, ulOpenDeviceId);
    CQtDialogView view(dialog);
    return view.exec();
}
