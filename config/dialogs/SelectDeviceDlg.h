// The Bluetooth device selector (135): lists the paired adapters and stores
// the choice as BTCommPort ("<name>,<port>" or "None") and as the vendor
// INI's Bluetooth device.
#pragma once

#include <string>
#include <vector>

#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/IConfigServices.h"

// The adapter name of a BTCommPort value: the text before its last comma,
// the whole text when it has none.
std::string BtCommPortName(const std::string& sValue);

class SelectDeviceDlg : public CDialogLogic {
public:
    explicit SelectDeviceDlg(IConfigServices& services) : CDialogLogic(kDlgSelectDevice), m_services(services) {}

    // Whether a port is one of the family's paired adapters.
    static bool IsPairedAdapter(const SComPort& port);

    // The result of OK: the chosen item's text, at most 127 characters.
    const std::string& ChosenText() const { return m_sChosen; }

    void vOnInitDialog() override;

protected:
    void vOnOK() override;

private:
    IConfigServices& m_services;
    std::string m_sChosen;
    // Parallel to the list's items: what each shows and its port name.
    std::vector<std::string> m_names;
    std::vector<std::string> m_ports;
};
