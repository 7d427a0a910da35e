#include "mailbox/RxDelivery.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mailbox/DeliveryQueue.h"
#include "mailbox/MailboxSlots.h"
#include "mailbox/ReceiveLayouts.h"
#include "mailbox/TransmitMailboxes.h"
#include "mailbox/WrapperLog.h"
#include "mailbox/WrapperState.h"
#include "platform/Event.h"
#include "platform/RoutineCall.h"
#include "platform/Thread.h"

namespace {

// Records waiting for the delivery thread at most; more are dropped.
constexpr size_t kDeliveryCapacity = 4096;

// Set once the delivery state is gone (the library unloads): a late
// callback or stop finds it here without touching the state.
std::atomic<bool> g_bDeliveryGone{false};

// The delivery thread with its queue. Made after the wrapper's state, so it
// ends (and joins its thread) before the state does. The thread is a
// platform thread: its join waits for the end of the loop, not for the
// system's end of the thread, which on Windows needs the loader lock that
// the library's unload holds.
struct SDeliveryState {
    SDeliveryState() { CWrapperState::Instance(); }
    ~SDeliveryState()
    {
        Stop();
        g_bDeliveryGone = true;
    }
    void Stop();

    CDeliveryQueue queue{kDeliveryCapacity};
    std::mutex mutexThread;
    std::unique_ptr<plat::CThread> pThread;  // null while no thread runs
};

SDeliveryState& Delivery()
{
    static SDeliveryState s_delivery;
    return s_delivery;
}

void SDeliveryState::Stop()
{
    queue.Close();
    std::lock_guard<std::mutex> lock(mutexThread);
    if (pThread) {
        // Asked by a routine on the delivery thread, the join answers at
        // once and the thread lets itself go: it ends when the routine
        // returns.
        (void)pThread->Join(plat::kInfinite);
        pThread.reset();
    }
}

// A loaded table record of a slot (a slot being loaded holds none yet).
template <typename TRecord>
const TRecord* LoadedRecord(const SMbxSlot<TRecord>& slot)
{
    return slot.bReserved ? nullptr : slot.pRecord.get();
}

// ---- Confirmations and received messages -----------------------------------
// The pieces that differ between the plain and the extended mailboxes.

SMbxPlainSlot* MailboxSlots(CWrapperState& state, bool bTransmit, uint8_t ucProtocol, const MailboxRecord*)
{
    return bTransmit ? state.PlainTransmit(ucProtocol) : state.PlainReceive(ucProtocol);
}
SMbxExtSlot* MailboxSlots(CWrapperState& state, bool bTransmit, uint8_t ucProtocol, const MailboxRecordExt*)
{
    return bTransmit ? state.ExtTransmit(ucProtocol) : state.ExtReceive(ucProtocol);
}

// The record taken apart for a mailbox (a K-line header has the mailbox's
// size).
bool ParseFor(const MailboxRecord&, const SMbxRxChannel& channel, const uint8_t* pucRecord, uint32_t ulSize,
              bool bNoPid, SMbxRxMessage& message)
{
    return MbxParseRxRecord(channel.eLayout, pucRecord, ulSize, bNoPid, 0, message);
}
bool ParseFor(const MailboxRecordExt& stRecord, const SMbxRxChannel& channel, const uint8_t* pucRecord, uint32_t ulSize,
              bool, SMbxRxMessage& message)
{
    return MbxParseRxRecord(channel.eLayout, pucRecord, ulSize, false, stRecord.bIdentSize, message);
}

// An echo for a transmit mailbox: its copy with the confirmation time
// (plain: ms; extended: µs).
bool TakeEcho(const MailboxRecord& stRecord, const SMbxRxChannel& channel, const SMbxRxMessage& message, bool bNoPid,
              MailboxRecord& stTemp)
{
    if (!MbxEchoMatches(stRecord, channel.eLayout, message, bNoPid)) {
        return false;
    }
    stTemp = stRecord;
    stTemp.dwConfirmTime = message.ulTimeStampUs / 1000;
    return true;
}
bool TakeEcho(const MailboxRecordExt& stRecord, const SMbxRxChannel& channel, const SMbxRxMessage& message, bool,
              MailboxRecordExt& stTemp)
{
    if (!MbxEchoMatchesExt(stRecord, channel.eLayout, message)) {
        return false;
    }
    stTemp = stRecord;
    stTemp.dwConfirmTime = message.ulTimeStampUs;
    return true;
}

// A received message for a receive mailbox: its copy filled from it.
bool TakeMessage(const MailboxRecord& stRecord, const SMbxRxChannel& channel, const SMbxRxMessage& message, bool bNoPid,
                 MailboxRecord& stTemp)
{
    if (!MbxRxAdmits(stRecord, channel.eLayout, message, bNoPid)) {
        return false;
    }
    stTemp = stRecord;
    MbxFillRxCopy(stTemp, channel.eLayout, message);
    return true;
}
bool TakeMessage(const MailboxRecordExt& stRecord, const SMbxRxChannel& channel, const SMbxRxMessage& message, bool,
                 MailboxRecordExt& stTemp)
{
    if (!MbxRxAdmitsExt(stRecord, channel.eLayout, message, MbxMailboxExtAddress(stRecord))) {
        return false;
    }
    stTemp = stRecord;
    MbxFillRxCopyExt(stTemp, channel.eLayout, message);
    return true;
}

// The data bytes a delivery line shows (at most kLoggedBytes, and the
// count), taken while the mailbox is loaded: a confirmed message's from
// where it was sent (its data pointer when set), a received one's from the
// filled copy. Application memory is read only under the table lock.
constexpr size_t kLoggedBytes = 50;
struct SLoggedData {
    uint8_t aucBytes[kLoggedBytes] = {};
    size_t nCount = 0;
};

template <typename TRecord>
SLoggedData TakeLoggedData(bool bEcho, const TRecord& stTemp)
{
    SLoggedData logged;
    const uint8_t* pucData = bEcho ? RecordData(stTemp) : stTemp.uchData;
    if (pucData != nullptr) {
        logged.nCount = stTemp.wDataCount;
        std::memcpy(logged.aucBytes, pucData, std::min(logged.nCount, kLoggedBytes));
    }
    return logged;
}

// The line of a delivered mailbox: "fTXMbox"/"TXMbox" for a confirmation of
// a plain/extended mailbox, "fRXMbox" for a J1708 and "RXMbox" for any other
// received message.
void LogDelivered(bool bEcho, const SMbxRxChannel& channel, const MailboxRecord& stTemp, const SLoggedData& logged)
{
    const uint32_t ulTime = bEcho ? stTemp.dwConfirmTime : stTemp.dwTimeStamp;
    const char* pszName = bEcho ? "fTXMbox" : (channel.eLayout == MBX_RX_LAYOUT::J1708 ? "fRXMbox" : "RXMbox");
    if (channel.eLayout == MBX_RX_LAYOUT::J1708) {
        MbxLog(MbxStatusLevel(MBX_SUCCESS),
               "%s - Protocol %d, Rtn Status %d, DataCount %d, MID = 0x%02x, uchPriority = 0x%02x, dwTimeStamp = "
               "0x%08x\n",
               pszName, channel.ucProtocol, MBX_SUCCESS, stTemp.wDataCount, stTemp.bMID, stTemp.bPriority, ulTime);
    } else {
        MbxLog(MbxStatusLevel(MBX_SUCCESS),
               "%s - Protocol %d, Rtn Status %d, DataCount %d, dwMailBoxIdent = 0x%08x, dwTimeStamp = 0x%08x\n",
               pszName, channel.ucProtocol, MBX_SUCCESS, stTemp.wDataCount, stTemp.dwMailBoxIdent, ulTime);
    }
    LogDataBytes(logged.aucBytes, logged.nCount);
}
void LogDelivered(bool bEcho, const SMbxRxChannel& channel, const MailboxRecordExt& stTemp, const SLoggedData& logged)
{
    MbxLog(MbxStatusLevel(MBX_SUCCESS),
           "%s - Protocol %d, Rtn Status %d, DataCount %d, dwMailBoxIdent = 0x%08x, dwTimeStamp = 0x%08x\n",
           bEcho ? "TXMbox" : "RXMbox", channel.ucProtocol, MBX_SUCCESS, stTemp.wDataCount, stTemp.dwMailBoxIdent,
           bEcho ? stTemp.dwConfirmTime : stTemp.dwTimeStamp);
    LogDataBytes(logged.aucBytes, logged.nCount);
}

// An echo goes to the first loaded transmit mailbox of its identifier, which
// counts it (and is released after its counted confirmations); a received
// message to each loaded receive mailbox that admits it, its data also
// through the mailbox's data pointer. The tables are read under the table
// lock; the routines run without it, with a temporary copy.
template <typename TRecord>
void DeliverToMailboxes(bool bEcho, const SMbxRxChannel& channel, const uint8_t* pucRecord, uint32_t ulSize)
{
    CWrapperState& state = CWrapperState::Instance();
    std::unique_ptr<TRecord> pTemp(new TRecord());
    for (uint32_t ulSlot = 0; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
        bool bRelease = false;
        SLoggedData logged;
        {
            std::lock_guard<std::mutex> lock(state.TableLock());
            const bool bNoPid = state.m_ucJ1708NoPid != 0;
            auto* pSlots = MailboxSlots(state, bEcho, channel.ucProtocol, pTemp.get());
            for (; ulSlot < MBX_SLOT_COUNT; ++ulSlot) {
                const TRecord* pRecord = LoadedRecord(pSlots[ulSlot]);
                SMbxRxMessage message;
                if (pRecord != nullptr && ParseFor(*pRecord, channel, pucRecord, ulSize, bNoPid, message) &&
                    (bEcho ? TakeEcho(*pRecord, channel, message, bNoPid, *pTemp)
                           : TakeMessage(*pRecord, channel, message, bNoPid, *pTemp))) {
                    break;
                }
            }
            if (ulSlot == MBX_SLOT_COUNT) {
                return;
            }
            auto& slot = pSlots[ulSlot];
            if (bEcho) {
                ++slot.ulSentCount;
                const int32_t lCount = slot.pRecord->iBroadcastCount;
                bRelease = slot.bRelease && lCount >= 0 && slot.ulSentCount == static_cast<uint32_t>(lCount);
            } else {
                void* pvData = slot.pRecord->vpData;
                if (pvData != nullptr) {
                    std::memcpy(pvData, pTemp->uchData,
                                MbxDataPointerCount(pTemp->wDataCount, slot.pRecord->wDataCount));
                }
            }
            logged = TakeLoggedData(bEcho, *pTemp);
        }
        const auto pfRoutine = pTemp->pfApplicationRoutine;
        if (pfRoutine != nullptr) {
            plat::CallRoutine(pfRoutine, pTemp.get());
        }
        LogDelivered(bEcho, channel, *pTemp, logged);
        if (bEcho) {
            if (bRelease) {
                ReleaseTransmitSlot(channel.ucProtocol, MbxIsExtendedLayout(channel.eLayout), ulSlot);
            }
            return;
        }
    }
}

// A K-line first-byte indication: the link's first-byte routine gets a
// record with the protocol and the time stamp.
void FirstByte(const SMbxRxChannel& channel, const uint8_t* pucRecord)
{
    CWrapperState& state = CWrapperState::Instance();
    MBX_FIRST_BYTE_ROUTINE pfRoutine = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.TableLock());
        const SMbxDataLink& link = state.m_aLinks[channel.ucProtocol];
        if (link.nClientID != kMbxNoClient && link.bExtended) {
            pfRoutine = link.stDescExt.pfFirstByteRoutine;
        }
    }
    std::unique_ptr<MailboxRecordExt> pRecord(new MailboxRecordExt());
    pRecord->bProtocol = channel.ucProtocol;
    pRecord->bTransmit = 0;
    pRecord->dwTimeStamp = MbxRxTimeStamp(pucRecord);
    MbxLog(MbxStatusLevel(MBX_SUCCESS), "RXMbox - first byte Protocol %d, dwTimeStamp = 0x%08x\n", channel.ucProtocol,
           pRecord->dwTimeStamp);
    if (pfRoutine != nullptr) {
        plat::CallRoutine(pfRoutine, pRecord.get());
    }
}

