// The last-error text of the RP1210 library: one recorder for every layer of
// the library, holding at most 199 characters.
#pragma once

#include <cstdint>

#include "common/LastErrorText.h"  // SetLastErrorText: this build keeps 199 characters

enum : uint32_t {
    RP1210_LAST_ERROR_SIZE = 200,  // 199 characters and the terminator
};

// Copies the text: at most ulLength - 1 characters and never more than 199.
void CopyLastErrorText(char* pszBuffer, uint32_t ulLength);
