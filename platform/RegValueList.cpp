/*
 * Converts a registry key's values between memory and the text of its values file. Text writes the
 * header and then one line per value, passing names and data through RegEscape; Parse walks the
 * same lines with NextLine, splits each at its first two tabs and reverses the escaping with
 * RegUnescape. Escaping leaves no raw tab or newline in a name or in escaped data, so both can
 * serve as separators. A dword takes another way: a decimal number in the text, four bytes with
 * the low one first in memory.
 */
#include "platform/RegValueList.h"

#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

const char* const kValuesHeader = "KVXREG1";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The line from nPos to the next '\n' (not included) or the end; false when
// nothing is left. Lines split as std::getline splits them.
bool NextLine(const char* pText, size_t nSize, size_t& nPos, std::string& strLine)
{
    if (nPos >= nSize) {
        return false;
    }
    size_t nEnd = nPos;
    while (nEnd < nSize && pText[nEnd] != '\n') {
        ++nEnd;
    }
    strLine.assign(pText + nPos, nEnd - nPos);
    // Steps over the newline, so a text that ends in one gives no extra empty line. A '\r' stays
    // part of the line, and a header that ends in "\r\n" therefore does not match.
    nPos = nEnd < nSize ? nEnd + 1 : nEnd;
    return true;
}

}  // namespace

std::vector<uint8_t> RegDwordData(uint32_t ulValue)
{
    return {static_cast<uint8_t>(ulValue), static_cast<uint8_t>(ulValue >> 8), static_cast<uint8_t>(ulValue >> 16),
            static_cast<uint8_t>(ulValue >> 24)};
}

std::vector<uint8_t> RegStringData(const std::string& strValue)
{
    std::vector<uint8_t> data(strValue.begin(), strValue.end());
    data.push_back(0);
    return data;
}

std::string RegEscape(const uint8_t* pData, size_t nSize)
{
    std::string strOut;
    strOut.reserve(nSize);
    for (size_t i = 0; i < nSize; ++i) {
        const uint8_t c = pData[i];
        // The '%' must be escaped too, or a literal "%41" in the data would come back as "A".
        if (c < 0x20 || c >= 0x7F || c == '%') {
            // Room for '%', two hex digits and the terminating zero.
            char szHex[4];
            std::snprintf(szHex, sizeof(szHex), "%%%02X", c);
            strOut += szHex;
        } else {
            strOut += static_cast<char>(c);
        }
    }
    return strOut;
}

bool RegUnescape(const std::string& strText, std::vector<uint8_t>& out)
{
    out.clear();
    for (size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] != '%') {
            out.push_back(static_cast<uint8_t>(strText[i]));
            continue;
        }
        // Two more characters must follow the '%': "%4" fails here, "%41" passes.
        if (i + 2 >= strText.size()) {
            return false;
        }
        const int iHigh = HexDigit(strText[i + 1]);
        const int iLow = HexDigit(strText[i + 2]);
        if (iHigh < 0 || iLow < 0) {
            return false;
        }
        // "%41" gives 4 * 16 + 1 = 65; the loop's own step then passes the '%' and this one the
        // digits.
        out.push_back(static_cast<uint8_t>(iHigh * 16 + iLow));
        i += 2;
    }
    return true;
}

bool SRegValueList::Parse(const char* pText, size_t nSize)
{
    values.clear();
    size_t nPos = 0;
    std::string strLine;
    if (!NextLine(pText, nSize, nPos, strLine) || strLine != kValuesHeader) {
        return false;
    }
    while (NextLine(pText, nSize, nPos, strLine)) {
        const size_t nTab1 = strLine.find('\t');
        // Without a first tab the second is npos as well, so one test below covers both cases.
        const size_t nTab2 = nTab1 == std::string::npos ? nTab1 : strLine.find('\t', nTab1 + 1);
        if (nTab2 == std::string::npos) {
            continue;  // not a value line
        }
        SRegValue value;
        std::vector<uint8_t> name;
        const uint32_t ulType = static_cast<uint32_t>(std::strtoul(strLine.substr(0, nTab1).c_str(), nullptr, 10));
        if (!RegUnescape(strLine.substr(nTab1 + 1, nTab2 - nTab1 - 1), name)) {
            continue;
        }
        value.strName.assign(name.begin(), name.end());
        value.eType = static_cast<RegType>(ulType);
        const std::string strData = strLine.substr(nTab2 + 1);
        if (value.eType == RegType::Dword) {
            // Text that does not start with a number reads as 0 and the value is kept, whereas a
            // bad escape in other types drops the value.
            value.data = RegDwordData(static_cast<uint32_t>(std::strtoul(strData.c_str(), nullptr, 10)));
        } else if (!RegUnescape(strData, value.data)) {
            continue;
        }
        // Values keep the order of their lines, and a repeated name stays in the list twice.
        values.push_back(std::move(value));
    }
    return true;
}

std::string SRegValueList::Text() const
{
    std::string strText = std::string(kValuesHeader) + "\n";
    for (const SRegValue& value : values) {
        strText += std::to_string(static_cast<uint32_t>(value.eType)) + "\t" +
                   RegEscape(reinterpret_cast<const uint8_t*>(value.strName.data()), value.strName.size()) + "\t";
        if (value.eType == RegType::Dword && value.data.size() == 4) {
            // Joins the bytes low first, the reverse of RegDwordData: 0x10 0x27 0 0 gives 0x2710,
            // written as "10000".
            const uint32_t ulValue =
                static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8) |
                (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
            strText += std::to_string(ulValue);
        } else {
            strText += RegEscape(value.data.data(), value.data.size());
        }
        strText += "\n";
    }
    return strText;
}

}  // namespace plat