// What the receive callback gave, on the delivery thread.
void Deliver(const SDeliveryRecord& record)
{
    const SMbxRxChannel channel = MbxRxChannel(record.ulProtocolID);
    const uint32_t ulSize = static_cast<uint32_t>(record.vecData.size());
    if (channel.eLayout == MBX_RX_LAYOUT::None || ulSize < MBX_RX_HEAD_SIZE) {
        return;
    }
    const uint8_t* pucRecord = record.vecData.data();
    const bool bEcho = MbxRxIsEcho(pucRecord);
    if (!bEcho && MbxRxIsFirstByte(channel.eLayout, ulSize)) {
        FirstByte(channel, pucRecord);
    } else if (MbxIsExtendedLayout(channel.eLayout)) {
        DeliverToMailboxes<MailboxRecordExt>(bEcho, channel, pucRecord, ulSize);
    } else {
        DeliverToMailboxes<MailboxRecord>(bEcho, channel, pucRecord, ulSize);
    }
}

void DeliveryLoop(SDeliveryState* pDelivery)
{
    SDeliveryRecord record;
    while (pDelivery->queue.Pop(record)) {
        Deliver(record);
    }
}

}  // namespace

void OnRxMessage(PASSTHRU_MSG* pMsg, CProtocolBase*)
{
    if (pMsg == nullptr || g_bDeliveryGone) {
        return;
    }
    const uint32_t ulProtocolID = pMsg->ulProtocolID;
    const uint32_t ulSize = pMsg->ulDataSize;
    const uint8_t* pucData = pMsg->pucDataBuffer;
    if (MbxRxChannel(ulProtocolID).eLayout == MBX_RX_LAYOUT::None || (ulSize > 0 && pucData == nullptr)) {
        return;
    }
    CDeliveryQueue& queue = Delivery().queue;
    if (queue.Push(ulProtocolID, pucData, ulSize) == DELIVERY_PUSH::Dropped) {
        MbxLog(TRACE_ERROR, "OnRxMessage - delivery queue full, record dropped (%llu so far)\n",
               static_cast<unsigned long long>(queue.DroppedCount()));
    }
}

void StartDelivery()
{
    SDeliveryState& delivery = Delivery();
    std::lock_guard<std::mutex> lock(delivery.mutexThread);
    if (delivery.pThread) {
        return;
    }
    delivery.queue.Open();
    auto pThread = std::make_unique<plat::CThread>();
    if (pThread->Start([pDelivery = &delivery](plat::CThread&) { DeliveryLoop(pDelivery); })) {
        delivery.pThread = std::move(pThread);
    }
}

void EmptyDelivery()
{
    if (!g_bDeliveryGone) {
        Delivery().queue.Clear();
    }
}

void StopDelivery()
{
    if (!g_bDeliveryGone) {
        Delivery().Stop();
    }
}
