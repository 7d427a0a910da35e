/*
 * Builds the core services on the stack and runs the main dialog window over them, dropping its
 * result.
 */
#include "config/qtviews/QtMainDialogHook.h"

#include "config/core/MerloConfigApp.h"
#include "config/qtviews/CoreConfigServices.h"
#include "config/qtviews/QtMainWindow.h"

void RunQtMainDialog(CMerloConfigApp& app)
{
    static char s_szName[] = "Bridgecfg";
    static char* s_argv[] = {s_szName, nullptr};
    CCoreConfigServices services;
    RunMainDialogWindow(services, app.DeviceId(), 1, s_argv);
}
