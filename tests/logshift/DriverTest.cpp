// Conversion driver: result codes, clean-up of failed conversions, progress,
// and a live log that a conversion leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "LogshiftTestUtil.h"
#include "logshift/LogText.h"
#include "logshift/Logshift.h"

using namespace logshift_test;

namespace {
// Exercises ConvertLogFileFormat and the Convert helper from outside: which result code a bad path
// or malformed input gives, what is left in the folder afterwards, and when progress is reported.
// The fixture moves the process into a temporary folder, so the tests use short relative names and
// can compare the folder's whole contents. The progress callbacks store what they see in globals,
// which a test clears before the conversion it measures. The last test runs conversions between
// StartLog and StopLog to show that the two do not disturb each other.
const char* const kTriggerLog =
    "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n"
    "Chan 1     150000  Rx  07 e8   02 01 00\n"
    "End of log file";

// Changes into a fresh temporary folder for the test (each test runs in a
// process of its own) so that short relative paths can be tried.
class ConversionDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old folder has to be read before the change, since TearDown needs it to go back.
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
    }
    // Runs before m_dir is destroyed, so the process no longer stands in the temporary folder when
    // that object goes away.
    void TearDown() override { std::filesystem::current_path(m_oldCwd); }

    // Names in the test's folder.
    std::set<std::string> FolderNames() const
    {
        // Directory iteration has no defined order; a set lets tests compare the contents without
        // depending on it. Subfolders are listed by name but not entered.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    CTempDir m_dir;
    std::filesystem::path m_oldCwd;
};

// Decides what is put at the input path before the call. kMissing has no branch in the test, so
// nothing is created for it.
enum EInput { kValid, kEmpty, kMissing, kFolder };

// Either path may be null; it is then passed on as null, and the set-up and file checks that would
// use it are left out.
struct SPathCase {
    int32_t lConversion;
    const char* pszInput;
    EInput eInput;
    const char* pszOutput;
    int32_t lResult;
};

// The callback receives nothing but two integers, so the reports have to be gathered in globals.
// They keep their contents until a test clears them.
std::vector<int32_t> g_vReports;
int32_t g_lReportUser = 0;

void KVX_API RecordProgress(int32_t lPercent, int32_t lUser)
{
    g_vReports.push_back(lPercent);
    g_lReportUser = lUser;
}

// What the output path holds at each report (run in the test's folder).
std::vector<std::string> g_vSeenDuringConversion;

// Opens the output by its relative name in the middle of a conversion, so it works only while the
// fixture's folder is the current one.
void KVX_API SeeOutputDuringConversion(int32_t, int32_t)
{
    g_vSeenDuringConversion.push_back(ReadText("out.asc"));
}
}  // namespace

