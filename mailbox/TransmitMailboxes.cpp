/*
 * Sends mailbox records, once or as a repeated broadcast on a thread of its own, and formats data
 * bytes and addresses for the log. For a table record the message is built into a local buffer
 * under the table lock, and RP1210_SendMessage is called after the lock is released, so a slow
 * send does not block the tables and a release cannot free the record while it is read. Starting a
 * broadcast puts its thread into the slot, and stopping takes it out again, requests the stop
 * under the same lock and joins without it.
 */
#include "mailbox/TransmitMailboxes.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "mailbox/BroadcastThread.h"
#include "mailbox/WrapperLog.h"
#include "rp1210/RP1210Main.h"

namespace {

constexpr const char* kJ1939Family = "J1939";
// The delivery code passes a buffer of 50 bytes together with the full data count, so this limit
// must not grow beyond that buffer.
constexpr size_t kLoggedDataBytes = 50;

int32_t SendOnClient(int16_t nClientID, uint8_t* pMessage, size_t nLength)
{
    // Length 0 is the builder's refusal of a record, so nothing is sent. Other lengths are at most
    // kMbxMaxTxMessage (4136) and fit the int16_t parameter.
    if (nLength == 0) {
        return MBX_ERR_UNKNOWN_MAILBOX;
    }
    const int16_t nResult =
        RP1210_SendMessage(nClientID, reinterpret_cast<char*>(pMessage), static_cast<int16_t>(nLength), 0, 0);
    return nResult == 0 ? MBX_SUCCESS : MBX_ERR_RP1210_CALL;
}

// One round of a slot's broadcast: the message is built from the table
// record under the table lock (so a release that stopped the broadcast and
// freed the record is seen), and sent after it.
template <typename TRecord>
bool BroadcastRound(const CBroadcastThread& self, const SMbxSlotRef& stRef, uint32_t ulSent, bool* pbMore,
                    uint32_t* pulIntervalMs)
{
    uint8_t aucMessage[kMbxMaxTxMessage];
    size_t nLength = 0;
    int16_t nClientID = kMbxNoClient;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        const SMbxSlot<TRecord>& stSlot = SMbxForm<TRecord>::Transmit(stRef.ucProtocol)[stRef.ulSlot];
        // StopBroadcast sets the request under this lock, so a round that gets the lock afterwards
        // ends here. A round already past this point may still send once, which the join waits
        // for.
        if (self.StopRequested() || !stSlot.pRecord) {
            return false;
        }
        const TRecord& stRecord = *stSlot.pRecord;
        const int32_t lCount = stRecord.iBroadcastCount;
        // The count is read anew in each round. With a count of 3, rounds 0 and 1 announce another
        // one, round 2 does not, and a zero or negative count sends nothing.
        if (lCount <= 0 || ulSent >= static_cast<uint32_t>(lCount)) {
            return false;
        }
        const SMbxTxLink stLink = TxLinkOf(stRef.ucProtocol);
        nClientID = stLink.nClientID;
        nLength = BuildTransmitMessage(stRecord, stLink.eLayout, stLink.bNoPid, aucMessage, sizeof(aucMessage));
        *pbMore = ulSent + 1 < static_cast<uint32_t>(lCount);
        *pulIntervalMs = stRecord.dwBroadcastTime;
    }
    SendOnClient(nClientID, aucMessage, nLength);  // a broadcast reports no send failure
    return true;
}

}  // namespace

// Takes no lock itself: the callers in this file already hold the table lock, and locking that
// mutex a second time on the same thread would deadlock.
SMbxTxLink TxLinkOf(uint8_t ucProtocol)
{
    SMbxTxLink stLink;
    if (ucProtocol >= MBX_PROTOCOL_COUNT) {
        return stLink;
    }
    const CWrapperState& state = CWrapperState::Instance();
    const SMbxDataLink& stDataLink = state.m_aLinks[ucProtocol];
    stLink.nClientID = stDataLink.nClientID;
    stLink.bJ1939 = stDataLink.nClientID != kMbxNoClient && std::strcmp(stDataLink.szFamily, kJ1939Family) == 0;
    stLink.eLayout = TransmitLayoutOf(ucProtocol, stLink.bJ1939);
    stLink.bNoPid = state.m_ucJ1708NoPid != 0;
    return stLink;
}

