/*
 * Frees mailbox records, ends their broadcast threads and resolves mailbox handles by address. The
 * slots live in the tables of CWrapperState and are changed under its table lock. The bulk
 * releases work in two phases: under the lock, broadcasts are told to stop and moved into a local
 * list, and after the lock is dropped the list is joined. ReleaseTransmitSlot does not wait; it
 * leaves the stopped thread in the slot for JoinFreedBroadcasts or a later bulk release to
 * collect. A handed-out copy outlives its record, staying in its slot or in the retired list until
 * it is freed separately.
 */
#include "mailbox/MailboxSlots.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "mailbox/BroadcastThread.h"

namespace {

using BroadcastList = std::vector<std::shared_ptr<CBroadcastThread>>;

// Stops the slot's broadcast (kept in vecStopped for the join) and frees its
// record. Table lock held.
template <typename TRecord>
void FreeRecord(SMbxSlot<TRecord>& stSlot, BroadcastList& vecStopped)
{
    if (stSlot.pBroadcast) {
        stSlot.pBroadcast->RequestStop();
        // Moving the pointer out empties the slot's broadcast, so no other call can collect the
        // same thread a second time.
        vecStopped.push_back(std::move(stSlot.pBroadcast));
    }
    // pHandedOut is left alone on purpose: the application still holds its address, and
    // FindHandedOut must go on finding it.
    stSlot.pRecord.reset();
    stSlot.ulFilterID = 0;
    stSlot.ulSentCount = 0;
    stSlot.bRelease = false;
}

template <typename TRecord>
void FreeRecords(SMbxSlot<TRecord>* pSlots, BroadcastList& vecStopped)
{
    for (uint32_t i = 0; i < MBX_SLOT_COUNT; ++i) {
        FreeRecord(pSlots[i], vecStopped);
    }
}

// Destroys the copies themselves. From here on FindHandedOut no longer knows their addresses.
// Table lock held.
template <typename TRecord>
void FreeHandedOut(SMbxSlot<TRecord>* pSlots)
{
    for (uint32_t i = 0; i < MBX_SLOT_COUNT; ++i) {
        pSlots[i].pHandedOut.reset();
    }
}

// Joins the stopped threads; the last reference goes here too, off the
// table lock.
void JoinAll(BroadcastList& vecStopped)
{
    for (const std::shared_ptr<CBroadcastThread>& pThread : vecStopped) {
        pThread->Join();
    }
    vecStopped.clear();
}

// Handles one record form only, so callers run it once for MailboxRecord and once for
// MailboxRecordExt. Table lock held; the caller joins vecStopped after letting go of it.
template <typename TRecord>
void ReleaseForm(uint8_t ucProtocol, bool bReceive, bool bTransmit, BroadcastList& vecStopped)
{
    if (bReceive) {
        FreeRecords(SMbxForm<TRecord>::Receive(ucProtocol), vecStopped);
    }
    if (bTransmit) {
        FreeRecords(SMbxForm<TRecord>::Transmit(ucProtocol), vecStopped);
    }
}

// Keeps pBroadcast in the slot while pRecord becomes empty. That pair of states marks a slot that
// is freed but whose thread is not yet joined, and TakeFreedBroadcasts looks for exactly that.
// Table lock held.
template <typename TRecord>
void ReleaseTransmit(uint8_t ucProtocol, uint32_t ulSlot)
{
    SMbxSlot<TRecord>& stSlot = SMbxForm<TRecord>::Transmit(ucProtocol)[ulSlot];
    if (stSlot.pBroadcast) {
        stSlot.pBroadcast->RequestStop();  // joined by the application's side
    }
    stSlot.pRecord.reset();
    stSlot.ulSentCount = 0;
    stSlot.bRelease = false;
}

template <typename TRecord>
void TakeFreedBroadcasts(uint8_t ucProtocol, BroadcastList& vecStopped)
{
    SMbxSlot<TRecord>* pSlots = SMbxForm<TRecord>::Transmit(ucProtocol);
    for (uint32_t i = 0; i < MBX_SLOT_COUNT; ++i) {
        // A slot that still has its record is in use, so its broadcast is left running.
        if (!pSlots[i].pRecord && pSlots[i].pBroadcast) {
            pSlots[i].pBroadcast->RequestStop();
            vecStopped.push_back(std::move(pSlots[i].pBroadcast));
        }
    }
}

}  // namespace

// Walks the slots of every data link and compares pointers without reading through pHandle. pRef
// is written only when the handle is found.
template <typename TRecord>
bool FindHandedOut(const TRecord* pHandle, bool bTransmit, SMbxSlotRef* pRef)
{
    // Needed because a slot without a handed-out copy holds a null pointer, which a null handle
    // would otherwise match.
    if (pHandle == nullptr) {
        return false;
    }
    for (uint32_t ulProtocol = 0; ulProtocol < MBX_PROTOCOL_COUNT; ++ulProtocol) {
        const uint8_t ucProtocol = static_cast<uint8_t>(ulProtocol);
        const SMbxSlot<TRecord>* pSlots =
            bTransmit ? SMbxForm<TRecord>::Transmit(ucProtocol) : SMbxForm<TRecord>::Receive(ucProtocol);
        for (uint32_t ulSlot = 0; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
            if (pSlots[ulSlot].pHandedOut.get() == pHandle) {
                pRef->ucProtocol = ucProtocol;
                pRef->ulSlot = ulSlot;
                return true;
            }
        }
    }
    return false;
}

