// Feeds arbitrary bytes to the registry stand-in's reader of a key's values
// file, as CRegKey reads it, and checks the caller's rules beside memory
// safety: a text without the header yields no values, at most one value comes
// of each line, a name or data is never longer than the text it came from,
// and what is read writes back to a text that reads the same. The bytes also
// make a list of values that must come back whole through Text and Parse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/RegValueList.h"

using plat::RegType;
using plat::SRegValue;
using plat::SRegValueList;

namespace {

void Check(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

bool SameValues(const SRegValueList& a, const SRegValueList& b)
{
    if (a.values.size() != b.values.size()) {
        return false;
    }
    for (size_t i = 0; i < a.values.size(); ++i) {
        const SRegValue& x = a.values[i];
        const SRegValue& y = b.values[i];
        if (x.strName != y.strName || x.eType != y.eType || x.data != y.data) {
            return false;
        }
    }
    return true;
}

void CheckReadText(const char* pText, size_t nSize)
{
    SRegValueList list;
    const bool bRead = list.Parse(pText, nSize);
    if (!bRead) {
        Check(list.values.empty());
        return;
    }
    size_t nLines = 0;
    for (size_t i = 0; i < nSize; ++i) {
        nLines += pText[i] == '\n' ? 1 : 0;
    }
    Check(list.values.size() <= nLines);  // the header's line ends with one
    for (const SRegValue& value : list.values) {
        Check(value.strName.size() <= nSize);
        Check(value.eType == RegType::Dword ? value.data.size() == 4 : value.data.size() <= nSize);
    }
    const std::string strText = list.Text();
    SRegValueList again;
    Check(again.Parse(strText.data(), strText.size()));
    Check(SameValues(list, again));
}

void CheckWrittenList(const uint8_t* pData, size_t nSize)
{
    FuzzedDataProvider provider(pData, nSize);
    SRegValueList list;
    while (provider.remaining_bytes() > 0 && list.values.size() < 64) {
        SRegValue value;
        const uint8_t ucType = provider.ConsumeIntegral<uint8_t>();
        value.eType = static_cast<RegType>(ucType < 8 ? ucType : provider.ConsumeIntegral<uint32_t>());
        value.strName = provider.ConsumeRandomLengthString(64);
        if (value.eType == RegType::Dword) {
            value.data = plat::RegDwordData(provider.ConsumeIntegral<uint32_t>());
        } else {
            value.data = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 256));
        }
        list.values.push_back(std::move(value));
    }
    const std::string strText = list.Text();
    SRegValueList again;
    Check(again.Parse(strText.data(), strText.size()));
    Check(SameValues(list, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CheckReadText(reinterpret_cast<const char*>(pData), nSize);
    CheckWrittenList(pData, nSize);
    return 0;
}
