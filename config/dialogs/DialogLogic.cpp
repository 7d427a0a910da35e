/*
 * Routes OK and Cancel clicks to their handlers and ignores other ids.
 */
#include "config/dialogs/DialogLogic.h"

void CDialogLogic::vOnCommand(int iId)
{
    if (iId == kIdOk) {
        vOnOK();
    } else if (iId == kIdCancel) {
        vOnCancel();
    }
}
