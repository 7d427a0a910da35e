// The protocol-string grammar of the client connect, as two tables: the
// plain names and the prefixed forms with the rules that read their
// elements.
#include "rp1210/ProtocolString.h"

#include <cstddef>
#include <cstring>

#include "common/J2534Defs.h"
#include "rp1210/RP1210Codes.h"

namespace {

// Reads the protocol string of a client connect into a request with protocol id, connect flags,
// rates and bus mark. ParseProtocolString drops the blanks and tries the text as a whole plain
// name; failing that, the form whose prefix fits is read by ParsePrefixForm from the elements that
// SplitElements collects. Table rows give the defaults, and the elements override them under the
// row's rules. Parsing fills a working copy, so a refused string leaves the caller's record with
// nothing but the stripped text.
enum : uint32_t {
    CONNECT_FLAG_PACKETIZING = 0x001,  // the application packetizes J1939 messages itself
    // Shares its bit with CONNECT_FLAG_PACKETIZING, so the bit has to be read together with the
    // protocol id. The two don't meet in one row: the "J1850" row doesn't follow the packetizing
    // flag, and the rows that do follow it are J1939 ones.
    CONNECT_FLAG_J1850_NAME = 0x001,   // the bare name "J1850"
    CONNECT_FLAG_J1939 = 0x100,
    CONNECT_FLAG_CAN = 0x800,
    NO_PROTOCOL = 0,  // a form without that id
};

// How a form reads its "Baud=" value.
enum class BAUD_RULE : uint8_t {
    // The value must still be a number that ReadNumber accepts: "J1708:Baud=1200" keeps 9600, but
    // a number too large refuses the string.
    Ignored,        // the default rate stays
    ListJ,          // 125/250/500/666/1000 kbit/s or the same in bit/s; else refused
    K4,             // 125/250/500/1000 are kbit/s, other values bit/s
    K5,             // K4 with 666
    BitsPerSecond,  // the value as it is
    Only500,        // 500 (kbit/s); else refused
    Only666,        // 666 (kbit/s); else refused
};

struct SPlainName {
    // Compared with the whole stripped text and with exact case, so "can" is unknown and
    // "CAN:Channel=1" is left to the prefixed forms.
    const char* pszName;
    uint32_t ulProtocolID;
    uint32_t ulConnectFlags;
    bool bPacketizingFlag;  // bit 0 of the flags follows the packetizing flag
    uint32_t ulBaudRate;
    // In bit/s like ulBaudRate; 0 for a name without a data phase.
    uint32_t ulDataPhaseBaudRate;
    // Where this is false the setting isn't looked at, so a malformed setting refuses "J1939" but
    // not "J1708".
    bool bReadsAutoBaud;  // AutoBaudCANByDefault decides autobaud
    BUS_MARK eBusMark;
};

// Several names may lead to one protocol id, but each name stands once. The defaults belong to
// this table alone and can differ from the prefixed form's: "J1939FD" starts at 250000 and 2000000
// bit/s, "J1939FD:" at 500000 and 1000000.
const SPlainName kPlainNames[] = {
    {"NULL", 0x10102, 0, false, 0, 0, false, BUS_MARK::None},
    {"J1708", 0x9780, 0, false, 9600, 0, false, BUS_MARK::None},
    {"J1939", 0x9700, CONNECT_FLAG_J1939, true, 250000, 0, true, BUS_MARK::None},
    {"J1850_104k", J1850VPW, 0, false, 10400, 0, false, BUS_MARK::None},
    {"J1850VPW", J1850VPW, 0, false, 10400, 0, false, BUS_MARK::None},
    {"J1850_VPW", J1850VPW, 0, false, 10400, 0, false, BUS_MARK::None},
    {"J1850", J1850VPW, CONNECT_FLAG_J1850_NAME, false, 10400, 0, false, BUS_MARK::None},
    {"J1850_416k", J1850PWM, 0, false, 41600, 0, false, BUS_MARK::None},
    {"J1850PWM", J1850PWM, 0, false, 41600, 0, false, BUS_MARK::None},
    {"J1850_PWM", J1850PWM, 0, false, 41600, 0, false, BUS_MARK::None},
    {"ISO9141", ISO9141, 0, false, 10400, 0, false, BUS_MARK::None},
    {"ISO_9141", ISO9141, 0, false, 10400, 0, false, BUS_MARK::None},
    {"ISO14230", ISO14230, 0, false, 10400, 0, false, BUS_MARK::None},
    {"ISO_14230", ISO14230, 0, false, 10400, 0, false, BUS_MARK::None},
    {"KWP2000", ISO14230, 0, false, 10400, 0, false, BUS_MARK::None},
    {"CAN", CAN, CONNECT_FLAG_CAN, false, 250000, 0, true, BUS_MARK::None},
    {"SWCAN", 0x9300, CONNECT_FLAG_CAN, false, 33333, 0, false, BUS_MARK::None},
    {"FTCAN", 0x9480, CONNECT_FLAG_CAN, false, 125000, 0, false, BUS_MARK::None},
    {"ISO15765", ISO15765, CONNECT_FLAG_CAN, false, 250000, 0, true, BUS_MARK::None},
    {"J2284", CAN, CONNECT_FLAG_CAN, false, 500000, 0, true, BUS_MARK::Fixed500k},
    {"IESCAN", CAN, CONNECT_FLAG_CAN, false, 500000, 0, true, BUS_MARK::Fixed500k},
    {"PTCAN", CAN, CONNECT_FLAG_CAN, false, 666000, 0, true, BUS_MARK::Fixed666k},
    {"CANFD", 0x9880, CONNECT_FLAG_CAN, false, 250000, 2000000, false, BUS_MARK::None},
    {"J1939FD", 0x10001, CONNECT_FLAG_CAN, true, 250000, 2000000, false, BUS_MARK::None},
};

// A prefixed form. The protocol id is ulPlainID without "Channel=n",
// ulChannelBase + n with it; "Protocol=ISO15765" picks ulIsoPlainID and
// ulIsoChannelBase instead (NO_PROTOCOL: the form has no such id and ignores
// the element).
struct SPrefixForm {
    // Includes the colon, which keeps "CAN:" from fitting "CANFD:Channel=1". No prefix is the
    // beginning of another, so the order of the rows doesn't matter.
    const char* pszPrefix;
    uint32_t ulPlainID;
    // One below the id of channel 1, because channels count from 1: "J1939:Channel=2" gives 0x96FF
    // + 2 = 0x9701.
    uint32_t ulChannelBase;
    // This field alone decides whether the form knows "Protocol=ISO15765", so it and
    // ulIsoChannelBase have to be filled in together.
    uint32_t ulIsoPlainID;
    uint32_t ulIsoChannelBase;
    uint32_t ulConnectFlags;
    bool bPacketizingFlag;
    // The highest channel accepted; the lowest is 1 for every form.
    uint32_t ulMaxChannel;
    uint32_t ulBaudRate;
    // The default in bit/s; 0 also means that the form skips a "DataPhaseBaud=" element without
    // reading its number.
    uint32_t ulDataPhaseBaudRate;
    BAUD_RULE eBaudRule;
    bool bReadsAutoBaud;  // "Baud=Auto" and AutoBaudCANByDefault; else "Baud=Auto" is the number 0
    BUS_MARK eBusMark;
};

// "FTCAN:Channel=n" names the fault-tolerant ISO 15765 ids, as
// "Protocol=ISO15765" does.
const SPrefixForm kPrefixForms[] = {
    {"J1708:", 0x9780, 0x977F, NO_PROTOCOL, NO_PROTOCOL, 0, false, 1, 9600, 0, BAUD_RULE::Ignored, false,
     BUS_MARK::None},
    {"J1939:", 0x9700, 0x96FF, NO_PROTOCOL, NO_PROTOCOL, CONNECT_FLAG_J1939, true, 4, 250000, 0, BAUD_RULE::ListJ, true,
     BUS_MARK::None},
    {"J1939FD:", 0x10001, 0x10000, NO_PROTOCOL, NO_PROTOCOL, CONNECT_FLAG_CAN, true, 4, 500000, 1000000,
     BAUD_RULE::ListJ, false, BUS_MARK::None},
    {"SWCAN:", 0x9300, 0x92FF, 0x9380, 0x937F, CONNECT_FLAG_CAN, false, 4, 33333, 0, BAUD_RULE::K4, false,
     BUS_MARK::None},
    {"FTCAN:", 0x9480, 0x94FF, 0x9500, 0x94FF, CONNECT_FLAG_CAN, false, 4, 125000, 0, BAUD_RULE::K4, false,
     BUS_MARK::None},
    {"IESCAN:", CAN, 0x8FFF, ISO15765, 0x927F, CONNECT_FLAG_CAN, false, 4, 500000, 0, BAUD_RULE::Only500, true,
     BUS_MARK::Fixed500k},
    {"J2284:", CAN, 0x8FFF, ISO15765, 0x927F, CONNECT_FLAG_CAN, false, 4, 500000, 0, BAUD_RULE::Only500, true,
     BUS_MARK::Fixed500k},
    {"PTCAN:", CAN, 0x8FFF, ISO15765, 0x927F, CONNECT_FLAG_CAN, false, 4, 666000, 0, BAUD_RULE::Only666, true,
     BUS_MARK::Fixed666k},
    {"CANFD:", 0x9880, 0x987F, 0x9900, 0x98FF, CONNECT_FLAG_CAN, false, 4, 250000, 2000000, BAUD_RULE::K4, false,
     BUS_MARK::None},
    {"CAN:", CAN, 0x8FFF, NO_PROTOCOL, NO_PROTOCOL, CONNECT_FLAG_CAN, false, 4, 250000, 0, BAUD_RULE::K5, true,
     BUS_MARK::None},
    {"ISO15765:", ISO15765, 0x927F, NO_PROTOCOL, NO_PROTOCOL, CONNECT_FLAG_CAN, false, 4, 250000, 0,
     BAUD_RULE::BitsPerSecond, true, BUS_MARK::None},
};

// In bit/s, while the lists below are in kbit/s; the ListJ rule accepts a value from either kind.
const uint32_t kListJ[] = {125000, 250000, 500000, 666000, 1000000};
const uint32_t kKbitK5[] = {125, 250, 500, 666, 1000};
// Lacks 666, which makes the difference between the rules: "Baud=666" becomes 666000 under K5 but
// stays 666 bit/s under K4.
const uint32_t kKbitK4[] = {125, 250, 500, 1000};
// Data-phase rates in kbit/s; 2000 as well, the CAN FD forms' own default.
const uint32_t kKbitDataPhase[] = {125, 250, 500, 1000, 2000};

const char kChannel[] = "Channel=";
// Elements are compared from their first character, so this doesn't match inside "DataPhaseBaud=".
const char kBaud[] = "Baud=";
const char kAuto[] = "Auto";  // "Baud=Auto"
const char kDataPhaseBaud[] = "DataPhaseBaud=";
const char kProtocolIso15765[] = "Protocol=ISO15765";

template <size_t N>
bool Contains(const uint32_t (&aulList)[N], uint32_t ulValue)
{
    for (uint32_t ulEntry : aulList) {
        if (ulEntry == ulValue) {
            return true;
        }
    }
    return false;
}

// An element of the text: pszText[0..nLength).
struct SElement {
    // Points into the text being parsed and has no terminator of its own, so reading must stop at
    // nLength; the element is valid only as long as that text.
    const char* pszText = nullptr;
    size_t nLength = 0;
};

bool StartsWith(const SElement& element, const char* pszStart)
{
    const size_t nStart = std::strlen(pszStart);
    // The length is tested first, so that the comparison can't run on into the next element or
    // past the end of the text.
    return element.nLength >= nStart && std::memcmp(element.pszText, pszStart, nStart) == 0;
}

// The element's value after "Name=": counts only with a character after "=".
bool TakeValue(const SElement& element, const char* pszName, SElement* pValue)
{
    const size_t nName = std::strlen(pszName);
    // With "<=" an element that ends at its "=" has no value and isn't taken, so "J1939:Channel="
    // holds no usable element and is refused.
    if (element.nLength <= nName || !StartsWith(element, pszName)) {
        return false;
    }
    pValue->pszText = element.pszText + nName;
    pValue->nLength = element.nLength - nName;
    return true;
}

// The leading decimal digits as a number (none: 0). A number that does not
// fit below PROTOCOL_AUTOBAUD is not a rate or channel of any form.
bool ReadNumber(const SElement& value, uint32_t* pulNumber)
{
    uint64_t ullNumber = 0;
    // Stops at the first character that isn't a digit: "250k" reads as 250, "Auto" as 0.
    for (size_t nPos = 0; nPos < value.nLength && value.pszText[nPos] >= '0' && value.pszText[nPos] <= '9'; ++nPos) {
        ullNumber = ullNumber * 10 + static_cast<uint64_t>(value.pszText[nPos] - '0');
        // Tested after each digit, so a long row of digits ends here before the 64-bit number can
        // overflow. It also keeps a typed rate from being equal to the autobaud marker. On refusal
        // the output isn't written.
        if (ullNumber >= PROTOCOL_AUTOBAUD) {
            return false;
        }
    }
    *pulNumber = static_cast<uint32_t>(ullNumber);
    return true;
}

// The "Baud=" value under the form's rule.
bool ApplyBaudRule(BAUD_RULE eRule, uint32_t ulValue, uint32_t* pulBaudRate)
{
    switch (eRule) {
    case BAUD_RULE::Ignored:
        return true;
    case BAUD_RULE::ListJ:
        // The kbit/s reading is tried first: 250 gives 250000, 250000 then passes through the
        // second list, and 300 is in neither and is refused.
        if (Contains(kKbitK5, ulValue)) {
            *pulBaudRate = ulValue * 1000;
            return true;
        }
        if (Contains(kListJ, ulValue)) {
            *pulBaudRate = ulValue;
            return true;
        }
        return false;
    case BAUD_RULE::K4:
        *pulBaudRate = Contains(kKbitK4, ulValue) ? ulValue * 1000 : ulValue;
        return true;
    case BAUD_RULE::K5:
        *pulBaudRate = Contains(kKbitK5, ulValue) ? ulValue * 1000 : ulValue;
        return true;
    case BAUD_RULE::BitsPerSecond:
        *pulBaudRate = ulValue;
        return true;
    case BAUD_RULE::Only500:
        *pulBaudRate = 500000;
        // The rate is already written when the value is refused, which does no harm because the
        // caller then gives up the whole request. Only the kbit/s form counts: 500 passes, 500000
        // doesn't.
        return ulValue == 500;
    case BAUD_RULE::Only666:
        *pulBaudRate = 666000;
        return ulValue == 666;
    }
    // Reached only by a rule value outside the enumeration, which is refused.
    return false;
}

// AutoBaudCANByDefault: "0"/"FALSE" no, "1"/"TRUE" yes, anything else refused.
bool ReadAutoBaudDefault(const char* pszValue, bool* pbAutoBaud)
{
    // A missing setting counts as "0", that is, no autobaud.
    const char* pszText = pszValue == nullptr ? "0" : pszValue;
    // Exact case is required: "true" or an empty setting reaches the refusal at the end, and the
    // connect string is then refused with it.
    if (std::strcmp(pszText, "0") == 0 || std::strcmp(pszText, "FALSE") == 0) {
        *pbAutoBaud = false;
        return true;
    }
    if (std::strcmp(pszText, "1") == 0 || std::strcmp(pszText, "TRUE") == 0) {
        *pbAutoBaud = true;
        return true;
    }
    return false;
}

// The elements after the prefix; only the first of each kind counts.
struct SElements {
    // Set by an element of a known kind, even one that the form later ignores.
    bool bAny = false;
    bool bChannel = false;
    SElement channel;
    bool bBaud = false;
    SElement baud;
    bool bDataPhaseBaud = false;
    SElement dataPhaseBaud;
    // Needs no value beside it, since the element's text is fixed.
    bool bIso15765 = false;
};

SElements SplitElements(const char* pszText)
{
    SElements elements;
    const char* pszPos = pszText;
    while (*pszPos != '\0') {
        // Commas and colons separate alike, so "Channel=2,Baud=250" and "Channel=2:Baud=250" split
        // the same way.
        const size_t nLength = std::strcspn(pszPos, ",:");
        const SElement element{pszPos, nLength};
        // Steps over the separator but not over the terminator; stepping past that would take the
        // loop beyond the end of the text. An empty element between two separators still moves the
        // position by one, so the loop ends.
        pszPos += pszPos[nLength] == '\0' ? nLength : nLength + 1;
        SElement value;
        // The flag tested first makes a repeated element fall through to the last branch:
        // "Channel=1,Channel=2" keeps 1.
        if (!elements.bChannel && TakeValue(element, kChannel, &value)) {
            elements.bChannel = true;
            elements.channel = value;
        } else if (!elements.bBaud && TakeValue(element, kBaud, &value)) {
            elements.bBaud = true;
            elements.baud = value;
        } else if (!elements.bDataPhaseBaud && TakeValue(element, kDataPhaseBaud, &value)) {
            elements.bDataPhaseBaud = true;
            elements.dataPhaseBaud = value;
        } else if (StartsWith(element, kProtocolIso15765)) {
            elements.bIso15765 = true;
        } else {
            // Skips the marking below, so a text made up only of unknown elements leaves bAny
            // false.
            continue;  // an element of no kind, or a later one of its kind
        }
        elements.bAny = true;
    }
    return elements;
}

uint32_t ConnectFlags(uint32_t ulFlags, bool bPacketizing)
{
    // For J1939 with packetizing on, 0x100 becomes 0x101.
    return bPacketizing ? ulFlags | CONNECT_FLAG_PACKETIZING : ulFlags;
}

// Two answers are needed because a false result has two meanings: with *pbKnown false the text is
// no plain name and the prefixed forms are still to be tried, with it true the name was found but
// the autobaud setting was refused.
bool ParsePlainName(const char* pszText, bool bPacketizing, const char* pszAutoBaudDefault, SProtocolRequest* pRequest,
                    bool* pbKnown)
{
    for (const SPlainName& name : kPlainNames) {
        if (std::strcmp(pszText, name.pszName) != 0) {
            continue;
        }
        *pbKnown = true;
        pRequest->ulProtocolID = name.ulProtocolID;
        pRequest->ulConnectFlags = ConnectFlags(name.ulConnectFlags, name.bPacketizingFlag && bPacketizing);
        pRequest->ulBaudRate = name.ulBaudRate;
        pRequest->ulDataPhaseBaudRate = name.ulDataPhaseBaudRate;
        pRequest->eBusMark = name.eBusMark;
        if (name.bReadsAutoBaud) {
            pRequest->bAutoBaudSettingRead = true;
            // The setting decides the outcome here: a value that can't be read refuses a name that
            // is otherwise valid.
            return ReadAutoBaudDefault(pszAutoBaudDefault, &pRequest->bAutoBaud);
        }
        return true;
    }
    return false;
}

bool ParsePrefixForm(const SPrefixForm& form, const char* pszElements, bool bPacketizing,
                     const char* pszAutoBaudDefault, SProtocolRequest* pRequest)
{
    pRequest->bPrefixedForm = true;
    const SElements elements = SplitElements(pszElements);
    // "CAN:" alone or "CAN:Speed=1" is refused, although the bare name "CAN" is valid.
    if (!elements.bAny) {
        return false;
    }
    // A form without an ISO 15765 id ignores the element, yet the element counts for bAny, so
    // "J1939:Protocol=ISO15765" gives plain J1939.
    const bool bIso15765 = elements.bIso15765 && form.ulIsoPlainID != NO_PROTOCOL;
    pRequest->ulProtocolID = bIso15765 ? form.ulIsoPlainID : form.ulPlainID;
    if (elements.bChannel) {
        uint32_t ulChannel = 0;
        // A channel that doesn't start with a digit reads as 0 and fails the lower bound.
        if (!ReadNumber(elements.channel, &ulChannel) || ulChannel < 1 || ulChannel > form.ulMaxChannel) {
            return false;
        }
        // Replaces the plain id set above: "SWCAN:Channel=2,Protocol=ISO15765" gives 0x937F + 2 =
        // 0x9381.
        pRequest->ulProtocolID = (bIso15765 ? form.ulIsoChannelBase : form.ulChannelBase) + ulChannel;
    }
    pRequest->ulConnectFlags = ConnectFlags(form.ulConnectFlags, form.bPacketizingFlag && bPacketizing);
    // The defaults have to be in place before the elements are read, because the Ignored rule and
    // a missing element both leave them as they are.
    pRequest->ulBaudRate = form.ulBaudRate;
    pRequest->ulDataPhaseBaudRate = form.ulDataPhaseBaudRate;
    pRequest->eBusMark = form.eBusMark;
    if (elements.bBaud) {
        // Only the beginning of the value is compared, so further characters after "Auto" change
        // nothing.
        if (form.bReadsAutoBaud && StartsWith(elements.baud, kAuto)) {
            pRequest->bAutoBaud = true;
        } else {
            // Where "Baud=Auto" means nothing, "Auto" reads as the number 0.
            uint32_t ulValue = 0;
            // What the 0 then does depends on the rule: "SWCAN:Baud=Auto" gives a rate of 0, while
            // "J1939FD:Baud=Auto" is refused because 0 is in neither list.
            if (!ReadNumber(elements.baud, &ulValue) ||
                !ApplyBaudRule(form.eBaudRule, ulValue, &pRequest->ulBaudRate)) {
                return false;
            }
        }
    } else if (form.bReadsAutoBaud) {
        // Consulted only when there is no "Baud=" element. A rate in the string thus wins over the
        // setting, and a malformed setting doesn't matter then.
        pRequest->bAutoBaudSettingRead = true;
        if (!ReadAutoBaudDefault(pszAutoBaudDefault, &pRequest->bAutoBaud)) {
            return false;
        }
    }
    if (elements.bDataPhaseBaud && form.ulDataPhaseBaudRate != 0) {
        uint32_t ulValue = 0;
        if (!ReadNumber(elements.dataPhaseBaud, &ulValue)) {
            return false;
        }
        // 2000 becomes 2000000, and 2000000 stays as it is. Unlike the ListJ rule this refuses no
        // value that could be read as a number.
        pRequest->ulDataPhaseBaudRate = Contains(kKbitDataPhase, ulValue) ? ulValue * 1000 : ulValue;
    }
    return true;
}

}  // namespace

