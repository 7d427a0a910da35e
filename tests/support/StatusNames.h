// Status and result codes by name in the tests: a failing assertion prints
// "ERR_INVALID_CHANNEL_ID (0x02)", not "2".
//
//   EXPECT_STATUS(ERR_INVALID_CHANNEL_ID, channel.vDisconnect());
//   ASSERT_STATUS(STATUS_NOERROR, list.vIoctl(...)) << "message";
//
// compare two J2534 status codes (common/J2534Defs.h). The command-channel
// driver's results (XRB_RESULT) need no macro: EXPECT_EQ prints them by name
// through the PrintTo below, in every test program that includes this
// header.
//
// Header-only, so that every test program can include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>

#include "common/J2534Defs.h"
#include "common/J2534StatusNames.h"
#include "device/XRB_Protocol.h"

namespace kvxtest {

using ::J2534StatusName;

// "ERR_FAILED (0x07)"; a number that names no status: "0x4711 (no J2534 status)".
inline std::string J2534StatusText(int64_t llStatus)
{
    char szNumber[32];
    std::snprintf(szNumber, sizeof(szNumber), "0x%02llX", static_cast<unsigned long long>(llStatus));
    const char* pszName =
        llStatus >= 0 && llStatus <= UINT32_MAX ? J2534StatusName(static_cast<uint32_t>(llStatus)) : nullptr;
    if (pszName == nullptr) {
        return std::string(szNumber) + " (no J2534 status)";
    }
    return std::string(pszName) + " (" + szNumber + ")";
}

// A status is an integer or an unscoped enumerator; a scoped result type
// (XRB_RESULT) is compared with EXPECT_EQ instead.
template <typename T>
int64_t StatusValue(const T& value)
{
    static_assert(std::is_integral<T>::value || (std::is_enum<T>::value && std::is_convertible<T, int64_t>::value),
                  "EXPECT_STATUS compares J2534 status codes");
    return static_cast<int64_t>(value);
}

// The predicate behind EXPECT_STATUS and ASSERT_STATUS: the two codes are
// equal; else both are shown by name.
template <typename TExpected, typename TActual>
::testing::AssertionResult StatusEqual(const char* pszExpected, const char* pszActual, const TExpected& expected,
                                       const TActual& actual)
{
    const int64_t llExpected = StatusValue(expected);
    const int64_t llActual = StatusValue(actual);
    if (llExpected == llActual) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "Expected equality of these status codes:\n  " << pszExpected
                                         << "\n    Which is: " << J2534StatusText(llExpected) << "\n  " << pszActual
                                         << "\n    Which is: " << J2534StatusText(llActual);
}

// The name of a driver result: "ERR_TIMEOUT"; null for a value outside the type.
inline const char* XrbResultName(XRB_RESULT eResult)
{
#define KVX_XRB_NAME(code) \
    case XRB_RESULT::code: \
        return #code;
    switch (eResult) {
        KVX_XRB_NAME(OK)
        KVX_XRB_NAME(ERR_ARGUMENT)
        KVX_XRB_NAME(ERR_NO_FRAME)
        KVX_XRB_NAME(ERR_SEND)
        KVX_XRB_NAME(ERR_THREAD)
        KVX_XRB_NAME(ERR_CLOSE_THREAD)
        KVX_XRB_NAME(ERR_DEVICE)
        KVX_XRB_NAME(ERR_NO_RESPONSE_CMD)
        KVX_XRB_NAME(ERR_MEMORY)
        KVX_XRB_NAME(ERR_END_EVENT)
        KVX_XRB_NAME(ERR_CLOSE_END_EVENT)
        KVX_XRB_NAME(ERR_TIMEOUT)
        KVX_XRB_NAME(ERR_NOT_OPEN)
        KVX_XRB_NAME(ERR_CREATE)
        KVX_XRB_NAME(ERR_DISCONNECTED)
    }
#undef KVX_XRB_NAME
    return nullptr;
}

}  // namespace kvxtest

// How GoogleTest prints a driver result: "XRB_RESULT::ERR_TIMEOUT (12)". In
// the type's own (global) namespace, where GoogleTest looks for it.
inline void PrintTo(XRB_RESULT eResult, std::ostream* pOut)
{
    const char* pszName = kvxtest::XrbResultName(eResult);
    *pOut << "XRB_RESULT::" << (pszName != nullptr ? pszName : "?") << " (" << XRB_ResultCode(eResult) << ")";
}

#define EXPECT_STATUS(expected, actual) EXPECT_PRED_FORMAT2(::kvxtest::StatusEqual, expected, actual)
#define ASSERT_STATUS(expected, actual) ASSERT_PRED_FORMAT2(::kvxtest::StatusEqual, expected, actual)
