/*
 * Formats printf-style text into the caller's buffer, cut to 1023 characters plus terminator.
 */
#include "common/LastErrorText.h"

#include <cstdio>

void FormatLastErrorText(char (&szText)[LAST_ERROR_FORMAT_SIZE], const char* pszFormat, va_list args)
{
    szText[0] = '\0';
    if (pszFormat != nullptr) {
        std::vsnprintf(szText, sizeof(szText), pszFormat, args);
    }
}
