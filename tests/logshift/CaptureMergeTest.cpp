// Capture-file merge (conversions 6-9): small capture sets written by the test
// into a temporary folder, merged, and checked line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LogshiftTestUtil.h"
#include "logshift/CaptureMerge.h"
#include "logshift/LogContext.h"
#include "logshift/Logshift.h"

namespace fs = std::filesystem;
using logshift_test::CTempDir;
using logshift_test::ReadText;

namespace {

// 2021-12-14 15:05:07 UTC, a Tuesday.
constexpr int32_t kUtc = 1639494307;

struct SCapRecord {
    uint32_t ulStamp;
    bool bRx;
    std::vector<uint8_t> aucId;
    std::vector<uint8_t> aucData;
    std::vector<uint8_t> aucExtra;
};

void PutLe32(std::vector<uint8_t>& v, uint32_t ul)
{
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<uint8_t>(ul >> (8 * i)));
    }
}

void PutBe32(std::vector<uint8_t>& v, uint32_t ul)
{
    for (int i = 3; i >= 0; --i) {
        v.push_back(static_cast<uint8_t>(ul >> (8 * i)));
    }
}

std::vector<uint8_t> CaptureHeader(int32_t lUtc, uint32_t ulTrigger, uint8_t ucChannel, const char* pszType)
{
    std::vector<uint8_t> v;
    PutLe32(v, static_cast<uint32_t>(lUtc));
    PutLe32(v, ulTrigger);
    v.push_back(ucChannel);
    char acType[11] = {};
    std::memcpy(acType, pszType, std::min(std::strlen(pszType), sizeof(acType)));
    v.insert(v.end(), acType, acType + sizeof(acType));
    return v;
}

// One record with its length word.
std::vector<uint8_t> CaptureRecord(const SCapRecord& r)
{
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(r.aucId.size()));
    body.push_back(0);
    body.push_back(static_cast<uint8_t>(r.aucData.size() >> 8));
    body.push_back(static_cast<uint8_t>(r.aucData.size()));
    body.push_back(static_cast<uint8_t>(r.aucExtra.size()));
    body.push_back(r.bRx ? 0x40 : 0x00);
    body.push_back(0);
    body.push_back(0);
    PutBe32(body, r.ulStamp);
    PutLe32(body, 0);
    body.insert(body.end(), r.aucId.begin(), r.aucId.end());
    body.insert(body.end(), r.aucData.begin(), r.aucData.end());
    body.insert(body.end(), r.aucExtra.begin(), r.aucExtra.end());
    std::vector<uint8_t> v;
    PutLe32(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> CanFile(uint8_t ucChannel, uint32_t ulTrigger, const std::vector<SCapRecord>& vRecords,
                             const char* pszType = "can")
{
    std::vector<uint8_t> v = CaptureHeader(kUtc, ulTrigger, ucChannel, pszType);
    for (const SCapRecord& r : vRecords) {
        std::vector<uint8_t> rec = CaptureRecord(r);
        v.insert(v.end(), rec.begin(), rec.end());
    }
    return v;
}

class CaptureMergeTest : public ::testing::Test {
protected:
    void Write(const std::string& strName, const std::vector<uint8_t>& v)
    {
        std::ofstream out(m_tmp.Path() / strName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    }
    std::string In() const { return m_tmp.File("run.log"); }
    std::string Out(const char* pszName) const { return m_tmp.File(pszName); }
    // "o.asc", "o.txt" or "o.log": an output path with the conversion's extension.
    std::string OutFor(int32_t lConversion) const
    {
        return Out(lConversion == LOGSHIFT_CAPTURE_TO_ASC   ? "o.asc"
                   : lConversion == LOGSHIFT_CAPTURE_TO_X15 ? "o.txt"
                                                            : "o.log");
    }
    int32_t Merge(int32_t lConversion, const std::string& strOut)
    {
        return ConvertLogFileFormat(lConversion, In().c_str(), strOut.c_str(), nullptr, 0);
    }

    // Every file of the folder with its content.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_tmp.Path())) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), m_tmp.Path()).string()] = ReadText(entry.path().string());
            }
        }
        return files;
    }

    CTempDir m_tmp;
};

