// The fixture of the tests through the loaded mailbox library: a folder of
// the test's own whose Windows folder holds the vendor INI, an adapter
// simulator on ports of its own (the USB adapter that device 1 discovers and
// the Bluetooth port that device 160 names), and libmailbridge.so loaded by
// path after the INI is written. The library is unloaded at the end of each
// test, so that each test starts from a library that was never used.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/SimTestSupport.h"
#include "mailbox/Mailbridge.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "sim/AdapterSim.h"

namespace mailbridgelibtest {

// The USB adapter's port and the Bluetooth port of device 160.
constexpr const char* kUsbPort = "COM5";
constexpr const char* kBluetoothPort = "KVXBT01";
constexpr const char* kVendorIni = "Fleetbridge.ini";
constexpr const char* kVendorSection = "VendorInformation";

class MailbridgeLibFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        ASSERT_TRUE(kvxsim::ParseAdapterList(std::string("usb:") + kUsbPort + ",bt:" + kBluetoothPort, m_vecAdapters));
        m_sim.SetAdapters(m_vecAdapters);
        WriteVendorIni();
        LoadLibrary();
    }
    void TearDown() override { UnloadLibrary(); }

    void WriteVendorIni()
    {
        for (const auto& entry : m_mapVendorIni) {
            ASSERT_TRUE(plat::WriteProfileText(kVendorSection, entry.first.c_str(), entry.second.c_str(), kVendorIni));
        }
    }
    void LoadLibrary()
    {
        m_pLibrary = std::make_unique<plat::CLibrary>();
        ASSERT_TRUE(m_pLibrary->Load(MAILBRIDGE_PATH)) << m_pLibrary->Error();
    }
    void UnloadLibrary()
    {
        if (m_pLibrary) {
            m_pLibrary->Unload();
            m_pLibrary.reset();
        }
    }

    // The export of that name with the type of its declaration in the
    // header, or null when the library has none:
    //   auto pfnInitKVX = Export<decltype(&InitKVX)>("InitKVX");
    template <typename Fn>
    Fn Export(const char* pszName) const
    {
        return reinterpret_cast<Fn>(m_pLibrary->Symbol(pszName));
    }

    devicetest::CTestFolder m_folder;  // first: the settings point into it before anything reads them
    kvxsim::CAdapterSim m_sim;
    std::vector<kvxsim::SAdapterConfig> m_vecAdapters;  // the simulated adapters: USB, then Bluetooth
    std::map<std::string, std::string> m_mapVendorIni{{"DebugFile", ""}, {"DebugLevel", "0"}};
    std::unique_ptr<plat::CLibrary> m_pLibrary;
};

}  // namespace mailbridgelibtest
