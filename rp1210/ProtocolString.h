// The protocol string of a client connect: a plain name ("J1939") or a prefix
// with elements ("J1939:Channel=2,Baud=500"), turned into the channel's
// protocol id, connect flags and rates. Pure: no INI, no log; the caller
// hands in the packetizing flag and the AutoBaudCANByDefault text and logs
// what the result says.
#pragma once

#include <cstdint>

enum : uint32_t {
    PROTOCOL_STRING_MAX = 259,        // characters of the caller's string that are read
    PROTOCOL_AUTOBAUD = 0xFFFFFFFFu,  // requested rate when the adapter detects it
};

// The fixed rate of the bus that a "J2284", "IESCAN" or "PTCAN" client asks
// for; an autobaud connect must detect that rate.
enum class BUS_MARK : uint8_t {
    None,
    Fixed500k,  // "J2284", "IESCAN": 500000 bit/s
    Fixed666k,  // "PTCAN": 666000 bit/s
};

struct SProtocolRequest {
    char szProtocol[PROTOCOL_STRING_MAX + 1];  // the string read, blanks removed
    uint32_t ulProtocolID;
    uint32_t ulConnectFlags;
    uint32_t ulBaudRate;           // bit/s, or PROTOCOL_AUTOBAUD
    uint32_t ulDataPhaseBaudRate;  // bit/s for the CAN FD forms, else 0
    bool bAutoBaud;
    bool bAutoBaudSettingRead;  // AutoBaudCANByDefault decided the rate (the caller logs it)
    bool bPrefixedForm;         // a prefix with elements, not a plain name
    BUS_MARK eBusMark;
};

// Parses at most PROTOCOL_STRING_MAX characters of pszProtocol (never
// written) into *pRequest. pszAutoBaudDefault is the AutoBaudCANByDefault
// text ("0", "FALSE", "1", "TRUE"; null reads as "0"), consulted only by the
// names and forms that read it when no "Baud=" element is given. Answers
// RP1210_NO_ERRORS, or ERR_INVALID_PROTOCOL for a null, unknown or malformed string
// and an invalid AutoBaudCANByDefault (*pRequest then holds no protocol).
int16_t ParseProtocolString(const char* pszProtocol, bool bPacketizing, const char* pszAutoBaudDefault,
                            SProtocolRequest* pRequest);