std::vector<int32_t> g_vProgress;

void KVX_API OnProgress(int32_t lPercent, int32_t lUser)
{
    g_vProgress.push_back(lPercent);
    g_vProgress.push_back(lUser);
}

const std::vector<uint8_t> kId7E8 = {0x07, 0xe8};
const std::vector<uint8_t> kData3 = {0x02, 0x01, 0x00};

}  // namespace

// Channel 01 in two files (taken in name order), channel 02 in one; equal
// stamps come from the channel found first; records before the trigger stamp
// come before the "Trigger" line; a second merge prints its own header and
// does not read its own output.
TEST_F(CaptureMergeTest, TwoChannelsToTriggerLogInStampOrder)
{
    Write("run_chan01_b.cap", CanFile(1, 150000, {{300000, true, kId7E8, {0xaa}, {}}}));
    Write("run_chan01_a.cap",
          CanFile(1, 150000, {{100000, true, kId7E8, kData3, {}}, {200000, true, kId7E8, {0x10, 0xff}, {0x5a}}}));
    Write("run_chan02.cap",
          CanFile(2, 150000,
                  {{100000, false, {0x18, 0xda, 0xf1, 0x10}, {}, {}}, {250000, true, {0x01, 0x23}, kData3, {}}}));
    Write("run_chan01_a2.cap", {});                                                  // an empty file is passed over
    Write("other_chan03.cap", CanFile(3, 150000, {{1, true, kId7E8, kData3, {}}}));  // another recording
    Write("run_notes.txt", {'x'});                                                   // no "chan"

    const std::string strExpected =
        "Trigger occurred at 15:05:07 on 12/14/2021 (150000)\n\n"
        "Chan 1  100000  Rx  07 e8   02 01 00   \n"
        "Chan 2  100000  Tx  18 da f1 10      \n"
        "Trigger  150000\n"
        "Chan 1  200000  Rx  07 e8   10 ff   5a\n"
        "Chan 2  250000  Rx  01 23   02 01 00   \n"
        "Chan 1  300000  Rx  07 e8   aa   \n"
        "End of log file";
    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_TRIGGER, Out("out1.log")));
    EXPECT_EQ(strExpected, ReadText(Out("out1.log")));
    // The output may sit beside the capture files under a matching name.
    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_TRIGGER, Out("run_chan99.log")));
    EXPECT_EQ(strExpected, ReadText(Out("run_chan99.log")));
}

// Three CAN channels to ASC with frames before the trigger point: the header
// comes first, then every frame in stamp order, then the closing line.
TEST_F(CaptureMergeTest, ThreeChannelsToAscHeaderBeforeEarlyFrames)
{
    const uint32_t ulTrigger = 200000;
    Write("run_chan01.cap", CanFile(1, ulTrigger,
                                    {{100000, true, {0x18, 0xda, 0xf1, 0x10}, kData3, {}},
                                     {250000, true, {0x18, 0xda, 0xf1, 0x10}, {1, 2, 3, 4, 5, 6, 7, 8}, {}}}));
    Write("run_chan02.cap", CanFile(2, ulTrigger, {{150000, false, kId7E8, {0xab, 0xcd}, {}}}));
    Write("run_chan03.cap", CanFile(3, ulTrigger, {{200000, true, {0x01, 0x23, 0x45, 0x67}, {}, {}}}));

    g_vProgress.clear();  // a repeated run starts without the reports of the last one
    ASSERT_EQ(LOGSHIFT_OK,
              ConvertLogFileFormat(LOGSHIFT_CAPTURE_TO_ASC, In().c_str(), Out("out.asc").c_str(), &OnProgress, 42));
    EXPECT_EQ((std::vector<int32_t>{100, 42}), g_vProgress);  // one report, at the end
    EXPECT_EQ(
        "date Tue Dec 14 3:05:07 pm 2021\n"
        "base hex  timestamps absolute\n"
        "Begin Triggerblock\n"
        "1.000000 1  18DAF110x        Rx   d 3 02 01 00\n"
        "1.500000 2  7E8         Tx   d 2 ab cd\n"
        "2.000000 3  1234567x         Rx   d 0 \n"
        "2.500000 1  18DAF110x        Rx   d 8 01 02 03 04 05 06 07 08\n"
        "End TriggerBlock",
        ReadText(Out("out.asc")));
}

