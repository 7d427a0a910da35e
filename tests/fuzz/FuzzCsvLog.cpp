// Feeds arbitrary bytes to the data-log CSV reader as a whole log file
// (FuzzLogReader.h: buffer and file readings, the driver's loop).
#include "FuzzLogReader.h"
#include "logshift/CsvReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static const fuzz_log::SReader s_reader =
        fuzz_log::ReaderOf<CCsvReader>(fuzz_log::kMayTrigger | fuzz_log::kMaySkip, fuzz_log::CheckDataWordsFromLine);
    return fuzz_log::Run(s_reader, pData, nSize);
}
