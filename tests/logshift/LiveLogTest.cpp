// Live ASC logging: StartLog / LogRecord / StopLog with the writer thread,
// appending to an existing log, and the result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogshiftTestUtil.h"
#include "logshift/LiveLog.h"
#include "logshift/LiveLogQueue.h"
#include "logshift/Logshift.h"

namespace fs = std::filesystem;
using logshift_test::CTempDir;
using logshift_test::ReadText;
using logshift_test::WriteText;

namespace {

// Exercises live logging from raw record bytes to the finished ASC file, both on a CLiveLog object
// and through the exported StartLog, LogRecord and StopLog. Frame packs a CAN frame into a record
// buffer, the log takes it between start and stop, and the file is compared as text once the log
// is stopped. The exports work on one log shared by the whole process, so a case that starts it
// has to stop it again before the next one runs. The queue between caller and writer is also
// checked by itself, without a thread.
struct SRecord {
    // All bytes start at zero, so a field that is not set explicitly, such as the format word,
    // reads as 0.
    std::vector<uint8_t> aucBytes = std::vector<uint8_t>(LOGSHIFT_RECORD_SIZE, 0);

    // Copies the value in the machine's own byte order; memcpy makes the offset's alignment
    // irrelevant. The offset plus four bytes must lie inside the record, since nothing here checks
    // it.
    void Put(uint32_t ulOffset, uint32_t ulValue)
    {
        std::memcpy(aucBytes.data() + ulOffset, &ulValue, sizeof(ulValue));
    }
    // The pointer is valid only while the record lives. Calls such as Record(Frame(...).p()) work
    // because the temporary record lasts until the end of the full expression.
    const void* p() const { return aucBytes.data(); }
};

// Builds a record from a frame, with the time in microseconds split into two 32-bit halves.
// 5000000000 becomes 0x2A05F200 in the low word and 1 in the high word. The data is copied without
// a length check, so it has to fit behind the data offset; a wrong count is made by overwriting
// the count field afterwards.
SRecord Frame(uint32_t ulChannel, uint32_t ulId, bool b29Bit, bool bTx, uint64_t ullMicros,
              const std::vector<uint8_t>& aucData)
{
    SRecord r;
    r.Put(LOGSHIFT_RECORD_OFS_CHANNEL, ulChannel);
    r.Put(LOGSHIFT_RECORD_OFS_FLAGS, (b29Bit ? LOGSHIFT_RECORD_FLAG_29BIT : 0) | (bTx ? LOGSHIFT_RECORD_FLAG_TX : 0));
    r.Put(LOGSHIFT_RECORD_OFS_ID, ulId);
    r.Put(LOGSHIFT_RECORD_OFS_TIME_LOW, static_cast<uint32_t>(ullMicros));
    r.Put(LOGSHIFT_RECORD_OFS_TIME_HIGH, static_cast<uint32_t>(ullMicros >> 32));
    r.Put(LOGSHIFT_RECORD_OFS_COUNT, static_cast<uint32_t>(aucData.size()));
    std::copy(aucData.begin(), aucData.end(), r.aucBytes.begin() + LOGSHIFT_RECORD_OFS_DATA);
    return r;
}

// std::tm counts years from 1900 and months from 0, so December 2021 is stored as 121 and 11. The
// weekday field stays 0, which would mean Sunday, while the expected headers say Tue; the header's
// weekday therefore has to come from the date.
std::tm LocalTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond)
{
    std::tm tm{};
    tm.tm_year = iYear - 1900;
    tm.tm_mon = iMonth - 1;
    tm.tm_mday = iDay;
    tm.tm_hour = iHour;
    tm.tm_min = iMinute;
    tm.tm_sec = iSecond;
    return tm;
}

size_t Count(const std::string& str, const std::string& strPart)
{
    size_t uiCount = 0;
    // The search resumes one character after each hit, so overlapping occurrences would be counted
    // too.
    for (size_t uiAt = str.find(strPart); uiAt != std::string::npos; uiAt = str.find(strPart, uiAt + 1)) {
        ++uiCount;
    }
    return uiCount;
}

// The header that belongs to LocalTime(2021, 12, 14, 15, 5, 7). The hour has no leading zero,
// while minutes and seconds have two digits.
const char* const kHeader1505 = "date Tue Dec 14 3:05:07 pm 2021\nbase hex  timestamps absolute\nBegin Triggerblock\n";

