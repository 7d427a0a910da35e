// CTP2_0ConnectionTable: the connections of a TP 2.0 channel that the
// adapter reported as established; a lost indication or the channel's own
// teardown frees an entry. Not locked: the channel guards it (the receive
// callback and the application's calls both use it).
#pragma once

#include <cstdint>

#include "protocols/TP2_0Rules.h"

class CTP2_0ConnectionTable {
public:
    CTP2_0ConnectionTable() { Clear(); }
    void Clear();
    bool Has(uint32_t ulAddress) const;
    // An established indication: the address takes a free entry unless it
    // holds one; false when the table is full.
    bool Enter(uint32_t ulAddress);
    // Frees the first open entry of the address; false without one.
    bool Free(uint32_t ulAddress);

private:
    struct SConnection {
        uint32_t ulAddress;
        bool bEstablished;
    };
    SConnection m_astConnections[TP2_0_CONNECTIONS];
};
