// The program's modes through the application object, with scripted boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ConfigTestSupport.h"
#include "config/core/ConfigPaths.h"
#include "config/core/MerloConfigApp.h"
#include "platform/Shell.h"

using namespace configtest;

namespace {

// These tests run CMerloConfigApp as its command line would: each passes an argument list to
// InitInstance, or to ParseMode alone, and then looks at what is left behind. The traces are the
// message boxes shown, the files in the system folder and the registry entries. CConfigEnvironment
// supplies the folders and CScriptedMessageBox answers the boxes in the order its answers were
// queued; a box without a queued answer lets the mode go on. Two small guards handle state outside
// the fixture, the process's current directory and the Corvid tool's fixed path. The main dialog
// is replaced by a hook that only counts its runs.
int g_iMainDialogRuns = 0;
void CountMainDialog(CMerloConfigApp& app)
{
    (void)app;
    ++g_iMainDialogRuns;
}

// Binary mode keeps the bytes as they are, so two libraries can be compared by content. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, since an output stream does not make them, and replaces a file
// that exists. The temporary stream closes at the end of its statement, so the text is written out
// before the method returns.
void WriteFile(const std::string& strPath, const std::string& strText)
{
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary) << strText;
}

class ModeTest : public ::testing::Test {
protected:
    std::string SystemFile(const char* pszName) const { return m_env.Path("system32") + "/" + pszName; }
    std::string ProgramFile(const char* pszName) const { return m_env.Path("program") + "/" + pszName; }

    // The order of these members matters: m_app is built from m_msgBox and from a path of m_env,
    // so both have to be declared before it.
    CConfigEnvironment m_env;
    CScriptedMessageBox m_msgBox;
    CMerloConfigApp m_app{m_msgBox, m_env.Path("program")};
};

