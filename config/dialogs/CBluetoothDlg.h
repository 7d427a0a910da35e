// The Bluetooth dialog (139): shows the configured adapter, makes it give its
// locate signal, and opens the selector and the discovery dialog. While it
// locates, the family library stays loaded and the adapter open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/dialogs/DialogLogic.h"
#include "config/dialogs/IConfigServices.h"
#include "config/dialogs/SelectDeviceDlg.h"
#include "config/dialogs/SetBluetoothDiscovery.h"

class CCBluetoothDlg : public CDialogLogic {
public:
    explicit CCBluetoothDlg(IConfigServices& services);
    ~CCBluetoothDlg() override;
    CCBluetoothDlg(const CCBluetoothDlg&) = delete;
    CCBluetoothDlg& operator=(const CCBluetoothDlg&) = delete;

    // Inputs, set by the opener before each showing.
    void SetLibraryPath(const std::string& sPath) { m_sLibraryPath = sPath; }
    void SetConfiguredDevice(const std::string& sDevice) { m_sConfiguredDevice = sDevice; }
    // Both inputs from the services: the library path, and the adapter name
    // of BTCommPort read with at most cbMax bytes ("None" when unreadable).
    void PrepareFrom(IConfigServices& services, size_t cbMax);

    const std::string& ConfiguredDevice() const { return m_sConfiguredDevice; }
    bool IsLocating() const { return m_bLocating; }

    void vOnInitDialog() override;
    void vOnCommand(int iId) override;

protected:
    // OK (the Enter key; the dialog has no OK button) leaves as Exit does, so
    // that no locate outlives the window.
    void vOnOK() override { vOnCancel(); }
    void vOnCancel() override;

private:
    void ShowConfiguredDevice();
    void OnLocate();
    void StartLocating();
    void StopLocating(bool bReport);
    void EnableButtons(bool bEnable);

    IConfigServices& m_services;
    SelectDeviceDlg m_selectDevice;
    CSetBluetoothDiscovery m_discovery;
    std::string m_sLibraryPath;
    std::string m_sConfiguredDevice;
    // Locate state.
    std::unique_ptr<IFamilyLibrary> m_pLibrary;
    uint32_t m_ulDeviceId = 0;
    bool m_bLocating = false;
};
