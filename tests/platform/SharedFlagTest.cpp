#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "ChildOutput.h"
#include "TempFolder.h"
#include "platform/Process.h"
#include "platform/SharedFlag.h"
#include "platform/Time.h"

using plat::CSharedFlag;

namespace {

class SharedFlag : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strName = UniqueName("plat-flag");
        ASSERT_TRUE(plat::SetSetting("KVX_SHARED_FLAG_NAME", m_strName));
    }
    void TearDown() override { CSharedFlag::Remove(m_strName); }

    // Waits (bounded) until the flag reads the value.
    static bool ReadsWithin(const CSharedFlag& flag, uint8_t ucValue, uint32_t ulMs)
    {
        for (uint32_t ul = 0; ul < ulMs; ul += 10) {
            if (flag.Get() == ucValue) {
                return true;
            }
            plat::SleepMs(10);
        }
        return flag.Get() == ucValue;
    }

    std::string m_strName;
};

}  // namespace

TEST_F(SharedFlag, SetAndClearInOneProcess)
{
    EXPECT_EQ(CSharedFlag::DefaultName(), m_strName);
    CSharedFlag flag(CSharedFlag::DefaultName());
    EXPECT_EQ(flag.Get(), 0);
    ASSERT_TRUE(flag.Set(1));
    EXPECT_EQ(flag.Get(), 1);
    CSharedFlag sameProcess(m_strName);
    EXPECT_EQ(sameProcess.Get(), 1);
    EXPECT_TRUE(sameProcess.Set(1)) << "the process holds it already";
    EXPECT_TRUE(flag.Set(0));
    EXPECT_EQ(sameProcess.Get(), 0);
    CSharedFlag otherName(m_strName + "-other");
    ASSERT_TRUE(flag.Set(1));
    EXPECT_EQ(otherName.Get(), 0);
}

TEST_F(SharedFlag, DestructorReleases)
{
    {
        CSharedFlag flag(m_strName);
        ASSERT_TRUE(flag.Set(1));
    }
    EXPECT_EQ(CSharedFlag(m_strName).Get(), 0);
}

// Another process holds it: this one reads 1 and cannot take or clear it;
// once the holder is killed the flag reads 0 and can be taken.
TEST_F(SharedFlag, HeldByAnotherProcessAndReleasedWhenItIsKilled)
{
    plat::CChildProcess holder;
    ASSERT_TRUE(holder.Start({KVX_FLAG_HOLDER_PATH, m_strName, "30"}));
    CSharedFlag flag(m_strName);
    ASSERT_TRUE(ReadsWithin(flag, 1, 10000)) << "the holder never took it";
    EXPECT_FALSE(flag.Set(1));
    EXPECT_FALSE(flag.Set(0));
    EXPECT_EQ(flag.Get(), 1);

    // A second holder process is refused too.
    plat::SProcessResult r = plat::RunProcess({KVX_FLAG_HOLDER_PATH, m_strName, "0"}, 10000);
    EXPECT_EQ(r.iExitCode, 1);
    EXPECT_EQ(OutputLines(r.strOutput), "busy\n");

    holder.Stop(0);  // ended by a signal at once: nothing of the holder cleans up
    EXPECT_TRUE(ReadsWithin(flag, 0, 10000));
    EXPECT_TRUE(flag.Set(1));
    EXPECT_TRUE(flag.Set(0));
}

// While this process holds it, a holder process is refused.
TEST_F(SharedFlag, HolderProcessRefusedWhileThisProcessHoldsIt)
{
    CSharedFlag flag(m_strName);
    ASSERT_TRUE(flag.Set(1));
    plat::SProcessResult r = plat::RunProcess({KVX_FLAG_HOLDER_PATH, m_strName, "0"}, 10000);
    EXPECT_EQ(r.iExitCode, 1);
    ASSERT_TRUE(flag.Set(0));
    r = plat::RunProcess({KVX_FLAG_HOLDER_PATH, m_strName, "0"}, 10000);
    EXPECT_EQ(r.iExitCode, 0);
    EXPECT_EQ(OutputLines(r.strOutput), "held\n");
}

// A released flag keeps no file in the system; a killed holder leaves one,
// which the next holder takes over and removes on release.
TEST_F(SharedFlag, ReleasedFlagLeavesNoFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps the flag in a section without a file, which the system drops with the last "
                    "handle, also a killed process's";
#endif
    const std::filesystem::path file = std::filesystem::path("/dev/shm") / ("kvx-flag." + m_strName);
    if (!std::filesystem::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no /dev/shm";
    }
    struct SCase {
        const char* pszWhat;
        bool bByDestructor;
    };
    const SCase aCases[] = {{"cleared", false}, {"destroyed", true}};
    for (const SCase& c : aCases) {
        auto pFlag = std::make_unique<CSharedFlag>(m_strName);
        ASSERT_TRUE(pFlag->Set(1)) << c.pszWhat;
        EXPECT_TRUE(std::filesystem::exists(file)) << c.pszWhat;
        if (c.bByDestructor) {
            pFlag.reset();
        } else {
            EXPECT_TRUE(pFlag->Set(0));
        }
        EXPECT_FALSE(std::filesystem::exists(file)) << c.pszWhat;
        EXPECT_EQ(CSharedFlag(m_strName).Get(), 0) << c.pszWhat;
    }

    plat::CChildProcess holder;
    ASSERT_TRUE(holder.Start({KVX_FLAG_HOLDER_PATH, m_strName, "30"}));
    CSharedFlag flag(m_strName);
    ASSERT_TRUE(ReadsWithin(flag, 1, 10000)) << "the holder never took it";
    holder.Stop(0);
    ASSERT_TRUE(ReadsWithin(flag, 0, 10000));
    EXPECT_TRUE(std::filesystem::exists(file)) << "a killed holder cannot remove it";
    ASSERT_TRUE(flag.Set(1));
    ASSERT_TRUE(flag.Set(0));
    EXPECT_FALSE(std::filesystem::exists(file));
}
