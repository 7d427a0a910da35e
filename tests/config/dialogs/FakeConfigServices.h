// Test double of the dialogs' services: device entries, BTCommPort and the
// vendor INI's Bluetooth records kept in members, and a scripted family
// library whose calls are logged. Header-only; the window tests use it too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/J2534Defs.h"
#include "config/dialogs/IConfigServices.h"

namespace kvxtest {

// What the family library answers.
struct SFakeLibraryScript {
    bool bLoads = true;
    // Affects Has() alone. A method named here still runs when called, so it is up to the dialog
    // to ask Has() first.
    std::set<EFamilyFunction> missing;
    int32_t lOpen = STATUS_NOERROR;
    int32_t lReadVersion = STATUS_NOERROR;
    int32_t lReadBLVersion = STATUS_NOERROR;
    int32_t lReadHWVersion = STATUS_NOERROR;
    std::map<uint32_t, int32_t> commandResults;  // STATUS_NOERROR when not named
    std::string sFirmware = "3.4.5";
    std::string sBootloader = "1.2";
    std::string sHardware = "C";
};

// What was done with it.
struct SFakeLibraryLog {
    std::vector<std::string> loadPaths;
    // Raised by the constructor of CFakeFamilyLibrary and lowered by its destructor, so 0 after a
    // query means that the dialog let go of the library.
    int iLoaded = 0;  // loadings not yet released
    int iOpen = 0;    // adapter opened and not yet closed
    int iOpens = 0;
    int iCloses = 0;
    std::vector<uint32_t> commands;
};

// Answers from the script and writes to the log, both held by reference. They belong to
// CFakeConfigServices, which therefore has to outlive the library, and a change to the script
// takes effect even after loading.
class CFakeFamilyLibrary : public IFamilyLibrary {
public:
    CFakeFamilyLibrary(const SFakeLibraryScript& script, SFakeLibraryLog& log) : m_script(script), m_log(log)
    {
        ++m_log.iLoaded;
    }
    ~CFakeFamilyLibrary() override { --m_log.iLoaded; }
    CFakeFamilyLibrary(const CFakeFamilyLibrary&) = delete;
    CFakeFamilyLibrary& operator=(const CFakeFamilyLibrary&) = delete;

    bool Has(EFamilyFunction eFunction) const override { return m_script.missing.count(eFunction) == 0; }
    int32_t PassThruOpen(uint32_t& ulDeviceId) override
    {
        ++m_log.iOpens;
        // The id is written on success alone. After a scripted failure the caller's variable keeps
        // what it held, while iOpens still counts the attempt.
        if (m_script.lOpen == STATUS_NOERROR) {
            ++m_log.iOpen;
            ulDeviceId = 1;
        }
        return m_script.lOpen;
    }
    int32_t PassThruClose(uint32_t ulDeviceId) override
    {
        ++m_log.iCloses;
        --m_log.iOpen;
        return STATUS_NOERROR;
    }
    int32_t PassThruReadVersion(uint32_t ulDeviceId, std::string& sFirmware, std::string& sLibrary,
                                std::string& sApi) override
    {
        // The texts are filled in whatever status follows, here and in the two reads below. With
        // lReadHWVersion set to ERR_FAILED the caller still receives "C", so a test can tell
        // whether the dialog goes by the status or by the text.
        sFirmware = m_script.sFirmware;
        sLibrary = "5.0.0";
        sApi = "04.04";
        return m_script.lReadVersion;
    }
    int32_t PassThruReadBLVersion(uint32_t ulDeviceId, std::string& sBootloader) override
    {
        sBootloader = m_script.sBootloader;
        return m_script.lReadBLVersion;
    }
    int32_t PassThruReadHWVersion(uint32_t ulDeviceId, std::string& sHardware) override
    {
        sHardware = m_script.sHardware;
        return m_script.lReadHWVersion;
    }
    int32_t ZelPassThruCommand(uint32_t ulCommand) override
    {
        // Logged before the lookup, so a command scripted to fail is recorded as well.
        m_log.commands.push_back(ulCommand);
        const auto it = m_script.commandResults.find(ulCommand);
        // The cast makes both branches int32_t, whatever type the constant has.
        return it == m_script.commandResults.end() ? static_cast<int32_t>(STATUS_NOERROR) : it->second;
    }

private:
    const SFakeLibraryScript& m_script;
    SFakeLibraryLog& m_log;
};

// Plays the registry, the INI file and the library loader from public members. A test fills them
// in before it opens a dialog and reads the recorded writes afterwards.
class CFakeConfigServices : public IConfigServices {
public:
    // Returned by value and not changed by UpdateLogging, so a dialog opened later reads the same
    // mask again unless the test sets a new one.
    SDeviceEntries entries;
    // No value stands for a missing entry, which ReadBtCommPort reports as false. An empty string
    // is a present entry.
    std::optional<std::string> btCommPort;
    std::vector<uint32_t> loggingUpdates;
    std::vector<std::string> btCommPortWrites;
    std::vector<std::string> deviceInformationWrites;
    std::vector<SComPort> ports;
    std::string sLibraryPath = "/sys/Fleetbridge32.dll";
    SFakeLibraryScript library;
    SFakeLibraryLog log;

