/*
 * Turns the one-line link description of an old settings file into an SLegacySettings.
 * ReadLegacySettings fetches the text from the profile and hands it to ParseLegacyParams, which
 * splits it into words and lets the first word choose the link and the parsing that follows. The
 * small readers return false on text they don't accept, and the parsers turn that into a status
 * code. Fields are filled while parsing goes on, so after a failure the structure can be partly
 * set and only the status tells whether it may be used. For ISA and PC_CARD a second section is
 * read as well.
 */
#include "mailbox/LegacySettings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Profile.h"

namespace {

constexpr uint32_t kTextSize = 1024;

// Matched exactly, upper and lower case included, so "/H" and "/h" stay two different kinds. The
// spelling "MillitaryW" is what the files are matched against and must stay as it is.
const char* const kKinds[] = {"/H", "/h", "IV", "Industrial", "MillitaryW"};
const uint32_t kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

// Runs of separators count as one, because a word is stored only when it has characters: "COM1,
// B9600" gives "COM1" and "B9600". Blank text gives an empty list.
std::vector<std::string> Words(const std::string& strText)
{
    std::vector<std::string> vecWords;
    std::string strWord;
    for (char c : strText) {
        if (c == ' ' || c == ',' || c == '\t') {
            if (!strWord.empty()) {
                vecWords.push_back(strWord);
                strWord.clear();
            }
        } else {
            strWord += c;
        }
    }
    // The last word has no separator after it, so it is stored here.
    if (!strWord.empty()) {
        vecWords.push_back(strWord);
    }
    return vecWords;
}

// A whole decimal number (no sign, at least one digit).
bool ReadNumber(const std::string& strText, uint32_t* pulValue)
{
    // Nine digits at most keep the sum below 2^32: 999999999 fits, while a ten-digit number might
    // wrap around. The result is written only on success.
    if (strText.empty() || strText.size() > 9) {
        return false;
    }
    uint32_t ulValue = 0;
    for (char c : strText) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        ulValue = ulValue * 10 + static_cast<uint32_t>(c - '0');
    }
    *pulValue = ulValue;
    return true;
}

// Takes one word after the COM port. The words may come in any order, and a later kind or rate
// replaces an earlier one.
bool ReadSerialWord(const std::string& strWord, SLegacySettings* pSettings)
{
    for (const char* pszKind : kKinds) {
        if (strWord == pszKind) {
            pSettings->strKind = strWord;
            return true;
        }
    }
    if (strWord == "POLL") {
        pSettings->bPolled = true;
        return true;
    }
    uint32_t ulBaud = 0;
    // "B9600" passes the digits "9600" on and is accepted as a listed rate; "B9601" is a number
    // too but matches no entry and is refused.
    if (strWord.size() > 1 && strWord[0] == 'B' && ReadNumber(strWord.substr(1), &ulBaud)) {
        for (uint32_t ulKnown : kBauds) {
            if (ulKnown == ulBaud) {
                pSettings->ulBaud = ulBaud;
                return true;
            }
        }
    }
    return false;
}

bool ReadIp(const std::string& strText, uint8_t* pucIp)
{
    const std::vector<std::string> vecParts = [&] {
        // Starts with one empty part so that back() is valid at once. Empty parts are kept:
        // "1..2.3" has four parts and fails later because ReadNumber refuses the empty one.
        std::vector<std::string> vec(1);
        for (char c : strText) {
            if (c == '.') {
                vec.emplace_back();
            } else {
                vec.back() += c;
            }
        }
        return vec;
    }();
    if (vecParts.size() != 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        uint32_t ulPart = 0;
        if (!ReadNumber(vecParts[i], &ulPart) || ulPart > 255) {
            return false;
        }
        pucIp[i] = static_cast<uint8_t>(ulPart);
    }
    return true;
}

// Sets pstrRest only on a match. A text shorter than the prefix simply compares unequal.
bool StartsWith(const std::string& strText, const char* pszPrefix, std::string* pstrRest)
{
    const std::string strPrefix(pszPrefix);
    if (strText.compare(0, strPrefix.size(), strPrefix) != 0) {
        return false;
    }
    *pstrRest = strText.substr(strPrefix.size());
    return true;
}