// x15 and BUSMASTER count their times from the first frame; frames before the
// trigger move the start back, and the x15 header carries the real count and
// end time.
TEST_F(CaptureMergeTest, X15AndBusmasterStartAtFirstFrame)
{
    const uint32_t ulTrigger = 1000000;  // 10 s
    Write("run_chan01.cap", CanFile(1, ulTrigger,
                                    {{500000, true, kId7E8, kData3, {}},  // 5 s before the trigger
                                     {13000000, false, kId7E8, {}, {}}}));
    Write("run_chan02.cap", CanFile(2, ulTrigger, {{1000000, true, {0x18, 0xda, 0xf1, 0x10}, {0x11}, {}}}));

    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_X15, Out("out.txt")));
    EXPECT_EQ(
        "Halden Group Format x15\n\n"
        "Tue Dec 14 15:05:02 2021\n\n"
        "Tue Dec 14 15:07:07 2021\n\n"
        "3\n"
        " Trigger Frame\n"
        "Absolute\n"
        "Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx\n"
        "00:00:00:000:000.1.7E8.7E8.CAN - STD.3.02 01 00.Rx.\n"
        "00:00:05:000:000.2.18DAF110.18DAF110.CAN - EXT.1.11.Rx.\n"
        "00:02:05:000:000.1.7E8.7E8.CAN - STD.0..Tx.\n",
        ReadText(Out("out.txt")));

    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_BUSMASTER, Out("out.log")));
    std::string strBm = ReadText(Out("out.log"));
    EXPECT_NE(std::string::npos, strBm.find("***START DATE AND TIME 14:12:2021 15:05:02:000***\n")) << strBm;
    EXPECT_NE(std::string::npos, strBm.find("***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***\n"
                                            "0:00:00:0000 Rx 1 7E8 s 3 02 01 00\n"
                                            "0:00:05:0000 Rx 2 18DAF110 x 1 11\n"
                                            "0:02:05:0000 Tx 1 7E8 s 0 \n"
                                            "***END DATE AND TIME 14:12:2021 15:07:07:000***\n"))
        << strBm;
}

