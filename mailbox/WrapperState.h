// The wrapper's process-wide state: the handle, the data-link table, the
// mailbox tables with their slots, and the two locks.
//
// Locking:
//  - TableLock() guards every field of this object. It is held only to read
//    or change them: never while the RP1210 layer is called, an application
//    routine runs or a thread is joined.
//  - ExportLock() (recursive) serialises the exports among themselves and is
//    held for a whole export. The wrapper's broadcast and delivery threads
//    never take it; nothing waits for the delivery thread while holding it.
//  - A slot that an export is loading is reserved under the table lock
//    before the RP1210 calls and filled or released after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mailbox/Mailbridge.h"

class CBroadcastThread;

enum : uint32_t {
    MBX_PROTOCOL_COUNT = 100,  // protocol numbers 0..99
    MBX_SLOT_COUNT = 16,       // mailboxes of each kind per data link
    MBX_FAMILY_SIZE = 16,      // 15 characters of a family name and the terminator
};

constexpr int16_t kMbxNoClient = -1;  // a data link that is not connected

// One data link (index = protocol number).
struct SMbxDataLink {
    int16_t nClientID = kMbxNoClient;     // the RP1210 client of the link
    char szFamily[MBX_FAMILY_SIZE] = {};  // the family its client was connected with ("J1708", "CAN", "J1939", ...)
    bool bExtended = false;               // initialised by InitDataLinkExt (stDescExt holds the descriptor)
    DataLinkDesc stDesc{};
    DataLinkDescExt stDescExt{};
};

// One mailbox slot of one kind of one data link. The record is null while
// the slot is free.
template <typename TRecord>
struct SMbxSlot {
    bool bReserved = false;                        // an export is loading it
    std::unique_ptr<TRecord> pRecord;              // the table record
    std::unique_ptr<TRecord> pHandedOut;           // the copy handed out as the mailbox handle
    uint32_t ulFilterID = 0;                       // receive slots: the layer's filter id
    std::shared_ptr<CBroadcastThread> pBroadcast;  // transmit slots: the running broadcast, or null
    uint32_t ulSentCount = 0;                      // transmit slots: confirmations counted
    bool bRelease = false;                         // transmit slots: free after BroadcastCount confirmations

    bool IsFree() const { return !bReserved && !pRecord; }
};

using SMbxPlainSlot = SMbxSlot<MailboxRecord>;
using SMbxExtSlot = SMbxSlot<MailboxRecordExt>;

class CWrapperState {
public:
    static CWrapperState& Instance();

    std::mutex& TableLock() { return m_tableLock; }
    std::recursive_mutex& ExportLock() { return m_exportLock; }

    // True when the low 16 bits of the argument are the open handle.
    bool IsHandleOpen(uintptr_t uHandleArg) const;

    // The slot arrays of one data link.
    SMbxPlainSlot* PlainReceive(uint8_t ucProtocol) { return m_aPlainRx[ucProtocol]; }
    SMbxPlainSlot* PlainTransmit(uint8_t ucProtocol) { return m_aPlainTx[ucProtocol]; }
    SMbxExtSlot* ExtReceive(uint8_t ucProtocol) { return m_aExtRx[ucProtocol]; }
    SMbxExtSlot* ExtTransmit(uint8_t ucProtocol) { return m_aExtTx[ucProtocol]; }

    // ---- Guarded by TableLock() ----------------------------------------
    uint16_t m_wHandle = 0;      // 0 closed, 1 open
    int32_t m_lDeviceID = 1;     // RP1210 device id of every connect
    uint8_t m_ucJ1708NoPid = 0;  // bit 2 of Param2 of the last J1708 InitDataLink
    SMbxDataLink m_aLinks[MBX_PROTOCOL_COUNT];
    char m_szIniFile[20] = {};  // SetINIFile: kept, never read

    // ---- mbtx ----
    // Copies handed out for mailboxes whose record was freed (a release,
    // DisableDataLink, re-initialisation) and whose slot was then loaded
    // again before they were unloaded: the application may still hold them.
    // An unload naming one frees it, ReleaseAllMailboxes frees them all.
    std::vector<std::unique_ptr<MailboxRecord>> m_vecRetiredPlain;
    std::vector<std::unique_ptr<MailboxRecordExt>> m_vecRetiredExt;

private:
    CWrapperState() = default;

    std::mutex m_tableLock;
    std::recursive_mutex m_exportLock;
    SMbxPlainSlot m_aPlainRx[MBX_PROTOCOL_COUNT][MBX_SLOT_COUNT];
    SMbxPlainSlot m_aPlainTx[MBX_PROTOCOL_COUNT][MBX_SLOT_COUNT];
    SMbxExtSlot m_aExtRx[MBX_PROTOCOL_COUNT][MBX_SLOT_COUNT];
    SMbxExtSlot m_aExtTx[MBX_PROTOCOL_COUNT][MBX_SLOT_COUNT];
};