// GoogleTest builds a new fixture for each test, so every test gets its own folder, which is
// removed when the fixture is destroyed. Logs that are local to a test body are gone before that.
class LiveLogTest : public ::testing::Test {
protected:
    std::string Path(const char* pszName) const { return m_tmp.File(pszName); }

    CTempDir m_tmp;
};

}  // namespace

// Many records handed over while the writer thread runs all arrive, in order,
// between the header and one closing line.
TEST_F(LiveLogTest, WriterThreadWritesEveryRecordInOrder)
{
    CLiveLog log;
    const std::tm tm = LocalTime(2021, 12, 14, 15, 5, 7);
    // The queue takes 1000 records and only 501 are sent, so none can be dropped even if the
    // writer thread gets no time before Stop.
    ASSERT_EQ(LOGSHIFT_OK, log.Start(LOGSHIFT_FORMAT_ASC, 0, Path("live.asc").c_str(), 1000, &tm));
    const int kiRecords = 500;
    for (int i = 0; i < kiRecords; ++i) {
        // Direction and third data byte change with i, so a lost, repeated or swapped record shows
        // up in the comparison. The unsigned long long factor keeps the time in 64 bits.
        ASSERT_EQ(LOGSHIFT_OK,
                  log.Record(Frame(2, 0x7E8, false, i % 2 != 0, 1500000 + 1000ull * static_cast<unsigned>(i),
                                   {0x02, 0x01, static_cast<uint8_t>(i)})
                                 .p()));
    }
    // Its time is beyond 32 bits of microseconds, so the high time word must be used for the line
    // to read 5000.000000. It is also the only 29-bit frame here, which the file marks with an x
    // after the identifier.
    EXPECT_EQ(LOGSHIFT_OK, log.Record(Frame(1, 0x18DAF110, true, false, 5000000000ull, {1, 2, 3, 4, 5, 6, 7, 8}).p()));
    EXPECT_FALSE(log.bOverflow());
    // The file is read only after Stop, because until then the writer thread may still have
    // records to write.
    ASSERT_EQ(LOGSHIFT_OK, log.Stop());

    std::string strText = ReadText(Path("live.asc"));
    ASSERT_EQ(0u, strText.find(kHeader1505)) << strText.substr(0, 200);
    std::istringstream lines(strText.substr(std::strlen(kHeader1505)));
    std::string strLine;
    for (int i = 0; i < kiRecords; ++i) {
        ASSERT_TRUE(std::getline(lines, strLine));
        char szExpected[128];
        // For i = 499 this gives "1.999000 2  7E8         Tx   d 3 02 01 F3": the time is 1500000
        // + 499000 microseconds, 499 is odd, and its low byte is 0xF3.
        std::snprintf(szExpected, sizeof(szExpected), "%.6f 2  7E8         %s   d 3 02 01 %02X",
                      (1500000 + 1000.0 * i) / 1000000.0, i % 2 != 0 ? "Tx" : "Rx", i & 0xFF);
        ASSERT_EQ(szExpected, strLine);
    }
    ASSERT_TRUE(std::getline(lines, strLine));
    EXPECT_EQ("5000.000000 1  18DAF110x        Rx   d 8 01 02 03 04 05 06 07 08", strLine);
    ASSERT_TRUE(std::getline(lines, strLine));
    EXPECT_EQ("End TriggerBlock", strLine);
    EXPECT_FALSE(std::getline(lines, strLine));
}

// The header's time is a 12-hour clock reading with its half-day word.
TEST_F(LiveLogTest, HeaderTimeIsTwelveHourClock)
{
    struct SCase {
        int iHour;
        const char* pszLine;
    };
    // Midnight and noon both read 12 and differ only in am and pm; from 13 on, 12 is subtracted.
    const SCase aCases[] = {
        {0, "date Tue Dec 14 12:05:07 am 2021"},  {9, "date Tue Dec 14 9:05:07 am 2021"},
        {12, "date Tue Dec 14 12:05:07 pm 2021"}, {15, "date Tue Dec 14 3:05:07 pm 2021"},
        {23, "date Tue Dec 14 11:05:07 pm 2021"},
    };
    for (const SCase& c : aCases) {
        CLiveLog log;
        const std::tm tm = LocalTime(2021, 12, 14, c.iHour, 5, 7);
        // Each round starts on the same path with append off, so the header of the previous round
        // has to be replaced for the first line to match.
        ASSERT_EQ(LOGSHIFT_OK, log.Start(LOGSHIFT_FORMAT_ASC, 0, Path("h.asc").c_str(), 4, &tm));
        ASSERT_EQ(LOGSHIFT_OK, log.Stop());
        std::string strText = ReadText(Path("h.asc"));
        // If the file had no line end, find would give npos, adding 1 would wrap to 0, and the
        // empty string would fail the comparison.
        EXPECT_EQ(std::string(c.pszLine) + "\n", strText.substr(0, strText.find('\n') + 1)) << c.iHour;
    }
}