// An address in hexadecimal, with or without "0x".
bool ReadAddress(const std::string& strText, uint32_t* pulAddress)
{
    std::string strDigits = strText;
    std::string strRest;
    if (StartsWith(strText, "0x", &strRest) || StartsWith(strText, "0X", &strRest)) {
        strDigits = strRest;
    }
    // Eight hexadecimal digits are exactly 32 bits, so the value below always fits. A bare "0x"
    // leaves no digits and is refused.
    if (strDigits.empty() || strDigits.size() > 8) {
        return false;
    }
    for (char c : strDigits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    *pulAddress = static_cast<uint32_t>(std::strtoul(strDigits.c_str(), nullptr, 16));
    return true;
}

// Expects vecWords[0] to begin with "COM", which ParseLegacyParams has checked; the number starts
// at index 3.
int32_t ParseSerial(const std::vector<std::string>& vecWords, SLegacySettings* pSettings)
{
    uint32_t ulPort = 0;
    if (!ReadNumber(vecWords[0].substr(3), &ulPort) || ulPort == 0) {
        return LEGACY_SETTINGS_UNKNOWN_TEXT;
    }
    // Checked before the other words, so "COM12" gives the port status whatever follows it. "COM0"
    // has already been refused as unknown text.
    if (ulPort > 9) {
        return LEGACY_SETTINGS_PORT_ABOVE_COM9;
    }
    pSettings->eLink = LEGACY_LINK::Serial;
    pSettings->ulComPort = ulPort;
    for (size_t i = 1; i < vecWords.size(); ++i) {
        if (!ReadSerialWord(vecWords[i], pSettings)) {
            return LEGACY_SETTINGS_UNKNOWN_TEXT;
        }
    }
    return LEGACY_SETTINGS_OK;
}

// IP= and PORT= may come in either order, but both are required. The link is set only once both
// were read.
int32_t ParseTcpIp(const std::vector<std::string>& vecWords, SLegacySettings* pSettings)
{
    bool bIp = false;
    bool bPort = false;
    for (size_t i = 1; i < vecWords.size(); ++i) {
        std::string strRest;
        if (StartsWith(vecWords[i], "IP=", &strRest) && ReadIp(strRest, pSettings->aucIp)) {
            bIp = true;
        } else if (StartsWith(vecWords[i], "PORT=", &strRest) && ReadNumber(strRest, &pSettings->ulTcpPort)) {
            // Reached only if the number was read as well; a known key with a bad value ends in
            // the branch below like an unknown word.
            bPort = true;
        } else {
            return LEGACY_SETTINGS_UNKNOWN_TEXT;
        }
    }
    if (!bIp || !bPort) {
        return LEGACY_SETTINGS_UNKNOWN_TEXT;
    }
    pSettings->eLink = LEGACY_LINK::TcpIp;
    return LEGACY_SETTINGS_OK;
}

}  // namespace

// Clears the structure first, so nothing from an earlier call survives. "COM" is tested as a
// prefix because its number is part of the same word; the other links must match the whole word.
int32_t ParseLegacyParams(const std::string& strParams, SLegacySettings* pSettings)
{
    *pSettings = SLegacySettings();
    const std::vector<std::string> vecWords = Words(strParams);
    if (vecWords.empty()) {
        return LEGACY_SETTINGS_UNKNOWN_TEXT;
    }
    const std::string& strLink = vecWords[0];
    std::string strRest;
    if (StartsWith(strLink, "COM", &strRest)) {
        return ParseSerial(vecWords, pSettings);
    }
    if (strLink == "TCP/IP") {
        return ParseTcpIp(vecWords, pSettings);
    }
    if (strLink == "USB") {
        // "USB" may stand alone or with "HighSpeed" as its single further word, so below this
        // check two words mean high speed.
        if (vecWords.size() > 2 || (vecWords.size() == 2 && vecWords[1] != "HighSpeed")) {
            return LEGACY_SETTINGS_UNKNOWN_TEXT;
        }
        pSettings->eLink = LEGACY_LINK::Usb;
        pSettings->bHighSpeed = vecWords.size() == 2;
        return LEGACY_SETTINGS_OK;
    }
    if (strLink == "ISA" || strLink == "PC_CARD") {
        // Exactly one address must follow: "ISA D0000" gives 0xD0000.
        if (vecWords.size() != 2 || !ReadAddress(vecWords[1], &pSettings->ulAddress)) {
            return LEGACY_SETTINGS_UNKNOWN_TEXT;
        }
        pSettings->eLink = strLink == "ISA" ? LEGACY_LINK::Isa : LEGACY_LINK::PcCard;
        return LEGACY_SETTINGS_OK;
    }
    // The default text "INVALID" of a missing key ends here too.
    return LEGACY_SETTINGS_UNKNOWN_TEXT;
}

int32_t ReadLegacySettings(const char* pszIniFile, uint32_t ulDevice, SLegacySettings* pSettings)
{
    char szSection[64];
    std::snprintf(szSection, sizeof(szSection), "KVXInformation%u", ulDevice);
    char szParams[kTextSize];
    plat::ReadProfileText(szSection, "KVXParams", "INVALID", szParams, kTextSize, pszIniFile);
    const int32_t lStatus = ParseLegacyParams(szParams, pSettings);
    // Failures leave here with their status, and so do the serial, TCP/IP and USB links, which
    // have no device section to read.
    if (lStatus != LEGACY_SETTINGS_OK ||
        (pSettings->eLink != LEGACY_LINK::Isa && pSettings->eLink != LEGACY_LINK::PcCard)) {
        return lStatus;
    }
    const std::string strIni(pszIniFile);
    // The name is compared as a whole and with its case.
    const char* pszDeviceFile = strIni == "Zel_KVX32.ini" ? pszIniFile : "Zelaro32.ini";
    std::snprintf(szSection, sizeof(szSection), "DeviceInformation%u", ulDevice);
    char szText[kTextSize];
    plat::ReadProfileText(szSection, "DeviceName", "", szText, kTextSize, pszDeviceFile);
    // Copied into the string at once, because the next read reuses szText.
    pSettings->strDeviceName = szText;
    plat::ReadProfileText(szSection, "DeviceDescription", "", szText, kTextSize, pszDeviceFile);
    pSettings->strDeviceDescription = szText;
    plat::ReadProfileText(szSection, "DeviceParams", "", szText, kTextSize, pszDeviceFile);
    pSettings->strDeviceParams = szText;
    return LEGACY_SETTINGS_OK;
}
