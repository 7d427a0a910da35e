/*
 * Fills a list with kNone and the paired adapters among the serial ports, preselects the stored
 * one, and on OK writes the choice to both stores. The name and port vectors grow in step with the
 * list, so a selected row indexes both directly.
 */
#include "config/dialogs/SelectDeviceDlg.h"

#include "config/dialogs/DialogIds.h"
#include "config/dialogs/DialogTexts.h"

namespace {

constexpr size_t kChosenMax = 127;
constexpr size_t kBtCommPortMax = 1024;

}  // namespace

std::string BtCommPortName(const std::string& sValue)
{
    // Searching from the end keeps commas that belong to the name: "A,B,COM5" gives "A,B".
    const size_t nComma = sValue.rfind(',');
    return nComma == std::string::npos ? sValue : sValue.substr(0, nComma);
}

bool SelectDeviceDlg::IsPairedAdapter(const SComPort& port)
{
    return port.ulBusKind == kBusKindBluetooth && port.ulIdentity == 1 &&
           port.sVendor.find("VID&00010047") != std::string::npos &&
           port.sProduct.find("PID&f000") != std::string::npos && port.sBluetoothName.compare(0, 6, kDeviceName) == 0;
}

void SelectDeviceDlg::vOnInitDialog()
{
    View().ResetList(kIdcDeviceList);
    View().SetText(kIdcSelectLabel, "Select Bluetooth Device");
    View().AddListItem(kIdcDeviceList, kNone);
    View().SelectListItem(kIdcDeviceList, 0);
    // kNone takes row 0 in the list and in both vectors. This keeps the indexes aligned and leaves
    // kNone selected when nothing stored matches.
    m_names.assign(1, kNone);
    m_ports.assign(1, kNone);
    for (const SComPort& port : m_services.ListComPorts()) {
        if (IsPairedAdapter(port)) {
            View().AddListItem(kIdcDeviceList, port.sBluetoothName);
            m_names.push_back(port.sBluetoothName);
            m_ports.push_back(port.sPortName);
        }
    }
    std::string sStored;
    if (m_services.ReadBtCommPort(sStored, kBtCommPortMax)) {
        const std::string sName = BtCommPortName(sStored);
        for (size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == sName) {
                View().SelectListItem(kIdcDeviceList, static_cast<int>(i));
                break;
            }
        }
    }
}

void SelectDeviceDlg::vOnOK()
{
    const int iSelected = View().GetListSelection(kIdcDeviceList);
    // No selection (-1) or a row beyond the names falls back to row 0, the kNone entry that
    // vOnInitDialog put there.
    const size_t nItem =
        iSelected > 0 && static_cast<size_t>(iSelected) < m_names.size() ? static_cast<size_t>(iSelected) : 0;
    m_sChosen = m_names[nItem].substr(0, kChosenMax);
    const std::string sValue = nItem == 0 ? m_sChosen : m_sChosen + "," + m_ports[nItem];
    m_services.WriteBtCommPort(sValue);
    m_services.WriteBluetoothDeviceInformation(sValue);
    View().EndDialog(kIdOk);
}
