#include "logshift/CsvReader.h"

#include <string>

#include "logshift/LogText.h"

namespace {
constexpr size_t kMaxHeaderLine = 255;
const char* const g_apszTitles[6] = {"Channel/Pins", "Protocol", "Rx/Tx", "Timestamp (us)", "ID", "Data"};

// Channel of a "Channel N" / "J1962 Pins 0x...." / "J1939 Pins 0x...." field:
// 0 with lChannel set, or the reader result (19 skip, 5 malformed).
int32_t ParseChannel(const std::string& strField, int32_t& lChannel)
{
    std::vector<std::string> vWords;
    if (!CLogText::Tokenize(strField, " ", CLogText::kMaxTokens, vWords) || vWords.empty()) {
        return LOGSHIFT_ERR_LINE;
    }
    if (vWords[0] == "Channel") {
        if (vWords.size() < 2 || !CLogText::ParseInt(vWords[1], lChannel)) {
            return LOGSHIFT_ERR_LINE;
        }
        return LOGSHIFT_OK;
    }
    const bool bJ1962 = vWords[0] == "J1962";
    const bool bJ1939 = vWords[0] == "J1939";
    if ((!bJ1962 && !bJ1939) || vWords.size() < 2 || vWords[1] != "Pins") {
        return LOGSHIFT_ERR_LINE;
    }
    uint32_t ulPins = 0;
    if (vWords.size() >= 3) {
        std::string strPins = vWords[2];
        if (strPins.size() > 2 && strPins[0] == '0' && (strPins[1] == 'x' || strPins[1] == 'X')) {
            strPins = strPins.substr(2);
        }
        if (!CLogText::ParseHex(strPins, ulPins)) {
            ulPins = 0;
        }
    }
    if (bJ1962 && ulPins == 0x060E) {
        lChannel = 1;
    } else if (bJ1962 && ulPins == 0x030B) {
        lChannel = 2;
    } else if (bJ1939 && ulPins == 0x0304) {
        lChannel = 1;
    } else if (bJ1939 && ulPins == 0x0809) {
        lChannel = 2;
    } else {
        return LOGSHIFT_READ_SKIP;
    }
    return LOGSHIFT_OK;
}
}  // namespace

int32_t CCsvReader::ReadHeader(CLogContext& ctx)
{
    std::string strLine;
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_HEADER;
    }
    strLine = CLogText::DropLineEnd(strLine);
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (strLine.size() > kMaxHeaderLine || !CLogText::Tokenize(strLine, " :/", 14, vTok)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (vTok[0] != "Opening" || vTok[1] != "Log" || vTok[2] != "File." || vTok[3] != "Current" ||
        vTok[4] != "time" || vTok[5] != "is" || (vTok[9] != "AM" && vTok[9] != "PM") || vTok[10] != "-") {
        return LOGSHIFT_ERR_HEADER;
    }
    int32_t lHour = 0, lMinute = 0, lSecond = 0, lMonth = 0, lDay = 0, lYear = 0;
    if (!CLogText::ParseInt(vTok[6], lHour) || !CLogText::ParseInt(vTok[7], lMinute) ||
        !CLogText::ParseInt(vTok[8], lSecond) || !CLogText::ParseInt(vTok[11], lMonth) ||
        !CLogText::ParseInt(vTok[12], lDay) || !CLogText::ParseInt(vTok[13], lYear)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (lHour < 0 || lHour > 23 || lMinute < 0 || lMinute > 59 || lSecond < 0 || lSecond > 59 || lDay < 1 ||
        lDay > 31 || lMonth < 1 || lMonth > 12 || lYear < 1900) {
        return LOGSHIFT_ERR_HEADER;
    }
    ctx.m_start.SetTime12(lHour, vTok[9] == "PM", lMinute, lSecond);
    ctx.m_start.SetDate(lYear, lMonth, lDay);
    if (CLogText::ReadLine(ctx.m_pInput, strLine) != 1) {
        return LOGSHIFT_ERR_HEADER;
    }
    return LOGSHIFT_OK;
}

int32_t CCsvReader::ReadRecord(CLogContext& ctx)
{
    SLogFrame& frame = ctx.m_frame;
    frame.Clear();
    std::string strLine;
    int iRead = CLogText::ReadLine(ctx.m_pInput, strLine);
    if (iRead == 0) {
        ctx.m_bEnd = true;
        return LOGSHIFT_OK;
    }
    if (iRead < 0) {
        return LOGSHIFT_ERR_LINE;
    }
    strLine = CLogText::DropLineEnd(strLine);
    if (strLine.find("Opening") != std::string::npos) {
        return LOGSHIFT_READ_TRIGGER;
    }
    std::vector<std::string>& vField = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine, ",", CLogText::kMaxTokens, vField) || vField.size() != 6) {
        return LOGSHIFT_READ_SKIP;
    }
    for (size_t i = 0; i < 6; ++i) {
        vField[i] = CLogText::Trim(vField[i]);
    }
    for (size_t i = 0; i < 6; ++i) {
        if (vField[i] == g_apszTitles[i]) {
            return LOGSHIFT_READ_SKIP;
        }
    }
    if (vField[1] != "DWCAN" && vField[1] != "SWCAN") {
        return LOGSHIFT_READ_SKIP;
    }

    std::vector<std::string> vWords;
    frame.strData = vField[5];
    if (!CLogText::Tokenize(frame.strData, " ", CLogText::kMaxTokens, vWords) || vWords.size() > 8) {
        return LOGSHIFT_ERR_RECORD;
    }
    frame.lDataCount = static_cast<int32_t>(vWords.size());

    int32_t lResult = ParseChannel(vField[0], frame.lChannel);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    if (vField[2] == "Rx") {
        frame.bRx = true;
    } else if (vField[2] == "Tx") {
        frame.bRx = false;
    } else {
        return LOGSHIFT_ERR_LINE;
    }
    uint64_t ullMicros = 0;
    if (!CLogText::ParseUnsigned(vField[3], ullMicros)) {
        return LOGSHIFT_ERR_LINE;
    }
    frame.dTime = static_cast<double>(ullMicros) / 1000000.0;

    std::string strId;
    if (!CLogText::Tokenize(vField[4], " ", CLogText::kMaxTokens, vWords)) {
        return LOGSHIFT_ERR_RECORD;
    }
    if (vWords.size() >= 4) {
        strId = vWords[0] + vWords[1] + vWords[2] + vWords[3];
        frame.b29Bit = true;
    } else if (vWords.size() == 2) {
        strId = vWords[0] + vWords[1];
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
