// The profile text on its own: lines split as the file reader splits them,
// and a text written back keeps its line ends.
#include <gtest/gtest.h>

#include <string>

#include "platform/IniText.h"

namespace {

// A literal with the NULs in it.
template <size_t N>
std::string Bytes(const char (&acText)[N])
{
    return std::string(acText, N - 1);
}

}  // namespace

TEST(IniText, WritesBackWhatItReadWithItsLineEnds)
{
    struct SCase {
        const char* pszName;
        std::string strRead;
        std::string strWritten;
    };
    const SCase kCases[] = {
        {"LF", "[S]\nK=V\n", "[S]\nK=V\n"},
        {"CRLF", "[S]\r\nK=V\r\n\r\n", "[S]\r\nK=V\r\n\r\n"},
        {"last line without its end", "[S]\r\nK=V", "[S]\r\nK=V\r\n"},
        {"one CR before LF makes the whole text CRLF", "[S]\nK=V\r\nL=W\n", "[S]\r\nK=V\r\nL=W\r\n"},
        {"a CR inside a line stays", "K=a\rb\n", "K=a\rb\n"},
        {"empty", "", ""},
    };
    for (const SCase& c : kCases) {
        plat::CIniText ini;
        ini.Parse(c.strRead.data(), c.strRead.size());
        EXPECT_EQ(ini.Text(), c.strWritten) << c.pszName;
    }
}

TEST(IniText, ANulInTheTextEndsANameOrValueForTheCaller)
{
    // A NUL inside a line belongs to the line (the file is written back
    // whole), but a caller reads the answers as C strings: a count that runs
    // past the NUL, or a name listed as two, misleads it.
    const std::string strText = Bytes("[S\0T]\nA=x\0y\nB\0C=2\n[U]\n");
    plat::CIniText ini;
    ini.Parse(strText.data(), strText.size());
    char szBuffer[16];
    EXPECT_EQ(ini.GetString(nullptr, nullptr, "", szBuffer, sizeof(szBuffer)), 4u);
    EXPECT_EQ(std::string(szBuffer, 5), Bytes("S\0U\0\0")) << "the sections S\\0T and U";

    const std::string strKeys = Bytes("[S]\nA=x\0y\nB\0C=2\n");
    ini.Parse(strKeys.data(), strKeys.size());
    EXPECT_EQ(ini.GetString("S", "A", "", szBuffer, sizeof(szBuffer)), 1u);
    EXPECT_STREQ(szBuffer, "x");
    EXPECT_EQ(ini.GetString("S", nullptr, "", szBuffer, sizeof(szBuffer)), 4u);
    EXPECT_EQ(std::string(szBuffer, 5), Bytes("A\0B\0\0")) << "the keys A and B\\0C";
    EXPECT_EQ(ini.Text(), strKeys) << "written back whole";
}
