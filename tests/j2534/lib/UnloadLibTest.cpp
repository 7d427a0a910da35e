// The library unloaded by an application that never closed its device: the
// router-manager thread and the data-logging thread still run when the
// unload starts. The unload returns, lets the adapter go, and the library can
// be loaded and used again in the same process.
#include <gtest/gtest.h>

#include "LibChannelFixture.h"

namespace {

using j2534libtest::FnClose;
using j2534libtest::FnLastError;
using j2534libtest::FnOpen;
using j2534libtest::FnScan;

class UnloadLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::StartSimulator(m_sim);
        m_sim.SetAdapters({devicetest::Adapter(1, "COM5", "000123456")});
        j2534test::WriteDeviceKey(j2534test::kDeviceKeyPath, "KVX ZV", "Zel Technologies", 0, m_env.Path("logs"));
        plat::CRegKey key;
        ASSERT_TRUE(key.Open(plat::RegRoot::LocalMachine, j2534test::kDeviceKeyPath));
        key.SetString("FunctionLibrary", PASSBRIDGE_PATH);
    }

    template <typename Fn>
    Fn Export(const char* pszName)
    {
        void* pSymbol = m_library.Symbol(pszName);
        EXPECT_NE(pSymbol, nullptr) << pszName;
        return reinterpret_cast<Fn>(pSymbol);
    }
    std::string LastError()
    {
        char szText[80] = {0};
        EXPECT_STATUS(STATUS_NOERROR, Export<FnLastError>("PassThruGetLastError")(szText));
        return szText;
    }
    // Loads the library and opens the adapter through it.
    void LoadAndOpen(uint32_t& ulDeviceID)
    {
        ASSERT_TRUE(m_library.Load(PASSBRIDGE_PATH)) << m_library.Error();
        uint32_t ulCount = 0;
        ASSERT_STATUS(STATUS_NOERROR, Export<FnScan>("PassThruScanForDevices")(&ulCount));
        ASSERT_EQ(ulCount, 1u);
        ASSERT_STATUS(STATUS_NOERROR, Export<FnOpen>("PassThruOpen")(const_cast<char*>("KVX ZV"), &ulDeviceID))
            << LastError();
        ASSERT_TRUE(m_sim.WaitForHostConnection(5000)) << "the adapter's command channel is connected";
    }

    devicetest::CTestFolder m_env;  // before the library: its settings are read at load
    kvxsim::CAdapterSim m_sim;
    plat::CLibrary m_library;
};

TEST_F(UnloadLibTest, UnloadWithAnOpenDeviceReturnsAndTheLibraryLoadsAgain)
{
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound);
        uint32_t ulDeviceID = 0;
        LoadAndOpen(ulDeviceID);
        m_library.Unload();  // no PassThruClose
        EXPECT_FALSE(m_library.IsLoaded());
        EXPECT_TRUE(devicetest::WaitUntil([&] { return !m_sim.IsHostConnected(); }, 10000))
            << "unloading lets the adapter go";
    }

    // Loaded again, the library finds the adapter free (the device-open flag
    // went with the unload) and opens and closes it as usual.
    uint32_t ulDeviceID = 0;
    LoadAndOpen(ulDeviceID);
    EXPECT_STATUS(STATUS_NOERROR, Export<FnClose>("PassThruClose")(ulDeviceID)) << LastError();
    m_library.Unload();
}

}  // namespace
