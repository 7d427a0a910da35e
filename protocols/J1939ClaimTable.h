// CJ1939ClaimTable: the source addresses that a J1939 channel claims on the
// bus. A claim request takes a free entry and holds it as pending; only the
// adapter's address-claimed indication makes the address claimed, and only a
// claimed address may send messages that need the transport protocol. The
// address-lost indication and a release free the entry.
//
// The channel's operations use the table on the application's thread and the
// receive callback on the device's receive thread: every operation takes the
// table's own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CJ1939ClaimTable {
public:
    explicit CJ1939ClaimTable(size_t nEntries);

    // Takes the first free entry for the address, pending: STATUS_NOERROR, or
    // ERR_EXCEEDED_LIMIT when an entry holds the address already or none is
    // free.
    uint32_t Reserve(uint8_t ucAddress);
    // The adapter refused the claim: frees the address's pending entry.
    void Abandon(uint8_t ucAddress);
    // The address-claimed indication: the address's pending entry becomes
    // claimed. False when no entry holds the address.
    bool Confirm(uint8_t ucAddress);
    // A release or the address-lost indication: frees the entry that holds
    // the address. False when none does.
    bool Free(uint8_t ucAddress);
    bool IsClaimed(uint8_t ucAddress) const;
    // The claimed addresses, in entry order.
    std::vector<uint8_t> ClaimedAddresses() const;
    // Every entry free (a new connection).
    void Clear();

private:
    enum EState : uint8_t { CLAIM_FREE = 0, CLAIM_CLAIMED = 1, CLAIM_PENDING = 2 };
    // The entry in use that holds the address; the table's size for none.
    size_t FindLocked(uint8_t ucAddress) const;

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_vecAddresses;
    std::vector<uint8_t> m_vecStates;
};
