// The texts of the RP1210 result codes: the error-text exports hand them to
// applications, and a failing command writes them into the last-error text.
#pragma once

#include <cstdint>

enum : uint32_t {
    // The longest text has 77 characters: a caller's buffer holds at least
    // this many bytes.
    RP1210_ERROR_TEXT_SIZE = 78,
};

enum : int32_t {
    RP1210_NO_SUB_ERROR = -1,  // the sub-error code that RP1210_GetLastErrorMsg always writes
};

// The text of a code, or null for a code that has none.
const char* FindErrorText(int16_t sErrorCode);

// Writes the text of the code into pszText (RP1210_ERROR_TEXT_SIZE bytes at
// least) and answers true. A code without a text gets "indicates no error"
// (0..127) or "Undefined error" (any other) and answers false.
bool GetErrorText(int16_t sErrorCode, char* pszText);

// Writes the text of the code into the library's last-error text; four codes
// are worded more fully there. A code without a text writes the fallback of
// GetErrorText.
void SetLastErrorCodeText(int16_t sErrorCode);

// The work of RP1210_GetErrorMsg: ERR_INVALID_COMMAND for a null buffer;
// else the text as GetErrorText writes it and RP1210_NO_ERRORS, or
// ERR_CODE_NOT_FOUND for a code without a text (the buffer then holds the
// fallback). The code is the caller's, not the last one the library answered.
int16_t GetErrorMsg(int16_t sErrorCode, char* pszText);

// The work of RP1210_GetLastErrorMsg: writes RP1210_NO_SUB_ERROR to a
// sub-error pointer that is not null, whatever the result, then answers as
// GetErrorMsg.
int16_t GetLastErrorMsg(int16_t sErrorCode, int32_t* plSubErrorCode, char* pszText);
