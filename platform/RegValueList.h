// The values of one registry key as its "@values" file holds them: the line
// "KVXREG1", then one line per value, "<type>\t<name>\t<data>", name and data
// with every byte outside the printable ASCII range (and '%') written as %XX;
// a dword's data is its decimal number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace plat {

struct SRegValue {
    std::string strName;
    RegType eType = RegType::None;
    std::vector<uint8_t> data;
};

struct SRegValueList {
    std::vector<SRegValue> values;

    // Reads the text of a values file; false (and no values) when it does not
    // start with the header line. A line that is no value is passed over.
    bool Parse(const char* pText, size_t nSize);
    // The text of the values file.
    std::string Text() const;
};

// A dword's four bytes, low first.
std::vector<uint8_t> RegDwordData(uint32_t ulValue);
// A string's bytes with its terminating zero.
std::vector<uint8_t> RegStringData(const std::string& strValue);
// Bytes outside the printable ASCII range and '%' as %XX.
std::string RegEscape(const uint8_t* pData, size_t nSize);
// The bytes of an escaped text; false for a '%' without two hex digits.
bool RegUnescape(const std::string& strText, std::vector<uint8_t>& out);

}  // namespace plat
