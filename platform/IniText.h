// The text of a profile (INI) file and the profile calls' rules on it:
// sections and keys match without regard to case, the first section of a
// name counts, a value loses its surrounding blanks and matching quotes.
// Profile.cpp reads and writes the files; this class works on their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class CIniText {
public:
    // Takes the lines of a file's text (split at '\n'; a '\r' before it is
    // dropped and makes the text write "\r\n").
    void Parse(const char* pText, size_t nSize);
    // The file's text.
    std::string Text() const;

    // ReadProfileText on this text: a null section lists the
    // sections, a null key the section's keys (each ended by a NUL, the list
    // by one more), else the value or the default, cut to ulSize - 1
    // characters and terminated. Answers the characters copied.
    uint32_t GetString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszBuffer,
                       uint32_t ulSize) const;
    // ReadProfileInt on this text: the value's leading number (blanks,
    // a sign, decimal digits or "0x" and hexadecimal ones), or the default
    // when the value is missing or empty.
    int32_t GetInt(const char* pszSection, const char* pszKey, int32_t lDefault) const;
    // WriteProfileText on this text (a non-null section): writes or
    // replaces the key, adding the section when missing; a null value deletes
    // the key, a null key the section. False when nothing changed.
    bool Edit(const char* pszSection, const char* pszKey, const char* pszValue);

    // Sections, keys and profile file names match without regard to ASCII case.
    static bool SameName(const std::string& a, const std::string& b);

private:
    struct SLine {
        std::string strText;     // the line as read, without its end
        std::string strSection;  // for a section header: the trimmed name
        std::string strKey;      // for a key line: the trimmed key
        bool bSection = false;
        bool bKey = false;
    };

    static SLine MakeLine(const std::string& strText);
    bool FindSection(const std::string& strSectionArg, size_t& nFirst, size_t& nLast) const;

    std::vector<SLine> m_lines;
    bool m_bCrLf = false;
};

}  // namespace plat