    SDeviceEntries ReadDeviceEntries() override { return entries; }
    void UpdateLogging(uint32_t ulMask) override { loggingUpdates.push_back(ulMask); }
    bool ReadBtCommPort(std::string& sValue, size_t cbMax) override
    {
        // The extra byte is for the terminating null of a C buffer: with cbMax 128, 127 characters
        // fit and 128 are refused. A refusal leaves sValue as it was.
        if (!btCommPort || btCommPort->size() + 1 > cbMax) {
            return false;
        }
        sValue = *btCommPort;
        return true;
    }
    void WriteBtCommPort(const std::string& sValue) override
    {
        btCommPortWrites.push_back(sValue);
        // Stored as well as recorded, so a later ReadBtCommPort returns the new value.
        btCommPort = sValue;
    }
    void WriteBluetoothDeviceInformation(const std::string& sDeviceParams) override
    {
        deviceInformationWrites.push_back(sDeviceParams);
    }
    std::vector<SComPort> ListComPorts() override { return ports; }
    std::string FamilyLibraryPath() override { return sLibraryPath; }
    std::unique_ptr<IFamilyLibrary> LoadFamilyLibrary(const std::string& sPath) override
    {
        // Logged before the check of bLoads, so a refused loading leaves its path too.
        log.loadPaths.push_back(sPath);
        if (!library.bLoads) {
            return nullptr;
        }
        return std::make_unique<CFakeFamilyLibrary>(library, log);
    }
};

// A paired adapter as the port discovery reports it.
inline SComPort PairedAdapter(const std::string& sName, const std::string& sPort)
{
    // Bus kind, identity, vendor and product are fixed; two adapters made here differ in name and
    // port alone.
    SComPort port;
    port.ulBusKind = kBusKindBluetooth;
    port.ulIdentity = 1;
    port.sVendor = "BTHENUM\\{00001101}_VID&00010047";
    port.sProduct = "_PID&f000";
    port.sBluetoothName = sName;
    port.sPortName = sPort;
    return port;
}

// A complete installation: all three entries, English.
inline SDeviceEntries CompleteEntries(uint32_t ulLanguage = 1)
{
    SDeviceEntries entries;
    // Tests of a broken installation start from here and clear one flag, leaving the texts below
    // filled in.
    entries.bHas0404 = entries.bHasLegacy = entries.bHas0500 = true;
    entries.ulDeviceId = 160;
    entries.sVendor = "Zel Technologies";
    entries.sName = "KVX ZV";
    entries.sConfigApplication = "C:\\Program Files\\KVX ZV\\Bridgecfg.exe";
    entries.sFunctionLibrary = "C:\\Windows\\System32\\Fleetbridge32.dll";
    entries.sProductVersion = "5.0.0";
    entries.ulLanguage = ulLanguage;
    return entries;
}

}  // namespace kvxtest
