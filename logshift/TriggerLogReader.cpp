#include "logshift/TriggerLogReader.h"

#include <string>

#include "logshift/LogDate.h"
#include "logshift/LogText.h"

int32_t CTriggerLogReader::ReadHeader(CLogContext& ctx)
{
    return ctx.ReadHeaderLines(kHeaderLines, ParseHeader);
}

int32_t CTriggerLogReader::ReadRecord(CLogContext& ctx)
{
    ctx.m_frame.Clear();
    std::string strLine;
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_LINE;  // the closing line is missing, or the line cannot be read
    }
    return ParseRecord(ctx, strLine);
}

int32_t CTriggerLogReader::ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines)
{
    // The second line may hold anything, but it must be there.
    std::string strLine;
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (vLines.size() < kHeaderLines || !CLogText::HeaderText(vLines[0], strLine) ||
        !CLogText::Tokenize(strLine, " :/", 11, vTok)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (vTok[0] != "Trigger" || vTok[1] != "occurred" || vTok[2] != "at" || vTok[6] != "on") {
        return LOGSHIFT_ERR_HEADER;
    }
    int32_t lHour = 0, lMinute = 0, lSecond = 0, lMonth = 0, lDay = 0, lYear = 0;
    if (!CLogText::ParseInt(vTok[3], lHour) || !CLogText::ParseInt(vTok[4], lMinute) ||
        !CLogText::ParseInt(vTok[5], lSecond) || !CLogText::ParseInt(vTok[7], lMonth) ||
        !CLogText::ParseInt(vTok[8], lDay) || !CLogText::ParseInt(vTok[9], lYear)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (!CLogDate::IsValidDateTime(lYear, lMonth, lDay, lHour, lMinute, lSecond)) {
        return LOGSHIFT_ERR_HEADER;
    }
    ctx.m_start.SetTime24(lHour, lMinute, lSecond);
    ctx.m_start.SetDate(lYear, lMonth, lDay);
    return LOGSHIFT_OK;
}

int32_t CTriggerLogReader::ParseRecord(CLogContext& ctx, const std::string& strRead)
{
    SLogFrame& frame = ctx.m_frame;
    frame.Clear();
    const std::string strLine = CLogText::DropLineEnd(strRead);
    if (CLogText::Trim(strLine) == "End of log file") {
        ctx.m_bEnd = true;
        return LOGSHIFT_OK;
    }
    if (strLine.find("Trigger") != std::string::npos) {
        return LOGSHIFT_READ_TRIGGER;
    }

    // The data text follows the first run of three blanks after the direction.
    size_t ulX = strLine.find('x');
    if (ulX == std::string::npos) {
        return LOGSHIFT_ERR_LINE;
    }
    size_t ulGap = strLine.find("   ", ulX);
    if (ulGap == std::string::npos) {
        return LOGSHIFT_ERR_LINE;
    }
    if (!frame.SetDataText(CLogText::Trim(strLine.substr(ulGap)))) {
        return LOGSHIFT_ERR_RECORD;
    }

    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine.substr(0, ulGap + 1), " ", CLogText::kMaxTokens, vTok) || vTok.size() < 4 ||
        vTok[0] != "Chan") {
        return LOGSHIFT_ERR_LINE;
    }
    uint64_t ullUnits = 0;
    if (!CLogText::ParseDirection(vTok[3], frame.bRx) || !CLogText::ParseInt(vTok[1], frame.lChannel) ||
        !CLogText::ParseUnsigned(vTok[2], ullUnits)) {
        return LOGSHIFT_ERR_LINE;
    }
    frame.dTime = static_cast<double>(ullUnits) / 100000.0;

    // The identifier begins at token 4: tokens 4-7 all present make a 29-bit
    // identifier (tokens after them are not part of it), tokens 4-5 alone an
    // 11-bit one. One or three identifier bytes are refused.
    size_t ulIdBytes = 0;
    if (vTok.size() >= 8) {
        ulIdBytes = 4;
    } else if (vTok.size() == 6) {
        ulIdBytes = 2;
    }
    if (ulIdBytes == 0 || !frame.SetIdBytes(&vTok[4], ulIdBytes)) {
        return LOGSHIFT_ERR_RECORD;
    }
    ctx.NoteRecord(frame.dTime);
    return LOGSHIFT_OK;
}
