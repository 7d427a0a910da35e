// The mailbox library's description of its build of the RP1210 layer.
#include <gtest/gtest.h>

#include <cstring>

#include "rp1210/RP1210Build.h"

// Compares the record returned by RP1210Build() with literal values, so a changed build setting
// fails here directly.
TEST(MailboxBuildDescriptionTest, DescribesTheMailboxWrapperBuild)
{
    const SRP1210Build& stBuild = RP1210Build();
    EXPECT_STREQ(stBuild.pszLibraryName, "Mailbridge");
    EXPECT_STREQ(stBuild.pszTraceLogInfix, "_Farro_Wrapper_");
    EXPECT_EQ(stBuild.ulApiMutexWaitMs, 10000u);
    EXPECT_EQ(stBuild.eRxDelivery, RP1210_RX_DELIVERY::ClientCallback);
    EXPECT_EQ(stBuild.eCommandSet, RP1210_COMMAND_SET::Mailbox);
    EXPECT_TRUE(stBuild.bIoctlInternal);
    EXPECT_FALSE(stBuild.bFdChannels);
    EXPECT_FALSE(stBuild.bReadSerialNumber);
    // On delivery the limit includes the 4-byte time stamp and the echo byte: a J1708 echo of 4123
    // bytes makes 4128 and passes, one of 4124 is dropped.
    EXPECT_EQ(stBuild.ulMessageDataLimit, 4128u);
    EXPECT_FALSE(stBuild.bForcedConnectSuccess);
}
