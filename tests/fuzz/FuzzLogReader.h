// Shared body of the text log readers' fuzz targets. The input is a whole log
// file. It is read twice, and both readings must agree:
//   - from the buffer: lines taken with CLogText::NextLine, the header lines
//     handed to the reader's ParseHeader and every record line to its
//     ParseRecord, as the reader does;
//   - from a file: the reader's own ReadHeader and ReadRecord in the
//     conversion driver's loop, which must end within one call per line.
// Every line taken moves the position on and is a piece of the input; every
// answer is one the driver knows; every header and frame stays within what a
// writer takes (start date in range, at most 8 data bytes, data text taken
// from the line).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "logshift/LogContext.h"
#include "logshift/LogText.h"
#include "logshift/Logshift.h"

namespace fuzz_log {

using fuzz_check::Require;

// What a reader may answer and how its ReadRecord goes over lines.
enum : unsigned {
    kEndIsError = 1,   // the input must end with a closing line (trigger log): else LOGSHIFT_ERR_LINE
    kSkipsInside = 2,  // ReadRecord passes over the lines ParseRecord skips (ASC)
    kMayTrigger = 4,   // LOGSHIFT_READ_TRIGGER is a record answer of this reader
    kMaySkip = 8,      // LOGSHIFT_READ_SKIP is a record answer in the driver's loop
};

// How one reader is driven and what it may answer.
struct SReader {
    size_t uiHeaderLines;
    int32_t (*pfnParseHeader)(CLogContext&, const std::vector<std::string>&);
    int32_t (*pfnParseRecord)(CLogContext&, const std::string&);
    int32_t (*pfnReadHeader)(CLogContext&);
    int32_t (*pfnReadRecord)(CLogContext&);
    unsigned uFlags;
    // The frame of an answer LOGSHIFT_OK against the line it came from.
    void (*pfnCheckFrame)(const std::string& strLine, const SLogFrame& frame);

