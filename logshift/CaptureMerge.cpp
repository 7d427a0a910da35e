/*
 * Merges the capture files of several channels into one log ordered by time stamp, in one of four
 * output formats. Run checks the paths, groups the files by channel, stages the output and then
 * drives Pass. In Pass, each active channel holds one record ready; the earliest is written and
 * its channel reads the next. The first trigger header found sets the start time in the shared
 * context, from which the format writers take their header and times. The x15 format needs a
 * counting pass before the writing pass, so Pass resets its state on entry.
 */
#include "logshift/CaptureMerge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "logshift/AscWriter.h"
#include "logshift/BusmasterWriter.h"
#include "logshift/LogText.h"
#include "logshift/TriggerLogWriter.h"
#include "logshift/X15Writer.h"

namespace {

// One stamp step is 10 microseconds, so stamp 250000 is 2.5 seconds.
constexpr double kdStampsPerSecond = 100000.0;

// True when stamp a comes before stamp b (signed 32-bit difference).
bool bStampBefore(uint32_t a, uint32_t b)
{
    // The order survives a wrap of the counter: 0xFFFFFFF0 comes before 0x10, as the difference is
    // -32. This holds while the two stamps are less than 2^31 steps apart, just under six hours.
    return static_cast<int32_t>(a - b) < 0;
}

uint64_t ullLe64(const uint8_t* puc)
{
    uint64_t ull = 0;
    // Byte 7 goes in first and ends up at the top, so the result does not depend on the host's
    // byte order or on the alignment of puc.
    for (int i = 7; i >= 0; --i) {
        ull = (ull << 8) | puc[i];
    }
    return ull;
}

double dLeDouble(const uint8_t* puc)
{
    uint64_t ull = ullLe64(puc);
    double d = 0.0;
    static_assert(sizeof(d) == sizeof(ull), "IEEE 754 double expected");
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&d, &ull, sizeof(d));
    return d;
}

// GPS text as one line: trailing line ends and zero padding are dropped,
// other control characters become blanks.
std::string strPrintable(const uint8_t* puc, size_t uiCount)
{
    std::string str(reinterpret_cast<const char*>(puc), uiCount);
    // The cast keeps bytes from 0x80 up. As signed characters they would be negative and pass for
    // control characters.
    while (!str.empty() && static_cast<unsigned char>(str.back()) < 0x20) {
        str.pop_back();
    }
    for (char& c : str) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return str;
}

}  // namespace

int32_t MergeChannelFiles(CLogContext& ctx, int32_t lConversion, const char* pszInput, const char* pszOutput,
                          ProgressCallback pfnProgress, int32_t lUser)
{
    CCaptureMerge merge(ctx, lConversion);
    return merge.Run(pszInput, pszOutput, pfnProgress, lUser);
}

CCaptureMerge::CCaptureMerge(CLogContext& ctx, int32_t lConversion) : m_ctx(ctx), m_lConversion(lConversion) {}

void CCaptureMerge::SplitInput(const std::string& strInput, std::string& strFolder, std::string& strPrefix)
{
    // "logs/run.1/trip.a.log" gives the folder "logs/run.1" and the prefix "trip.a", as the last
    // dot is looked for in the name alone. A file directly under the root keeps "/" as its folder,
    // because FindFiles takes an empty folder for the current directory.
    size_t uiSep = strInput.find_last_of("/\\");
    std::string strName;
    if (uiSep == std::string::npos) {
        strFolder.clear();
        strName = strInput;
    } else {
        strFolder = uiSep == 0 ? std::string("/") : strInput.substr(0, uiSep);
        strName = strInput.substr(uiSep + 1);
    }
    size_t uiDot = strName.find_last_of('.');
    strPrefix = uiDot == std::string::npos ? strName : strName.substr(0, uiDot);
}

std::string CCaptureMerge::HexText(const uint8_t* puc, size_t uiCount)
{
    // Bytes 1A 05 give "1a 05", with no blank at the end. A count of zero gives an empty text.
    static const char kacDigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(uiCount * 3);
    for (size_t i = 0; i < uiCount; ++i) {
        if (i != 0) {
            str += ' ';
        }
        str += kacDigits[puc[i] >> 4];
        str += kacDigits[puc[i] & 0x0F];
    }
    return str;
}