// A GPS channel has no lines of the frame formats: it is left out (11) and
// the output holds only valid lines. The trigger log prints its text and
// binary position records.
TEST_F(CaptureMergeTest, GpsChannelLeftOutOfFrameFormatsPrintedInTriggerLog)
{
    std::vector<uint8_t> gps = CaptureHeader(kUtc, 0, 9, "gps");
    std::vector<uint8_t> rec = CaptureRecord({50, true, {'$', 'G', 'P'}, {'R', 'M', 'C', '\r', '\n'}, {}});
    gps.insert(gps.end(), rec.begin(), rec.end());
    // Binary position: double, int32, six doubles, little-endian.
    SCapRecord pos{60, true, {}, {}, {}};
    std::vector<uint8_t> body(64);
    const double adValues[7] = {1639494307.0, 48.137154, 11.576124, 519.5, 12.25, 270.0, 1.5};
    int32_t lSats = 7;
    auto putDouble = [&](size_t uiAt, double d) {
        uint64_t ull = 0;
        std::memcpy(&ull, &d, sizeof(d));
        for (int i = 0; i < 8; ++i) {
            body[uiAt + static_cast<size_t>(i)] = static_cast<uint8_t>(ull >> (8 * i));
        }
    };
    putDouble(0, adValues[0]);
    for (int i = 0; i < 4; ++i) {
        body[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(lSats) >> (8 * i));
    }
    for (size_t i = 1; i < 7; ++i) {
        putDouble(16 + 8 * (i - 1), adValues[i]);
    }
    pos.aucExtra = body;  // the 64 bytes after the fixed part
    rec = CaptureRecord(pos);
    gps.insert(gps.end(), rec.begin(), rec.end());
    Write("run_chan09.cap", gps);
    Write("run_chan01.cap", CanFile(1, 0, {{100, true, kId7E8, kData3, {}}}));

    for (int32_t lConversion : {LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_CAPTURE_TO_BUSMASTER, LOGSHIFT_CAPTURE_TO_X15}) {
        SCOPED_TRACE(lConversion);
        const std::string strOut = OutFor(lConversion);
        ASSERT_EQ(LOGSHIFT_MERGE_PARTIAL, Merge(lConversion, strOut));
        std::string strText = ReadText(strOut);
        EXPECT_EQ(std::string::npos, strText.find("\nChan ")) << strText;
        EXPECT_EQ(std::string::npos, strText.find("$GP")) << strText;
        EXPECT_EQ(std::string::npos, strText.find("Trigger  ")) << strText;
    }
    EXPECT_EQ(
        "date Tue Dec 14 3:05:07 pm 2021\n"
        "base hex  timestamps absolute\n"
        "Begin Triggerblock\n"
        "0.001000 1  7E8         Rx   d 3 02 01 00\n"
        "End TriggerBlock",
        ReadText(Out("o.asc")));

    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_TRIGGER, Out("t.log")));
    EXPECT_EQ(
        "Trigger occurred at 15:05:07 on 12/14/2021 (0)\n\n"
        "Trigger  0\n"
        "Chan 9  50  Rx  $GP   RMC   \n"
        "Chan 9  60  Rx     1639494307,7,+48.137154,+11.576124,519.5,12.2,270.0,1.5   \n"
        "Chan 1  100  Rx  07 e8   02 01 00   \n"
        "End of log file",
        ReadText(Out("t.log")));
}

// Malformed records: one longer than the record buffer, or whose lengths do
// not fit its size, ends the merge with 5 and leaves no output; as a
// channel's first record it only leaves that channel out. The largest record
// that fits is merged.
TEST_F(CaptureMergeTest, OversizeAndMalformedRecordsAreRefused)
{
    auto sized = [](uint32_t ulLength, uint16_t usData) {
        std::vector<uint8_t> v;
        PutLe32(v, ulLength);
        std::vector<uint8_t> body(std::max<uint32_t>(ulLength, 16), 0x5a);
        body[0] = 2;
        body[1] = 0;
        body[2] = static_cast<uint8_t>(usData >> 8);
        body[3] = static_cast<uint8_t>(usData);
        body[4] = 0;
        body[5] = 0x40;
        body[8] = body[9] = body[10] = 0;
        body[11] = 30;          // stamp 30
        body.resize(ulLength);  // the length word tells the truth; the body may be shorter than 16
        v.insert(v.end(), body.begin(), body.end());
        return v;
    };
    struct SCase {
        const char* pszName;
        std::vector<uint8_t> aucBad;
        bool bFirst;
        int32_t lConversion;
        int32_t lExpected;
    };
    const SCase aCases[] = {
        {"oversize later", sized(4113, 4095), false, LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_ERR_LINE},
        {"oversize later, trigger log", sized(4113, 4095), false, LOGSHIFT_CAPTURE_TO_TRIGGER, LOGSHIFT_ERR_LINE},
        {"lengths beyond size", sized(20, 8), false, LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_ERR_LINE},
        {"shorter than fixed part", sized(8, 0), false, LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_ERR_LINE},
        {"oversize first", sized(5000, 4095), true, LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_MERGE_PARTIAL},
        {"largest record, trigger log", sized(4112, 4094), false, LOGSHIFT_CAPTURE_TO_TRIGGER, LOGSHIFT_OK},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> file = CaptureHeader(kUtc, 0, 1, "can");
        if (!c.bFirst) {
            std::vector<uint8_t> good = CaptureRecord({10, true, kId7E8, kData3, {}});
            file.insert(file.end(), good.begin(), good.end());
        }
        file.insert(file.end(), c.aucBad.begin(), c.aucBad.end());
        Write("run_chan01.cap", file);
        Write("run_chan02.cap", CanFile(2, 0, {{20, true, kId7E8, kData3, {}}}));
        const std::string strOut = OutFor(c.lConversion);
        EXPECT_EQ(c.lExpected, Merge(c.lConversion, strOut));
        EXPECT_EQ(c.lExpected == LOGSHIFT_MERGE_PARTIAL || c.lExpected == LOGSHIFT_OK, fs::exists(strOut));
        if (c.lExpected == LOGSHIFT_OK) {
            // 4094 data bytes as hex pairs on one line.
            const std::string strText = ReadText(strOut);
            const std::string strStart = "Chan 1  30  Rx  5a 5a   ";
            const size_t uiAt = strText.find(strStart);
            ASSERT_NE(std::string::npos, uiAt) << strText.substr(0, 300);
            const size_t uiEnd = strText.find('\n', uiAt);
            EXPECT_EQ(strStart.size() + 4094 * 3 - 1 + 3, uiEnd - uiAt);
        }
        std::error_code ec;
        fs::remove(strOut, ec);
    }
}

