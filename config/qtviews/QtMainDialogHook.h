// The window layer's part of the program: the main dialog as a Qt window
// over the utility's core. Install it with
//   CMerloConfigApp::SetMainDialogHook(&RunQtMainDialog);
// before InitInstance.
#pragma once

class CMerloConfigApp;

void RunQtMainDialog(CMerloConfigApp& app);