void CCaptureMerge::UtcToStart(int64_t llSeconds, SLogStart& start)
{
    int64_t llDays = llSeconds / 86400;
    int64_t llRest = llSeconds % 86400;
    // Integer division rounds toward zero, so a time before 1970 can leave a negative rest. For -1
    // second this step gives day -1 and 86399 seconds, which is 23:59:59 on 31 December 1969.
    if (llRest < 0) {
        llRest += 86400;
        --llDays;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    int64_t z = llDays + 719468;
    // Years are counted from 1 March here, which puts the leap day at the end of the year. An era
    // is 400 years, or 146097 days; taking 146096 off a negative z makes the division round down.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // For day 0, z is 719468, which gives era 4, doe 135080 and yoe 369, then doy 306, mp 10, d 1
    // and m 1.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the March-based year before, so the year goes up by
    // one: day 0 reaches this point with y 1969 and ends as 1 January 1970.
    if (m <= 2) {
        ++y;
    }
    start.SetDate(static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d));
    start.SetTime24(static_cast<int32_t>(llRest / 3600), static_cast<int32_t>((llRest / 60) % 60),
                    static_cast<int32_t>(llRest % 60));
}

int32_t CCaptureMerge::Run(const char* pszInput, const char* pszOutput, ProgressCallback pfnProgress, int32_t lUser)
{
    m_ctx.Reset();

    const char* pszOutExt = nullptr;
    switch (m_lConversion) {
    case LOGSHIFT_CAPTURE_TO_TRIGGER:
    case LOGSHIFT_CAPTURE_TO_BUSMASTER:
        pszOutExt = "log";
        break;
    case LOGSHIFT_CAPTURE_TO_ASC:
        pszOutExt = "asc";
        break;
    case LOGSHIFT_CAPTURE_TO_X15:
        pszOutExt = "txt";
        break;
    default:
        return LOGSHIFT_ERR_UNKNOWN;
    }
    if (pszInput == nullptr || CLogContext::CheckExtension(pszInput, "log") != LOGSHIFT_OK) {
        return LOGSHIFT_ERR_PATH;
    }
    int32_t lResult = m_ctx.CheckOutputPath(pszOutput, pszOutExt);
    if (lResult != LOGSHIFT_OK) {
        m_ctx.Reset();
        return lResult;
    }
    // The capture set is listed before anything is created: an output that
    // is one of its files (or the input file), by whatever name, is refused.
    const int32_t lFound = FindFiles(pszInput, pszOutput);
    // The direct test is needed because the input file itself may not be in the list: a name
    // without "chan" is passed over there. Other failures of FindFiles wait in lFound until the
    // output has been staged, so a problem with the output is reported first.
    if (lFound == LOGSHIFT_ERR_OUTPUT || bSameFile(pszInput, pszOutput)) {
        m_vChannels.clear();
        m_ctx.Reset();
        return LOGSHIFT_ERR_OUTPUT;
    }
    // Written beside the output path and moved there only on success.
    lResult = m_ctx.StageOutput(pszOutput, pszOutExt);
    if (lResult != LOGSHIFT_OK) {
        m_vChannels.clear();
        m_ctx.Reset();
        return lResult;
    }

    lResult = lFound;
    if (lResult == LOGSHIFT_OK && m_lConversion == LOGSHIFT_CAPTURE_TO_X15) {
        // The x15 header carries the frame count and the end time: count first.
        lResult = Pass(false);
        // Pass(true) clears m_span again, so the counts are kept aside for WriteFormatHeader.
        m_spanCount = m_span;
    }
    if (lResult == LOGSHIFT_OK) {
        lResult = Pass(true);
    }
    // m_vActive points to channels that m_vChannels owns, so it is emptied first.
    m_vActive.clear();
    m_vChannels.clear();
    if (lResult != LOGSHIFT_OK) {
        m_ctx.DeleteOutput();
        m_ctx.Reset();
        return lResult;
    }
    // The last buffered lines may still fail to reach the file.
    lResult = m_ctx.CommitOutput(m_lConversion == LOGSHIFT_CAPTURE_TO_X15 ? LOGSHIFT_ERR_WRITE_RECORD
                                                                          : LOGSHIFT_ERR_WRITE_FOOTER);
    m_ctx.Reset();
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    // Progress is reported once, after the output is committed. A failed merge makes no call.
    if (pfnProgress != nullptr) {
        pfnProgress(100, lUser);
    }
    // The flag comes from the writing pass. A partial result still means a finished output, but a
    // channel is missing from it, wholly or from some point on.
    return m_bLeftOut ? LOGSHIFT_MERGE_PARTIAL : LOGSHIFT_OK;
}

