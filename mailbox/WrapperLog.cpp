#include "mailbox/WrapperLog.h"

#include <cstdarg>
#include <cstdio>

// Placeholder: the wrapper's own opening of the trace log comes with the
// handle calls.
void MbxLog(uint32_t ulLevel, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    char szText[4128];
    std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    LogTrace("Kvx32", "Name()", ulLevel, "%s", szText);
}
