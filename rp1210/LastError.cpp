// The last-error text of the RP1210 library.
#include "rp1210/LastError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Written by every layer of the library, from any thread. The lock only keeps
// a text from being torn by two writers; the last writer wins.
char g_szLastErrorText[RP1210_LAST_ERROR_SIZE] = {0};
std::mutex g_lastErrorLock;

}  // namespace

void SetLastErrorText(const char* pszFormat, ...)
{
    char szBuffer[LAST_ERROR_FORMAT_SIZE];
    va_list args;
    va_start(args, pszFormat);
    FormatLastErrorText(szBuffer, pszFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_lastErrorLock);
    const size_t nLength =
        std::strlen(szBuffer) < sizeof(g_szLastErrorText) ? std::strlen(szBuffer) : sizeof(g_szLastErrorText) - 1;
    std::memcpy(g_szLastErrorText, szBuffer, nLength);
    g_szLastErrorText[nLength] = '\0';
}

void CopyLastErrorText(char* pszBuffer, uint32_t ulLength)
{
    if (pszBuffer == nullptr || ulLength == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_lastErrorLock);
    const size_t nRoom = ulLength < sizeof(g_szLastErrorText) ? ulLength : sizeof(g_szLastErrorText);
    const size_t nText = std::strlen(g_szLastErrorText);
    const size_t nCopy = nText < nRoom ? nText : nRoom - 1;
    std::memcpy(pszBuffer, g_szLastErrorText, nCopy);
    pszBuffer[nCopy] = '\0';
}
