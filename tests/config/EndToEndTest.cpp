// The program end to end: "Bridgecfg create" writes the device entry that
// the J2534 library's own configuration reader finds; "delete" removes it.
#include <gtest/gtest.h>

#include <cstring>

#include "ConfigTestSupport.h"
#include "j2534/DeviceConfig.h"

using namespace configtest;

namespace {

// Runs the built Bridgecfg program as a separate process and checks what it leaves in the registry
// and the vendor INI, reading the entry back through the library's CDeviceConfig. The test's
// environment has to exist before the run, because the program works on the registry, INI and
// settings prepared there. RunBridgecfg puts the program path in front of the arguments and hands
// back the exit code with the printed text.
plat::SProcessResult RunBridgecfg(const std::vector<std::string>& vArgs)
{
    std::vector<std::string> vCommand = {BRIDGECFG_PATH};
    vCommand.insert(vCommand.end(), vArgs.begin(), vArgs.end());
    return plat::RunProcess(vCommand, 60000);
}

}  // namespace

TEST(BridgecfgProgramTest, CreateThenTheLibraryFindsItsDeviceKeyDeleteThenItDoesNot)
{
    CConfigEnvironment env;
    env.InstallLibrary("Fleetbridge32.dll");
    env.InstallLibrary("Spanbridge.dll");
    env.WriteDriverIni("DefaultDirectory", "PresentPath", "C:\\KVX");
    env.WriteDriverIni("Logging", "MaxKBSize", "1024");
    plat::SetSetting("KVX_FAMILY_VERSION", "3.30.1");

    const plat::SProcessResult created = RunBridgecfg({"create"});
    ASSERT_TRUE(created.bStarted);
    EXPECT_EQ(0, created.iExitCode) << created.strOutput;
    EXPECT_EQ("", created.strOutput);  // no box on success

    CDeviceConfig reader;
    SDEVICE_CONFIG config{};
    // The kind goes in before the call and chooses the entry to read, here the 05.00 one.
    config.lConfigKind = kConfigKindJ2534v0500;
    ASSERT_EQ(0U, reader.ReadDeviceConfig(&config));
    EXPECT_STREQ("KVX ZV", config.Name);
    EXPECT_STREQ("Zel Technologies", config.Vendor);
    EXPECT_STREQ("05.00", config.APIVersion);
    EXPECT_STREQ("3.30.1", config.ProductVersion);
    EXPECT_STREQ("C:\\KVX\\Bridgecfg.exe", config.ConfigApplication);
    EXPECT_STREQ("C:\\KVX\\Logs", config.LoggingDirectory);
    EXPECT_EQ(0x80000007U, config.Logging);
    // MaxKBSize was set to 1024 but no log folder was named under Logging, so the size stays
    // 524288.
    EXPECT_EQ(524288U, config.LoggingSizeMaxKB);
    EXPECT_EQ(env.Path("system32") + "\\Passbridge.dll", std::string(config.FunctionLibrary));
    EXPECT_TRUE(KeyExists("Software\\PassThruSupport\\Vendor1\\Devices\\Device1"));

    // Upper case on purpose: the command word is accepted in either case.
    const plat::SProcessResult deleted = RunBridgecfg({"DELETE"});
    ASSERT_TRUE(deleted.bStarted);
    EXPECT_EQ(0, deleted.iExitCode) << deleted.strOutput;
    plat::CRegKey key;
    EXPECT_FALSE(reader.FindDeviceKey("KVX ZV", key));
    SDEVICE_CONFIG after{};
    after.lConfigKind = kConfigKindJ2534v0500;
    // With the entry gone the reader returns 1 instead of 0.
    EXPECT_EQ(1U, reader.ReadDeviceConfig(&after));
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport"));
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.04.04"));
    // The vendor INI is left as it is.
    EXPECT_EQ("C:\\KVX\\Logs\\RP1210KVXZV.csv", IniText("VendorInformation", "DebugFile"));
}

TEST(BridgecfgProgramTest, MessagesGoToTheErrorStreamWithoutAWindowSystem)
{
    CConfigEnvironment env;  // no family library installed
    const plat::SProcessResult created = RunBridgecfg({"create"});
    ASSERT_TRUE(created.bStarted);
    // The exit code is 0 even though an error was shown, so only the text tells a caller of the
    // failure.
    EXPECT_EQ(0, created.iExitCode);
    EXPECT_NE(std::string::npos, created.strOutput.find("[Error] Driver not installed properly")) << created.strOutput;
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport.05.00"));
}
