/*
 * Passes the dialogs' requests on to the core classes and copies the core's records into the
 * dialogs' own types, so the dialogs need no core headers. The device keys are opened in
 * ReadDeviceEntries and stay open in m_keys, which the logging and BTCommPort calls also use,
 * until the next read or the destructor closes them.
 */
#include "config/qtviews/CoreConfigServices.h"

#include <utility>

#include "config/core/ComPortFinder.h"
#include "config/core/ConfigPaths.h"
#include "config/core/SystemPortDeviceList.h"
#include "config/core/VendorIni.h"
#include "config/qtviews/CoreFamilyLibrary.h"

CCoreConfigServices::CCoreConfigServices(std::unique_ptr<IPortDeviceList> pPortDevices)
    : m_pPortDevices(std::move(pPortDevices))
{
    // After this m_pPortDevices is never null, which ListComPorts relies on when it dereferences
    // it.
    if (!m_pPortDevices) {
        m_pPortDevices = std::make_unique<CSystemPortDeviceList>();
    }
}

CCoreConfigServices::~CCoreConfigServices()
{
    m_keys.Close();
}

SDeviceEntries CCoreConfigServices::ReadDeviceEntries()
{
    // Closing first makes a repeated call start from freshly opened keys. The Has flags and the
    // device info must be read after Open.
    m_keys.Close();
    m_keys.Open();
    const SDEVICE_INFO info = m_keys.ReadDeviceInfo();
    SDeviceEntries entries;
    entries.bHas0404 = m_keys.Has0404();
    entries.bHasLegacy = m_keys.HasLegacy();
    entries.bHas0500 = m_keys.Has0500();
    entries.ulDeviceId = info.ulDeviceId;
    entries.sVendor = info.strVendor;
    entries.sName = info.strName;
    entries.sConfigApplication = info.strConfigApplication;
    entries.sFunctionLibrary = info.strFunctionLibrary;
    entries.sProductVersion = info.strProductVersion;
    entries.ulLogging = info.ulLogging;
    entries.ulLanguage = info.ulLanguage;
    return entries;
}

void CCoreConfigServices::WriteBluetoothDeviceInformation(const std::string& sDeviceParams)
{
    CVendorIni::WriteBluetoothDevice(sDeviceParams);
}

std::vector<SComPort> CCoreConfigServices::ListComPorts()
{
    const CComPortFinder finder(*m_pPortDevices);
    std::vector<SComPort> ports;
    // The finder first lists the port devices and then selects from them; only the selected ones
    // reach the dialogs.
    for (const SCOM_PORT& found : finder.SelectPorts(finder.ListPortDevices())) {
        SComPort port;
        port.ulBusKind = found.ulBus;
        port.ulIdentity = found.ulIdentity;
        port.sVendor = found.strVendor;
        port.sProduct = found.strProduct;
        port.sBluetoothName = found.strBluetoothName;
        port.sPortName = found.strPortName;
        ports.push_back(port);
    }
    return ports;
}

std::string CCoreConfigServices::FamilyLibraryPath()
{
    return CConfigPaths::FamilyLibraryPath();
}

std::unique_ptr<IFamilyLibrary> CCoreConfigServices::LoadFamilyLibrary(const std::string& sPath)
{
    // Each call creates a separate loading owned by the caller. A failed load destroys the object
    // here and returns null, which callers must check.
    auto pLibrary = std::make_unique<CCoreFamilyLibrary>();
    if (!pLibrary->Load(sPath)) {
        return nullptr;
    }
    return pLibrary;
}