TEST_F(ConversionDriver, PathAndExtensionResults)
{
    const SPathCase aCases[] = {
        {0, "in.log", kValid, "out.asc", LOGSHIFT_ERR_UNKNOWN},
        {11, "in.log", kValid, "out.asc", LOGSHIFT_ERR_UNKNOWN},
        {-1, "in.log", kValid, "out.asc", LOGSHIFT_ERR_UNKNOWN},
        {1, nullptr, kValid, "out.asc", LOGSHIFT_ERR_INPUT},
        {1, "a.log", kValid, "out.asc", LOGSHIFT_OK},         // five characters
        {1, "trig_log", kValid, "outasc", LOGSHIFT_OK},       // no dot needed
        {1, ".log", kValid, "out.asc", LOGSHIFT_ERR_PATH},    // four characters
        {1, "in.LOG", kValid, "out.asc", LOGSHIFT_ERR_PATH},  // case-sensitive
        {4, "in.log", kValid, "out.log", LOGSHIFT_ERR_PATH},  // ASC input expected
        {1, "none.log", kMissing, "out.asc", LOGSHIFT_ERR_INPUT},
        {1, "empty.log", kEmpty, "out.asc", LOGSHIFT_ERR_INPUT},
        {1, "folder.log", kFolder, "out.asc", LOGSHIFT_ERR_INPUT},
        {1, "in.log", kValid, nullptr, LOGSHIFT_ERR_OUTPUT},
        {1, "in.log", kValid, "out.ASC", LOGSHIFT_ERR_PATH},
        {1, "in.log", kValid, "out.log", LOGSHIFT_ERR_PATH},
        {1, "in.log", kValid, "no_such_folder/out.asc", LOGSHIFT_ERR_OUTPUT},
        {2, "same.log", kValid, "same.log", LOGSHIFT_ERR_OUTPUT},  // would truncate its own input
    };
    for (const SPathCase& c : aCases) {
        std::string strTrace = std::to_string(c.lConversion) + " " + (c.pszInput ? c.pszInput : "(null)") + " " +
                               (c.pszOutput ? c.pszOutput : "(null)");
        SCOPED_TRACE(strTrace);
        // Empties the folder before each case, as an out.asc left by an earlier success would
        // spoil the Exists check below. The error code overload keeps a failed removal from
        // throwing.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            std::filesystem::remove_all(entry.path(), ec);
        }
        if (c.pszInput != nullptr) {
            if (c.eInput == kValid) {
                WriteText(c.pszInput, kTriggerLog);
            } else if (c.eInput == kEmpty) {
                WriteText(c.pszInput, "");
            } else if (c.eInput == kFolder) {
                std::filesystem::create_directory(c.pszInput);
            }
        }
        EXPECT_EQ(ConvertLogFileFormat(c.lConversion, c.pszInput, c.pszOutput, nullptr, 0), c.lResult);
        // When input and output are the same file, its existence says nothing about the result, so
        // that case is left to the content check below. The null tests come first because strcmp
        // must not be given a null pointer.
        if (c.pszOutput != nullptr && (c.pszInput == nullptr || std::strcmp(c.pszInput, c.pszOutput) != 0)) {
            EXPECT_EQ(Exists(c.pszOutput), c.lResult == LOGSHIFT_OK);
        }
        if (c.eInput == kValid && c.pszInput != nullptr) {
            EXPECT_EQ(ReadText(c.pszInput), kTriggerLog);  // inputs are never modified
        }
    }
}

