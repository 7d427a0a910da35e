// The last-error texts: the status table, codes without a text, the 119
// character cut and the copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/J2534Defs.h"
#include "j2534/LastError.h"
#include "support/StatusNames.h"

namespace {

std::string LastText()
{
    char szText[200];
    std::memset(szText, 0x7F, sizeof(szText));
    CopyLastErrorText(szText, sizeof(szText));
    return szText;
}

TEST(LastError, EveryStandardCodeAndTheAdapterCodesHaveTexts)
{
    for (uint32_t ulCode = STATUS_NOERROR; ulCode <= ERR_CONCURRENT_API_CALL; ++ulCode) {
        ASSERT_NE(GetStatusText(ulCode), nullptr) << kvxtest::J2534StatusText(ulCode);
        SetLastErrorFromCode(ulCode);
        EXPECT_EQ(LastText(), GetStatusText(ulCode));
    }
    for (uint32_t ulCode :
         {ERR_ADDRESS_NOT_CLAIMED, ERR_NO_CONNECTION_ESTABLISHED, ERR_LINK_DOWN, ERR_LINK_STATE_INCORRECT}) {
        EXPECT_NE(GetStatusText(ulCode), nullptr) << kvxtest::J2534StatusText(ulCode);
    }
}

TEST(LastError, TextsAreStoredExactlyAsWritten)
{
    const struct {
        uint32_t ulCode;
        const char* pszText;
    } kCases[] = {
        {STATUS_NOERROR, "Function call successful"},
        {ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID value..unsupported ProtocolID or a resource conflict."},
        {ERR_BUFFER_FULL, "Protocol message buffer full. "},
        {ERR_NULL_REQUIRED, "A parameter that is requred to be NULL is not set to NULL"},
        {ERR_VOLTAGE_IN_USE, "Programming voltage is currenlty being appliced to another pin"},
        {ERR_CONCURRENT_API_CALL, "A J2534 API function has been called during a J2534 function call"},
        {ERR_ADDRESS_NOT_CLAIMED, "Address not claimed"},
        {ERR_NO_CONNECTION_ESTABLISHED, "No communication established"},
        {ERR_LINK_DOWN, "The Physical Layer link is down"},
        {ERR_LINK_STATE_INCORRECT, "The Link state is incorrect for the action requested"},
    };
    for (const auto& c : kCases) {
        SetLastErrorFromCode(c.ulCode);
        EXPECT_EQ(LastText(), c.pszText) << kvxtest::J2534StatusText(c.ulCode);
    }
}

TEST(LastError, CodesWithoutTextLeaveTheTextAlone)
{
    SetLastErrorText("Prot Mansger : Cannot create new channel");
    for (uint32_t ulCode : {39u, 0xFFFFu, 0x10002u, 0x10004u, 0x10006u, 0x1000Au, 0x1000Cu, 0xFFFFFFFFu}) {
        SetLastErrorFromCode(ulCode);
        EXPECT_EQ(LastText(), "Prot Mansger : Cannot create new channel") << kvxtest::J2534StatusText(ulCode);
        EXPECT_EQ(GetStatusText(ulCode), nullptr);
    }
}

TEST(LastError, LongMessagesKeepTheirFirst119Characters)
{
    const std::string strLong = std::string(100, 'a') + std::string(200, 'b');
    SetLastErrorText("%s", strLong.c_str());
    EXPECT_EQ(LastText(), strLong.substr(0, 119));
    SetLastErrorText("Device error in %s (%d)", "Connect", 7);
    EXPECT_EQ(LastText(), "Device error in Connect (7)");
}

TEST(LastError, CopyIsBoundedByTheBufferAndBy119)
{
    SetLastErrorText("%s", std::string(119, 'z').c_str());
    const struct {
        uint32_t ulLength;
        size_t nExpected;
    } kCases[] = {{1, 0}, {2, 1}, {80, 79}, {120, 119}, {200, 119}};
    for (const auto& c : kCases) {
        char szBuffer[256];
        std::memset(szBuffer, 0x7F, sizeof(szBuffer));
        CopyLastErrorText(szBuffer, c.ulLength);
        EXPECT_EQ(std::strlen(szBuffer), c.nExpected) << c.ulLength;
        EXPECT_EQ(szBuffer[c.nExpected + 1], 0x7F) << "nothing written past the terminator";
    }
}

}  // namespace
