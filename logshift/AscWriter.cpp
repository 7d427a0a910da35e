/*
 * Prints an ASC log to ctx.m_pOutput as header, frame lines and footer, in that order and in the
 * layout that CAscReader reads. A null output counts as a failed write in each of these steps.
 * FormatRecord builds the line apart from the output, so WriteRecord can check that its full
 * length was written.
 */
#include "logshift/AscWriter.h"

#include <cstdio>

#include "logshift/LogDate.h"

int32_t CAscWriter::WriteHeader(CLogContext& ctx)
{
    const SLogStart& st = ctx.m_start;
    // Keep both blanks after "hex": CAscReader::ParseHeader looks for this exact text.
    if (ctx.m_pOutput == nullptr || std::fprintf(ctx.m_pOutput, "%s %s %s %d %d:%02d:%02d %s %d\n%s\n%s\n", "date",
                                                 CLogDate::WeekdayName(st.lWeekday), CLogDate::MonthName(st.lMonth),
                                                 st.lDay, st.Hour12(), st.lMinute, st.lSecond, st.IsPm() ? "pm" : "am",
                                                 st.lYear, "base hex  timestamps absolute", "Begin Triggerblock") < 0) {
        return LOGSHIFT_ERR_WRITE_HEADER;
    }
    return LOGSHIFT_OK;
}

std::string CAscWriter::FormatRecord(const SLogFrame& frame)
{
    char szId[16];
    int iDigits = std::snprintf(szId, sizeof(szId), "%X", static_cast<unsigned>(frame.ulId));
    std::string strId = szId;
    if (frame.b29Bit) {
        strId += 'x';
    }
    // One blank follows a short ID: 0x7E8 becomes "7E8 ", while 0x18DAF110 stays "18DAF110x". The
    // "x" is not counted in iDigits.
    if (iDigits < (frame.b29Bit ? 8 : 4)) {
        strId += ' ';
    }
    // This first call just measures, so long data text is not cut. Its format must stay the same
    // as that of the second call.
    int iLen = std::snprintf(nullptr, 0, "%.6f %d  %s        %s   d %d %s\n", frame.dTime,
                             static_cast<int>(frame.lChannel), strId.c_str(), frame.bRx ? "Rx" : "Tx",
                             static_cast<int>(frame.lDataCount), frame.strData.c_str());
    if (iLen < 0) {
        return std::string();
    }
    // The extra character takes the terminating null, which resize then removes.
    std::string strLine(static_cast<size_t>(iLen) + 1, '\0');
    std::snprintf(&strLine[0], strLine.size(), "%.6f %d  %s        %s   d %d %s\n", frame.dTime,
                  static_cast<int>(frame.lChannel), strId.c_str(), frame.bRx ? "Rx" : "Tx",
                  static_cast<int>(frame.lDataCount), frame.strData.c_str());
    strLine.resize(static_cast<size_t>(iLen));
    return strLine;
}

int32_t CAscWriter::WriteRecord(CLogContext& ctx, const SLogFrame& frame)
{
    std::string strLine = FormatRecord(frame);
    // An empty line means that formatting failed, and is reported as a write failure.
    if (ctx.m_pOutput == nullptr || strLine.empty() ||
        std::fwrite(strLine.data(), 1, strLine.size(), ctx.m_pOutput) != strLine.size()) {
        return LOGSHIFT_ERR_WRITE_RECORD;
    }
    return LOGSHIFT_OK;
}

int32_t CAscWriter::WriteFooter(CLogContext& ctx)
{
    if (ctx.m_pOutput == nullptr || std::fputs(kFooter, ctx.m_pOutput) < 0) {
        return LOGSHIFT_ERR_WRITE_FOOTER;
    }
    return LOGSHIFT_OK;
}