int16_t ParseProtocolString(const char* pszProtocol, bool bPacketizing, const char* pszAutoBaudDefault,
                            SProtocolRequest* pRequest)
{
    *pRequest = SProtocolRequest{};
    // The record is cleared before this test, so it holds defaults even after a null string.
    if (pszProtocol == nullptr) {
        return ERR_INVALID_PROTOCOL;
    }
    // The caller's string may be a literal: read it into a copy of our own,
    // at most PROTOCOL_STRING_MAX characters, and drop the blanks there.
    size_t nKept = 0;
    // The limit counts characters of the source, blanks included; what lies beyond is cut off
    // without an error, and the shortened text is what gets parsed.
    for (size_t nPos = 0; nPos < PROTOCOL_STRING_MAX && pszProtocol[nPos] != '\0'; ++nPos) {
        // Blanks go wherever they stand, so "J1939 : Channel = 2" is read as "J1939:Channel=2".
        if (pszProtocol[nPos] != ' ' && pszProtocol[nPos] != '\t') {
            pRequest->szProtocol[nKept++] = pszProtocol[nPos];
        }
    }
    pRequest->szProtocol[nKept] = '\0';

    // Taken after the stripped text is stored, so that both records have it. The parsers read the
    // text from this copy while they fill its other fields, and must therefore leave szProtocol
    // alone.
    SProtocolRequest request = *pRequest;
    bool bKnown = false;
    bool bParsed = ParsePlainName(request.szProtocol, bPacketizing, pszAutoBaudDefault, &request, &bKnown);
    // A known name that was refused must not get a second chance as a prefixed form. If no prefix
    // fits either, bParsed is still false from the call above.
    if (!bKnown) {
        for (const SPrefixForm& form : kPrefixForms) {
            const size_t nPrefix = std::strlen(form.pszPrefix);
            if (std::strncmp(request.szProtocol, form.pszPrefix, nPrefix) == 0) {
                bParsed =
                    ParsePrefixForm(form, request.szProtocol + nPrefix, bPacketizing, pszAutoBaudDefault, &request);
                break;
            }
        }
    }
    if (!bParsed) {
        return ERR_INVALID_PROTOCOL;
    }
    // Comes last because both parsers fill in the default rate even when autobaud applies; the
    // marker replaces it here, for "Baud=Auto" and for the setting alike.
    if (request.bAutoBaud) {
        request.ulBaudRate = PROTOCOL_AUTOBAUD;
    }
    *pRequest = request;
    return RP1210_NO_ERRORS;
}
