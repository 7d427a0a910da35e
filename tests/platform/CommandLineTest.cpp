// The command line of a Windows program start: every argument must reach the
// program exactly as given, through the C runtime's argument parsing rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CommandLine.h"

namespace {

// The C runtime's reading of the arguments after the program name: blanks
// separate arguments outside quotes; 2n backslashes before a quote are n
// backslashes and the quote opens or closes, 2n+1 are n backslashes and a
// literal quote; other backslashes are plain.
std::vector<std::string> ParseArguments(const std::string& strLine)
{
    std::vector<std::string> vArgs;
    size_t i = 0;
    for (;;) {
        while (i < strLine.size() && (strLine[i] == ' ' || strLine[i] == '\t')) {
            ++i;
        }
        if (i >= strLine.size()) {
            return vArgs;
        }
        std::string strArg;
        bool bQuoted = false;
        for (; i < strLine.size(); ++i) {
            const char c = strLine[i];
            if (c == '\\') {
                size_t nSlashes = 0;
                while (i < strLine.size() && strLine[i] == '\\') {
                    ++nSlashes;
                    ++i;
                }
                if (i < strLine.size() && strLine[i] == '"') {
                    strArg.append(nSlashes / 2, '\\');
                    if (nSlashes % 2 == 1) {
                        strArg += '"';
                        continue;
                    }
                    --i;  // the quote is read next
                } else {
                    strArg.append(nSlashes, '\\');
                    --i;
                }
                continue;
            }
            if (c == '"') {
                bQuoted = !bQuoted;
                continue;
            }
            if (!bQuoted && (c == ' ' || c == '\t')) {
                break;
            }
            strArg += c;
        }
        vArgs.push_back(strArg);
    }
}

struct SCommandLineCase {
    const char* pszWhat;
    std::vector<std::string> vArgs;
    const char* pszExpected;
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsQuotingAndEscapesQuotesAndTheirBackslashes)
{
    const SCommandLineCase aCases[] = {
        {"plain words stay bare", {"netsh", "interface", "set"}, "netsh interface set"},
        {"a blank quotes the argument", {"netsh", "Ethernet 2"}, "netsh \"Ethernet 2\""},
        {"an empty argument is kept as a pair of quotes", {"prog", ""}, "prog \"\""},
        {"a folder's backslashes stay single without quoting", {"prog", "C:\\dir\\"}, "prog C:\\dir\\"},
        {"a trailing backslash before the closing quote is doubled",
         {"prog", "C:\\my dir\\"},
         "prog \"C:\\my dir\\\\\""},
        {"a quote is escaped, with the backslashes before it doubled", {"prog", "a\\\"b"}, "prog \"a\\\\\\\"b\""},
        {"a tab quotes the argument", {"prog", "a\tb"}, "prog \"a\tb\""},
    };
    for (const SCommandLineCase& testCase : aCases) {
        EXPECT_EQ(plat::WindowsCommandLine(testCase.vArgs), testCase.pszExpected) << testCase.pszWhat;
    }
}

TEST(WindowsCommandLine, EveryArgumentReachesTheProgramUnchanged)
{
    const std::vector<std::string> vArgs = {"prog",         "Local Area Connection",    "",      "\"",      "\\",
                                            "\\\\server\\", "say \"hi\" \\\"there\\\"", "a b\\", "x\\\\\"y"};
    const std::vector<std::string> vParsed = ParseArguments(plat::WindowsCommandLine(vArgs));
    EXPECT_EQ(vParsed, vArgs);
}

}  // namespace