TEST_F(ConversionDriver, MalformedInputsFailAndLeaveAnEarlierOutputAsItWas)
{
    // These prefixes are complete, accepted headers. A record case appends its faulty line to one
    // of them, so the result code comes from the record and not from the header.
    const std::string strHeader = "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n";
    const std::string strAsc = "date Tue Dec 14 3:05:07 pm 2021\nbase hex  timestamps absolute\nBegin Triggerblock\n";
    const std::string strX15 =
        "Halden Group Format x15\n\nTue Dec 14 15:05:07 2021\n\nTue Dec 14 15:05:08 2021\n\n1\n Trigger Frame\n"
        "Absolute\nTimestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx\n";
    const std::string strCsv = "Opening Log File. Current time is  3:05:07 PM - 12/14/2021\nversion\n";
    // Longer than the line limit by 100 characters, so the line is too long whatever text stands
    // before it. It follows kMaxLineLength if that constant changes.
    const std::string strLong(CLogText::kMaxLineLength + 100, '0');
    struct {
        int32_t lConversion;
        std::string strInput;
        int32_t lResult;
    } const aCases[] = {
        // headers
        {1, "Trigger occured at 15:5:7 on 12/14/2021 (0)\n\nEnd of log file", LOGSHIFT_ERR_HEADER},
        {1, "Trigger occurred at 15:5:7 on 12/14/2021\n\nEnd of log file", LOGSHIFT_ERR_HEADER},
        {2, "Trigger occurred at 24:5:7 on 12/14/2021 (0)\n\nEnd of log file", LOGSHIFT_ERR_HEADER},
        {3, "Trigger occurred at 15:5:7 on 12/14/2021 (0)", LOGSHIFT_ERR_HEADER},
        {4, "date Tue Dec 14 3:05:07 pm 2021\nbase hex timestamps absolute\n", LOGSHIFT_ERR_HEADER},
        {4, "Tue Dec 14 3:05:07 pm 2021 and more\nbase hex  timestamps absolute\n", LOGSHIFT_ERR_HEADER},
        {5, "Other Format x15\n\nTue Dec 14 15:05:07 2021\n\n\n\n\n\n\n\n", LOGSHIFT_ERR_HEADER},
        {5, "Halden Group Format x15\n\nTue Dec 14 15:05:07\n\n\n\n\n\n\n\n", LOGSHIFT_ERR_HEADER},
        {5, "Halden Group Format x15\n\nTue Dec 14 15:05:07 2021\n\n\n\n\n\n\nno columns\n", LOGSHIFT_ERR_HEADER},
        {10, "Opening Log File. Current time is  3:05:07 PM 12/14/2021\nversion\n", LOGSHIFT_ERR_HEADER},
        // record lines
        {1, strHeader + "Chan 1     150000  Rx  07 e8   02 01 00\n", LOGSHIFT_ERR_LINE},  // no closing line
        {1, strHeader + "Chan 1     150000  Rx  07 e8   02\n\nEnd of log file", LOGSHIFT_ERR_LINE},
        {2, strHeader + "Chan 1     150000  Rx  07 e8   1 2 3 4 5 6 7 8 9\nEnd of log file", LOGSHIFT_ERR_RECORD},
        {3, strHeader + "Chan 1     150000  Zz  07 e8   02\nEnd of log file", LOGSHIFT_ERR_LINE},
        {4, strAsc + "1.5 1  7E8   Rx   d 9 1 2 3 4 5 6 7 8 9\nEnd TriggerBlock", LOGSHIFT_ERR_RECORD},
        {5, strX15 + "00:00:00:000:000.1.7E8.7E8.CAN - XTD.1.01.Rx.\n", LOGSHIFT_ERR_RECORD},
        {10, strCsv + "Channel 1 , DWCAN , Rx , 1 , 07 E8 , 1 2 3 4 5 6 7 8 9\n", LOGSHIFT_ERR_RECORD},
        {10, strCsv + "Channel x , DWCAN , Rx , 1 , 07 E8 , 1\n", LOGSHIFT_ERR_LINE},
        // oversize lines
        {1, strHeader + "Chan 1     150000  Rx  07 e8   " + strLong + "\nEnd of log file", LOGSHIFT_ERR_LINE},
        {4, strAsc + "1.5 1  7E8   Rx   d 1 " + strLong + "\nEnd TriggerBlock", LOGSHIFT_ERR_LINE},
        {5, strX15 + "00:00:00:000:000.1.7E8.7E8.CAN - STD.1." + strLong + ".Rx.\n", LOGSHIFT_ERR_LINE},
        {10, strCsv + "Channel 1 , DWCAN , Rx , 1 , 07 E8 , " + strLong + "\n", LOGSHIFT_ERR_LINE},
    };
    // Both name tables are indexed by the conversion number, so conversion 10 needs eleven
    // entries. Numbers 0 and 6 to 9 hold empty names and must not appear in the cases; a new
    // conversion needs an entry in both tables.
    const char* const apszIn[] = {"", "in.log", "in.log", "in.log", "in.asc", "in.txt", "", "", "", "", "in.csv"};
    const char* const apszOut[] = {"", "out.asc", "out.log", "out.txt", "out.log", "out.log",
                                   "", "",        "",        "",        "out.asc"};
    for (const auto& c : aCases) {
        // Cut to 200 characters so that the oversize cases do not flood the failure message.
        SCOPED_TRACE(std::to_string(c.lConversion) + ": " + c.strInput.substr(0, 200));
        WriteText(apszIn[c.lConversion], c.strInput);
        // An existing output with known text shows whether a failing conversion touched it.
        WriteText(apszOut[c.lConversion], "an older file");
        EXPECT_EQ(Convert(c.lConversion, apszIn[c.lConversion], apszOut[c.lConversion]), c.lResult);
        EXPECT_EQ(ReadText(apszOut[c.lConversion]), "an older file");
        // No partial output is left beside it.
        EXPECT_EQ(FolderNames(), (std::set<std::string>{apszIn[c.lConversion], apszOut[c.lConversion]}));
        // Without an earlier file, nothing is left at all.
        std::filesystem::remove(apszOut[c.lConversion]);
        EXPECT_EQ(Convert(c.lConversion, apszIn[c.lConversion], apszOut[c.lConversion]), c.lResult);
        EXPECT_EQ(FolderNames(), (std::set<std::string>{apszIn[c.lConversion]}));
        // The folder comparisons are exact, and input names differ between conversions, so a
        // leftover in.log would make a later in.asc case fail.
        std::filesystem::remove(apszIn[c.lConversion]);
    }
}