// Appending continues a closed log in place of its closing line; a missing or
// empty file becomes a new log; a file that does not end with the closing
// line is refused and left alone.
TEST_F(LiveLogTest, AppendContinuesOnlyClosedLogs)
{
    const std::tm tm = LocalTime(2021, 12, 14, 15, 5, 7);
    const std::string strFrame1 = "1.000000 1  100         Rx   d 1 AA\n";
    // A frame without data still has the blank after its count, so the line ends in "d 0 ".
    const std::string strFrame2 = "2.000000 1  200         Tx   d 0 \n";
    struct SCase {
        const char* pszName;
        bool bExists;
        std::string strBefore;
        int32_t lExpected;
        std::string strAfter;  // file text after appending frame 2
    };
    // The closing line is written without a line end. The second row adds one and expects the same
    // merged text, so appending has to remove the old line end along with the closing words.
    const std::string strClosed = std::string(kHeader1505) + strFrame1 + "End TriggerBlock";
    const std::string strMerged = std::string(kHeader1505) + strFrame1 + strFrame2 + "End TriggerBlock";
    // The closing words count only when they make up a whole line; after other text on the same
    // line they lead to a refusal. A file that holds nothing but the closing line is accepted and
    // gets no header, since only a new log is given one.
    const SCase aCases[] = {
        {"closed log", true, strClosed, LOGSHIFT_OK, strMerged},
        {"closed log, trailing line end", true, strClosed + "\r\n", LOGSHIFT_OK, strMerged},
        {"missing file", false, "", LOGSHIFT_OK, std::string(kHeader1505) + strFrame2 + "End TriggerBlock"},
        {"empty file", true, "", LOGSHIFT_OK, std::string(kHeader1505) + strFrame2 + "End TriggerBlock"},
        {"no closing line", true, std::string(kHeader1505) + strFrame1, LOGSHIFT_ERR_WRITE_HEADER,
         std::string(kHeader1505) + strFrame1},
        {"short foreign file", true, "Block", LOGSHIFT_ERR_WRITE_HEADER, "Block"},
        {"closing words inside a line", true, std::string(kHeader1505) + "1.0 comment End TriggerBlock",
         LOGSHIFT_ERR_WRITE_HEADER, std::string(kHeader1505) + "1.0 comment End TriggerBlock"},
        {"closing line alone in the file", true, "End TriggerBlock", LOGSHIFT_OK, strFrame2 + "End TriggerBlock"},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = Path("append.asc");
        std::error_code ec;
        // The error code overload does not throw, and the result is ignored because in the first
        // round there is no file to remove.
        fs::remove(strPath, ec);
        if (c.bExists) {
            WriteText(strPath, c.strBefore);
        }
        CLiveLog log;
        ASSERT_EQ(c.lExpected, log.Start(LOGSHIFT_FORMAT_ASC, 1, strPath.c_str(), 8, &tm));
        if (c.lExpected == LOGSHIFT_OK) {
            ASSERT_EQ(LOGSHIFT_OK, log.Record(Frame(1, 0x200, false, true, 2000000, {}).p()));
            ASSERT_EQ(LOGSHIFT_OK, log.Stop());
        } else {
            // A refused start must leave the object stopped, with no thread or file in use.
            EXPECT_FALSE(log.bActive());
        }
        // Refused files are compared as well: their text has to be the same as before the call.
        EXPECT_EQ(c.strAfter, ReadText(strPath));
    }
}

