/*
 * Checks that file positions past the 32-bit range can be set and read back through SeekFile and
 * TellFile. The fixture builds a large file with known text at both ends, and the tests reopen it
 * for reading. Reading a character after a seek proves that the stream really moved, not just that
 * the reported number is right.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "platform/FileOffset.h"

namespace {

// A file of 3 GiB + 4 bytes whose hole the file system does not store: the
// size lies past what a 32-bit offset holds, without writing gigabytes.
constexpr int64_t kBeyond32Bit = 3LL * 1024 * 1024 * 1024;

class FileOffset : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strPath = (m_folder.Path() / "big.log").string();
        std::FILE* pFile = std::fopen(m_strPath.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        std::fputs("head", pFile);
        std::fclose(pFile);
        // Growing the file to exactly 3 GiB puts "tail" at offset kBeyond32Bit, where the next
        // open appends it.
        std::filesystem::resize_file(m_strPath, static_cast<uintmax_t>(kBeyond32Bit));
        // Mode "r+b" keeps the contents; "wb" would cut the file back to nothing.
        pFile = std::fopen(m_strPath.c_str(), "r+b");
        ASSERT_NE(pFile, nullptr);
        ASSERT_TRUE(plat::SeekFile(pFile, 0, SEEK_END));
        std::fputs("tail", pFile);
        std::fclose(pFile);
    }

    CTempFolder m_folder;
    std::string m_strPath;
};

TEST_F(FileOffset, PositionsPast2GiBAreToldAndReached)
{
    EXPECT_EQ(std::filesystem::file_size(m_strPath), static_cast<uintmax_t>(kBeyond32Bit + 4));
    std::FILE* pFile = std::fopen(m_strPath.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    struct SCase {
        int64_t llOffset;
        int iOrigin;
        int64_t llExpectedPos;
        char cExpected;
    };
    // The rows share one stream and depend on their order, as the SEEK_CUR row starts where the
    // row before it stopped: 2 + (3 GiB + 1) = 3 GiB + 3, the last letter of "tail".
    const SCase cases[] = {
        {0, SEEK_END, kBeyond32Bit + 4, EOF},
        {-4, SEEK_END, kBeyond32Bit, 't'},
        {kBeyond32Bit + 1, SEEK_SET, kBeyond32Bit + 1, 'a'},
        {1, SEEK_SET, 1, 'e'},
        {kBeyond32Bit + 1, SEEK_CUR, kBeyond32Bit + 3, 'l'},  // from 2: after 'e' was read
    };
    for (const SCase& c : cases) {
        ASSERT_TRUE(plat::SeekFile(pFile, c.llOffset, c.iOrigin)) << c.llOffset;
        // The position must be read before fgetc, which moves it on by one.
        EXPECT_EQ(plat::TellFile(pFile), c.llExpectedPos) << c.llOffset;
        EXPECT_EQ(std::fgetc(pFile), c.cExpected) << c.llOffset;
    }
    std::fclose(pFile);
}

TEST_F(FileOffset, FailedSeekKeepsThePosition)
{
    std::FILE* pFile = std::fopen(m_strPath.c_str(), "rb");
    ASSERT_NE(pFile, nullptr);
    ASSERT_TRUE(plat::SeekFile(pFile, 2, SEEK_SET));
    // A target before the start of the file is refused, and the position stays at 2.
    EXPECT_FALSE(plat::SeekFile(pFile, -1, SEEK_SET));
    EXPECT_EQ(plat::TellFile(pFile), 2);
    std::fclose(pFile);
    EXPECT_EQ(plat::TellFile(nullptr), -1);
    EXPECT_FALSE(plat::SeekFile(nullptr, 0, SEEK_SET));
}

}  // namespace
