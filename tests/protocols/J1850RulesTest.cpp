// The build-independent J1850 rules on their own: the receive dump stays
// inside its buffer, and the message checks never read bytes that are not
// there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/J1850Rules.h"

namespace {

// Calls the dump formatter and the PWM message check directly, with no channel or device. MsgOf
// points the message at the caller's vector without copying, so the vector must outlive it, and
// takes the size separately, so a test can claim more or fewer bytes than are there; an empty
// vector becomes a null data pointer.
PASSTHRU_MSG MsgOf(std::vector<uint8_t>& vecData, uint32_t ulDataSize)
{
    PASSTHRU_MSG stMsg{};
    stMsg.ulProtocolID = J1850PWM;
    stMsg.ulDataSize = ulDataSize;
    stMsg.pucDataBuffer = vecData.empty() ? nullptr : vecData.data();
    return stMsg;
}

TEST(J1850Rules, TheReceiveDumpStaysInsideItsBuffer)
{
    std::vector<uint8_t> vecData(40, 0xAB);
    std::string strFifteen;
    for (uint32_t i = 0; i < J1850RULES_DUMP_BYTES; ++i) {
        strFifteen += "AB ";
    }
    struct SCase {
        const char* pszName;
        uint32_t ulDataSize;
        size_t nSize;
        std::string strText;
    };
    // A byte takes three characters and the terminator one, so a size of 7 holds two bytes, 2 * 3
    // + 1. Past the byte limit an ellipsis follows, but not when there is room for the bytes
    // alone.
    const SCase aCases[] = {
        {"two bytes", 2, J1850RULES_DUMP_TEXT_SIZE, "AB AB "},
        {"room for two bytes", 40, 7, "AB AB "},
        {"sixteen bytes", 16, J1850RULES_DUMP_TEXT_SIZE, strFifteen + "..."},
        {"room for the bytes but not the ellipsis", 16, J1850RULES_DUMP_BYTES * 3 + 1, strFifteen},
        {"no room", 40, 1, ""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Eight marker characters lie beyond the size given to the formatter, so an overrun shows.
        std::vector<char> vecText(c.nSize + 8, 'x');
        const PASSTHRU_MSG stMsg = MsgOf(vecData, c.ulDataSize);
        FormatJ1850DataDump(stMsg, vecText.data(), c.nSize);
        const std::string strText(vecText.data());
        EXPECT_LT(strText.size(), c.nSize);
        EXPECT_EQ(vecText[c.nSize], 'x') << "nothing written past the buffer";
        EXPECT_EQ(strText, c.strText);
    }
    std::vector<uint8_t> vecNone;
    char szText[8] = "xxxxxxx";
    FormatJ1850DataDump(MsgOf(vecNone, 5), szText, sizeof(szText));
    EXPECT_STREQ(szText, "") << "a message without its bytes";
}

TEST(J1850Rules, APwmMessageWithoutItsBytesIsRefused)
{
    std::vector<uint8_t> vecNone;
    EXPECT_FALSE(IsJ1850PwmMsg(MsgOf(vecNone, 3), 0xF0));
    std::vector<uint8_t> vecData{0x61, 0x6A, 0xF0};
    EXPECT_TRUE(IsJ1850PwmMsg(MsgOf(vecData, 3), 0xF0));
    EXPECT_FALSE(IsJ1850PwmMsg(MsgOf(vecData, 2), 0xF0)) << "byte 2 is not part of the message";
}

}  // namespace
