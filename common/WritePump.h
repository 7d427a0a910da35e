// CWritePump: the one write-pump thread of the process and its database of
// connected channels. Each channel base queues its messages in its transmit
// ring and signals the pump; the pump walks the database and hands one
// message of each channel at a time to the device, through the two functions
// that the channel's base put into its entry. The pump therefore knows
// neither the ring nor the device type of a build.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "common/J2534Defs.h"
#include "platform/Event.h"

namespace plat {
class CThread;
}

enum : uint32_t {
    WRITEPUMP_LOCK_TIMEOUT_MS = 3000,  // database lock
    WRITEPUMP_START_WAIT_MS = 200,
    WRITEPUMP_STOP_WAIT_MS = 5000,
    WRITEPUMP_KEY_RETRY_MS = 56,  // wait before a colliding key is taken again
    // A blocking write ended by the channel's disconnect (channels whose
    // disconnect aborts their waits).
    ERR_WAIT_ABORTED = 0x10002,
};

// Takes the next queued message of a transmit ring into *pMsg (whose buffer
// the pump supplies); *pulCount in 1, out the number taken. False when the
// ring could not be read.
typedef bool (*WRITEPUMP_TAKE)(void* pvTxBuffer, PASSTHRU_MSG* pMsg, uint32_t* pulCount);
// Hands one message to the device; the device's result.
typedef uint32_t (*WRITEPUMP_SEND)(void* pvDevice, uint32_t ulDeviceChannel, PASSTHRU_MSG* pMsg);

// One database entry: what the pump needs of a connected channel. The ring,
// the device and the events belong to the channel.
struct WRITEPUMP_ENTRY {
    void* pvTxBuffer;
    void* pvDevice;
    plat::CEvent* hPendingEvent;
    plat::CEvent* hBuffEmptyEvent;
    uint32_t ulDeviceChannel;
    WRITEPUMP_TAKE pfnTake;
    WRITEPUMP_SEND pfnSend;
};

class CWritePump {
public:
    // A database entry and the device's result for the last message of this
    // channel that the pump sent.
    struct SEntry {
        WRITEPUMP_ENTRY stData;
        uint32_t ulLastWriteResult;
    };
    // Ordered by key: the pump walks it in key order, and "the entry after
    // key k" stays well defined while entries come and go.
    using EntryMap = std::map<uint32_t, std::unique_ptr<SEntry>>;

    // The first channel object creates the pump's events, the last one closes
    // them (not while an abandoned pump thread may still use them).
    static void CreateEvents();
    static void CloseEvents();

    static bool AddEntry(const WRITEPUMP_ENTRY* pData, uint32_t* pulKey);
    // At a channel object's destruction: removes its entry (when it is still
    // connected), and with the last channel object also every entry left, the
    // pump and its events. False when the channel's entry stayed: the pump may
    // still reach its ring and events, which must then stay too.
    static bool ReleaseChannel(uint32_t ulKey, bool bConnected, bool bLastObject);
    static bool DeleteEntry(uint32_t ulKey, bool bAll);
    // False also when the database could not be looked at.
    static bool IsEmpty();
    static bool Start();
    static bool Stop();
    static bool IsRunning();
    // Wakes the pump after a message was queued.
    static void Signal();

    // The database lock, held while a channel queues a message and marks its
    // ring not empty, so that the pump sees both or neither.
    static bool Lock(const char* pszFunction);
    static void Unlock();

    // Before a message with a time-out is queued: waits (at most the remaining
    // time) until the channel's transmit ring is empty, then marks a message
    // pending. *pulTimeout is lowered by the time spent. With pbAbort set
    // when the pending event is found signalled: ERR_WAIT_ABORTED.
    static uint32_t SetMsgPending(uint32_t ulKey, uint32_t* pulTimeout, const std::atomic<bool>* pbAbort);
    // After queueing: waits for the pump to hand the channel's message to the
    // device and answers the device's result for it (ERR_WAIT_ABORTED, also
    // kept as the channel's result, when pbAbort was set meanwhile).
    static uint32_t IsMsgSent(uint32_t ulKey, uint32_t* pulTimeout, const std::atomic<bool>* pbAbort);

    // Used only under the database lock: made on first use, freed with the
    // pump's events (kept as long as they are, for an abandoned pump thread).
    static EntryMap& Database();
    static plat::CEvent* DatabaseLock() { return s_hDatabaseLock; }

private:
    static uint32_t Thread();
    // One step of a pump walk: the entry after *pulKey (the first one while
    // !*pbStarted) hands one queued message to the device (*pbSent set) or,
    // with an empty ring, gets its buffer-empty event set. False at the end
    // of the walk; true (without a step) when the database lock was not had.
    static bool NextEntry(bool* pbStarted, uint32_t* pulKey, uint8_t* pucScratch, bool* pbSent, bool* pbLockFailed);
    static bool FindEntry(uint32_t ulKey, WRITEPUMP_ENTRY* pData);
    // Waits (at most *pulTimeout) for the entry's pending event or its
    // buffer-empty event and lowers *pulTimeout by the time spent.
    static uint32_t WaitForEvent(const char* pszFunction, uint32_t ulKey, uint32_t* pulTimeout, bool bPendingEvent,
                                 const char* pszWaitFailed, WRITEPUMP_ENTRY* pEntry);

    static plat::CEvent* s_hWriteEvent;
    static plat::CEvent* s_hStarted;
    static plat::CEvent* s_hDatabaseLock;
    static plat::CEvent* s_hSync;
    static plat::CEvent* s_hExited;
    static plat::CThread* s_pThread;
    // True once a pump thread did not end when asked; its events then stay.
    static bool s_bAbandoned;
    static EntryMap* s_pDatabase;
};