bool CCaptureMerge::bSameFile(const std::string& strA, const std::string& strB)
{
    std::error_code ec;
    // equivalent compares the files and not the spelling of their paths, so a link or a relative
    // path is recognised. An error, or an output that does not exist yet, gives false and no
    // exception.
    return std::filesystem::equivalent(std::filesystem::path(strA), std::filesystem::path(strB), ec);
}

int32_t CCaptureMerge::FindFiles(const std::string& strInput, const std::string& strOutput)
{
    std::string strPrefix;
    SplitInput(strInput, m_strFolder, strPrefix);

    std::vector<std::string> vNames;
    std::error_code ec;
    std::filesystem::directory_iterator it(m_strFolder.empty() ? std::string(".") : m_strFolder, ec);
    if (ec) {
        return LOGSHIFT_ERR_HEADER;
    }
    for (const std::filesystem::directory_iterator itEnd; it != itEnd; it.increment(ec)) {
        std::error_code ecType;
        // The separate error code keeps a failed type query apart from a failed listing; such an
        // entry is just skipped.
        if (!it->is_regular_file(ecType)) {
            continue;
        }
        std::string strName = it->path().filename().string();
        if (strName.compare(0, strPrefix.size(), strPrefix) != 0 || strName.find("chan") == std::string::npos) {
            continue;
        }
        if (bSameFile(it->path().string(), strOutput)) {
            return LOGSHIFT_ERR_OUTPUT;  // the output would replace a capture file
        }
        vNames.push_back(strName);
    }
    // A failed increment sets ec and ends the loop, so a listing that was cut short is caught here
    // and not merged as if it were complete.
    if (ec) {
        return LOGSHIFT_ERR_HEADER;
    }
    // The folder's listing order is not defined here: sort the names.
    std::sort(vNames.begin(), vNames.end());

    for (const std::string& strName : vNames) {
        // The key is the two characters after the first "chan": "trip_chan02_001.log" belongs to
        // channel "02". The find cannot fail, as the names were filtered for "chan" above.
        std::string strKey = strName.substr(strName.find("chan") + 4, 2);
        auto itChannel =
            std::find_if(m_vChannels.begin(), m_vChannels.end(),
                         [&](const std::unique_ptr<CCaptureMergeChannel>& p) { return p->strKey() == strKey; });
        if (itChannel == m_vChannels.end()) {
            m_vChannels.push_back(std::make_unique<CCaptureMergeChannel>(strKey));
            // push_back may move the vector's storage, so the iterator is taken anew.
            itChannel = m_vChannels.end() - 1;
        }
        (*itChannel)->AddFile(strName);
    }
    return m_vChannels.empty() ? LOGSHIFT_ERR_HEADER : LOGSHIFT_OK;
}