// Moves ownership only, so the copy keeps its address and the application's handle can still be
// matched by FreeRetired. The slot's pointer is empty afterwards, ready for a new copy.
template <typename TRecord>
void RetireHandedOut(SMbxSlot<TRecord>& stSlot)
{
    if (stSlot.pHandedOut) {
        SMbxForm<TRecord>::Retired().push_back(std::move(stSlot.pHandedOut));
    }
}

// Erasing the entry destroys the copy, so the same handle is not found in this list a second time.
// Table lock held.
template <typename TRecord>
bool FreeRetired(const TRecord* pHandle)
{
    std::vector<std::unique_ptr<TRecord>>& vecRetired = SMbxForm<TRecord>::Retired();
    const auto it = std::find_if(vecRetired.begin(), vecRetired.end(),
                                 [pHandle](const std::unique_ptr<TRecord>& pCopy) { return pCopy.get() == pHandle; });
    if (pHandle == nullptr || it == vecRetired.end()) {
        return false;
    }
    vecRetired.erase(it);
    return true;
}

// The templates are defined in this file but declared in the header, so other files link against
// these instantiations. A further record form would need its own lines here.
template bool FindHandedOut(const MailboxRecord*, bool, SMbxSlotRef*);
template bool FindHandedOut(const MailboxRecordExt*, bool, SMbxSlotRef*);
template void RetireHandedOut(SMbxSlot<MailboxRecord>&);
template void RetireHandedOut(SMbxSlot<MailboxRecordExt>&);
template bool FreeRetired(const MailboxRecord*);
template bool FreeRetired(const MailboxRecordExt*);

// A data link out of range is ignored without a report, as in the other calls that take one.
void ReleaseMailboxes(uint8_t ucProtocol, bool bReceive, bool bTransmit)
{
    if (ucProtocol >= MBX_PROTOCOL_COUNT) {
        return;
    }
    BroadcastList vecStopped;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        ReleaseForm<MailboxRecord>(ucProtocol, bReceive, bTransmit, vecStopped);
        ReleaseForm<MailboxRecordExt>(ucProtocol, bReceive, bTransmit, vecStopped);
    }
    // Stands outside the block so that the table lock is released while this waits for the threads
    // to end.
    JoinAll(vecStopped);
}

// Goes in three steps: free the records and stop the broadcasts under the lock, join without it,
// then lock again to destroy the copies. The copies therefore go only after the collected threads
// have ended.
void ReleaseAllMailboxes()
{
    CWrapperState& state = CWrapperState::Instance();
    BroadcastList vecStopped;
    {
        std::lock_guard<std::mutex> guard(state.TableLock());
        for (uint32_t ulProtocol = 0; ulProtocol < MBX_PROTOCOL_COUNT; ++ulProtocol) {
            const uint8_t ucProtocol = static_cast<uint8_t>(ulProtocol);
            ReleaseForm<MailboxRecord>(ucProtocol, true, true, vecStopped);
            ReleaseForm<MailboxRecordExt>(ucProtocol, true, true, vecStopped);
        }
    }
    JoinAll(vecStopped);
    std::lock_guard<std::mutex> guard(state.TableLock());
    for (uint32_t ulProtocol = 0; ulProtocol < MBX_PROTOCOL_COUNT; ++ulProtocol) {
        const uint8_t ucProtocol = static_cast<uint8_t>(ulProtocol);
        FreeHandedOut(state.PlainReceive(ucProtocol));
        FreeHandedOut(state.PlainTransmit(ucProtocol));
        FreeHandedOut(state.ExtReceive(ucProtocol));
        FreeHandedOut(state.ExtTransmit(ucProtocol));
    }
    // Retired copies belong to no slot any more, so the loop above does not reach them.
    state.m_vecRetiredPlain.clear();
    state.m_vecRetiredExt.clear();
}

// Waits for the table lock but not for the broadcast thread.
void ReleaseTransmitSlot(uint8_t ucProtocol, bool bExtended, uint32_t ulSlot)
{
    if (ucProtocol >= MBX_PROTOCOL_COUNT || ulSlot >= MBX_SLOT_COUNT) {
        return;
    }
    std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
    if (bExtended) {
        ReleaseTransmit<MailboxRecordExt>(ucProtocol, ulSlot);
    } else {
        ReleaseTransmit<MailboxRecord>(ucProtocol, ulSlot);
    }
}

// Call this before reusing slots that ReleaseTransmitSlot freed. It covers one data link and one
// record form, and returns only when the collected threads have ended.
void JoinFreedBroadcasts(uint8_t ucProtocol, bool bExtended)
{
    if (ucProtocol >= MBX_PROTOCOL_COUNT) {
        return;
    }
    BroadcastList vecStopped;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        if (bExtended) {
            TakeFreedBroadcasts<MailboxRecordExt>(ucProtocol, vecStopped);
        } else {
            TakeFreedBroadcasts<MailboxRecord>(ucProtocol, vecStopped);
        }
    }
    JoinAll(vecStopped);
}
