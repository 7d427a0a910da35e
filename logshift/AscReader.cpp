/*
 * Parses an ASC text log line by line into the shared context. ParseHeader turns the date line
 * into ctx.m_start and insists on hex data with absolute times; ReadRecord then feeds lines to
 * ParseRecord until one gives a result other than a skip. Both parsers use ctx.m_vTokens as their
 * working list, and ParseRecord clears ctx.m_frame first, so a caller must take a frame before it
 * reads the next line.
 */
#include "logshift/AscReader.h"

#include <cctype>
#include <string>

#include "logshift/LogDate.h"
#include "logshift/LogText.h"

namespace {
// The casts matter because std::tolower is undefined for negative values, which a plain char above
// 0x7F can have. Both texts must end together, so "p" and "pmx" do not match "pm".
bool EqualsNoCase(const std::string& strA, const char* pszB)
{
    size_t i = 0;
    for (; i < strA.size() && pszB[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(strA[i])) != std::tolower(static_cast<unsigned char>(pszB[i]))) {
            return false;
        }
    }
    return i == strA.size() && pszB[i] == '\0';
}

// Whole seconds of a seconds field; other tools write a fraction ("48.588").
bool ParseSeconds(const std::string& strText, int32_t& lSecond)
{
    // The fraction must parse as a number but is then dropped, not rounded: "48.588" gives 48. A
    // bare trailing dot, as in "48.", also passes.
    size_t ulDot = strText.find('.');
    if (ulDot == std::string::npos) {
        return CLogText::ParseInt(strText, lSecond);
    }
    uint64_t ullFraction = 0;
    if (ulDot + 1 < strText.size() && !CLogText::ParseUnsigned(strText.substr(ulDot + 1), ullFraction)) {
        return false;
    }
    return CLogText::ParseInt(strText.substr(0, ulDot), lSecond);
}
}  // namespace

int32_t CAscReader::ReadHeader(CLogContext& ctx)
{
    return ctx.ReadHeaderLines(kHeaderLines, ParseHeader);
}

int32_t CAscReader::ReadRecord(CLogContext& ctx)
{
    // Lines that are not frame lines are passed over.
    int32_t lResult = LOGSHIFT_READ_SKIP;
    while (lResult == LOGSHIFT_READ_SKIP) {
        lResult = ctx.ReadRecordLine(ParseRecord);
    }
    return lResult;
}

int32_t CAscReader::ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines)
{
    ctx.m_start = SLogStart();
    std::string strLine;
    if (vLines.empty() || !CLogText::HeaderText(vLines[0], strLine)) {
        return LOGSHIFT_ERR_HEADER;
    }
    std::vector<std::string>& vTok = ctx.m_vTokens;
    const bool bTokens = CLogText::Tokenize(strLine, " :", CLogText::kMaxTokens, vTok);
    // Splitting at blanks and colons gives nine tokens for a 12-hour date line: "date Wed Jan 5
    // 10:02:03 pm 2011" becomes date, Wed, Jan, 5, 10, 02, 03, pm, 2011. A bad field here fails
    // the header and does not fall back to the default date.
    if (bTokens && vTok.size() == 9) {
        int32_t lDay = 0, lHour = 0, lMinute = 0, lSecond = 0, lYear = 0;
        if (!CLogText::ParseInt(vTok[3], lDay) || !CLogText::ParseInt(vTok[4], lHour) ||
            !CLogText::ParseInt(vTok[5], lMinute) || !ParseSeconds(vTok[6], lSecond) ||
            !CLogText::ParseInt(vTok[8], lYear)) {
            return LOGSHIFT_ERR_HEADER;
        }
        const int32_t lMonth = CLogDate::MonthFromName(vTok[2].c_str());
        const int32_t lWeekday = CLogDate::WeekdayFromName(vTok[1].c_str());
        if (lMonth == 0 || lWeekday == 0) {
            return LOGSHIFT_ERR_HEADER;
        }
        if (!CLogDate::IsValidDateTime(lYear, lMonth, lDay, lHour, lMinute, lSecond)) {
            return LOGSHIFT_ERR_HEADER;
        }
        ctx.m_start.SetTime12(lHour, EqualsNoCase(vTok[7], "pm"), lMinute, lSecond);
        ctx.m_start.SetDate(lYear, lMonth, lDay);
        ctx.m_start.lWeekday = lWeekday;
    } else {
        // A date line of another shape, such as one with a 24-hour clock and eight tokens, still
        // opens the log. It gets the fixed start 13:01:01 on 1 January 2000 and takes the weekday
        // from the second token if that names one.
        if (vTok.empty() || vTok[0] != "date") {
            return LOGSHIFT_ERR_HEADER;
        }
        ctx.m_start.SetTime24(13, 1, 1);
        ctx.m_start.SetDate(2000, 1, 1);
        if (vTok.size() > 1 && CLogDate::WeekdayFromName(vTok[1].c_str()) != 0) {
            ctx.m_start.lWeekday = CLogDate::WeekdayFromName(vTok[1].c_str());
        }
    }
    // The size test comes first because it guards vLines[1]. The text is searched for within the
    // line, so a line end after it does no harm, but both blanks after "hex" must be there.
    if (vLines.size() < kHeaderLines || vLines[1].find("base hex  timestamps absolute") == std::string::npos) {
        return LOGSHIFT_ERR_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CAscReader::ParseRecord(CLogContext& ctx, const std::string& strRead)
{
    SLogFrame& frame = ctx.m_frame;
    frame.Clear();
    const std::string strLine = CLogText::Trim(strRead);
    if (strLine == "End TriggerBlock") {
        ctx.m_bEnd = true;
        return LOGSHIFT_OK;
    }
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine, " \t", CLogText::kMaxTokens, vTok) || vTok.size() < 6 ||
        (vTok[3] != "Rx" && vTok[3] != "Tx") || vTok[4] != "d") {
        return LOGSHIFT_READ_SKIP;  // not a frame line: header, comment, event
    }

    int32_t lCount = 0;
    if (!CLogText::ParseInt(vTok[5], lCount)) {
        return LOGSHIFT_ERR_LINE;
    }
    if (lCount < 0 || lCount > 8) {
        return LOGSHIFT_ERR_RECORD;
    }
    frame.lDataCount = lCount;
    // Tokens past the declared count are left out of strData.
    for (size_t i = 6; i < vTok.size() && i < 6 + static_cast<size_t>(lCount); ++i) {
        frame.strData += vTok[i];
        frame.strData += ' ';
    }
    if (!CLogText::ParseInt(vTok[1], frame.lChannel) || !CLogText::ParseDouble(vTok[0], frame.dTime)) {
        return LOGSHIFT_ERR_LINE;
    }
    frame.bRx = vTok[3] == "Rx";
    const std::string& strId = vTok[2];
    // An "x" after the digits marks a 29-bit ID: "18DAF110x" gives 0x18DAF110. Without one, ulX is
    // npos and substr returns the whole token.
    size_t ulX = strId.find_first_of("xX");
    frame.b29Bit = ulX != std::string::npos;
    if (!CLogText::ParseHex(strId.substr(0, ulX), frame.ulId)) {
        return LOGSHIFT_ERR_RECORD;
    }
    // Noted after the last check, so a rejected line leaves no trace in the record notes.
    ctx.NoteRecord(frame.dTime);
    return LOGSHIFT_OK;
}
