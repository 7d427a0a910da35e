// The library unloaded by an application that never closed its device: the
// router-manager thread and the data-logging thread still run when the
// unload starts. The unload returns, lets the adapter go, and the library can
// be loaded and used again in the same process.
#include <gtest/gtest.h>

#include "LibChannelFixture.h"

namespace {

using j2534libtest::FnClose;
using j2534libtest::FnOpen;
using j2534libtest::FnScan;

class UnloadLibTest : public ::testing::Test {
protected:
    void SetUp() override { j2534libtest::StartAdapterWithDeviceKey(m_sim, m_env.Path("logs")); }

    template <typename Fn>
    Fn Export(const char* pszName)
    {
        return j2534libtest::Export<Fn>(m_library, pszName);
    }
    std::string LastError() { return j2534libtest::LastError(m_library); }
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