// The file at the output path stays as it was while the conversion runs and
// is replaced in one step at its end; a folder at the output path is refused.
TEST_F(ConversionDriver, OutputIsReplacedOnlyAtTheEnd)
{
    std::string strText = "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n";
    // Forty frames of 40 bytes make the input long enough for the reports at 20, 40, 60 and 80
    // percent to fall between records, while the output is still being written.
    for (int i = 0; i < 40; ++i) {
        strText += "Chan 1     150000  Rx  07 e8   02 01 00\n";
    }
    strText += "End of log file";
    WriteText("in.log", strText);
    WriteText("out.asc", "an older file");

    g_vSeenDuringConversion.clear();
    ASSERT_EQ(Convert(LOGSHIFT_TRIGGER_TO_ASC, "in.log", "out.asc", SeeOutputDuringConversion, 0), LOGSHIFT_OK);
    ASSERT_EQ(g_vSeenDuringConversion.size(), 5u);
    // Leaves out the last report, which is checked separately below. Writing i + 1 on the left
    // avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < g_vSeenDuringConversion.size(); ++i) {
        EXPECT_EQ(g_vSeenDuringConversion[i], "an older file") << "report " << i;
    }
    const std::string strDone = ReadText("out.asc");
    EXPECT_EQ(g_vSeenDuringConversion.back(), strDone);  // in place when 100 is reported
    EXPECT_EQ(FirstLine(strDone), "date Tue Dec 14 3:05:07 pm 2021");
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"in.log", "out.asc"}));

    // A folder cannot be replaced by a file: the call must fail, keep the folder and leave no
    // temporary file behind, which the exact list of names confirms.
    std::filesystem::create_directory("dir.asc");
    EXPECT_EQ(Convert(LOGSHIFT_TRIGGER_TO_ASC, "in.log", "dir.asc"), LOGSHIFT_ERR_OUTPUT);
    EXPECT_TRUE(std::filesystem::is_directory("dir.asc"));
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"dir.asc", "in.log", "out.asc"}));
}

TEST_F(ConversionDriver, ProgressReportsEveryFifthOfTheInput)
{
    std::string strText = "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n";
    const std::string strFrame = "Chan 1     150000  Rx  07 e8   02 01 00\n";
    const std::string strFooter = "End of log file";
    // The 12 spare bytes leave room for the padding line. The header has 57 bytes and a frame 40,
    // so 22 frames bring the text to 937; with the 15-byte footer, 48 bytes remain for padding. As
    // at least 12 always remain, the unsigned ulPad - 8 below cannot wrap around.
    while (strText.size() + strFrame.size() + strFooter.size() + 12 <= 1000) {
        strText += strFrame;
    }
    // A trigger line pads the file to exactly 1000 bytes (step 200).
    const size_t ulPad = 1000 - strText.size() - strFooter.size();
    // The word and the line break take 8 bytes, so ulPad - 8 blanks fill the line exactly: 7 + 40
    // + 1 = 48.
    strText += "Trigger" + std::string(ulPad - 8, ' ') + "\n" + strFooter;
    ASSERT_EQ(strText.size(), 1000u);
    WriteText("in.log", strText);

    g_vReports.clear();
    ASSERT_EQ(Convert(1, "in.log", "out.asc", RecordProgress, 77), LOGSHIFT_OK);
    // With a step of 200 bytes, 1000 bytes give five reports, each value once and in rising order,
    // and 100 comes last.
    EXPECT_EQ(g_vReports, (std::vector<int32_t>{20, 40, 60, 80, 100}));
    EXPECT_EQ(g_lReportUser, 77);

    // Without a callback the same conversion gives the same file.
    const std::string strWithReports = ReadText("out.asc");
    ASSERT_EQ(Convert(1, "in.log", "out.asc"), LOGSHIFT_OK);
    EXPECT_EQ(ReadText("out.asc"), strWithReports);

    // A failed conversion reports nothing.
    g_vReports.clear();
    // The header is accepted and the third line is not, so the failure comes after reading has
    // begun.
    WriteText("bad.log", "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nChan 1 x\n");
    EXPECT_EQ(Convert(1, "bad.log", "out.asc", RecordProgress, 0), LOGSHIFT_ERR_LINE);
    EXPECT_TRUE(g_vReports.empty());
}

