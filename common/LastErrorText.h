// The last-error text: every layer of a library records its failures here.
// Each build defines it once (the J2534 library keeps 119 characters, the
// RP1210 library 199), so that common/ and device/ need no header of a build.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/LogCall.h"  // KVX_PRINTF

// Formats the message and keeps as many of its first characters as the
// build's text holds.
void SetLastErrorText(const char* pszFormat, ...) KVX_PRINTF(1, 2);

enum : uint32_t {
    LAST_ERROR_FORMAT_SIZE = 1024,  // the formatted text, before a build cuts it
};

// The formatting step of every build's SetLastErrorText: an empty text for a
// null format.
void FormatLastErrorText(char (&szText)[LAST_ERROR_FORMAT_SIZE], const char* pszFormat, va_list args);
