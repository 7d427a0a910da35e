// The beacon dialog (143): asks for a beacon's IP address. The configuration
// dialog carries one but never shows it.
#pragma once

#include <string>

#include "config/dialogs/DialogLogic.h"

class CBeaconDlg : public CDialogLogic {
public:
    CBeaconDlg() : CDialogLogic(kDlgBeacon) {}

    void SetAddress(const std::string& sAddress) { m_sAddress = sAddress; }
    const std::string& Address() const { return m_sAddress; }

    void vOnInitDialog() override;

protected:
    void vOnOK() override;

private:
    std::string m_sAddress;
};
