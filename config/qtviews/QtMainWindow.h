// Runs the utility's main dialog as a Qt window (the program's start without
// a mode word). Creates the application object when there is none yet.
#pragma once

#include <cstdint>

#include "config/dialogs/IConfigServices.h"

// The dialog's end result (kIdOk or kIdCancel).
int RunMainDialogWindow(IConfigServices& services, uint32_t ulOpenDeviceId, int argc, char** argv);
