// The mailbox slots of the wrapper's tables: the two forms of record, finding
// a mailbox by its handle, and freeing mailboxes.
//
// A mailbox handle is the address of the copy handed out at loading. It is
// looked up by address among the copies handed out, and only a handle found
// there is ever read: an address the wrapper did not hand out is never
// dereferenced.
//
// Freeing a transmit mailbox stops its broadcast first; the thread is joined
// by the next call on an application's thread that touches the slot, and a
// slot is not loaded again until its thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mailbox/WrapperState.h"

// Where a handed-out copy sits: the data link and the slot of its kind.
struct SMbxSlotRef {
    uint8_t ucProtocol = 0;
    uint32_t ulSlot = 0;
};

// The tables of one form of mailbox record (plain or extended).
template <typename TRecord>
struct SMbxForm;

template <>
struct SMbxForm<MailboxRecord> {
    static constexpr bool bExtended = false;
    static SMbxPlainSlot* Transmit(uint8_t ucProtocol) { return CWrapperState::Instance().PlainTransmit(ucProtocol); }
    static SMbxPlainSlot* Receive(uint8_t ucProtocol) { return CWrapperState::Instance().PlainReceive(ucProtocol); }
    static std::vector<std::unique_ptr<MailboxRecord>>& Retired()
    {
        return CWrapperState::Instance().m_vecRetiredPlain;
    }
};

template <>
struct SMbxForm<MailboxRecordExt> {
    static constexpr bool bExtended = true;
    static SMbxExtSlot* Transmit(uint8_t ucProtocol) { return CWrapperState::Instance().ExtTransmit(ucProtocol); }
    static SMbxExtSlot* Receive(uint8_t ucProtocol) { return CWrapperState::Instance().ExtReceive(ucProtocol); }
    static std::vector<std::unique_ptr<MailboxRecordExt>>& Retired()
    {
        return CWrapperState::Instance().m_vecRetiredExt;
    }
};

// ---- With the table lock held ----------------------------------------------
// Finds pHandle among the copies handed out from the transmit (bTransmit) or
// receive slots of its form, by address only.
template <typename TRecord>
bool FindHandedOut(const TRecord* pHandle, bool bTransmit, SMbxSlotRef* pRef);
// Keeps the slot's handed-out copy aside (its record was freed, it was not
// unloaded) before the slot takes a new mailbox.
template <typename TRecord>
void RetireHandedOut(SMbxSlot<TRecord>& stSlot);
// Frees the retired copy that pHandle names; false when it names none.
template <typename TRecord>
bool FreeRetired(const TRecord* pHandle);

// ---- Without the table lock ------------------------------------------------
// The receive and/or transmit mailboxes of one data link (plain and
// extended): records freed and broadcasts stopped and joined; the handed-out
// copies stay until their unload. Application side only.
void ReleaseMailboxes(uint8_t ucProtocol, bool bReceive, bool bTransmit);
// Every mailbox of every data link, the handed-out copies too
// (RestoreCommLink, library unload). Application side only.
void ReleaseAllMailboxes();
// The release of a transmit mailbox after its counted confirmations: stops
// its broadcast without waiting for it and frees its record. Safe on the
// delivery thread; the thread is joined later on the application's side.
void ReleaseTransmitSlot(uint8_t ucProtocol, bool bExtended, uint32_t ulSlot);
// Joins the broadcasts left in the free transmit slots of a data link, so
// that those slots can be loaded again. Application side only.
void JoinFreedBroadcasts(uint8_t ucProtocol, bool bExtended);
