// The 29-bit identifier of a J1939 frame and the parameter groups that the
// simulated firmware and the scripted J1939 node speak. An id is priority
// (3 bits), data page bits and PDU format (the PGN's upper part), PDU
// specific and the source address. PDU format values below 240 (PDU 1)
// carry the destination address in the PDU specific byte; from 240 on
// (PDU 2) the message goes to every node.
//
// A NAME is kept as its eight data bytes in bus order (byte 0 the least
// significant); the lower 64-bit value wins an address contention.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvxsim {

class CJ1939Id {
public:
    using Name = std::array<uint8_t, 8>;

    static constexpr uint8_t kGlobal = 0xFF;
    static constexpr uint8_t kNull = 0xFE;  // the source of Cannot Claim Address
    static constexpr uint32_t kPgnRequest = 0xEA00;
    static constexpr uint32_t kPgnAddressClaimed = 0xEE00;
    static constexpr uint32_t kPgnTpConnection = 0xEC00;  // TP.CM
    static constexpr uint32_t kPgnTpData = 0xEB00;        // TP.DT
    static constexpr uint32_t kPgnVehicleIdentification = 0xFEEC;
    static constexpr uint8_t kPriorityDefault = 6;
    static constexpr uint8_t kPriorityTransport = 7;

    // The id of a message of that PGN; ucDest goes into a PDU 1 id only.
    static uint32_t Make(uint8_t ucPriority, uint32_t ulPgn, uint8_t ucDest, uint8_t ucSource);
    static uint8_t Priority(uint32_t ulId) { return static_cast<uint8_t>((ulId >> 26) & 0x07u); }
    // The PGN; a PDU 1 PGN has its PDU specific byte 0.
    static uint32_t Pgn(uint32_t ulId);
    static uint8_t Source(uint32_t ulId) { return static_cast<uint8_t>(ulId & 0xFFu); }
    // The destination of a PDU 1 id, else kGlobal.
    static uint8_t Destination(uint32_t ulId);
    static bool IsPdu1(uint32_t ulPgn) { return ((ulPgn >> 8) & 0xFFu) < 240; }

    // The 3 bytes of a PGN in a request or a transport frame, least significant first.
    static void PutPgn(std::vector<uint8_t>& vOut, uint32_t ulPgn);
    static uint32_t GetPgn(const uint8_t* pBytes);

    static Name NameOf(const uint8_t* pBytes);
    // True when a wins over b (the lower NAME).
    static bool Precedes(const Name& a, const Name& b);
};

}  // namespace kvxsim
