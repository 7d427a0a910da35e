// The texts of the RP1210 result codes: the table that the error-text exports
// hand out, its fallbacks, and the last-error form with its four rewordings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "Rp1210TestSupport.h"
#include "rp1210/ErrorText.h"
#include "rp1210/RP1210Codes.h"
#include "tests/support/Rp1210CodeNames.h"

namespace {

using kvxtest::Rp1210CodeName;

// One code with what the lookup must answer for it. pszText is filled even where bFound is false,
// because GetErrorText still writes a fallback text then; FindErrorText has no fallback and must
// give null for the same row.
struct TEXT_CASE {
    int16_t sCode;
    bool bFound;
    const char* pszText;
};

// Shared by the direct lookup test and the last-error test, so a changed text shows up in both.
// Codes 0, 1 and 127 fall back to "indicates no error", while the other unlisted codes here,
// negative ones included, fall back to "Undefined error". The text alone does not tell whether a
// code was found: ERR_INVALID_KEY_STRING is a listed code whose text says that no description is
// available.
const TEXT_CASE kTextCases[] = {
    {RP1210_NO_ERRORS, false, "indicates no error"},
    {1, false, "indicates no error"},
    {127, false, "indicates no error"},
    {ERR_RP1210_PIN_INVALID, true, "indicates that the pin is not supported."},
    {ERR_DLL_NOT_INITIALIZED, true, "indicates that the API DLL was not initialized."},
    {ERR_INVALID_CLIENT_ID, true, "indicates that the identifier for the client was invalid."},
    {ERR_HARDWARE_NOT_RESPONDING, true, "indicates that the device hardware interface is not responding."},
    {ERR_INVALID_COMMAND, true, "indicates that the command number/parameters are wrongly specified."},
    {ERR_TXMESSAGE_STATUS, false, "Undefined error"},
    {ERR_CANNOT_SET_PRIORITY, false, "Undefined error"},
    {ERR_CHANGE_MODE_FAILED, true, "Change_1708_Mode was tried while multiple clients were connected."},
    {ERR_CODE_NOT_FOUND, true, "there is no description available for the requested error code."},
    {ERR_WINDOW_HANDLE_REQUIRED, true, "returned if a notification was requested and no Window Handle"},
    {ERR_MAX_NOTIFY_EXCEEDED, true, "returned if notification is requested and no more handles are available."},
    {161, false, "Undefined error"},
    {203, false, "Undefined error"},
    {ERR_INVALID_KEY_STRING, true, "there is no description available for the requested error code."},
    {ERR_COMMAND_TIMED_OUT, true, "Command timed out."},
    {ERR_DATA_LINK_CONFLICT, true, "There is data link conflict."},
    {ERR_CAN_BAUD_SET_NONSTANDARD, true, "Another application already has the baud rate set non-standard."},
    {ERR_MULTIPLE_CONNECTIONS_NOT_ALLOWED_NOW, true, "multiple connections not allowed now."},
    {ERR_J1708_BAUD_SET_NONSTANDARD, true, "Another application already has the baud rate set non-standard."},
    {ERR_J1939_BAUD_SET_NONSTANDARD, true, "Another application already has the baud rate set non-standard."},
    {ERR_ISO15765_BAUD_SET_NONSTANDARD, true, "Another application already has the baud rate set non-standard."},
    {ERR_J1850_BAUD_SET_NONSTANDARD, false, "Undefined error"},
    {ERR_RP1210_INVALID_IOCTL_ID, true, "The identifier for the requested Ioctl operation is invalid."},
    {ERR_RP1210_NULL_PARAMETER, true, "NULL pointer supplied where a valid pointer is required."},
    {ERR_HARDWARE_NOT_SUPPORTED, true, "The API will return this value if hardware is not supported for that command."},
    {ERR_MESSAGE_TOO_SHORT, true, "indicates that the message being sought to be transmitted/read is too short."},
    {605, false, "Undefined error"},
    {-ERR_HARDWARE_NOT_RESPONDING, false, "Undefined error"},
    {-1, false, "Undefined error"},
};

}  // namespace