TEST_F(ConversionDriver, HeaderHoursSurviveEveryConversion)
{
    // Noon and midnight from 24-hour inputs, written as valid 12-hour ASC
    // headers and back as the same 24-hour hour.
    struct {
        const char* pszClock;
        const char* pszAsc;
    } const aCases[] = {{"12:0:0", "12:00:00 pm"},
                        {"0:0:0", "12:00:00 am"},
                        {"15:5:7", "3:05:07 pm"},
                        {"23:59:59", "11:59:59 pm"},
                        {"1:2:3", "1:02:03 am"}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszClock);
        // No frames follow the header: a log with just its closing line is valid and converts with
        // LOGSHIFT_OK.
        WriteText("in.log", std::string("Trigger occurred at ") + c.pszClock + " on 6/1/2022 (0)\n\nEnd of log file");
        ASSERT_EQ(Convert(1, "in.log", "out.asc"), LOGSHIFT_OK);
        // The weekday does not appear in the trigger log, so the conversion has to derive it from
        // the date; 6/1/2022 is a Wednesday.
        EXPECT_EQ(FirstLine(ReadText("out.asc")), std::string("date Wed Jun 1 ") + c.pszAsc + " 2022");
        ASSERT_EQ(Convert(4, "out.asc", "back.log"), LOGSHIFT_OK);
        // ASC pads minutes and seconds to two digits and the trigger log does not, so 3:05:07 pm
        // must return as 15:5:7.
        EXPECT_EQ(FirstLine(ReadText("back.log")),
                  std::string("Trigger occurred at ") + c.pszClock + " on 6/1/2022 (0)");
    }
    // The data log writes midnight as hour 0.
    WriteText("in.csv", "Opening Log File. Current time is  0:05:07 AM - 12/14/2021\nversion\n");
    ASSERT_EQ(Convert(10, "in.csv", "out.asc"), LOGSHIFT_OK);
    EXPECT_EQ(FirstLine(ReadText("out.asc")), "date Tue Dec 14 12:05:07 am 2021");
}

TEST_F(ConversionDriver, ConversionLeavesARunningLiveLogAlone)
{
    // The live log stays open across both conversions below, one that succeeds and one that fails
    // at its header, so that both ways out of the driver are tried against it.
    ASSERT_EQ(StartLog(LOGSHIFT_FORMAT_ASC, 0, "live.asc", 16), LOGSHIFT_OK);

    WriteText("in.log", kTriggerLog);
    EXPECT_EQ(Convert(1, "in.log", "out.asc"), LOGSHIFT_OK);
    WriteText("bad.log", "not a trigger log\n");
    EXPECT_EQ(Convert(1, "bad.log", "out2.asc"), LOGSHIFT_ERR_HEADER);

    // Starts with zeros so that the fields not set below have a known value. The third data byte
    // relies on this: the count is 3 but only two bytes are written, which gives 02 01 00 in the
    // log.
    std::vector<uint8_t> vRecord(LOGSHIFT_RECORD_SIZE, 0);
    // Copies the four bytes in the machine's own byte order; memcpy does not need the offset to be
    // aligned, as a cast pointer would.
    auto put = [&](uint32_t ulOffset, uint32_t ulValue) { std::memcpy(&vRecord[ulOffset], &ulValue, 4); };
    put(LOGSHIFT_RECORD_OFS_CHANNEL, 2);
    put(LOGSHIFT_RECORD_OFS_ID, 0x7E8);
    put(LOGSHIFT_RECORD_OFS_TIME_LOW, 1500000);
    put(LOGSHIFT_RECORD_OFS_COUNT, 3);
    vRecord[LOGSHIFT_RECORD_OFS_DATA] = 0x02;
    vRecord[LOGSHIFT_RECORD_OFS_DATA + 1] = 0x01;
    ASSERT_EQ(LogRecord(vRecord.data()), LOGSHIFT_OK);
    ASSERT_EQ(StopLog(), LOGSHIFT_OK);

    const std::string strLive = ReadText("live.asc");
    EXPECT_EQ(LineAt(strLive, 1), "base hex  timestamps absolute");
    EXPECT_NE(strLive.find("1.500000 2  7E8         Rx   d 3 02 01 00"), std::string::npos) << strLive;
    const std::string strFooter = "End TriggerBlock";
    // Keeps the subtraction in the next check from wrapping when the log is shorter than the
    // footer. That check also shows that nothing follows the footer, not even a line break.
    ASSERT_GE(strLive.size(), strFooter.size());
    EXPECT_EQ(strLive.substr(strLive.size() - strFooter.size()), strFooter);
    // The live frame is on channel 2 and the converted one on channel 1, with the same time,
    // identifier and data, so a line that ended up in the wrong file would be noticed.
    EXPECT_NE(ReadText("out.asc").find("1.500000 1  7E8         Rx   d 3 02 01 00"), std::string::npos);
}
