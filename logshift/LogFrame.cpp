/*
 * Fills a frame's data and identifier fields from raw bytes, blank-separated text or separate hex
 * pieces, leaving splitting and hex parsing to CLogText.
 */
#include "logshift/LogFrame.h"

#include <cstdio>
#include <vector>

#include "logshift/LogText.h"

void SLogFrame::SetDataBytes(const uint8_t* pucData, uint32_t ulCount)
{
    strData.clear();
    strData.reserve(static_cast<size_t>(ulCount) * 3);
    char szByte[4];
    for (uint32_t i = 0; i < ulCount; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02X", static_cast<unsigned>(pucData[i]));
        if (i != 0) {
            strData += ' ';
        }
        strData += szByte;
    }
    lDataCount = static_cast<int32_t>(ulCount);
}

bool SLogFrame::SetDataText(const std::string& strText)
{
    // Stored before the check, so after a false return strData holds the refused text while
    // lDataCount keeps its old value.
    strData = strText;
    std::vector<std::string> vBytes;
    if (!CLogText::Tokenize(strData, " ", CLogText::kMaxTokens, vBytes) || vBytes.size() > 8) {
        return false;
    }
    lDataCount = static_cast<int32_t>(vBytes.size());
    return true;
}

bool SLogFrame::SetIdBytes(const std::string* pstrBytes, size_t ulCount)
{
    // Joined before parsing: "07" "FF" becomes "07FF", which gives 0x7FF.
    std::string strId;
    for (size_t i = 0; i < ulCount; ++i) {
        strId += pstrBytes[i];
    }
    b29Bit = ulCount == 4;
    return CLogText::ParseHex(strId, ulId);
}
