/*
 * Reads a data-log CSV and turns its CAN lines into frames for the conversion driver. ReadHeader
 * and ReadRecord fetch lines through the context and hand them to ParseHeader and ParseRecord,
 * which also work on their own. The header supplies the start time in ctx.m_start, and each
 * accepted line fills ctx.m_frame. The choice of answer matters: the driver passes over a skipped
 * line but ends the conversion on an error.
 */
#include "logshift/CsvReader.h"

#include <algorithm>
#include <string>

#include "logshift/LogDate.h"
#include "logshift/LogText.h"

namespace {
// In column order: ParseRecord compares field i with entry i.
const char* const g_apszTitles[6] = {"Channel/Pins", "Protocol", "Rx/Tx", "Timestamp (us)", "ID", "Data"};

// Channel of a "Channel N" / "J1962 Pins 0x...." / "J1939 Pins 0x...." field:
// 0 with lChannel set, or the reader result (19 skip, 5 malformed).
int32_t ParseChannel(const std::string& strField, int32_t& lChannel)
{
    std::vector<std::string> vWords;
    // The test for no words protects the vWords[0] below, as a blank field has none.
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
    // Missing or unreadable pins stay 0, which matches neither pair, so the line is skipped and
    // not treated as malformed.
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
    // The pin pairs that name the two channels of each connector.
    const uint32_t ulFirstPins = bJ1962 ? 0x060E : 0x0304;
    // "J1962 Pins 0x030B" loses its 0x, parses to 0x030B and becomes channel 2; the same pins
    // after J1939 match nothing and are skipped.
    const uint32_t ulSecondPins = bJ1962 ? 0x030B : 0x0809;
    if (ulPins == ulFirstPins) {
        lChannel = 1;
    } else if (ulPins == ulSecondPins) {
        lChannel = 2;
    } else {
        return LOGSHIFT_READ_SKIP;
    }
    return LOGSHIFT_OK;
}
}  // namespace

int32_t CCsvReader::ReadHeader(CLogContext& ctx)
{
    return ctx.ReadHeaderLines(kHeaderLines, ParseHeader);
}

int32_t CCsvReader::ReadRecord(CLogContext& ctx)
{
    return ctx.ReadRecordLine(ParseRecord);
}

int32_t CCsvReader::ParseHeader(CLogContext& ctx, const std::vector<std::string>& vLines)
{
    // The second line may hold anything, but it must be there.
    std::string strLine;
    std::vector<std::string>& vTok = ctx.m_vTokens;
    if (vLines.size() < kHeaderLines || !CLogText::HeaderText(vLines[0], strLine) ||
        !CLogText::Tokenize(strLine, " :/", 14, vTok)) {
        return LOGSHIFT_ERR_HEADER;
    }
    // Blanks, colons and slashes all separate, so "3:05:09 PM -" fills tokens 6 to 10. Tokens 11
    // to 13 are month, day and year, in that order.
    if (vTok[0] != "Opening" || vTok[1] != "Log" || vTok[2] != "File." || vTok[3] != "Current" || vTok[4] != "time" ||
        vTok[5] != "is" || (vTok[9] != "AM" && vTok[9] != "PM") || vTok[10] != "-") {
        return LOGSHIFT_ERR_HEADER;
    }
    int32_t lHour = 0, lMinute = 0, lSecond = 0, lMonth = 0, lDay = 0, lYear = 0;
    if (!CLogText::ParseInt(vTok[6], lHour) || !CLogText::ParseInt(vTok[7], lMinute) ||
        !CLogText::ParseInt(vTok[8], lSecond) || !CLogText::ParseInt(vTok[11], lMonth) ||
        !CLogText::ParseInt(vTok[12], lDay) || !CLogText::ParseInt(vTok[13], lYear)) {
        return LOGSHIFT_ERR_HEADER;
    }
    if (!CLogDate::IsValidDateTime(lYear, lMonth, lDay, lHour, lMinute, lSecond)) {
        return LOGSHIFT_ERR_HEADER;
    }
    ctx.m_start.SetTime12(lHour, vTok[9] == "PM", lMinute, lSecond);
    ctx.m_start.SetDate(lYear, lMonth, lDay);
    return LOGSHIFT_OK;
}

int32_t CCsvReader::ParseRecord(CLogContext& ctx, const std::string& strRead)
{
    SLogFrame& frame = ctx.m_frame;
    // Cleared first so that nothing of the previous line survives. After any answer but
    // LOGSHIFT_OK the frame may be empty or half filled.
    frame.Clear();
    const std::string strLine = CLogText::DropLineEnd(strRead);
    // Tested before the split, since an opening line met among the records would otherwise be
    // judged by its field count. The driver writes its trigger note for this answer.
    if (strLine.find("Opening") != std::string::npos) {
        return LOGSHIFT_READ_TRIGGER;
    }
    // These fields live in the context's shared token list. ParseChannel and the identifier split
    // below use lists of their own, so the fields stay intact until the line is done.
    std::vector<std::string>& vField = ctx.m_vTokens;
    if (!CLogText::Tokenize(strLine, ",", CLogText::kMaxTokens, vField) || vField.size() != 6) {
        return LOGSHIFT_READ_SKIP;
    }
    for (size_t i = 0; i < 6; ++i) {
        vField[i] = CLogText::Trim(vField[i]);
        // One title in its own column is enough to take the line for a title row.
        if (vField[i] == g_apszTitles[i]) {
            return LOGSHIFT_READ_SKIP;
        }
    }
    if (vField[1] != "DWCAN" && vField[1] != "SWCAN") {
        return LOGSHIFT_READ_SKIP;
    }

    if (!frame.SetDataText(vField[5])) {
        return LOGSHIFT_ERR_RECORD;
    }
    int32_t lResult = ParseChannel(vField[0], frame.lChannel);
    if (lResult != LOGSHIFT_OK) {
        return lResult;
    }
    uint64_t ullMicros = 0;
    if (!CLogText::ParseDirection(vField[2], frame.bRx) || !CLogText::ParseUnsigned(vField[3], ullMicros)) {
        return LOGSHIFT_ERR_LINE;
    }
    // Microseconds to seconds: 1500000 becomes 1.5.
    frame.dTime = static_cast<double>(ullMicros) / 1000000.0;

    // The identifier as 2 hex bytes (11-bit) or at least 4 (29-bit: the first 4).
    std::vector<std::string> vIdBytes;
    // Three bytes fit neither form and are refused; of five, the first four are used.
    if (!CLogText::Tokenize(vField[4], " ", CLogText::kMaxTokens, vIdBytes) ||
        (vIdBytes.size() != 2 && vIdBytes.size() < 4) ||
        !frame.SetIdBytes(vIdBytes.data(), std::min<size_t>(vIdBytes.size(), 4))) {
        return LOGSHIFT_ERR_RECORD;
    }
    // Reached only by complete frames, so skipped and faulty lines are not noted.
    ctx.NoteRecord(frame.dTime);
    return LOGSHIFT_OK;
}
