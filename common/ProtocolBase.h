// CProtocolBase: the base class of every protocol channel class. One object
// stands for one J2534 channel, physical or logical. It owns the channel's
// receive and transmit rings, its filter, periodic-message, repeat-message
// tables and its logical-channel list, connects the protocol on the adapter
// through the device, and keeps the channel's entry in the write-pump
// database, from which the one write-pump thread of the process sends what
// vWriteMsgs queued.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/J2534Defs.h"
#include "common/RepeatIoctl.h"
#include "common/WritePump.h"
#include "device/DeviceBase.h"  // PROTOCOL_RX_CALLBACK
#include "platform/Event.h"

class CCircBuffer;
class CFilterMsg;
class CPeriodicMsg;
class CRepeatMsg;
class CLogicalChannelList;
class CTraceLogFile;
class CDataLogFile;

namespace plat {
class CThread;
}

enum : uint32_t {
    PROTOCOLBASE_RING_MESSAGES = 4128,      // receive and transmit rings
    PROTOCOLBASE_BYTE_RING_SIZE = 2000000,  // receive ring of the TCP logical channels
    PROTOCOLBASE_SCRATCH_SIZE = 2000000,    // byte-mode reads and the pump's scratch message
    PROTOCOLBASE_WRITE_GAP_MS = 50,         // between messages of a write without time-out
    PROTOCOLBASE_READ_WAIT_STEP_MS = 100,   // longest single wait of a read for the next message
    PROTOCOLBASE_TCP_CLIENT_PROTOCOL = 0x12001,
    PROTOCOLBASE_TCP_SERVER_PROTOCOL = 0x12002,
    PROTOCOLBASE_TCP6_CLIENT_PROTOCOL = 0x12004,
    PROTOCOLBASE_TCP6_SERVER_PROTOCOL = 0x12005,
    PROTOCOLBASE_TCP_CLIENT_RX_PROTOCOL = 0x8206,  // protocol id of byte-mode reads
    PROTOCOLBASE_TCP_SERVER_RX_PROTOCOL = 0x8207,
    PROTOCOLBASE_MAX_RESOURCE_PINS = 16,  // pins of a connector kept with the channel
};

// One entry of the write-pump database: what the pump needs of a connected
// channel. The rings, the device and the events belong to the channel.
struct PROTOCOLBASE_PUMP_DATA {
    CCircBuffer* pTxBuffer;
    CDeviceBase* pDevice;
    plat::CEvent* hPendingEvent;
    plat::CEvent* hBuffEmptyEvent;
    uint32_t ulDeviceChannel;
};

class CProtocolBase {
public:
    CProtocolBase(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog = nullptr);
    virtual ~CProtocolBase();
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    // ---- The channel interface, in slot order ---------------------------
    virtual uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, RESOURCE_STRUCT stResource,
                              PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner, void* pvDescriptor);
    virtual uint32_t vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor);
    virtual uint32_t vLogicalChannelConnect(void* pvDescriptor, uint32_t ulProtocolID, uint32_t* pulChannelID);
    virtual uint32_t vLogicalChannelDisConnect(uint32_t ulChannelID);
    virtual uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                               uint32_t ulLogicalChannelID);
    virtual uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput);
    virtual uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID);
    virtual uint32_t vDisconnect(bool bGoOnAfterDeviceError);
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID);
    // Form without logical channel (its channel id argument was never used).
    virtual uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);
    // Form that records the channel id with the message; PassThruStartPeriodicMsg calls it.
    virtual uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                       uint32_t ulChannelID);
    virtual uint32_t vStopPeriodicMsg(uint32_t ulMsgID);
    virtual uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID);
    virtual uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    virtual uint32_t vStopMsgFilter(uint32_t ulFilterID);

    // Ends the threads of the channel's own class that call into the channel
    // (a derived class's workers) and keeps them from starting again.
    // Whoever frees a channel calls it first: no such thread may meet an
    // object whose destruction has begun.
    virtual void vStopWorkers() {}
    // Stops the channel's workers, then deletes it.
    static void FreeChannel(CProtocolBase* pChannel);

    // The repeat-message ioctls 0x8004 (start), 0x8005 (query), 0x8006 (stop).
    uint32_t IoctlRepeatMsg(uint32_t ulIoctlID, void* pInput, void* pOutput);

    bool IsConnected() const { return m_bConnected; }
    uint32_t GetDeviceChannel() const { return m_ulDeviceChannel; }
    uint32_t GetProtocolID() const { return m_enProtocolID; }
    uint32_t GetPumpKey() const { return m_ulPumpKey; }
    CLogicalChannelList* GetLogicalChannelList() const { return m_pLogicalChannelList; }
    // What a logical channel takes over from its physical channel at connect.
    uint32_t GetConnectFlags() const { return m_ulFlags; }
    uint32_t GetBaudRate() const { return m_ulBaudRate; }
    // The resources of the connect; the pin list is the channel's own copy.
    RESOURCE_STRUCT GetResource() const { return m_stResource; }
    uint32_t GetLoopback() const { return m_ucLoopback != 0 ? 1u : 0u; }
    uint32_t GetParam805E() const { return m_ulParam805E; }
    uint32_t GetDataPhaseBaudRate() const { return m_ulDataPhaseBaudRate; }
    // True when the receive ring holds a message (false without a ring).
    bool HasRxData() const;

    // ---- The write pump (one thread for all channels of the process) ----
    static bool AddToPumpDatabase(const PROTOCOLBASE_PUMP_DATA* pData, uint32_t* pulKey);
    static bool DeleteFromPumpDatabase(uint32_t ulKey, bool bAll);
    static bool IsEmptyPumpDatabase();
    static bool StartWritePump();
    static bool StopWritePump();
    // Before a message with a time-out is queued: waits (at most the remaining
    // time) until the channel's transmit ring is empty, then marks a message
    // pending. *pulTimeout is lowered by the time spent.
    static uint32_t SetMsgPending(uint32_t ulKey, uint32_t* pulTimeout);
    // After queueing: waits for the pump to hand the channel's message to the
    // device and answers the device's result for it.
    static uint32_t IsMsgSent(uint32_t ulKey, uint32_t* pulTimeout);
    // True while a pump thread runs.
    static bool IsWritePumpRunning();

    // ---- Class-wide members ------------------------------------------------
    // The trace logger of every channel: the logger that LogTrace writes
    // through (g_pChannelTraceLog).
    static CTraceLogFile*& m_pTraceLog;
    static CDataLogFile*& m_pDataLog;
    static uint32_t m_ulInstanceCount;
    // The configured CANDefaultBaudRate that every new channel copies; the
    // application object sets it when it reads the device configuration.
    static void SetCANDefaultBaudRate(uint32_t ulBaudRate) { s_ulConfiguredCANDefaultBaudRate = ulBaudRate; }

