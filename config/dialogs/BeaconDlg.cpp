/*
 * Shows the stored address on opening and takes the edited text back only on OK, so Cancel keeps
 * the old one.
 */
#include "config/dialogs/BeaconDlg.h"

#include "config/dialogs/DialogIds.h"

void CBeaconDlg::vOnInitDialog()
{
    View().SetText(kIdcBeaconAddress, m_sAddress);
}

void CBeaconDlg::vOnOK()
{
    m_sAddress = View().GetText(kIdcBeaconAddress);
    View().EndDialog(kIdOk);
}
