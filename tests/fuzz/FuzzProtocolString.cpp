// Feeds arbitrary text to the client connect's protocol-string parser, with
// the packetizing flag and the AutoBaudCANByDefault text taken from the
// first byte. The text sits in a buffer of its exact size, unterminated when
// it is as long as the parser's copy, so that any read past the characters
// the parser may read is caught. Checks the caller's rules beside memory
// safety: the caller's text is left as it was, the answer is a request the
// connect can act on or ERR_INVALID_PROTOCOL, the copy is the text without
// its blanks, and parsing the copy again gives the same request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rp1210/ProtocolString.h"
#include "rp1210/RP1210Codes.h"

namespace {

void Check(bool bHolds)
{
    if (!bHolds) {
        __builtin_trap();
    }
}

bool InRange(uint32_t ulValue, uint32_t ulFirst, uint32_t ulLast)
{
    return ulValue >= ulFirst && ulValue <= ulLast;
}

// Every protocol id that a name or a form can give.
bool KnownProtocolID(uint32_t ulID)
{
    return InRange(ulID, 1, 6) || ulID == 0x10102 || ulID == 0x9780 || InRange(ulID, 0x9700, 0x9703) ||
           InRange(ulID, 0x9000, 0x9003) || InRange(ulID, 0x9280, 0x9283) || InRange(ulID, 0x9300, 0x9303) ||
           InRange(ulID, 0x9380, 0x9383) || ulID == 0x9480 || InRange(ulID, 0x9500, 0x9503) ||
           InRange(ulID, 0x9880, 0x9883) || InRange(ulID, 0x9900, 0x9903) || InRange(ulID, 0x10001, 0x10004);
}

// The CAN channel ids that the fixed-rate buses "J2284", "IESCAN", "PTCAN" use.
bool FixedRateBusID(uint32_t ulID)
{
    return ulID == 5 || ulID == 6 || InRange(ulID, 0x9000, 0x9003) || InRange(ulID, 0x9280, 0x9283);
}

bool SameRequest(const SProtocolRequest& first, const SProtocolRequest& second)
{
    return std::strcmp(first.szProtocol, second.szProtocol) == 0 && first.ulProtocolID == second.ulProtocolID &&
           first.ulConnectFlags == second.ulConnectFlags && first.ulBaudRate == second.ulBaudRate &&
           first.ulDataPhaseBaudRate == second.ulDataPhaseBaudRate && first.bAutoBaud == second.bAutoBaud &&
           first.bAutoBaudSettingRead == second.bAutoBaudSettingRead && first.bPrefixedForm == second.bPrefixedForm &&
           first.eBusMark == second.eBusMark;
}

const char* const kAutoBaudTexts[] = {"0", "1", "TRUE", "FALSE", "yes", "", nullptr, "true"};

void CheckRequest(int16_t nCode, const SProtocolRequest& request, const std::string& strExpected)
{
    Check(std::memchr(request.szProtocol, '\0', sizeof(request.szProtocol)) != nullptr);
    Check(request.szProtocol == strExpected);
    Check(nCode == RP1210_NO_ERRORS || nCode == ERR_INVALID_PROTOCOL);
    if (nCode != RP1210_NO_ERRORS) {
        Check(request.ulProtocolID == 0 && request.ulConnectFlags == 0 && request.ulBaudRate == 0 &&
              !request.bAutoBaud && request.eBusMark == BUS_MARK::None);
        return;
    }
    Check(KnownProtocolID(request.ulProtocolID));
    const uint32_t ulFlags = request.ulConnectFlags;
    Check(ulFlags == 0 || ulFlags == 1 || ulFlags == 0x100 || ulFlags == 0x101 || ulFlags == 0x800 || ulFlags == 0x801);
    Check(request.bAutoBaud == (request.ulBaudRate == PROTOCOL_AUTOBAUD));
    const bool bFD = InRange(request.ulProtocolID, 0x9880, 0x9883) || InRange(request.ulProtocolID, 0x9900, 0x9903) ||
                     InRange(request.ulProtocolID, 0x10001, 0x10004);
    Check(bFD || request.ulDataPhaseBaudRate == 0);
    Check(request.eBusMark == BUS_MARK::None || FixedRateBusID(request.ulProtocolID));
    if (request.eBusMark != BUS_MARK::None && !request.bAutoBaud) {
        Check(request.ulBaudRate == (request.eBusMark == BUS_MARK::Fixed500k ? 500000u : 666000u));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize == 0) {
        return 0;
    }
    const bool bPacketizing = (pData[0] & 0x08) != 0;
    const char* pszAutoBaud = kAutoBaudTexts[pData[0] & 0x07];
    const char* pchText = reinterpret_cast<const char*>(pData + 1);
    const size_t nText = nSize - 1;

    // The characters the parser may read: up to the first NUL, at most the
    // copy's length. A shorter text gets its terminator, a longer one none.
    const size_t nRead = strnlen(pchText, nText < PROTOCOL_STRING_MAX ? nText : PROTOCOL_STRING_MAX);
    std::vector<char> text(pchText, pchText + nRead);
    if (nRead < PROTOCOL_STRING_MAX) {
        text.push_back('\0');
    }
    const std::vector<char> before = text;
    std::string strExpected;
    for (size_t nPos = 0; nPos < nRead; ++nPos) {
        if (text[nPos] != ' ' && text[nPos] != '\t') {
            strExpected += text[nPos];
        }
    }

    SProtocolRequest request;
    const int16_t nCode = ParseProtocolString(text.data(), bPacketizing, pszAutoBaud, &request);
    Check(text == before);
    CheckRequest(nCode, request, strExpected);

    // The copy, blanks removed, reads as the same request.
    SProtocolRequest again;
    const std::string strCopy(request.szProtocol);
    const int16_t nAgain = ParseProtocolString(strCopy.c_str(), bPacketizing, pszAutoBaud, &again);
    Check(nAgain == nCode && SameRequest(request, again));
    return 0;
}
