/*
 * Packs and unpacks ids, PGNs and NAMEs with shifts and byte loops and keeps no state; IsPdu1
 * decides whether the PDU specific byte is a destination.
 */
#include "sim/J1939Id.h"

namespace kvxsim {

uint32_t CJ1939Id::Make(uint8_t ucPriority, uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource)
{
    // Priority 6, PGN 0xEE00, destination 0xFF and source 0x10 give 0x18EEFF10.
    uint32_t ulId = (static_cast<uint32_t>(ucPriority & 0x07u) << 26) | ((ulPgn & 0x3FFFFu) << 8) | ucSource;
    if (IsPdu1(ulPgn)) {
        ulId = (ulId & ~0xFF00u) | (static_cast<uint32_t>(ucDest) << 8);
    }
    return ulId;
}

uint32_t CJ1939Id::Pgn(uint32_t ulId)
{
    const uint32_t ulPgn = (ulId >> 8) & 0x3FFFFu;
    // 0x18EEFF10 yields 0xEEFF, cut to 0xEE00; 0xFEEC stays whole.
    return IsPdu1(ulPgn) ? (ulPgn & ~0xFFu) : ulPgn;
}

uint8_t CJ1939Id::Destination(uint32_t ulId)
{
    return IsPdu1((ulId >> 8) & 0x3FFFFu) ? static_cast<uint8_t>(ulId >> 8) : kGlobal;
}

void CJ1939Id::PutPgn(std::vector<uint8_t>& vOut, uint32_t ulPgn)
{
    vOut.push_back(static_cast<uint8_t>(ulPgn));
    vOut.push_back(static_cast<uint8_t>(ulPgn >> 8));
    vOut.push_back(static_cast<uint8_t>(ulPgn >> 16));
}

// Reads three bytes unchecked, so callers test the length first.
uint32_t CJ1939Id::GetPgn(const uint8_t* pBytes)
{
    return static_cast<uint32_t>(pBytes[0]) | (static_cast<uint32_t>(pBytes[1]) << 8) |
           (static_cast<uint32_t>(pBytes[2]) << 16);
}

CJ1939Id::Name CJ1939Id::NameOf(const uint8_t* pBytes)
{
    Name name{};
    for (size_t n = 0; n < name.size(); ++n) {
        name[n] = pBytes[n];
    }
    return name;
}

bool CJ1939Id::Precedes(const Name& a, const Name& b)
{
    // Runs from byte 7, the most significant, downwards; equal NAMEs give false.
    for (size_t n = a.size(); n-- > 0;) {
        if (a[n] != b[n]) {
            return a[n] < b[n];
        }
    }
    return false;
}

}  // namespace kvxsim
