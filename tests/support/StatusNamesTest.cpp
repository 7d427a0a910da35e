// The names that failing assertions print: every status code of the J2534
// build and every driver result has one, and a failure shows both sides by
// name.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/StatusNames.h"

namespace {

// The source tree, from this file's own path.
std::string SourceFile(const std::string& strRelative)
{
    // Cuts this file's own path at its last "tests/support/":
    // "/src/tests/support/StatusNamesTest.cpp" leaves "/src/". If the compiler was given a
    // relative path, the result is relative too, and the test must run from the folder that path
    // starts in.
    const std::string strThis = __FILE__;
    return strThis.substr(0, strThis.rfind("tests/support/")) + strRelative;
}

// A file that cannot be opened gives an empty text, not an error. The size checks in the tests
// turn that into a failure.
std::string ReadText(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The "NAME = value" enumerators of the first enum after strStart in strText.
std::vector<std::pair<std::string, uint32_t>> Enumerators(const std::string& strText, const std::string& strStart)
{
    std::vector<std::pair<std::string, uint32_t>> vecFound;
    const size_t nFrom = strText.find(strStart);
    if (nFrom == std::string::npos) {
        return vecFound;
    }
    // The block ends at the first "};" after the start text, so later enums in the same header
    // stay out.
    const size_t nEnd = strText.find("};", nFrom);
    const std::string strBlock = strText.substr(nFrom, nEnd - nFrom);
    // The hex form stands first in the alternation: with \d+ first, "0x07" would match as "0". An
    // enumerator without a written value is not found.
    const std::regex entry(R"((\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+))");
    for (std::sregex_iterator it(strBlock.begin(), strBlock.end(), entry), end; it != end; ++it) {
        // Base 0 lets stoul read both "0x07" and "12".
        vecFound.emplace_back((*it)[1], static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 0)));
    }
    return vecFound;
}

TEST(StatusNamesTest, EveryJ2534StatusCodeHasItsName)
{
    const std::string strDefs = ReadText(SourceFile("common/J2534Defs.h"));
    const auto vecCodes = Enumerators(strDefs, "// ---- Status codes");
    // Without this lower bound, a moved header or a changed marker would leave the loop nothing to
    // check and the test would pass.
    ASSERT_GT(vecCodes.size(), 40u) << "the status codes were not found in common/J2534Defs.h";
    for (const auto& code : vecCodes) {
        const char* pszName = kvxtest::J2534StatusName(code.second);
        EXPECT_STREQ(code.first.c_str(), pszName != nullptr ? pszName : "(none)");
    }
}

TEST(StatusNamesTest, EveryDriverResultHasItsName)
{
    const std::string strProtocol = ReadText(SourceFile("device/XRB_Protocol.h"));
    const auto vecResults = Enumerators(strProtocol, "enum class XRB_RESULT");
    ASSERT_GT(vecResults.size(), 10u) << "XRB_RESULT was not found in device/XRB_Protocol.h";
    for (const auto& result : vecResults) {
        const char* pszName = kvxtest::XrbResultName(static_cast<XRB_RESULT>(result.second));
        EXPECT_STREQ(result.first.c_str(), pszName != nullptr ? pszName : "(none)");
    }
}

TEST(StatusNamesTest, FailingAssertionsShowBothSidesByName)
{
    // Passes only if the statement makes exactly one non-fatal failure whose message contains this
    // text.
    EXPECT_NONFATAL_FAILURE(EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, ERR_FAILED),
                            "Which is: ERR_INVALID_CHANNEL_ID (0x02)\n  ERR_FAILED\n    Which is: ERR_FAILED (0x07)");
    EXPECT_NONFATAL_FAILURE(EXPECT_STATUS(STATUS_NOERROR, 0x10001u),
                            "Which is: ERR_NO_CONNECTION_ESTABLISHED (0x10001)");
    EXPECT_NONFATAL_FAILURE(EXPECT_STATUS(STATUS_NOERROR, 0x4711u), "Which is: 0x4711 (no J2534 status)");
    // ASSERT_STATUS fails fatally, so it needs the fatal variant, whose statement cannot use local
    // variables of the test.
    EXPECT_FATAL_FAILURE(ASSERT_STATUS(ERR_TIMEOUT, STATUS_NOERROR), "Which is: STATUS_NOERROR (0x00)");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(XRB_RESULT::OK, XRB_RESULT::ERR_TIMEOUT), "XRB_RESULT::ERR_TIMEOUT (12)");
}

TEST(StatusNamesTest, EqualCodesPassWhateverTheirIntegerType)
{
    // StatusValue widens both sides to int64_t before they are compared, so a signed 7 and an
    // unsigned enumerator meet as the same number.
    EXPECT_STATUS(ERR_FAILED, 7);
    EXPECT_STATUS(STATUS_NOERROR, static_cast<int32_t>(0));
    ASSERT_STATUS(ERR_LINK_DOWN, static_cast<uint32_t>(0x10005));
}

}  // namespace