// A log written by a first live log and continued by a second one, through
// the exports.
TEST_F(LiveLogTest, AppendThroughExportsKeepsOneClosingLine)
{
    const std::string strPath = Path("two.asc");
    // StartLog takes no start time, so the header's date is not known in advance. The checks below
    // count the fixed words and compare the end of the file instead.
    ASSERT_EQ(LOGSHIFT_OK, StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 16));
    ASSERT_EQ(LOGSHIFT_OK, LogRecord(Frame(1, 0x7E8, false, false, 1000000, {0x11}).p()));
    ASSERT_EQ(LOGSHIFT_OK, StopLog());
    ASSERT_EQ(LOGSHIFT_OK, StartLog(LOGSHIFT_FORMAT_ASC, 1, strPath.c_str(), 16));
    ASSERT_EQ(LOGSHIFT_OK, LogRecord(Frame(1, 0x7E8, false, false, 2000000, {0x22}).p()));
    ASSERT_EQ(LOGSHIFT_OK, StopLog());

    std::string strText = ReadText(strPath);
    EXPECT_EQ(1u, Count(strText, "date "));
    EXPECT_EQ(1u, Count(strText, "End TriggerBlock"));
    const std::string strTail =
        "1.000000 1  7E8         Rx   d 1 11\n"
        "2.000000 1  7E8         Rx   d 1 22\n"
        "End TriggerBlock";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(strText.size(), strTail.size());
    EXPECT_EQ(strTail, strText.substr(strText.size() - strTail.size()));
}

TEST_F(LiveLogTest, ResultCodes)
{
    const std::string strPath = Path("codes.asc");
    SRecord good = Frame(1, 0x7E8, false, false, 0, {1});
    SRecord badWord = good;
    // The format word is 0 in a good record, so 1 makes the record unknown whatever the rest
    // holds.
    badWord.Put(LOGSHIFT_RECORD_OFS_FORMAT, 1);
    SRecord badCount = Frame(1, 0x7E8, false, false, 0, {});
    // The count is overwritten after a frame without data was built, so the buffer stays intact
    // and only the count, one above eight, is wrong.
    badCount.Put(LOGSHIFT_RECORD_OFS_COUNT, 9);
    // 0x7FF is the largest 11-bit identifier, so 0x800 without the 29-bit flag is the first value
    // out of range.
    SRecord badId = Frame(1, 0x800, false, false, 0, {});
    SRecord badFlags = good;
    badFlags.Put(LOGSHIFT_RECORD_OFS_FLAGS, 4);

    struct SCase {
        const char* pszName;
        // The call is stored and runs only when the loop reaches its row, so the rows can build on
        // the state left by those before.
        std::function<int32_t()> fnCall;
        int32_t lExpected;
    };
    // The order of the rows matters, as they share the process-wide log: first the calls while it
    // is stopped, then those while it runs, then those after the stop. A bad format word gives the
    // same code in both states, so it is checked before the running state. The last row stops the
    // log for the tests that follow.
    const SCase aCases[] = {
        {"record before start", [&] { return LogRecord(good.p()); }, LOGSHIFT_ERR_NOT_RUNNING},
        {"bad first word, not running", [&] { return LogRecord(badWord.p()); }, LOGSHIFT_ERR_UNKNOWN},
        {"stop, not running", [] { return StopLog(); }, LOGSHIFT_ERR_NOT_RUNNING},
        {"format 2", [&] { return StartLog(2, 0, strPath.c_str(), 4); }, LOGSHIFT_ERR_UNKNOWN},
        {"maxQueued 0", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 0); }, LOGSHIFT_ERR_QUEUE_ALLOC},
        {"path .log", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, Path("codes.log").c_str(), 4); },
         LOGSHIFT_ERR_PATH},
        {"no path", [] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, nullptr, 4); }, LOGSHIFT_ERR_OUTPUT},
        {"folder missing", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, Path("no/x.asc").c_str(), 4); },
         LOGSHIFT_ERR_OUTPUT},
        {"start", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 4); }, LOGSHIFT_OK},
        {"already running", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 4); }, LOGSHIFT_ERR_RUNNING},
        {"bad first word, running", [&] { return LogRecord(badWord.p()); }, LOGSHIFT_ERR_UNKNOWN},
        {"count 9", [&] { return LogRecord(badCount.p()); }, LOGSHIFT_ERR_RECORD},
        {"11-bit id 0x800", [&] { return LogRecord(badId.p()); }, LOGSHIFT_ERR_RECORD},
        {"unknown flag", [&] { return LogRecord(badFlags.p()); }, LOGSHIFT_ERR_RECORD},
        {"good record", [&] { return LogRecord(good.p()); }, LOGSHIFT_OK},
        {"stop", [] { return StopLog(); }, LOGSHIFT_OK},
        {"stop again", [] { return StopLog(); }, LOGSHIFT_ERR_NOT_RUNNING},
        {"record after stop", [&] { return LogRecord(good.p()); }, LOGSHIFT_ERR_NOT_RUNNING},
        {"start again", [&] { return StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 4); }, LOGSHIFT_OK},
        {"stop at last", [] { return StopLog(); }, LOGSHIFT_OK},
    };
    for (const SCase& c : aCases) {
        // EXPECT rather than ASSERT keeps the loop going after a mismatch, so the rows that stop
        // the log are still reached.
        EXPECT_EQ(c.lExpected, c.fnCall()) << c.pszName;
        // These two starts are refused for their arguments and must not create the file. The check
        // picks rows by name, so a renamed row would silently lose it. It relies on both rows
        // standing before the first successful start on this path.
        if (std::strcmp(c.pszName, "maxQueued 0") == 0 || std::strcmp(c.pszName, "format 2") == 0) {
            EXPECT_FALSE(fs::exists(strPath)) << c.pszName;
        }
    }
}