// An output path that is a file of the capture set, or the input file, by
// whatever name, is refused before anything is created or written.
TEST_F(CaptureMergeTest, OutputNamingAnInputFileIsRefused)
{
    Write("run_chan01.log", CanFile(1, 0, {{10, true, kId7E8, kData3, {}}}));
    Write("run_chan02.asc", CanFile(2, 0, {{20, true, kId7E8, kData3, {}}}));
    Write("run_chan03.txt", CanFile(3, 0, {{30, true, kId7E8, kData3, {}}}));
    Write("run.log", {'x'});
    fs::create_directory(m_tmp.Path() / "sub");
    fs::create_hard_link(m_tmp.Path() / "run_chan03.txt", m_tmp.Path() / "alias.txt");
    // Windows makes symbolic links only with a privilege that a test may lack;
    // there the row of the link is left out when the link cannot be made.
    std::error_code ecLink;
    fs::create_symlink(m_tmp.Path() / "run_chan02.asc", m_tmp.Path() / "link.asc", ecLink);
#if !defined(_WIN32)
    ASSERT_FALSE(ecLink) << ecLink.message();
#endif
    const std::map<std::string, std::string> before = Snapshot();

    struct SCase {
        int32_t lConversion;
        const char* pszInput;
        const char* pszOutput;
    };
    const SCase aCases[] = {
        {LOGSHIFT_CAPTURE_TO_TRIGGER, "run.log", "run_chan01.log"},
        {LOGSHIFT_CAPTURE_TO_BUSMASTER, "run.log", "sub/../run_chan01.log"},  // another spelling
        {LOGSHIFT_CAPTURE_TO_ASC, "run.log", "link.asc"},                     // a link to a capture file
        {LOGSHIFT_CAPTURE_TO_X15, "run.log", "alias.txt"},                    // a second name of it
        {LOGSHIFT_CAPTURE_TO_TRIGGER, "run_chan01.log", "run_chan01.log"},    // input, output and capture file
        {LOGSHIFT_CAPTURE_TO_BUSMASTER, "run.log", "./run.log"},              // the input file itself
    };
    for (const SCase& c : aCases) {
        if (ecLink && std::strcmp(c.pszOutput, "link.asc") == 0) {
            continue;
        }
        SCOPED_TRACE(std::string(c.pszInput) + " -> " + c.pszOutput);
        EXPECT_EQ(LOGSHIFT_ERR_OUTPUT, ConvertLogFileFormat(c.lConversion, m_tmp.File(c.pszInput).c_str(),
                                                            m_tmp.File(c.pszOutput).c_str(), nullptr, 0));
        EXPECT_EQ(before, Snapshot());
    }
    // The same set merges to a file of its own.
    EXPECT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_TRIGGER, Out("merged.log")));
}