// Works on a record and link supplied by the caller, without the table lock, so both must stay
// valid until the message is built.
template <typename TRecord>
int32_t SendRecord(const SMbxTxLink& stLink, const TRecord& stRecord)
{
    uint8_t aucMessage[kMbxMaxTxMessage];
    const size_t nLength =
        BuildTransmitMessage(stRecord, stLink.eLayout, stLink.bNoPid, aucMessage, sizeof(aucMessage));
    return SendOnClient(stLink.nClientID, aucMessage, nLength);
}

template <typename TRecord>
int32_t SendTableRecord(const SMbxSlotRef& stRef)
{
    uint8_t aucMessage[kMbxMaxTxMessage];
    size_t nLength = 0;
    int16_t nClientID = kMbxNoClient;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        const SMbxSlot<TRecord>& stSlot = SMbxForm<TRecord>::Transmit(stRef.ucProtocol)[stRef.ulSlot];
        if (!stSlot.pRecord) {
            return MBX_ERR_UNKNOWN_MAILBOX;
        }
        const SMbxTxLink stLink = TxLinkOf(stRef.ucProtocol);
        nClientID = stLink.nClientID;
        nLength = BuildTransmitMessage(*stSlot.pRecord, stLink.eLayout, stLink.bNoPid, aucMessage, sizeof(aucMessage));
    }
    return SendOnClient(nClientID, aucMessage, nLength);
}

template <typename TRecord>
void StartBroadcast(const SMbxSlotRef& stRef)
{
    // The slot reference is captured by value because the thread outlives this call.
    auto pThread = std::make_shared<CBroadcastThread>(
        [stRef](const CBroadcastThread& self, uint32_t ulSent, bool* pbMore, uint32_t* pulIntervalMs) {
            return BroadcastRound<TRecord>(self, stRef, ulSent, pbMore, pulIntervalMs);
        });
    {
        // The thread is stored before it starts, so StopBroadcast can find it from its first round
        // on. The local pointer keeps it alive if a stop empties the slot in between.
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        SMbxForm<TRecord>::Transmit(stRef.ucProtocol)[stRef.ulSlot].pBroadcast = pThread;
    }
    pThread->Start();
}

template <typename TRecord>
void StopBroadcast(const SMbxSlotRef& stRef)
{
    std::shared_ptr<CBroadcastThread> pThread;
    {
        std::lock_guard<std::mutex> guard(CWrapperState::Instance().TableLock());
        // Moving the pointer out leaves the slot empty, so of two simultaneous stops only one gets
        // the thread to join.
        pThread = std::move(SMbxForm<TRecord>::Transmit(stRef.ucProtocol)[stRef.ulSlot].pBroadcast);
        if (pThread) {
            pThread->RequestStop();
        }
    }
    if (pThread) {
        // Joined without the table lock, since a running round needs that lock to finish.
        pThread->Join();
    }
}

// The template bodies are in this file only, so another record type needs its own instantiations
// here.
template int32_t SendRecord(const SMbxTxLink&, const MailboxRecord&);
template int32_t SendRecord(const SMbxTxLink&, const MailboxRecordExt&);
template int32_t SendTableRecord<MailboxRecord>(const SMbxSlotRef&);
template int32_t SendTableRecord<MailboxRecordExt>(const SMbxSlotRef&);
template void StartBroadcast<MailboxRecord>(const SMbxSlotRef&);
template void StartBroadcast<MailboxRecordExt>(const SMbxSlotRef&);
template void StopBroadcast<MailboxRecord>(const SMbxSlotRef&);
template void StopBroadcast<MailboxRecordExt>(const SMbxSlotRef&);

void LogDataBytes(const uint8_t* pData, size_t nCount)
{
    if (pData == nullptr || nCount == 0) {
        return;
    }
    std::string strLine;
    char szByte[8];
    for (size_t i = 0; i < nCount && i < kLoggedDataBytes; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02X ", pData[i]);
        strLine += szByte;
    }
    if (nCount > kLoggedDataBytes) {
        strLine += "...";
    }
    MbxLog(TRACE_DATA, "%s\n", strLine.c_str());
}

uint32_t LogAddress(const void* pAddress)
{
    // Keeps the low 32 bits: on a 64-bit host 0x00007FF612345678 is logged as 0x12345678, which
    // cannot be turned back into a pointer.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pAddress));
}