// A full queue drops its oldest record and says so; a closed queue takes none.
TEST(LiveLogQueueTest, FullQueueDropsOldestClosedQueueRefuses)
{
    CLiveLogQueue queue(3);
    EXPECT_TRUE(queue.bEmpty());
    std::vector<uint8_t> aucRecord(CLiveLogQueue::kuiRecordSize, 0);
    // Four pushes into a queue of three: record 1 is dropped and 2, 3 and 4 remain. Each push
    // still reports success, and the loss shows only in bOverflow.
    for (uint8_t uc = 1; uc <= 4; ++uc) {
        // The same buffer is used for every push. That the records taken later differ shows that
        // the queue stores a copy.
        aucRecord[4] = uc;
        ASSERT_EQ(LOGSHIFT_OK, queue.iPush(aucRecord.data()));
    }
    EXPECT_TRUE(queue.bOverflow());
    EXPECT_FALSE(queue.bEmpty());
    std::deque<CLiveLogQueue::Record> aTaken;
    // No waiting time is needed because records are already queued.
    ASSERT_TRUE(queue.bTakeAll(aTaken, std::chrono::milliseconds(0)));
    ASSERT_EQ(3u, aTaken.size());
    EXPECT_EQ(2, aTaken[0][4]);
    EXPECT_EQ(4, aTaken[2][4]);
    queue.Close();
    EXPECT_EQ(LOGSHIFT_ERR_QUEUE_LOCK, queue.iPush(aucRecord.data()));
}

// A conversion that runs while a live log is open works on its own context
// and leaves the live log's file alone.
TEST_F(LiveLogTest, ConversionDuringLiveLogLeavesItsFileAlone)
{
    const std::string strPath = Path("live.asc");
    ASSERT_EQ(LOGSHIFT_OK, StartLog(LOGSHIFT_FORMAT_ASC, 0, strPath.c_str(), 16));
    ASSERT_EQ(LOGSHIFT_OK, LogRecord(Frame(1, 0x100, false, false, 1000000, {0x01}).p()));

    // A trigger log converted to ASC meanwhile.
    const std::string strIn = Path("in.log");
    // The trigger log counts time in units of 10 microseconds, so 150000 is 1.5 s and appears as
    // 1.500000 in the converted file.
    WriteText(strIn,
              "Trigger occurred at 15:5:7 on 12/14/2021 (0)\n\nTrigger  0\n"
              "Chan 1     150000  Rx  07 e8   02 01 00\nEnd of log file");
    ASSERT_EQ(LOGSHIFT_OK,
              ConvertLogFileFormat(LOGSHIFT_TRIGGER_TO_ASC, strIn.c_str(), Path("conv.asc").c_str(), nullptr, 0));

    // This record after the conversion shows that the live log still runs and still writes to its
    // own file.
    ASSERT_EQ(LOGSHIFT_OK, LogRecord(Frame(1, 0x200, false, false, 2000000, {0x02}).p()));
    ASSERT_EQ(LOGSHIFT_OK, StopLog());
    std::string strText = ReadText(strPath);
    const std::string strTail =
        "1.000000 1  100         Rx   d 1 01\n"
        "2.000000 1  200         Rx   d 1 02\n"
        "End TriggerBlock";
    ASSERT_GE(strText.size(), strTail.size()) << strText;
    EXPECT_EQ(strTail, strText.substr(strText.size() - strTail.size()));
    EXPECT_EQ(0u, strText.find("date "));
    EXPECT_NE(std::string::npos, ReadText(Path("conv.asc")).find("1.500000 1  7E8 "));
}
