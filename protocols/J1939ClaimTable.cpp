/*
 * Keeps a fixed set of address entries in two parallel vectors, where index i of one holds the
 * address and of the other its state. An entry goes from free to pending in Reserve and to claimed
 * in Confirm; Abandon takes back a pending one and Free takes back either kind. Each public
 * operation holds m_mutex from its search to its change, so the entry found can't change hands in
 * between.
 */
#include "protocols/J1939ClaimTable.h"

#include "common/J2534Defs.h"

CJ1939ClaimTable::CJ1939ClaimTable(size_t nEntries) : m_vecAddresses(nEntries, 0), m_vecStates(nEntries, CLAIM_FREE) {}

// Takes no lock itself: the caller must hold m_mutex, which isn't recursive.
size_t CJ1939ClaimTable::FindLocked(uint8_t ucAddress) const
{
    for (size_t i = 0; i < m_vecStates.size(); ++i) {
        // The state is tested too because a freed entry keeps its old address, and a new one holds
        // address 0.
        if (m_vecStates[i] != CLAIM_FREE && m_vecAddresses[i] == ucAddress) {
            return i;
        }
    }
    return m_vecStates.size();
}

uint32_t CJ1939ClaimTable::Reserve(uint8_t ucAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searching before taking an entry keeps an address in at most one entry, which lets the other
    // operations stop at the first match.
    if (FindLocked(ucAddress) != m_vecStates.size()) {
        return ERR_EXCEEDED_LIMIT;
    }
    for (size_t i = 0; i < m_vecStates.size(); ++i) {
        if (m_vecStates[i] == CLAIM_FREE) {
            m_vecAddresses[i] = ucAddress;
            m_vecStates[i] = CLAIM_PENDING;
            return STATUS_NOERROR;
        }
    }
    return ERR_EXCEEDED_LIMIT;
}

void CJ1939ClaimTable::Abandon(uint8_t ucAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t nEntry = FindLocked(ucAddress);
    // A claim confirmed in the meantime stays: only a pending entry is dropped.
    if (nEntry != m_vecStates.size() && m_vecStates[nEntry] == CLAIM_PENDING) {
        m_vecStates[nEntry] = CLAIM_FREE;
    }
}

bool CJ1939ClaimTable::Confirm(uint8_t ucAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t nEntry = FindLocked(ucAddress);
    if (nEntry == m_vecStates.size()) {
        return false;
    }
    // A repeated confirmation leaves a claimed entry as it is.
    m_vecStates[nEntry] = CLAIM_CLAIMED;
    return true;
}

bool CJ1939ClaimTable::Free(uint8_t ucAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t nEntry = FindLocked(ucAddress);
    if (nEntry == m_vecStates.size()) {
        return false;
    }
    m_vecStates[nEntry] = CLAIM_FREE;
    return true;
}

bool CJ1939ClaimTable::IsClaimed(uint8_t ucAddress) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t nEntry = FindLocked(ucAddress);
    return nEntry != m_vecStates.size() && m_vecStates[nEntry] == CLAIM_CLAIMED;
}

std::vector<uint8_t> CJ1939ClaimTable::ClaimedAddresses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> vecClaimed;
    for (size_t i = 0; i < m_vecStates.size(); ++i) {
        if (m_vecStates[i] == CLAIM_CLAIMED) {
            vecClaimed.push_back(m_vecAddresses[i]);
        }
    }
    return vecClaimed;
}

void CJ1939ClaimTable::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint8_t& ucState : m_vecStates) {
        ucState = CLAIM_FREE;
    }
}
