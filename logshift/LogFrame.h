// One frame as the readers fill it and the writers print it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SLogFrame {
    double dTime = 0.0;      // seconds (absolute as the input gave it)
    int32_t lChannel = 0;    // channel number
    uint32_t ulId = 0;       // identifier
    bool b29Bit = false;     // true: 29-bit identifier, false: 11-bit
    bool bRx = true;         // true: received, false: transmitted
    int32_t lDataCount = 0;  // number of data bytes
    std::string strData;     // data bytes as text, as the input spelled them ("02 01 00")
    std::string strExtra;    // extra text (capture files only)

    void Clear() { *this = SLogFrame(); }

    // Data text of raw bytes: each byte as two upper-case hex digits, separated
    // by one blank ("02 01 00"); sets strData and lDataCount.
    void SetDataBytes(const uint8_t* pucData, uint32_t ulCount);
    // Data text as a log line spells it: sets strData, then lDataCount to the
    // number of blank-separated bytes. False when there are more than 8 (or
    // the text cannot be split).
    bool SetDataText(const std::string& strText);
    // Identifier from ulCount hex bytes written apart ("18" "DA" "F1" "10"):
    // four make a 29-bit identifier, fewer an 11-bit one. False when the
    // bytes are not hex.
    bool SetIdBytes(const std::string* pstrBytes, size_t ulCount);
};
