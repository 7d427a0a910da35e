// Feeds arbitrary bytes to the ASC reader as a whole log file
// (FuzzLogReader.h: buffer and file readings, the driver's loop).
#include "FuzzLogReader.h"
#include "logshift/AscReader.h"

namespace {

// The data text is rebuilt from the line's tokens: each of its words is one,
// and there are no more of them than the count says.
void CheckFrame(const std::string& strLine, const SLogFrame& frame)
{
    std::vector<std::string> vWords;
    fuzz_log::Require(CLogText::Tokenize(frame.strData, " ", CLogText::kMaxTokens, vWords));
    fuzz_log::Require(vWords.size() <= static_cast<size_t>(frame.lDataCount));
    for (const std::string& strWord : vWords) {
        fuzz_log::Require(strLine.find(strWord) != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const fuzz_log::SReader s_reader = fuzz_log::ReaderOf<CAscReader>(fuzz_log::kSkipsInside, CheckFrame);
    return fuzz_log::Run(s_reader, pData, nSize);
}
