#include "logshift/LogFrame.h"

#include <cstdio>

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
