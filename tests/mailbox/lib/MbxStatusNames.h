// Assertions on the mailbox exports' statuses that print the statuses by
// their names (MBX_ERR_INVALID_HANDLE, not 33).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mailbox/Mailbridge.h"

namespace mailbridgelibtest {

// Compares two mailbox statuses as numbers and builds a readable failure text. EXPECT_MBX and
// ASSERT_MBX pass both values with their source texts to MbxStatusEqual, which asks MbxStatusName
// for names only on a mismatch.
inline std::string MbxStatusName(int64_t llStatus)
{
    switch (llStatus) {
// The # operator takes the argument unexpanded, so the text stays the constant's name even if that
// constant is itself a macro.
#define KVX_MBX_NAME(code) \
    case code:             \
        return #code;
        KVX_MBX_NAME(MBX_SUCCESS)
        KVX_MBX_NAME(MBX_ERR_RP1210_CALL)
        KVX_MBX_NAME(MBX_ERR_PROTOCOL_NOT_SERVED)
        KVX_MBX_NAME(MBX_ERR_BIT_TIMING)
        KVX_MBX_NAME(MBX_ERR_ID_SIZE)
        KVX_MBX_NAME(MBX_ERR_DATA_COUNT)
        KVX_MBX_NAME(MBX_ERR_UNKNOWN_MAILBOX)
        KVX_MBX_NAME(MBX_ERR_NULL_MAILBOX)
        KVX_MBX_NAME(MBX_ERR_LINK_NOT_INITIALISED)
        KVX_MBX_NAME(MBX_ERR_REMOTE_DATA)
        KVX_MBX_NAME(MBX_ERR_RP1210_FAILED)
        KVX_MBX_NAME(MBX_ERR_NOT_SUPPORTED)
        KVX_MBX_NAME(MBX_ERR_INVALID_HANDLE)
#undef KVX_MBX_NAME
    default:
        // A status without a case keeps its number: 99 gives "status 99".
        return "status " + std::to_string(llStatus);
    }
}

inline ::testing::AssertionResult MbxStatusEqual(const char* pszExpected, const char* pszActual, int64_t llExpected,
                                                 int64_t llActual)
{
    if (llExpected == llActual) {
        return ::testing::AssertionSuccess();
    }
    // The source text helps when the expected value is a variable, such as c.lStatus in a case
    // table.
    return ::testing::AssertionFailure() << pszActual << " answered " << MbxStatusName(llActual) << ", expected "
                                         << MbxStatusName(llExpected) << " (" << pszExpected << ")";
}

}  // namespace mailbridgelibtest

#define EXPECT_MBX(expected, actual) EXPECT_PRED_FORMAT2(::mailbridgelibtest::MbxStatusEqual, expected, actual)
// Returns from the calling function on failure, so that function must return void.
#define ASSERT_MBX(expected, actual) ASSERT_PRED_FORMAT2(::mailbridgelibtest::MbxStatusEqual, expected, actual)
