/*
 * Puts a fixed starting text into the port field when the window opens.
 */
#include "config/dialogs/Connect.h"

#include "config/dialogs/DialogIds.h"

void CConnect::vOnInitDialog()
{
    View().SetText(kIdcConnectPort, "Trying COM1");
}
