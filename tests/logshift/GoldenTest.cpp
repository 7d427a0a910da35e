// Each conversion of a small log, compared byte for byte with a golden file
// written by hand from the formats. datalog_real.csv was written by the suite's
// own data logger (CDataLogFile: a session at midnight, closed, then appended
// to at noon), so conversion 10 is checked against what the logger really
// writes: padded fields, identifier and data bytes with a trailing blank, the
// closing and version lines, a second "Opening" block.
#include <gtest/gtest.h>

#include "LogshiftTestUtil.h"

using namespace logshift_test;

namespace {
struct SGoldenCase {
    int32_t lConversion;
    const char* pszInput;
    const char* pszExpected;
    const char* pszOutputName;
    const char* pszTag;  // test name suffix where a conversion has more than one case
};

void PrintTo(const SGoldenCase& c, std::ostream* pOs)
{
    *pOs << "conversion " << c.lConversion << " of " << c.pszInput;
}

const SGoldenCase g_aGolden[] = {
    {1, "trigger_golden.log", "asc_golden.asc", "out.asc", ""},
    {2, "trigger_golden.log", "busmaster_golden.log", "out.log", ""},
    {3, "trigger_golden.log", "x15_golden.txt", "out.txt", ""},
    {4, "asc_golden.asc", "asc_to_trigger_golden.log", "out.log", ""},
    {5, "x15_golden.txt", "x15_to_trigger_golden.log", "out.log", ""},
    {10, "csv_golden.csv", "csv_golden.asc", "out.asc", ""},
    {10, "datalog_real.csv", "datalog_real.asc", "out.asc", "RealDataLog"},
};
}  // namespace

class GoldenFile : public ::testing::TestWithParam<SGoldenCase> {};

TEST_P(GoldenFile, OutputMatchesByteForByte)
{
    const SGoldenCase& c = GetParam();
    CTempDir dir;
    const std::string strOut = dir.File(c.pszOutputName);
    ASSERT_EQ(Convert(c.lConversion, DataFile(c.pszInput), strOut), LOGSHIFT_OK);
    const std::string strExpected = ReadText(DataFile(c.pszExpected));
    ASSERT_FALSE(strExpected.empty());
    EXPECT_EQ(ReadText(strOut), strExpected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, GoldenFile, ::testing::ValuesIn(g_aGolden),
                         [](const ::testing::TestParamInfo<SGoldenCase>& paramInfo) {
                             return "Conversion" + std::to_string(paramInfo.param.lConversion) + paramInfo.param.pszTag;
                         });