protected:
    // Logs "returned 0x%02X" at level 1 (error) or 2 and hands back the status.
    static uint32_t Returned(const char* pszFunction, uint32_t ulStatus);
    // Sets the last-error text, logs the result at level 1 and hands it back.
    static uint32_t Fail(const char* pszFunction, uint32_t ulStatus, const char* pszLastError);
    void DeleteManagers();
    // Creates the periodic table when the channel has none; false when it
    // could not be made.
    bool CreatePeriodicIfAbsent();
    void DeleteRings();
    // CLEAR_PERIODIC_MSGS of a channel whose receive callback reaches the
    // repeat table: the tables stay, emptied (no message runs, no id is
    // valid), since the repeat table runs its messages in the periodic table.
    void StopPeriodicAndRepeat();
    // CLEAR_TX_QUEUE and CLEAR_RX_QUEUE.
    void ClearTxRing();
    void ClearRxRing();
    uint32_t ReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, bool bLogicalForm);

    // The pump database's lock; tests hold it to provoke time-outs.
    static plat::CEvent* PumpDatabaseLockForTest() { return CWritePump::DatabaseLock(); }

    // ---- Members, in the order of the channel's record -------------------
    plat::CEvent* m_hBuffEmptyEvent;
    plat::CEvent* m_hPendingEvent;
    CDeviceBase* m_pDevice;
    CCircBuffer* m_pRxBuffer;
    CCircBuffer* m_pTxBuffer;
    ISO15765_CHANNEL_DESCRIPTOR m_stFlowControl;
    RESOURCE_STRUCT m_stResource;
    // The pins of m_stResource: the caller's list need not outlive the connect.
    uint32_t m_aulResourcePins[PROTOCOLBASE_MAX_RESOURCE_PINS];
    CLogicalChannelList* m_pLogicalChannelList;
    CFilterMsg* m_pFilterMsg;
    CPeriodicMsg* m_pPeriodicMsg;
    CRepeatMsg* m_pRepeatMsg;
    bool m_bConnected;
    uint32_t m_ulFlags;
    uint32_t m_ulDeviceChannel;
    uint32_t m_ulPumpKey;
    uint32_t m_ulBaudRate;
    uint32_t m_ulCANDefaultBaudRate;
    uint8_t m_ucLoopback;
    bool m_bIsoOption;
    uint32_t m_ulCANIDBoth;
    uint32_t m_ulCANIDBits;
    uint32_t m_ulParam805E;
    uint32_t m_ulDataPhaseBaudRate;
    uint32_t m_enProtocolID;

    // The pump database (shared with the write pump, common/WritePump.h).
    using PumpMap = CWritePump::EntryMap;
    static PumpMap& g_PumpDatabase() { return CWritePump::Database(); }

private:
    static uint32_t s_ulConfiguredCANDefaultBaudRate;
};