TEST(Rp1210ErrorText, CodesGiveTheirTextsAndFallbacks)
{
    for (const TEXT_CASE& row : kTextCases) {
        char szText[RP1210_ERROR_TEXT_SIZE];
        // Filling the buffer leaves no terminator in it, so the comparison below passes only if
        // GetErrorText wrote both the text and its closing zero.
        std::memset(szText, '#', sizeof(szText));
        EXPECT_EQ(GetErrorText(row.sCode, szText), row.bFound) << Rp1210CodeName(row.sCode);
        EXPECT_STREQ(szText, row.pszText) << Rp1210CodeName(row.sCode);
        const char* pszFound = FindErrorText(row.sCode);
        // EXPECT_STREQ accepts null pointers and treats two nulls as equal, so one check covers
        // the listed and the unlisted codes.
        EXPECT_STREQ(pszFound, row.bFound ? row.pszText : nullptr) << Rp1210CodeName(row.sCode);
    }
}

TEST(Rp1210ErrorText, EveryTextFitsTheBufferAndOnlyTheListedCodesHaveOne)
{
    int nFound = 0;
    size_t nLongest = 0;
    // The counter is wider than the code type on purpose: an int16_t is never greater than 32767,
    // so the loop condition would stay true for good.
    for (int32_t lCode = std::numeric_limits<int16_t>::min(); lCode <= std::numeric_limits<int16_t>::max(); ++lCode) {
        const int16_t sCode = static_cast<int16_t>(lCode);
        // One byte more than the largest text: the copy leaves the guard alone.
        char szText[RP1210_ERROR_TEXT_SIZE + 1];
        std::memset(szText, '#', sizeof(szText));
        const bool bFound = GetErrorText(sCode, szText);
        // The index is that of the extra last byte. An ASSERT ends the test at the first bad code
        // instead of repeating the failure for up to 65536 of them.
        ASSERT_EQ(szText[RP1210_ERROR_TEXT_SIZE], '#') << "code " << lCode << " writes past its buffer";
        ASSERT_EQ(bFound, FindErrorText(sCode) != nullptr) << "code " << lCode;
        // Fallback texts are left out of the count and the longest length; for them only the guard
        // byte above checks the size.
        if (bFound) {
            ++nFound;
            nLongest = std::max(nLongest, std::strlen(szText));
        }
    }
    // Adding a code to the table or removing one means changing this number as well.
    EXPECT_EQ(nFound, 58) << "the table's codes, ERR_J1850_BAUD_SET_NONSTANDARD not among them";
    // The size must match exactly, with one byte for the terminator: a longer text fails here, and
    // so does a constant with room to spare.
    EXPECT_EQ(nLongest + 1, static_cast<size_t>(RP1210_ERROR_TEXT_SIZE));
}

TEST(Rp1210ErrorText, NullBufferOnlyAnswersTheFoundFlag)
{
    // A null buffer is allowed at this level, for a listed code and for one that gets a fallback;
    // the exports tested further down refuse it.
    EXPECT_TRUE(GetErrorText(ERR_HARDWARE_NOT_RESPONDING, nullptr));
    EXPECT_FALSE(GetErrorText(ERR_TXMESSAGE_STATUS, nullptr));
}

