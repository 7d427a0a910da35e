/*
 * Reads an x15 log into the shared context: ParseHeader checks the fixed header lines and stores
 * the start, then ParseRecord turns each dot-separated line into ctx.m_frame and reports its time
 * through NoteRecord. Both parsers reuse ctx.m_vTokens, so tokens last only until the next split.
 * A refused record may leave the frame partly filled.
 */
#include "logshift/X15Reader.h"

#include <string>

#include "logshift/LogDate.h"
#include "logshift/LogText.h"

int32_t CX15Reader::ReadHeader(CLogContext& ctx)
{
    return ctx.ReadHeaderLines(kHeaderLines, ParseHeader);
}

int32_t CX15Reader::ReadRecord(CLogContext& ctx)
{
    return ctx.ReadRecordLine(ParseRecord);
}

int32_t CX15Reader::ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines)
{
    // Line 1 names the format, line 3 holds the start, line 10 the columns;
    // the lines between may hold anything, but they must be there.
    if (vLines.size() < kHeaderLines || vLines[0].find("Halden Group Format x15") == std::string::npos) {
        return LOGSHIFT_ERR_HEADER;
    }
    std::string strLine;
    std::vector<std::string>& vTok = ctx.m_vTokens;
    // Seven tokens are required, for example "Tue Mar 5 14:07:09 2024": weekday, month, day, hour,
    // minute, second, year. This count makes the indexes below valid.
    if (!CLogText::HeaderText(vLines[2], strLine) || !CLogText::Tokenize(strLine, " :/", 7, vTok)) {
        return LOGSHIFT_ERR_HEADER;
    }
    const int32_t lWeekday = CLogDate::WeekdayFromName(vTok[0].c_str());
    const int32_t lMonth = CLogDate::MonthFromName(vTok[1].c_str());
    int32_t lDay = 0, lHour = 0, lMinute = 0, lSecond = 0, lYear = 0;
    if (lWeekday == 0 || lMonth == 0 || !CLogText::ParseInt(vTok[2], lDay) || !CLogText::ParseInt(vTok[3], lHour) ||
        !CLogText::ParseInt(vTok[4], lMinute) || !CLogText::ParseInt(vTok[5], lSecond) ||
        !CLogText::ParseInt(vTok[6], lYear)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (!CLogDate::IsValidDateTime(lYear, lMonth, lDay, lHour, lMinute, lSecond)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (vLines[kHeaderLines - 1].find("Timestamp,Channel,Frame ID,Frame Acronym,Protocol,DataCount,Data,Tx/Rx") ==
        std::string::npos) {
        return LOGSHIFT_ERR_HEADER;
    }
    ctx.m_start.SetTime24(lHour, lMinute, lSecond);
    ctx.m_start.SetDate(lYear, lMonth, lDay);
    // Must follow SetDate, which computes a weekday from the date; the one named in the file
    // replaces it.
    ctx.m_start.lWeekday = lWeekday;
    return LOGSHIFT_OK;
}

int32_t CX15Reader::ParseRecord(CLogContext& ctx, const std::string& strRead)
{
    SLogFrame& frame = ctx.m_frame;
    frame.Clear();
    std::string strLine = CLogText::Trim(strRead);
    size_t ulEmpty = strLine.find("..");
    // Tokenize drops empty tokens, so an empty field would leave seven and fail the line. A blank
    // put between the dots, "a..b" to "a. .b", keeps the field as a token that Trim later empties.
    // Only the first such pair is treated.
    if (ulEmpty != std::string::npos) {
        strLine.insert(ulEmpty + 1, " ");
    }
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine, ".", 8, vTok)) {
        return LOGSHIFT_ERR_LINE;
    }
    if (!CLogText::ParseInt(CLogText::Trim(vTok[1]), frame.lChannel)) {
        return LOGSHIFT_ERR_LINE;
    }
    // Any word other than "Rx" counts as transmitted, without an error.
    frame.bRx = CLogText::Trim(vTok[7]) == "Rx";
    if (!CLogText::ParseHex(CLogText::Trim(vTok[2]), frame.ulId)) {
        return LOGSHIFT_ERR_RECORD;
    }
    // Compared untrimmed, so the protocol text must match exactly, blanks included.
    if (vTok[4] == "CAN - EXT") {
        frame.b29Bit = true;
    } else if (vTok[4] == "CAN - STD") {
        frame.b29Bit = false;
    } else {
        return LOGSHIFT_ERR_RECORD;
    }
    if (!CLogText::ParseInt(CLogText::Trim(vTok[5]), frame.lDataCount)) {
        return LOGSHIFT_ERR_LINE;
    }
    if (frame.lDataCount < 0 || frame.lDataCount > 8) {
        return LOGSHIFT_ERR_RECORD;
    }
    frame.strData = CLogText::Trim(vTok[6]);

    std::vector<std::string> vTime;
    // Split into its own vector because vTok still holds the record's fields.
    if (!CLogText::Tokenize(vTok[0], ":", 5, vTime)) {
        return LOGSHIFT_ERR_LINE;
    }
    uint64_t aullPart[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        // The limit keeps each part within 32 bits, which a double holds exactly.
        if (!CLogText::ParseUnsigned(vTime[i], aullPart[i]) || aullPart[i] > 0xFFFFFFFFull) {
            return LOGSHIFT_ERR_LINE;
        }
    }
    // Hours, minutes, seconds, milliseconds and microseconds: "1:02:03:004:005" gives 3600 + 120 +
    // 3 + 0.004 + 0.000005 = 3723.004005 seconds.
    frame.dTime = static_cast<double>(aullPart[0]) * 3600.0 + static_cast<double>(aullPart[1]) * 60.0 +
                  static_cast<double>(aullPart[2]) + static_cast<double>(aullPart[3]) / 1000.0 +
                  static_cast<double>(aullPart[4]) / 1000000.0;
    // Reached only once every field has parsed, so refused lines are not noted.
    ctx.NoteRecord(frame.dTime);
    return LOGSHIFT_OK;
}
