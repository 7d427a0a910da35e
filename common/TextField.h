// Bounded copies into fixed-size text fields of records: the text is cut to
// the field less its terminator, and the rest of the field is zeroed.
#pragma once

#include <cstddef>
#include <cstring>

inline void CopyText(char* pszOut, size_t nOut, const char* pszIn)
{
    if (pszOut == nullptr || nOut == 0) {
        return;
    }
    const size_t nLength = pszIn != nullptr ? ::strnlen(pszIn, nOut - 1) : 0;
    if (nLength > 0) {
        std::memcpy(pszOut, pszIn, nLength);
    }
    std::memset(pszOut + nLength, 0, nOut - nLength);
}

template <size_t N>
inline void CopyText(char (&szOut)[N], const char* pszIn)
{
    CopyText(szOut, N, pszIn);
}
