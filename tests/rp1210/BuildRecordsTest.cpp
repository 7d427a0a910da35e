// The records of the RP1210 build and its last-error text.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Rp1210TestSupport.h"
#include "common/BuildRecords.h"

// Pins the packed layout of the records and the length limits of the last-error text.
TEST(Rp1210BuildRecords, MessageRecordHasNoHandleAndIsPacked)
{
    EXPECT_TRUE(BUILD_IS_RP1210);
    EXPECT_EQ(offsetof(PASSTHRU_MSG, ulRxStatus), 4u) << "no ulMsgHandle after the protocol id";
    EXPECT_EQ(offsetof(PASSTHRU_MSG, pucDataBuffer), 24u);
    // The pointer at 24 plus 4 more bytes gives 36 with 8-byte pointers; alignment padding would
    // make it 40.
    EXPECT_EQ(sizeof(PASSTHRU_MSG), 28u + sizeof(void*));
    EXPECT_EQ(offsetof(SCONFIG_LIST, pConfigPtr), 4u);
    EXPECT_EQ(sizeof(SBYTE_ARRAY), 4u + sizeof(void*));
}

TEST(Rp1210LastError, TextKeeps199Characters)
{
    const std::string strLong(300, 'x');
    SetLastErrorText("%s", strLong.c_str());
    EXPECT_EQ(rp1210test::LastErrorText(), std::string(199, 'x'));

    // The copy is cut to the caller's buffer: 10 bytes hold 9 characters and the terminating zero.
    char szShort[10] = {};
    CopyLastErrorText(szShort, sizeof(szShort));
    EXPECT_EQ(std::string(szShort), std::string(9, 'x'));

    SetLastErrorText("Prot Manager : Cannot create Protocol Object");
    EXPECT_EQ(rp1210test::LastErrorText(), "Prot Manager : Cannot create Protocol Object");
}
