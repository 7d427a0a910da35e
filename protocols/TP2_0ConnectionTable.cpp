/*
 * Keeps established addresses in a small fixed array that is searched from the start each time.
 * bEstablished alone marks an entry as used.
 */
#include "protocols/TP2_0ConnectionTable.h"

void CTP2_0ConnectionTable::Clear()
{
    for (SConnection& stEntry : m_astConnections) {
        stEntry = SConnection{0, false};
    }
}

bool CTP2_0ConnectionTable::Has(uint32_t ulAddress) const
{
    for (const SConnection& stEntry : m_astConnections) {
        if (stEntry.bEstablished && stEntry.ulAddress == ulAddress) {
            return true;
        }
    }
    return false;
}

bool CTP2_0ConnectionTable::Enter(uint32_t ulAddress)
{
    // One address never takes two entries, so a single Free is enough to remove it.
    if (Has(ulAddress)) {
        return true;
    }
    for (SConnection& stEntry : m_astConnections) {
        if (!stEntry.bEstablished) {
            stEntry = SConnection{ulAddress, true};
            return true;
        }
    }
    return false;
}

bool CTP2_0ConnectionTable::Free(uint32_t ulAddress)
{
    for (SConnection& stEntry : m_astConnections) {
        if (stEntry.bEstablished && stEntry.ulAddress == ulAddress) {
            // The old address may stay, since Has and Free test the flag first.
            stEntry.bEstablished = false;
            return true;
        }
    }
    return false;
}
