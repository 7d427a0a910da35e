// The mailbox library loads and unloads as an application loads it.
#include "MailbridgeLibFixture.h"

namespace mailbridgelibtest {

using MailbridgeLoadTest = MailbridgeLibFixture;

TEST_F(MailbridgeLoadTest, ShowsNoFunctionOfTheRp1210Layer)
{
    for (const char* pszName : {"RP1210_ClientConnect", "RP1210_SendCommand", "RP1210_Ioctl", "RP1210_ReadMessage",
                                "RP1210_ReadDetailedVersion", "RP1210_ReadVersion"}) {
        EXPECT_EQ(Export<void*>(pszName), nullptr) << pszName;
    }
}

}  // namespace mailbridgelibtest