// Runs a test body with the current directory in a folder of the test.
class CCurrentDirectory {
public:
    // The initializer saves the old directory before the body changes it. A folder that does not
    // exist makes current_path throw, so create it first, for example by writing a file into it.
    explicit CCurrentDirectory(const std::string& strPath) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(strPath);
    }
    // A local object of this class dies before the fixture's members do, so the process has left
    // the test's folder by the time m_env is destroyed.
    ~CCurrentDirectory() { std::filesystem::current_path(m_previous); }
    CCurrentDirectory(const CCurrentDirectory&) = delete;
    CCurrentDirectory& operator=(const CCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

// The Corvid tool's fixed Windows path, for the test's life: on Windows the
// machine's own (the tests that use it take turns, see CMakeLists.txt; they
// leave no tool behind), elsewhere that path below the current directory.
class CCorvidTool {
public:
    explicit CCorvidTool(const std::string& strCurrentDirectory)
#if defined(_WIN32)
        : m_strPath(CMerloConfigApp::kCorvidConfigProgram)
    {
        (void)strCurrentDirectory;
        // A folder left by an earlier run would make the tool look installed, so the path is
        // cleared before the test begins.
        Remove();
    }
    ~CCorvidTool()
    {
        Remove();
    }
#else
        : m_strPath(strCurrentDirectory + "/C:/CorvidQ2534/CorvidQConfig.exe")
    {
    }
    ~CCorvidTool() = default;
#endif
    // On Windows the destructor deletes the folder, so a copy would take the tool away while the
    // first object still needs it.
    CCorvidTool(const CCorvidTool&) = delete;
    CCorvidTool& operator=(const CCorvidTool&) = delete;

    // A program that starts and ends at once.
    void InstallProgram() const
    {
#if defined(_WIN32)
        std::filesystem::create_directories(std::filesystem::path(m_strPath).parent_path());
        // The fixed path may already hold a file, for instance from InstallNonProgram; without
        // overwrite_existing the copy would fail.
        std::filesystem::copy_file(QUIET_TOOL_PATH, m_strPath, std::filesystem::copy_options::overwrite_existing);
#else
        WriteFile(m_strPath, "#!/bin/sh\nexit 0\n");
        // A newly written file has no execute permission, so the script could not be started
        // without this step.
        std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all);
#endif
    }
    // A file of that name that is no program (and, here, not executable).
    void InstallNonProgram() const
    {
        WriteFile(m_strPath, "not a program");
    }

private:
#if defined(_WIN32)
    // A tool started a moment ago may still be running from its file: wait
    // (generously) until the folder can go.
    void Remove() const
    {
        const std::filesystem::path folder = std::filesystem::path(m_strPath).parent_path();
        // Up to 600 tries with a pause of 50 ms each give about 30 seconds. A folder that is
        // already gone ends the loop on the first pass.
        for (int iTry = 0; iTry < 600; ++iTry) {
            std::error_code ec;
            // Windows refuses to delete the file of a running program. The overload with an error
            // code turns that refusal into another try, where the other one would throw.
            std::filesystem::remove_all(folder, ec);
            if (!std::filesystem::exists(folder, ec)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the Corvid tool's folder stays: " << folder.string();
    }
#endif

    std::string m_strPath;
};

}  // namespace

TEST(ModeParseTest, FirstNonFlagArgumentSelectsTheModeWithoutRegardToCase)
{
    struct SCase {
        std::vector<std::string> vArgs;
        EConfigMode eMode;
    };
    // Arguments beginning with '/' or '-' are skipped, so {"/q", "delete"} gives Delete while
    // {"/delete"} has no mode left. The first other argument decides alone: {"remove", "delete"}
    // ends at the unknown "remove" and gives MainDialog. Names must match as a whole, so
    // "UseKVXZVX" is unknown too.
    const SCase cases[] = {
        {{}, EConfigMode::MainDialog},
        {{"delete"}, EConfigMode::Delete},
        {{"DELETE"}, EConfigMode::Delete},
        {{"Create", "Mine"}, EConfigMode::Create},
        {{"usekvxzv"}, EConfigMode::UseKVXZV},
        {{"UseTernova"}, EConfigMode::UseTernova},
        {{"USEKVXZVCORVID"}, EConfigMode::UseKVXZVCorvid},
        {{"UseTernovaCorvid"}, EConfigMode::UseTernovaCorvid},
        {{"/delete"}, EConfigMode::MainDialog},
        {{"-create"}, EConfigMode::MainDialog},
        {{"/q", "delete"}, EConfigMode::Delete},
        {{"remove"}, EConfigMode::MainDialog},
        {{"UseKVXZVX"}, EConfigMode::MainDialog},
        {{"remove", "delete"}, EConfigMode::MainDialog},
    };
    for (const SCase& c : cases) {
        std::string strArgs;
        for (const std::string& strArg : c.vArgs) {
            strArgs += strArg + " ";
        }
        EXPECT_EQ(static_cast<int>(c.eMode), static_cast<int>(CMerloConfigApp::ParseMode(c.vArgs))) << strArgs;
    }
}

TEST_F(ModeTest, WithoutAModeTheMainDialogRunsAndInitInstanceAnswersFalse)
{
    // The hook is set on the class, not on m_app, so it would outlive this test; it is taken out
    // again below.
    CMerloConfigApp::SetMainDialogHook(&CountMainDialog);
    g_iMainDialogRuns = 0;
    EXPECT_FALSE(m_app.InitInstance({"/x"}));
    EXPECT_FALSE(m_app.InitInstance({"delete"}));
    CMerloConfigApp::SetMainDialogHook(nullptr);
    // Two calls but one run: "/x" is only a flag and leads to the dialog, "delete" is a mode and
    // does not.
    EXPECT_EQ(1, g_iMainDialogRuns);
}

TEST_F(ModeTest, SwitchToAnAdapterCopiesItsLibraryAndWritesTheCorvidEntry)
{
    struct SCase {
        const char* pszMode;
        const char* pszSource;
        const char* pszCaption;
        const char* pszQuestion;
    };
    const SCase cases[] = {
        {"UseKVXZV", "Spanbridge.dll", "KVX ZV Setup",
         "This will enable the use of KVX ZV instead of the original Corvid tool"},
        {"UseTernova", "Ternlink.dll", "Ternova Setup",
         "This will enable the use of Ternova instead of the original Corvid tool"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszMode);
        // Each case gets an environment of its own, because the first one leaves a Corvlink32.dll
        // and registry entries that would let the second pass without doing anything.
        CConfigEnvironment env;
        env.InstallLibrary("Spanbridge.dll");
        if (std::string(c.pszSource) != "Spanbridge.dll") {
            // The text differs from the Spanbridge library's, so the comparison below tells which
            // of the two was copied.
            WriteFile(env.Path("system32") + "/" + c.pszSource, "ternova library");
        }
        CScriptedMessageBox msgBox;
        CMerloConfigApp app(msgBox, env.Path("program"));
        EXPECT_FALSE(app.InitInstance({c.pszMode}));
        ASSERT_EQ(1U, msgBox.Shown().size());
        EXPECT_EQ(c.pszQuestion, msgBox.Shown()[0].strText);
        EXPECT_EQ(c.pszCaption, msgBox.Shown()[0].strCaption);
        EXPECT_EQ(EMsgButtons::OkCancel, msgBox.Shown()[0].eButtons);
        EXPECT_EQ(ReadFile(env.Path("system32") + "/" + c.pszSource),
                  ReadFile(env.Path("system32") + "/Corvlink32.dll"));
        EXPECT_EQ("Zel Technologies", [] {
            plat::CRegKey key;
            std::string strName;
            key.Open(plat::RegRoot::LocalMachine, "Software\\PassThruSupport\\Vendor1");
            key.QueryString("Name", strName);
            return strName;
        }());
        EXPECT_TRUE(KeyExists("Software\\PassThruSupport\\Vendor1\\Devices\\Device1"));
    }
}

TEST_F(ModeTest, SwitchToAnAdapterStopsOnCancelOrAMissingLibrary)
{
    // This covers the first box only. The question of the second run has no queued answer and goes
    // on, which brings it to the check for the library.
    m_msgBox.Answer(EMsgAnswer::Cancel);
    m_app.InitInstance({"UseKVXZV"});
    EXPECT_EQ(1U, m_msgBox.Shown().size());
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport"));
    EXPECT_TRUE(m_env.FamilyCalls().empty());

    m_app.InitInstance({"UseTernova"});
    // The count runs on from the first part: one cancelled question, then a second question and
    // the report of the missing library, which is therefore at index 2.
    ASSERT_EQ(3U, m_msgBox.Shown().size());
    EXPECT_EQ("Ternova DLL missing\nInstall Ternova again", m_msgBox.Shown()[2].strText);
    EXPECT_EQ("Ternova Setup", m_msgBox.Shown()[2].strCaption);
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport"));
    EXPECT_FALSE(plat::FileExists(SystemFile("Corvlink32.dll")));
}

// Back to the Corvid tool: its library comes only from our own installation
// folder; one in the current directory is never copied.
TEST_F(ModeTest, BackToTheCorvidToolCopiesOnlyFromTheInstallationFolder)
{
    WriteFile(m_env.Path("cwd") + "/Corvlink32.dll", "planted");
    CCurrentDirectory cwd(m_env.Path("cwd"));
    const CCorvidTool tool(m_env.Path("cwd"));

    // No tool is at the fixed path yet, so the mode ends with its second box, before it looks for
    // a library.
    m_app.InitInstance({"UseKVXZVCorvid"});
    EXPECT_EQ((std::vector<std::string>{"This will enable the use of the original Corvid tool instead of KVX ZV",
                                        "Corvid tool not previously installed\nInstall it if you wish to use it"}),
              m_msgBox.Texts());

    tool.InstallProgram();
    // A new box object for each stage starts its count at zero and has no answers left over.
    CScriptedMessageBox missing;
    CMerloConfigApp(missing, m_env.Path("program")).InitInstance({"UseTernovaCorvid"});
    ASSERT_EQ(2U, missing.Shown().size());
    EXPECT_EQ("Corvid DLL missing\nInstall Ternova again", missing.Shown()[1].strText);
    EXPECT_EQ("Corvid Setup", missing.Shown()[1].strCaption);
    // The copy in the current directory was within reach and still was not used.
    EXPECT_FALSE(plat::FileExists(SystemFile("Corvlink32.dll")));

    WriteFile(ProgramFile("Corvlink32.dll"), "corvid library");
    CScriptedMessageBox cancelled;
    // Answers are used in order, so the opening question needs an explicit Ok for the Cancel to
    // reach the second box.
    cancelled.Answer(EMsgAnswer::Ok);
    cancelled.Answer(EMsgAnswer::Cancel);  // the instruction box
    CMerloConfigApp(cancelled, m_env.Path("program")).InitInstance({"UseKVXZVCorvid"});
    EXPECT_EQ(2U, cancelled.Shown().size());
    // Cancelling the instructions leaves the system folder untouched, although tool and library
    // are both present now.
    EXPECT_FALSE(plat::FileExists(SystemFile("Corvlink32.dll")));

    CScriptedMessageBox done;
    CMerloConfigApp(done, m_env.Path("program")).InitInstance({"UseKVXZVCorvid"});
    ASSERT_EQ(2U, done.Shown().size());
    EXPECT_EQ("Corvid Setup", done.Shown()[1].strCaption);
    EXPECT_EQ(0U, done.Shown()[1].strText.find("On the next screen:\n"));
    EXPECT_EQ("corvid library", ReadFile(SystemFile("Corvlink32.dll")));
    // Going back replaces the library only; the registry entry that the switch to an adapter
    // writes is not made here.
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport"));
}

TEST_F(ModeTest, BackToTheCorvidToolReportsAToolThatDoesNotStart)
{
    CCurrentDirectory cwd(m_env.Path("program"));
    const CCorvidTool tool(m_env.Path("program"));
    // The file exists, so the mode gets past the "not previously installed" check and fails only
    // when it starts the tool. The library is put in place as well, to leave the start as the one
    // thing that can go wrong.
    tool.InstallNonProgram();
    WriteFile(ProgramFile("Corvlink32.dll"), "corvid library");
    m_app.InitInstance({"UseTernovaCorvid"});
    ASSERT_EQ(3U, m_msgBox.Shown().size()) << ::testing::PrintToString(m_msgBox.Texts());
    EXPECT_EQ("Corvid tool executuioned\nInstall Corvid again", m_msgBox.Shown()[2].strText);
    EXPECT_EQ("Ternova Setup", m_msgBox.Shown()[2].strCaption);
    // After a failed start no library may be left in the system folder.
    EXPECT_FALSE(plat::FileExists(SystemFile("Corvlink32.dll")));
}

TEST_F(ModeTest, SystemFolderFollowsTheWow64Rule)
{
    EXPECT_EQ(m_env.Path("system32"), CConfigPaths::SystemFolder());
    // The setting decides both answers: "1" selects syswow64 and puts WOW6432Node after "Software"
    // in registry paths, "0" leaves the registry path as given.
    plat::SetSetting("KVX_WOW64", "1");
    EXPECT_EQ(m_env.Path("syswow64"), CConfigPaths::SystemFolder());
    EXPECT_EQ("Software\\WOW6432Node\\PassThruSupport", CConfigPaths::RegistryPath("Software\\PassThruSupport"));
    plat::SetSetting("KVX_WOW64", "0");
    EXPECT_EQ("Software\\PassThruSupport", CConfigPaths::RegistryPath("Software\\PassThruSupport"));
}

TEST_F(ModeTest, CopyFileReportsFailureAndHonoursFailIfExists)
{
    WriteFile(ProgramFile("a.dll"), "A");
    WriteFile(ProgramFile("b.dll"), "B");
    // The last argument is the fail-if-exists switch: with true the existing target keeps its "B",
    // with false it is replaced by "A".
    EXPECT_FALSE(plat::CopyFileTo(ProgramFile("a.dll"), ProgramFile("b.dll"), true));
    EXPECT_EQ("B", ReadFile(ProgramFile("b.dll")));
    EXPECT_TRUE(plat::CopyFileTo(ProgramFile("a.dll"), ProgramFile("b.dll"), false));
    EXPECT_EQ("A", ReadFile(ProgramFile("b.dll")));
    EXPECT_FALSE(plat::CopyFileTo(ProgramFile("none.dll"), ProgramFile("c.dll"), false));
    // A missing target folder is a failure too; the copy does not create it.
    EXPECT_FALSE(plat::CopyFileTo(ProgramFile("a.dll"), m_env.Path("no/such/folder/a.dll"), false));
}

// "create" hands the process's second argument to the legacy walk, which
// updates the device of that name and writes "KVX ZV" into it.
TEST_F(ModeTest, CreatePassesTheSecondArgumentAsTheLegacyDeviceToUpdate)
{
    m_env.InstallLibrary("Fleetbridge32.dll");
    m_env.InstallLibrary("Spanbridge.dll");
    plat::CRegKey vendor;
    ASSERT_TRUE(vendor.Create(plat::RegRoot::LocalMachine, "Software\\PassThruSupport\\Vendor1"));
    vendor.SetString("Name", "Halden Group Technology, Inc.");
    // Only Device2 bears the name that is passed, so an update that simply took the first device
    // would be noticed.
    for (const char* pszDevice : {"Device1", "Device2"}) {
        plat::CRegKey device;
        ASSERT_TRUE(device.Create(plat::RegRoot::LocalMachine,
                                  std::string("Software\\PassThruSupport\\Vendor1\\Devices\\") + pszDevice));
        device.SetString("Name", std::string(pszDevice) == "Device1" ? "Other" : "Mine");
    }
    EXPECT_FALSE(m_app.InitInstance({"create", "Mine"}));
    EXPECT_TRUE(m_msgBox.Shown().empty());
    plat::CRegKey device;
    std::string strName;
    ASSERT_TRUE(device.Open(plat::RegRoot::LocalMachine, "Software\\PassThruSupport\\Vendor1\\Devices\\Device2"));
    EXPECT_TRUE(device.QueryString("Name", strName));
    EXPECT_EQ("KVX ZV", strName);
    // The matching device is changed in place; a third one would mean that the walk had added a
    // device instead.
    EXPECT_FALSE(KeyExists("Software\\PassThruSupport\\Vendor1\\Devices\\Device3"));
    EXPECT_TRUE(KeyExists("Software\\PassThruSupport.05.00\\Zel Technologies - KVX ZV"));
}
