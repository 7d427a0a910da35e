#include "logshift/TriggerLogReader.h"

#include <string>

#include "logshift/LogText.h"

namespace {
constexpr size_t kMaxHeaderLine = 255;
}

int32_t CTriggerLogReader::ReadHeader(CLogContext& ctx)
{
    std::string strLine;
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_HEADER;
    }
    strLine = CLogText::DropLineEnd(strLine);
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (strLine.size() > kMaxHeaderLine || !CLogText::Tokenize(strLine, " :/", 11, vTok)) {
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
    if (lHour < 0 || lHour > 23 || lMinute < 0 || lMinute > 59 || lSecond < 0 || lSecond > 59 || lDay < 1 ||
        lDay > 31 || lYear < 1900 || lMonth < 1 || lMonth > 12) {
        return LOGSHIFT_ERR_HEADER;
    }
    ctx.m_start.SetTime24(lHour, lMinute, lSecond);
    ctx.m_start.SetDate(lYear, lMonth, lDay);
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CTriggerLogReader::ReadRecord(CLogContext& ctx)
{
    SLogFrame& frame = ctx.m_frame;
    frame.Clear();
    std::string strLine;
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_LINE;  // the closing line is missing, or the line cannot be read
    }
    strLine = CLogText::DropLineEnd(strLine);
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
    frame.strData = CLogText::Trim(strLine.substr(ulGap));
    std::vector<std::string> vData;
    if (!CLogText::Tokenize(frame.strData, " ", CLogText::kMaxTokens, vData) || vData.size() > 8) {
        return LOGSHIFT_ERR_RECORD;
    }
    frame.lDataCount = static_cast<int32_t>(vData.size());

    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine.substr(0, ulGap + 1), " ", CLogText::kMaxTokens, vTok) || vTok.size() < 4 ||
        vTok[0] != "Chan") {
        return LOGSHIFT_ERR_LINE;
    }
    if (vTok[3] == "Rx") {
        frame.bRx = true;
    } else if (vTok[3] == "Tx") {
        frame.bRx = false;
    } else {
        return LOGSHIFT_ERR_LINE;
    }
    uint64_t ullUnits = 0;
    if (!CLogText::ParseInt(vTok[1], frame.lChannel) || !CLogText::ParseUnsigned(vTok[2], ullUnits)) {
        return LOGSHIFT_ERR_LINE;
    }
    frame.dTime = static_cast<double>(ullUnits) / 100000.0;

    std::string strId;
    if (vTok.size() == 8) {
        strId = vTok[4] + vTok[5] + vTok[6] + vTok[7];
        frame.b29Bit = true;
    } else if (vTok.size() == 6) {
        strId = vTok[4] + vTok[5];
        frame.b29Bit = false;
    } else {
        return LOGSHIFT_ERR_RECORD;
    }
    if (!CLogText::ParseHex(strId, frame.ulId)) {
        return LOGSHIFT_ERR_RECORD;
    }
    ctx.NoteRecordTime(frame.dTime);
    ++ctx.m_ulRecordCount;
    return LOGSHIFT_OK;
}