// Must follow each iReadRecord, since reading can bring up further headers. The first header of a
// pass sets the trigger and start time; later ones are still taken from the channel but dropped.
int32_t CCaptureMerge::TakeHeaders(CCaptureMergeChannel& ch, bool bWrite)
{
    SCaptureHeader sHeader;
    while (ch.bTakeHeader(sHeader)) {
        if (m_bTriggerRead) {
            continue;
        }
        m_bTriggerRead = true;
        m_sTrigger = sHeader;
        UtcToStart(sHeader.lUtcSeconds, m_ctx.m_start);
        m_ctx.m_dFirstTime = sHeader.ulTriggerStamp / kdStampsPerSecond;
        // The trigger format prints its start line as soon as the header is known. The frame
        // formats wait for the first record, whose stamp may still move the start.
        if (bWrite && m_lConversion == LOGSHIFT_CAPTURE_TO_TRIGGER) {
            const SLogStart& st = m_ctx.m_start;
            if (std::fprintf(m_ctx.m_pOutput, "Trigger occurred at %d:%02d:%02d on %d/%d/%d (%u)\n\n", st.Hour24(),
                             st.lMinute, st.lSecond, st.lMonth, st.lDay, st.lYear,
                             static_cast<unsigned>(sHeader.ulTriggerStamp)) < 0) {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
        }
    }
    return LOGSHIFT_OK;
}

int32_t CCaptureMerge::WriteFormatHeader(uint32_t ulFirstStamp, bool bAny)
{
    m_bHeaderWritten = true;
    // ASC keeps the trigger time as its start, because CAscWriter prints stamps as they are and
    // not relative to m_dFirstTime.
    if (m_lConversion != LOGSHIFT_CAPTURE_TO_ASC && bAny && bStampBefore(ulFirstStamp, m_sTrigger.ulTriggerStamp)) {
        // Frames from before the trigger point come first: the log starts at
        // the first of them, so that no elapsed time is negative.
        uint32_t ulAhead = m_sTrigger.ulTriggerStamp - ulFirstStamp;
        // Rounded up to whole seconds. With the trigger at stamp 500000 and the first record at
        // 350000, the start moves back 2 seconds for a gap of 1.5, and m_dFirstTime becomes 3.5.
        int64_t llAheadSeconds = (static_cast<int64_t>(ulAhead) + 99999) / 100000;
        UtcToStart(static_cast<int64_t>(m_sTrigger.lUtcSeconds) - llAheadSeconds, m_ctx.m_start);
        m_ctx.m_dFirstTime = ulFirstStamp / kdStampsPerSecond;
    }
    switch (m_lConversion) {
    case LOGSHIFT_CAPTURE_TO_ASC:
        return CAscWriter::WriteHeader(m_ctx);
    case LOGSHIFT_CAPTURE_TO_BUSMASTER:
        return CBusmasterWriter::WriteHeader(m_ctx);
    default:
        // Just x15 gets here, as the trigger format does not call this method. Both values come
        // from the counting pass and must be in the context before the header is written.
        m_ctx.m_ulRecordCount = m_spanCount.ulCount;
        m_ctx.m_dLastTime = m_spanCount.ulCount != 0 ? m_spanCount.ulLastStamp / kdStampsPerSecond : m_ctx.m_dFirstTime;
        return CX15Writer::WriteHeader(m_ctx);
    }
}

std::string CCaptureMerge::GpsText(const CCaptureMergeChannel& ch, std::string& strId) const
{
    // The ID length tells the two kinds apart: a record with an ID is text, one without is binary.
    if (ch.ucIdLength() > 0) {
        strId = strPrintable(ch.pucId(), ch.ucIdLength());
        return strPrintable(ch.pucData(), ch.usDataLength());
    }
    // Binary position: a double, a signed 32-bit integer, six doubles.
    const uint8_t* puc = ch.pucRecord();
    // The record must hold at least 80 bytes, as the last double starts at byte 72. Bytes 28 to 31
    // are not read. Widening before the shift keeps a high top byte from overflowing a signed int.
    uint32_t ulInt = static_cast<uint32_t>(puc[24]) | (static_cast<uint32_t>(puc[25]) << 8) |
                     (static_cast<uint32_t>(puc[26]) << 16) | (static_cast<uint32_t>(puc[27]) << 24);
    char szText[512];
    // A huge double can print as more than 300 digits, so the text may be cut at 511 characters.
    std::snprintf(szText, sizeof(szText), "%.0f,%d,%+.6f,%+.6f,%.1f,%.1f,%.1f,%.1f", dLeDouble(puc + 16),
                  static_cast<int>(static_cast<int32_t>(ulInt)), dLeDouble(puc + 32), dLeDouble(puc + 40),
                  dLeDouble(puc + 48), dLeDouble(puc + 56), dLeDouble(puc + 64), dLeDouble(puc + 72));
    strId.clear();
    return szText;
}

int32_t CCaptureMerge::FillFrame(CCaptureMergeChannel& ch, SLogFrame& frame)
{
    frame.Clear();
    frame.dTime = ch.ulStamp() / kdStampsPerSecond;
    frame.lChannel = ch.iChannelNumber();
    uint32_t ulId = 0;
    for (size_t i = 0; i < ch.ucIdLength(); ++i) {
        // The most significant byte comes first: 07 E8 gives 0x7E8. Four ID bytes mark a 29-bit
        // ID.
        ulId = (ulId << 8) | ch.pucId()[i];
    }
    frame.ulId = ulId;
    frame.b29Bit = ch.ucIdLength() == 4;
    frame.bRx = ch.bRx();
    frame.strData = HexText(ch.pucData(), ch.usDataLength());
    // The hex text is split again to count its bytes: "1a 05" gives a count of 2. The token list
    // is just a work area here. If Tokenize refuses the text, the whole merge fails.
    if (!CLogText::Tokenize(frame.strData, " ", CLogText::kMaxTokens, m_ctx.m_vTokens)) {
        return LOGSHIFT_ERR_LINE;
    }
    frame.lDataCount = static_cast<int32_t>(m_ctx.m_vTokens.size());
    frame.strExtra = HexText(ch.pucExtra(), ch.ucExtraLength());
    return LOGSHIFT_OK;
}

int32_t CCaptureMerge::WriteRecord(CCaptureMergeChannel& ch)
{
    if (bFrameFormat()) {
        int32_t lResult = FillFrame(ch, m_ctx.m_frame);
        if (lResult != LOGSHIFT_OK) {
            return lResult;
        }
        switch (m_lConversion) {
        case LOGSHIFT_CAPTURE_TO_ASC:
            return CAscWriter::WriteRecord(m_ctx, m_ctx.m_frame);
        case LOGSHIFT_CAPTURE_TO_BUSMASTER:
            return CBusmasterWriter::WriteRecord(m_ctx, m_ctx.m_frame);
        default:
            return CX15Writer::WriteRecord(m_ctx, m_ctx.m_frame);
        }
    }
    std::string strId;
    std::string strData;
    std::string strExtra;
    if (ch.bGps()) {
        // GPS records are text or a binary position, never hex.
        strData = GpsText(ch, strId);
    } else {
        strExtra = HexText(ch.pucExtra(), ch.ucExtraLength());
        strId = HexText(ch.pucId(), ch.ucIdLength());
        strData = HexText(ch.pucData(), ch.usDataLength());
    }
    // This line carries the raw stamp, not seconds.
    if (std::fprintf(m_ctx.m_pOutput, "Chan %d  %u  %s  %s   %s   %s\n", ch.iChannelNumber(),
                     static_cast<unsigned>(ch.ulStamp()), ch.bRx() ? "Rx" : "Tx", strId.c_str(), strData.c_str(),
                     strExtra.c_str()) < 0) {
        return LOGSHIFT_ERR_WRITE_RECORD;
    }
    return LOGSHIFT_OK;
}

int32_t CCaptureMerge::Pass(bool bWrite)
{
    // Cleared on entry so that the writing pass starts from the same state as the counting pass
    // before it.
    m_bLeftOut = false;
    m_bTriggerRead = false;
    m_sTrigger = SCaptureHeader();
    m_bTriggerMarked = false;
    m_bHeaderWritten = false;
    m_span = SPassSpan();
    m_vActive.clear();

    // Start every channel; one that cannot be started is left out.
    for (const std::unique_ptr<CCaptureMergeChannel>& pChannel : m_vChannels) {
        CCaptureMergeChannel& ch = *pChannel;
        ch.Rewind(m_strFolder);
        int32_t lRead = ch.iReadRecord();
        // Headers are taken before the channel is judged, so a channel that is then left out can
        // still supply the trigger.
        int32_t lHeader = TakeHeaders(ch, bWrite);
        if (lHeader != LOGSHIFT_OK) {
            return lHeader;
        }
        if (lRead != LOGSHIFT_OK || ch.bFinished() || (bFrameFormat() && !ch.bCan())) {
            ch.Close();
            m_bLeftOut = true;
            continue;
        }
        // These are plain pointers, so m_vChannels must not change while the pass runs.
        m_vActive.push_back(&ch);
    }
    if (m_vActive.empty()) {
        return LOGSHIFT_ERR_HEADER;
    }

    while (!m_vActive.empty()) {
        // On equal stamps the channel that stands first in the list wins: with 300, 250 and 250
        // the second is taken.
        size_t uiBest = 0;
        for (size_t i = 1; i < m_vActive.size(); ++i) {
            if (bStampBefore(m_vActive[i]->ulStamp(), m_vActive[uiBest]->ulStamp())) {
                uiBest = i;
            }
        }
        CCaptureMergeChannel& ch = *m_vActive[uiBest];

        if (bFrameFormat() && !m_bHeaderWritten && bWrite) {
            // Frame formats begin with their header, whatever the trigger point.
            int32_t lResult = WriteFormatHeader(ch.ulStamp(), true);
            if (lResult != LOGSHIFT_OK) {
                return lResult;
            }
        }
        // The trigger line goes before the first record at or after the trigger point. With the
        // trigger at 500 and records at 480, 500 and 510, it lands between 480 and 500. If the
        // records all come earlier, no line is written.
        if (!m_bTriggerMarked && !bStampBefore(ch.ulStamp(), m_sTrigger.ulTriggerStamp)) {
            m_bTriggerMarked = true;
            if (bWrite && !bFrameFormat() &&
                std::fprintf(m_ctx.m_pOutput, "Trigger  %u\n", static_cast<unsigned>(m_sTrigger.ulTriggerStamp)) < 0) {
                return LOGSHIFT_ERR_WRITE_HEADER;
            }
        }

        if (bWrite) {
            int32_t lResult = WriteRecord(ch);
            if (lResult != LOGSHIFT_OK) {
                return lResult;
            }
        } else if (bFrameFormat()) {
            // Counting pass: the same checks as the writing pass.
            SLogFrame frame;
            // A record that cannot become a frame fails the merge here, before any x15 text is
            // written.
            int32_t lResult = FillFrame(ch, frame);
            if (lResult != LOGSHIFT_OK) {
                return lResult;
            }
        }
        // Noted before iReadRecord moves the channel on to its next record.
        m_span.ulLastStamp = ch.ulStamp();
        ++m_span.ulCount;

        int32_t lRead = ch.iReadRecord();
        int32_t lHeader = TakeHeaders(ch, bWrite);
        if (lHeader != LOGSHIFT_OK) {
            return lHeader;
        }
        // A read error at this stage fails the whole merge, while one on a channel's first record
        // just leaves that channel out.
        if (lRead != LOGSHIFT_OK) {
            return lRead;
        }
        if (bFrameFormat() && !ch.bCan() && !ch.bFinished()) {
            // A later file of the channel is not a CAN capture.
            ch.Close();
            m_bLeftOut = true;
            // Erasing keeps the order of the remaining channels, on which the choice between equal
            // stamps rests.
            m_vActive.erase(m_vActive.begin() + static_cast<std::ptrdiff_t>(uiBest));
            continue;
        }
        if (ch.bFinished()) {
            ch.Close();
            m_vActive.erase(m_vActive.begin() + static_cast<std::ptrdiff_t>(uiBest));
        }
    }

    // The counting pass ends here, with the number of records and the last stamp in m_span.
    if (!bWrite) {
        return LOGSHIFT_OK;
    }
    if (bFrameFormat() && !m_bHeaderWritten) {
        int32_t lResult = WriteFormatHeader(0, false);
        if (lResult != LOGSHIFT_OK) {
            return lResult;
        }
    }
    // The footer must follow the records: BUSMASTER works out its end time from the m_dLastWritten
    // that its WriteRecord left in the context.
    switch (m_lConversion) {
    case LOGSHIFT_CAPTURE_TO_TRIGGER:
        return CTriggerLogWriter::WriteFooter(m_ctx);
    case LOGSHIFT_CAPTURE_TO_ASC:
        return CAscWriter::WriteFooter(m_ctx);
    case LOGSHIFT_CAPTURE_TO_BUSMASTER:
        return CBusmasterWriter::WriteFooter(m_ctx);
    default:
        return CX15Writer::WriteFooter(m_ctx);
    }
}
