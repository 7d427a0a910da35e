// Text helpers of the readers: line reading, tokeniser, trim, number parsing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CLogText {
public:
    static constexpr size_t kMaxTokens = 50;
    static constexpr size_t kMaxTokenLength = 255;
    // Longest line a reader takes; a longer one is a line that cannot be read.
    static constexpr size_t kMaxLineLength = 8191;
    // Longest header line a reader takes (without its line end).
    static constexpr size_t kMaxHeaderLength = 255;

    // Reads one line including its line feed (if any) into strLine.
    // Returns 1 for a line, 0 at the end of the input, -1 on a read error or a
    // line longer than kMaxLineLength.
    static int ReadLine(std::FILE* pFile, std::string& strLine);
    // The same from a buffer: the line from uiPos on, moving uiPos past the
    // bytes taken (at least one unless the answer is 0).
    static int NextLine(const char* pcBuffer, size_t uiSize, size_t& uiPos, std::string& strLine);
    // Reads up to uiCount lines (as ReadLine) into vLines, stopping at the
    // first line that cannot be read: fewer lines mean a header cut short.
    static void ReadLines(std::FILE* pFile, size_t uiCount, std::vector<std::string>& vLines);
    // A header line (as read) without its line end. False when the line is
    // longer than kMaxHeaderLength.
    static bool HeaderText(const std::string& strLine, std::string& strText);

    // Splits at any of pszDelims, dropping empty tokens. Fails on a token of
    // more than 255 characters, on more than lExpected tokens and on more than
    // 50; succeeds when the count equals lExpected (50 accepts any count up to 50).
    static bool Tokenize(const std::string& strLine, const char* pszDelims, size_t ulExpected,
                         std::vector<std::string>& vTokens);

    // Removes one trailing line feed, then one carriage return, then leading
    // and trailing blanks.
    static std::string Trim(const std::string& strText);
    // Removes a trailing line feed and carriage return only.
    static std::string DropLineEnd(const std::string& strText);

    // Whole-string number parsing; false when the text is not such a number.
    static bool ParseInt(const std::string& strText, int32_t& lValue);
    static bool ParseUnsigned(const std::string& strText, uint64_t& ullValue);
    static bool ParseHex(const std::string& strText, uint32_t& ulValue);
    static bool ParseDouble(const std::string& strText, double& dValue);
    // Direction word: "Rx" (bRx true) or "Tx" (bRx false); false for anything else.
    static bool ParseDirection(const std::string& strText, bool& bRx);
};
