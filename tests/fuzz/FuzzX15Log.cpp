// Feeds arbitrary bytes to the x15 reader as a whole log file
// (FuzzLogReader.h: buffer and file readings, the driver's loop).
#include "FuzzLogReader.h"
#include "logshift/X15Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // The data count is a field of its own, not the words of the data text.
    static const fuzz_log::SReader s_reader = fuzz_log::ReaderOf<CX15Reader>(0, fuzz_log::CheckDataTextFromLine);
    return fuzz_log::Run(s_reader, pData, nSize);
}