// A failed merge leaves the file that stood at the output path as it was and
// no partial output; a merge that succeeds replaces it.
TEST_F(CaptureMergeTest, FailedMergeLeavesAnEarlierOutputAsItWas)
{
    std::vector<uint8_t> bad = CanFile(1, 0, {{10, true, kId7E8, kData3, {}}});
    bad.insert(bad.end(), {0x40, 0, 0, 0, 1, 2});  // a record cut short
    Write("run_chan01.cap", bad);
    Write("run_chan02.cap", CanFile(2, 0, {{20, true, kId7E8, kData3, {}}}));
    for (int32_t lConversion : {LOGSHIFT_CAPTURE_TO_TRIGGER, LOGSHIFT_CAPTURE_TO_ASC, LOGSHIFT_CAPTURE_TO_BUSMASTER,
                                LOGSHIFT_CAPTURE_TO_X15}) {
        SCOPED_TRACE(lConversion);
        const std::string strOut = OutFor(lConversion);
        logshift_test::WriteText(strOut, "an older file");
        const std::map<std::string, std::string> before = Snapshot();
        EXPECT_EQ(LOGSHIFT_ERR_LINE, Merge(lConversion, strOut));
        EXPECT_EQ(before, Snapshot());
        EXPECT_EQ(LOGSHIFT_ERR_HEADER,
                  ConvertLogFileFormat(lConversion, m_tmp.File("none.log").c_str(), strOut.c_str(), nullptr, 0));
        EXPECT_EQ(before, Snapshot());
    }

    Write("run_chan01.cap", CanFile(1, 0, {{10, true, kId7E8, kData3, {}}}));
    const std::map<std::string, std::string> before = Snapshot();
    ASSERT_EQ(LOGSHIFT_OK, Merge(LOGSHIFT_CAPTURE_TO_ASC, Out("o.asc")));
    std::map<std::string, std::string> after = Snapshot();
    EXPECT_EQ(before.size(), after.size());  // replaced, nothing beside it
    EXPECT_EQ(0u, after["o.asc"].find("date Tue Dec 14 3:05:07 pm 2021\n"));
}

TEST_F(CaptureMergeTest, ResultCodes)
{
    Write("run_chan01.cap", CanFile(1, 0, {{10, true, kId7E8, kData3, {}}}));
    Write("run_chan02.cap", CaptureHeader(kUtc, 0, 2, "can"));  // header only: no record
    struct SCase {
        const char* pszName;
        int32_t lConversion;
        std::string strIn;
        bool bOut;
        std::string strOut;
        int32_t lExpected;
    };
    const SCase aCases[] = {
        {"empty channel left out", LOGSHIFT_CAPTURE_TO_ASC, In(), true, Out("a.asc"), LOGSHIFT_MERGE_PARTIAL},
        {"input upper-case LOG", LOGSHIFT_CAPTURE_TO_ASC, m_tmp.File("run.LOG"), true, Out("b.asc"), LOGSHIFT_ERR_PATH},
        {"output wrong extension", LOGSHIFT_CAPTURE_TO_X15, In(), true, Out("c.asc"), LOGSHIFT_ERR_PATH},
        {"no output path", LOGSHIFT_CAPTURE_TO_ASC, In(), false, "", LOGSHIFT_ERR_OUTPUT},
        {"no chan file", LOGSHIFT_CAPTURE_TO_ASC, m_tmp.File("none.log"), true, Out("d.asc"), LOGSHIFT_ERR_HEADER},
        {"missing folder", LOGSHIFT_CAPTURE_TO_TRIGGER, (m_tmp.Path() / "nodir" / "run.log").string(), true,
         Out("e.log"), LOGSHIFT_ERR_HEADER},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.lExpected, ConvertLogFileFormat(c.lConversion, c.strIn.c_str(), c.bOut ? c.strOut.c_str() : nullptr,
                                                    nullptr, 0));
        if (c.bOut) {
            EXPECT_EQ(c.lExpected == LOGSHIFT_MERGE_PARTIAL, fs::exists(c.strOut));
        }
    }
}