    bool bHas(unsigned uFlag) const { return (uFlags & uFlag) != 0; }
};

template <typename TReader>
SReader ReaderOf(unsigned uFlags, void (*pfnCheckFrame)(const std::string&, const SLogFrame&))
{
    return {TReader::kHeaderLines, TReader::ParseHeader, TReader::ParseRecord,
            TReader::ReadHeader,   TReader::ReadRecord,  uFlags,
            pfnCheckFrame};
}

// What one reading met, in order.
struct SStep {
    int32_t lResult = 0;
    bool bEnd = false;
    SLogFrame frame;
};

inline bool SameFrame(const SLogFrame& a, const SLogFrame& b)
{
    const bool bSameTime = a.dTime == b.dTime || (std::isnan(a.dTime) && std::isnan(b.dTime));
    return bSameTime && a.lChannel == b.lChannel && a.ulId == b.ulId && a.b29Bit == b.b29Bit && a.bRx == b.bRx &&
           a.lDataCount == b.lDataCount && a.strData == b.strData;
}

inline size_t CountWords(const std::string& strText)
{
    std::vector<std::string> vWords;
    Require(CLogText::Tokenize(strText, " ", CLogText::kMaxTokens, vWords));
    return vWords.size();
}

// The data text is a piece of the line.
inline void CheckDataTextFromLine(const std::string& strLine, const SLogFrame& frame)
{
    Require(strLine.find(frame.strData) != std::string::npos);
}

// ... and its words are the data bytes.
inline void CheckDataWordsFromLine(const std::string& strLine, const SLogFrame& frame)
{
    CheckDataTextFromLine(strLine, frame);
    Require(static_cast<size_t>(frame.lDataCount) == CountWords(frame.strData));
}

inline void CheckStart(const SLogStart& st)
{
    Require(st.lMonth >= 1 && st.lMonth <= 12 && st.lDay >= 1 && st.lDay <= 31);
    Require(st.lWeekday >= 1 && st.lWeekday <= 7);
    Require(st.lHour >= 1 && st.lHour <= 12 && (st.lHalfDay == 1 || st.lHalfDay == 2));
    Require(st.lMinute >= 0 && st.lMinute <= 59 && st.lSecond >= 0 && st.lSecond <= 59 && st.lYear >= 1900);
}

inline bool IsRecordAnswer(const SReader& reader, int32_t lResult)
{
    return lResult == LOGSHIFT_OK || lResult == LOGSHIFT_ERR_RECORD || lResult == LOGSHIFT_ERR_LINE ||
           (lResult == LOGSHIFT_READ_TRIGGER && reader.bHas(kMayTrigger)) ||
           (lResult == LOGSHIFT_READ_SKIP && reader.bHas(kMaySkip | kSkipsInside));
}

// The driver goes on after LOGSHIFT_OK (until the end), LOGSHIFT_READ_TRIGGER
// and LOGSHIFT_READ_SKIP.
inline bool GoesOn(int32_t lResult, bool bEnd)
{
    return !bEnd && (lResult == LOGSHIFT_OK || lResult == LOGSHIFT_READ_TRIGGER || lResult == LOGSHIFT_READ_SKIP);
}

// One line from the buffer: it moves the position on and is the input's own text.
inline int TakeLine(const char* pcData, size_t nSize, size_t& uiPos, std::string& strLine)
{
    const size_t uiBefore = uiPos;
    const int iRead = CLogText::NextLine(pcData, nSize, uiPos, strLine);
    Require(uiPos <= nSize);
    if (iRead == 1) {
        Require(uiPos > uiBefore && strLine.size() == uiPos - uiBefore);
        Require(std::memcmp(strLine.data(), pcData + uiBefore, strLine.size()) == 0);
        Require(strLine.size() <= CLogText::kMaxLineLength + 1);
    } else if (iRead == 0) {
        Require(uiBefore == nSize && uiPos == nSize);
    } else {
        Require(iRead == -1 && uiPos > uiBefore);
    }
    return iRead;
}

inline std::vector<SStep> ReadBuffer(const SReader& reader, const char* pcData, size_t nSize)
{
    std::vector<SStep> vSteps;
    CLogContext ctx;
    size_t uiPos = 0;
    std::string strLine;
    std::vector<std::string> vLines;
    while (vLines.size() < reader.uiHeaderLines && TakeLine(pcData, nSize, uiPos, strLine) == 1) {
        vLines.push_back(strLine);
    }
    SStep step;
    step.lResult = reader.pfnParseHeader(ctx, vLines);
    Require(step.lResult == LOGSHIFT_OK || step.lResult == LOGSHIFT_ERR_HEADER);
    vSteps.push_back(step);
    if (step.lResult != LOGSHIFT_OK) {
        return vSteps;
    }
    CheckStart(ctx.m_start);
    for (;;) {
        step = SStep();
        const int iRead = TakeLine(pcData, nSize, uiPos, strLine);
        if (iRead == 0 && !reader.bHas(kEndIsError)) {
            step.bEnd = true;
        } else if (iRead != 1) {
            step.lResult = LOGSHIFT_ERR_LINE;
        } else {
            step.lResult = reader.pfnParseRecord(ctx, strLine);
            Require(IsRecordAnswer(reader, step.lResult));
            step.bEnd = ctx.m_bEnd;
            if (step.lResult == LOGSHIFT_OK && !step.bEnd) {
                const SLogFrame& frame = ctx.m_frame;
                Require(frame.lDataCount >= 0 && frame.lDataCount <= 8);
                reader.pfnCheckFrame(strLine, frame);
            }
            step.frame = ctx.m_frame;
            if (step.lResult == LOGSHIFT_READ_SKIP && reader.bHas(kSkipsInside)) {
                continue;
            }
        }
        vSteps.push_back(step);
        if (!GoesOn(step.lResult, step.bEnd)) {
            return vSteps;
        }
    }
}

// The reader's own calls on a file holding the input, in the driver's loop.
inline std::vector<SStep> ReadFile(const SReader& reader, const char* pcData, size_t nSize)
{
    std::vector<SStep> vSteps;
    CLogContext ctx;
    ctx.m_pInput = std::tmpfile();
    Require(ctx.m_pInput != nullptr);
    Require(std::fwrite(pcData, 1, nSize, ctx.m_pInput) == nSize);
    std::rewind(ctx.m_pInput);

    SStep step;
    step.lResult = reader.pfnReadHeader(ctx);
    vSteps.push_back(step);
    if (step.lResult != LOGSHIFT_OK) {
        return vSteps;
    }
    // Each call takes at least one line: one more call than lines at most.
    size_t uiCalls = 0;
    const size_t uiMaxCalls = static_cast<size_t>(std::count(pcData, pcData + nSize, '\n')) + 2;
    do {
        Require(++uiCalls <= uiMaxCalls);
        step = SStep();
        step.lResult = reader.pfnReadRecord(ctx);
        step.bEnd = ctx.m_bEnd;
        step.frame = ctx.m_frame;
        vSteps.push_back(step);
    } while (GoesOn(step.lResult, step.bEnd));
    return vSteps;
}

inline int Run(const SReader& reader, const uint8_t* pData, size_t nSize)
{
    const char* pcData = reinterpret_cast<const char*>(pData);
    const std::vector<SStep> vFromBuffer = ReadBuffer(reader, pcData, nSize);
    const std::vector<SStep> vFromFile = ReadFile(reader, pcData, nSize);
    Require(vFromBuffer.size() == vFromFile.size());
    for (size_t i = 0; i < vFromBuffer.size(); ++i) {
        Require(vFromBuffer[i].lResult == vFromFile[i].lResult && vFromBuffer[i].bEnd == vFromFile[i].bEnd);
        if (vFromBuffer[i].lResult == LOGSHIFT_OK && !vFromBuffer[i].bEnd && i > 0) {
            Require(SameFrame(vFromBuffer[i].frame, vFromFile[i].frame));
        }
    }
    return 0;
}

}  // namespace fuzz_log
