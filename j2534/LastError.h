// The last-error text of the J2534 layer: one recorder for every layer of the
// library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/LastErrorText.h"  // SetLastErrorText: this build keeps 119 characters

// Stores the fixed text of a status code; codes without a text change nothing.
void SetLastErrorFromCode(uint32_t ulStatus);
// Copies the text: at most ulLength - 1 characters and never more than 119.
void CopyLastErrorText(char* pszBuffer, uint32_t ulLength);
// The fixed text of a status code, or null when it has none.
const char* GetStatusText(uint32_t ulStatus);