// A record is decoded only when all of it is there: a buffer cut anywhere
// inside it asks for the size the length word gives.
TEST(CaptureMergeHelpers, DecodeRecordNeedsTheWholeRecord)
{
    const std::vector<uint8_t> rec = CaptureRecord({0x01020304, true, kId7E8, kData3, {0x5a}});
    size_t uiUsed = 0;
    SCaptureRecord sRecord;
    ASSERT_EQ(LOGSHIFT_OK, CCaptureMergeChannel::DecodeRecord(rec.data(), rec.size() + 7, false, uiUsed, sRecord));
    EXPECT_EQ(rec.size(), uiUsed);
    EXPECT_EQ(rec.data() + 4, sRecord.pucBody);
    EXPECT_EQ(0x01020304u, sRecord.ulStamp);
    EXPECT_EQ(2, sRecord.ucIdLength);
    EXPECT_EQ(3, sRecord.usDataLength);
    EXPECT_EQ(1, sRecord.ucExtraLength);
    for (size_t uiCut = 0; uiCut < rec.size(); ++uiCut) {
        EXPECT_EQ(CCaptureMergeChannel::kiNeedMore,
                  CCaptureMergeChannel::DecodeRecord(rec.data(), uiCut, false, uiUsed, sRecord))
            << uiCut;
        EXPECT_EQ(uiCut < 4 ? 4u : rec.size(), uiUsed) << uiCut;
    }
    // Known bad from the length word alone; lengths beyond the size; a GPS
    // position shorter than its 80 bytes.
    const std::vector<uint8_t> aucTooLong = {0x11, 0x10, 0, 0};
    EXPECT_EQ(LOGSHIFT_ERR_LINE, CCaptureMergeChannel::DecodeRecord(aucTooLong.data(), 4, false, uiUsed, sRecord));
    std::vector<uint8_t> aucOver = rec;
    aucOver[4 + 3] = 20;  // data length past the record
    EXPECT_EQ(LOGSHIFT_ERR_LINE,
              CCaptureMergeChannel::DecodeRecord(aucOver.data(), aucOver.size(), false, uiUsed, sRecord));
    const std::vector<uint8_t> aucPos = CaptureRecord({1, true, {}, {1, 2}, {}});
    EXPECT_EQ(LOGSHIFT_ERR_LINE,
              CCaptureMergeChannel::DecodeRecord(aucPos.data(), aucPos.size(), true, uiUsed, sRecord));
    EXPECT_EQ(LOGSHIFT_OK, CCaptureMergeChannel::DecodeRecord(aucPos.data(), aucPos.size(), false, uiUsed, sRecord));
}

TEST(CaptureMergeHelpers, SplitInputAcceptsBothSeparators)
{
    struct SCase {
        const char* pszIn;
        const char* pszFolder;
        const char* pszPrefix;
    };
    const SCase aCases[] = {
        {"/data/rec/run.log", "/data/rec", "run"},
        {"C:\\rec\\run.2.log", "C:\\rec", "run.2"},
        {"run.log", "", "run"},
        {"/runlog", "/", "runlog"},
    };
    for (const SCase& c : aCases) {
        std::string strFolder;
        std::string strPrefix;
        CCaptureMerge::SplitInput(c.pszIn, strFolder, strPrefix);
        EXPECT_EQ(c.pszFolder, strFolder) << c.pszIn;
        EXPECT_EQ(c.pszPrefix, strPrefix) << c.pszIn;
    }
}