// The last-error form words four codes more fully and otherwise writes what
// GetErrorText hands out, fallbacks included.
TEST(Rp1210ErrorText, LastErrorFormRewordsFourCodes)
{
    struct LAST_CASE {
        int16_t sCode;
        const char* pszText;
    };
    const LAST_CASE kCases[] = {
        {ERR_INVALID_CLIENT_ID, "indicates that the identifier for the client that is being sought was invalid."},
        {ERR_INVALID_COMMAND, "indicates the command number/parameters associated are wrongly specified."},
        {ERR_CHANGE_MODE_FAILED, "indicates Change_1708_Mode was tried while multiple clients were connected."},
        {ERR_CODE_NOT_FOUND, "indicates that there is no description available for the requested error code."},
    };
    for (const LAST_CASE& row : kCases) {
        // A known text is set first, so a call that leaves the last error unchanged cannot pass on
        // the text of the previous row.
        SetLastErrorText("earlier text");
        SetLastErrorCodeText(row.sCode);
        EXPECT_EQ(rp1210test::LastErrorText(), row.pszText) << Rp1210CodeName(row.sCode);
    }
    // Every other row must read the same through both paths. The reworded codes are skipped
    // because kTextCases holds their GetErrorText wording: ERR_CHANGE_MODE_FAILED starts with
    // "Change_1708_Mode" there, but with "indicates Change_1708_Mode" in the last-error form.
    for (const TEXT_CASE& row : kTextCases) {
        bool bReworded = false;
        for (const LAST_CASE& reworded : kCases) {
            bReworded = bReworded || reworded.sCode == row.sCode;
        }
        if (bReworded) {
            continue;
        }
        SetLastErrorText("earlier text");
        SetLastErrorCodeText(row.sCode);
        EXPECT_EQ(rp1210test::LastErrorText(), row.pszText) << Rp1210CodeName(row.sCode);
    }
}

// What the two error-text exports answer: the caller's code is only
// translated, and the sub-error is -1 on every path, the refusal included.
TEST(Rp1210ErrorText, ErrorMessageAnswersAndSubError)
{
    // sResult is what both exports must return for the row, not the code passed in. bBuffer false
    // stands for a caller that passes a null text buffer, where no text is expected.
    struct MSG_CASE {
        int16_t sCode;
        bool bBuffer;
        int16_t sResult;
        const char* pszText;
        const char* pszCase;
    };
    // ERR_CODE_NOT_FOUND as a result does not mean an empty buffer: the fallback text is written
    // all the same, as for RP1210_NO_ERRORS. In the last row the code is a listed one, so
    // ERR_INVALID_COMMAND can come only from the null buffer.
    const MSG_CASE kCases[] = {
        {ERR_HARDWARE_NOT_RESPONDING, true, RP1210_NO_ERRORS,
         "indicates that the device hardware interface is not responding.", "ERR_HARDWARE_NOT_RESPONDING"},
        {ERR_RP1210_PIN_INVALID, true, RP1210_NO_ERRORS, "indicates that the pin is not supported.",
         "ERR_RP1210_PIN_INVALID"},
        {RP1210_NO_ERRORS, true, ERR_CODE_NOT_FOUND, "indicates no error", "RP1210_NO_ERRORS"},
        {ERR_TXMESSAGE_STATUS, true, ERR_CODE_NOT_FOUND, "Undefined error", "ERR_TXMESSAGE_STATUS"},
        {ERR_J1850_BAUD_SET_NONSTANDARD, true, ERR_CODE_NOT_FOUND, "Undefined error", "ERR_J1850_BAUD_SET_NONSTANDARD"},
        {ERR_HARDWARE_NOT_RESPONDING, false, ERR_INVALID_COMMAND, nullptr, "null buffer"},
    };
    for (const MSG_CASE& row : kCases) {
        char szText[RP1210_ERROR_TEXT_SIZE] = "untouched";
        char* pszText = row.bBuffer ? szText : nullptr;
        EXPECT_EQ(GetErrorMsg(row.sCode, pszText), row.sResult) << row.pszCase;
        if (row.bBuffer) {
            EXPECT_STREQ(szText, row.pszText) << row.pszCase;
        }

        // Restored so that GetLastErrorMsg has to write the text itself and cannot pass on what
        // GetErrorMsg left behind.
        std::strcpy(szText, "untouched");
        // Starts at a value other than the expected -1, which shows that the call stored it, on
        // the null-buffer row too.
        int32_t lSubError = 0;
        EXPECT_EQ(GetLastErrorMsg(row.sCode, &lSubError, pszText), row.sResult) << row.pszCase;
        EXPECT_EQ(lSubError, RP1210_NO_SUB_ERROR) << row.pszCase;
        EXPECT_STREQ(szText, row.bBuffer ? row.pszText : "untouched") << row.pszCase;
        // The sub-error pointer is optional: a null one must not change the result.
        EXPECT_EQ(GetLastErrorMsg(row.sCode, nullptr, pszText), row.sResult) << row.pszCase << ", no sub-error";
    }
}
