/*
 * Turns the protocol number and parameter bytes of a descriptor into what a connect needs: the
 * kind of link, its channel, its rate and the RP1210 protocol string. LinkKind comes first, as the
 * other rules mostly work on its result. Input outside the rules comes back as None, 0, Invalid,
 * an empty string or false, which leaves the refusal to the caller.
 */
#include "mailbox/DataLinkRules.h"

#include <cstddef>

namespace {

// TSEG1/TSEG2/sampling bytes of 16 quanta per bit (1 + TSEG1 + 1 + TSEG2 + 1)
// and of 8 quanta.
const uint8_t kSixteenQuanta[] = {0x1C, 0x2B, 0x3A, 0x49, 0x58, 0x67, 0x76, 0x9C, 0xAB, 0xBA, 0xC9, 0xD8, 0xE7, 0xF6};
// 0x23 holds TSEG2 = 2 in bits 4-6 and TSEG1 = 3 in the low four bits: 1 + 3 + 1 + 2 + 1 = 8. 0xA3
// is the same timing with the sampling bit set.
const uint8_t kEightQuanta[] = {0x14, 0x23, 0x32, 0x94, 0xA3, 0xB2};

template <size_t N>
bool IsIn(const uint8_t (&aucSet)[N], uint8_t ucValue)
{
    for (uint8_t ucEntry : aucSet) {
        if (ucEntry == ucValue) {
            return true;
        }
    }
    return false;
}

// By baud-rate code.
const uint32_t kKLineRates[] = {9600,  19200, 10400, 38400, 8192, 7812, 10000, 4800,   10870, 11905, 12500,
                                13158, 13889, 14706, 15625, 9615, 9800, 62500, 125000, 57600, 115200};

}  // namespace

MBX_LINK_KIND LinkKind(uint8_t ucProtocol)
{
    switch (ucProtocol) {
    case 1:
        return MBX_LINK_KIND::J1708;
    case 3:
    case 7:
    case 14:
    case 15:
        return MBX_LINK_KIND::Can;
    case 8:
    case 9:
    case 16:
    case 17:
        return MBX_LINK_KIND::Iso15765;
    case 12:
        return MBX_LINK_KIND::Iso14230;
    case 13:
        return MBX_LINK_KIND::Iso9141;
    default:
        return MBX_LINK_KIND::None;
    }
}

bool IsServedByInitDataLink(MBX_LINK_KIND eKind)
{
    return eKind == MBX_LINK_KIND::J1708 || eKind == MBX_LINK_KIND::Can;
}

bool IsServedByInitDataLinkExt(MBX_LINK_KIND eKind)
{
    return eKind == MBX_LINK_KIND::Iso15765 || IsKLine(eKind);
}

bool IsKLine(MBX_LINK_KIND eKind)
{
    return eKind == MBX_LINK_KIND::Iso14230 || eKind == MBX_LINK_KIND::Iso9141;
}

uint32_t CanChannel(uint8_t ucProtocol)
{
    switch (ucProtocol) {
    case 3:
    case 8:
        return 1;
    case 7:
    case 9:
        return 2;
    case 14:
    case 16:
        return 3;
    case 15:
    case 17:
        return 4;
    default:
        return 0;
    }
}

MBX_CAN_RATE ClassifyBitTiming(uint8_t ucParam0, uint8_t ucParam1)
{
    // Tested before the table: 0x7F is in neither set, so this pair would otherwise come out as
    // Invalid.
    if (ucParam0 == 0x3F && ucParam1 == 0x7F) {
        return MBX_CAN_RATE::Automatic;
    }
    const uint8_t ucPrescaler = ucParam0 & 0x3F;  // the jump width (bits 6-7) does not matter
    const bool bSixteen = IsIn(kSixteenQuanta, ucParam1);
    const bool bEight = IsIn(kEightQuanta, ucParam1);
    // Twice the prescaler with half the quanta gives the same bit time, so each rate has two
    // forms. 0x41/0x1C masks to prescaler 0x01 with 16 quanta and is 250k; 0x01/0x14 has 8 quanta
    // and is 500k.
    if ((ucPrescaler == 0x00 && bSixteen) || (ucPrescaler == 0x01 && bEight)) {
        return MBX_CAN_RATE::Rate500k;
    }
    if ((ucPrescaler == 0x01 && bSixteen) || (ucPrescaler == 0x03 && bEight)) {
        return MBX_CAN_RATE::Rate250k;
    }
    return MBX_CAN_RATE::Invalid;
}

const char* LinkFamily(MBX_LINK_KIND eKind, bool bJ1939)
{
    switch (eKind) {
    case MBX_LINK_KIND::J1708:
        return "J1708";
    case MBX_LINK_KIND::Can:
        return bJ1939 ? "J1939" : "CAN";
    case MBX_LINK_KIND::Iso15765:
        return "ISO15765";
    case MBX_LINK_KIND::Iso14230:
        return "ISO14230";
    case MBX_LINK_KIND::Iso9141:
        return "ISO9141";
    case MBX_LINK_KIND::None:
        break;
    }
    return "";
}

// Protocol 16 at 500k gives "ISO15765:Channel=3,Baud=500000", and protocol 3 with J1939 and
// automatic rate gives "J1939:Baud=Auto". Channel 1 and the 250k rate add no option, so protocol 3
// at 250k is plain "CAN".
std::string LinkProtocolString(uint8_t ucProtocol, bool bJ1939, MBX_CAN_RATE eRate)
{
    const MBX_LINK_KIND eKind = LinkKind(ucProtocol);
    std::string strProtocol = LinkFamily(eKind, bJ1939);
    if (eKind != MBX_LINK_KIND::Can && eKind != MBX_LINK_KIND::Iso15765) {
        return strProtocol;
    }
    const uint32_t ulChannel = CanChannel(ucProtocol);
    std::string strOptions = ulChannel > 1 ? "Channel=" + std::to_string(ulChannel) : std::string();
    const char* pszBaud = nullptr;
    if (eRate == MBX_CAN_RATE::Rate500k) {
        // J1939 takes the rate in kbit/s, the other two in bit/s.
        pszBaud = (eKind == MBX_LINK_KIND::Can && bJ1939) ? "Baud=500" : "Baud=500000";
    } else if (eRate == MBX_CAN_RATE::Automatic) {
        pszBaud = "Baud=Auto";
    }
    if (pszBaud != nullptr) {
        strOptions += (strOptions.empty() ? "" : ",") + std::string(pszBaud);
    }
    return strOptions.empty() ? strProtocol : strProtocol + ":" + strOptions;
}

bool KLineBaudRate(uint8_t ucCode, uint32_t* pulRate)
{
    // Code 2 gives 10400; code 21 is past the table and leaves *pulRate untouched.
    if (ucCode >= sizeof(kKLineRates) / sizeof(kKLineRates[0])) {
        return false;
    }
    *pulRate = kKLineRates[ucCode];
    return true;
}

int16_t RateCommand(MBX_LINK_KIND eKind, bool bJ1939)
{
    if (eKind == MBX_LINK_KIND::Can) {
        return bJ1939 ? 37 : 47;
    }
    return eKind == MBX_LINK_KIND::Iso15765 ? 38 : 0;
}

uint8_t RateCode(MBX_CAN_RATE eRate)
{
    // Automatic and Invalid would also give 5, so the caller must sort them out before it asks for
    // a code.
    return eRate == MBX_CAN_RATE::Rate500k ? 0x06 : 0x05;
}
