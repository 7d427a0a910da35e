// CProtocolBase, RP1210 build: the base class of every channel class of the
// RP1210 library. One object stands for one RP1210 client. It owns the
// client's receive and transmit rings and its filter, periodic and repeat
// tables; it reaches the adapter through the process's one device object
// g_pDevice, which the first channel to connect creates and opens and the
// last one to disconnect closes and deletes. Its transmit ring is served by
// the shared write pump (common/WritePump.h). A disconnect aborts the reads
// and blocking writes that wait on the channel: they end with ERR_WAIT_ABORTED.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/J2534Defs.h"
#include "common/RepeatIoctl.h"
#include "common/WritePump.h"
#include "device/rp1210/DeviceBase.h"
#include "platform/Event.h"

class CCircBuffer;
class CFilterMsg;
class CPeriodicMsg;
class CRepeatMsg;
class CTraceLogFile;
class CDataLogFile;

enum : uint32_t {
    PROTOCOLBASE_DEFAULT_QUEUE_SIZE = 8192,  // messages of a ring asked for with size 0
    PROTOCOLBASE_WRITE_GAP_MS = 50,          // between records of a non-blocking write
    PROTOCOLBASE_READ_POLL_MS = 1,
    PROTOCOLBASE_NO_BLOCK_TIMEOUT = 0xFFFFFFFF,
    PROTOCOLBASE_COMMAND_LINE_SIZE = 2048,
    PROTOCOLBASE_PORT_TEXT_SIZE = 1024,
};

// The process's device object: created and opened by the first channel to
// connect, closed and deleted after the last one disconnected.
extern CDeviceBase* g_pDevice;

// The process command line cut at its quote marks: the first non-empty piece
// (a quoted program path, or what stands before the first quote).
void FirstCommandLinePiece(char* pszOut, size_t nSize);

class CProtocolBase {
public:
    // The device argument is not kept: channels reach the device through
    // g_pDevice. A null data logger keeps the one the channels already have.
    CProtocolBase(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog = nullptr);
    virtual ~CProtocolBase();
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    // ---- The channel interface, in slot order ---------------------------
    // Queue sizes in messages (0: PROTOCOLBASE_DEFAULT_QUEUE_SIZE).
    virtual uint32_t vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                              uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner);
    virtual uint32_t vDisconnect(bool bIgnoreDeviceError);
    virtual uint32_t vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout);
    virtual uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval);
    virtual uint32_t vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                       uint32_t ulChannelID);
    virtual uint32_t vStopPeriodicMsg(uint32_t ulMsgID);
    virtual uint32_t vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID);
    virtual uint32_t vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                     const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID);
    virtual uint32_t vStopMsgFilter(uint32_t ulFilterID);
    // bInternal: the RP1210 layer's own request (true) or an application's
    // (false); the base ignores it.
    virtual uint32_t vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal);

    // A filter whose mask and pattern are already in the form of the
    // channel's messages as the adapter delivers them (the mailbox
    // commands' filter records are): started as given, without the class's
    // reading of filter records.
    virtual uint32_t vStartAdapterFormFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                             const PASSTHRU_MSG* pPattern, uint32_t* pulFilterID);

    // The repeat-message ioctls 0x8004 (start), 0x8005 (query), 0x8006 (stop).
    uint32_t IoctlRepeatMsg(uint32_t ulIoctlID, void* pInput, void* pOutput);

    // Counts a call that uses the channel while it runs: the channel's own
    // reads and writes, and a caller that reaches the channel outside the
    // lock that guards its deletion (a blocking read). A disconnect aborts
    // the calls and waits for them to leave before it deletes what they use;
    // a channel object is not deleted while a call is counted.
    class CCallGuard {
    public:
        explicit CCallGuard(CProtocolBase& channel) : m_ulCount(channel.m_ulCallsInFlight) { ++m_ulCount; }
        ~CCallGuard() { --m_ulCount; }
        CCallGuard(const CCallGuard&) = delete;
        CCallGuard& operator=(const CCallGuard&) = delete;

    private:
        std::atomic<uint32_t>& m_ulCount;
    };

    bool IsConnected() const { return m_bConnected; }
    uint32_t GetDeviceChannel() const { return m_ulDeviceChannel; }
    uint32_t GetPumpKey() const { return m_ulPumpKey; }
    uint32_t GetBlockTimeout() const { return m_ulBlockTimeout; }
    uint32_t GetRxEnabled() const { return m_ulRxEnabled; }
    const char* GetCommandLine() const { return m_szCommandLine; }

    // The receive callback the client gave at connect (null: none). In a
    // build that delivers to the client's callback, the channels that do so
    // hand it their read records instead of queuing them.
    void SetClientCallback(PROTOCOL_RX_CALLBACK pfnCallback) { m_pfnClientCallback = pfnCallback; }

    // ---- The client settings that the RP1210 commands keep -----------------
    bool IsPassAll() const { return m_bPassAll; }
    void SetPassAll(bool bPassAll) { m_bPassAll = bPassAll; }
    uint32_t GetFilterType() const { return m_ulFilterType; }
    void SetFilterType(uint32_t ulFilterType) { m_ulFilterType = ulFilterType; }
    void SetRxEnabled(uint32_t ulRxEnabled) { m_ulRxEnabled = ulRxEnabled; }
    void SetBlockTimeout(uint32_t ulBlockTimeout) { m_ulBlockTimeout = ulBlockTimeout; }
    // The rate the client connected with (0xFFFFFFFF: detected by the adapter).
    uint32_t GetConnectBaudRate() const { return m_ulBaudRate; }
    // The broadcast list: the periodic table (null until the first message),
    // and its destruction, which stops every message of it on the adapter.
    const CPeriodicMsg* GetPeriodicMsg() const { return m_pPeriodicMsg; }
    void DestroyPeriodicMsg();

    // ---- Class-wide members ------------------------------------------------
    // The loggers that LogTrace and WriteDataLog write through.
    static CTraceLogFile*& m_pTraceLog;
    static CDataLogFile*& m_pDataLog;
    static uint32_t m_ulInstanceCount;
    // How the first channel to connect creates the device object (by
    // default the adapter's CDeviceNextGen; the tests put a fake in its place).
    static void SetDeviceFactory(DEVICE_FACTORY pfnFactory) { s_pfnDeviceFactory = pfnFactory; }
    static void RestoreDefaultDeviceFactory();
    // The port text of the open record ("None": the USB adapter is discovered).
    static void SetDevicePort(const char* pszPort);
    // The configured default CAN rate that every new channel copies.
    static void SetCANDefaultBaudRate(uint32_t ulBaudRate) { s_ulConfiguredCANDefaultBaudRate = ulBaudRate; }

protected:
    static uint32_t Returned(const char* pszFunction, uint32_t ulStatus);
    static uint32_t Fail(const char* pszFunction, uint32_t ulStatus, const char* pszLastError);
    bool CreatePeriodicIfAbsent();
    void DeleteTables();
    void DeleteRings();
    // True when this channel object is the process's last one, by the
    // instance count and the disconnect's argument (see vDisconnect).
    static bool IsLastChannel(bool bIgnoreDeviceError);
    // Creates and opens g_pDevice for the first channel; a status.
    static uint32_t OpenDevice();
    static void CloseAndDeleteDevice();

    // ---- Members, in the order of the channel's record -------------------
    plat::CEvent* m_hBuffEmptyEvent;
    plat::CEvent* m_hPendingEvent;
    CCircBuffer* m_pRxBuffer;
    CCircBuffer* m_pTxBuffer;
    CFilterMsg* m_pFilterMsg;
    CPeriodicMsg* m_pPeriodicMsg;
    CRepeatMsg* m_pRepeatMsg;
    bool m_bPassAll;
    uint32_t m_ulFilterType;  // 0 inclusive, 1 exclusive
    bool m_bConnected;
    uint32_t m_ulFlags;
    uint32_t m_ulDeviceChannel;
    uint32_t m_ulPumpKey;
    uint32_t m_ulBlockTimeout;
    uint32_t m_ulBaudRate;
    uint32_t m_ulCANDefaultBaudRate;
    bool m_bLoopback;
    uint32_t m_ulCANIDBoth;
    uint32_t m_ulCANIDBits;
    std::atomic<uint32_t> m_ulRxEnabled;  // set by a command while the receive callbacks read it
    uint32_t m_ulExtraLength;
    std::atomic<bool> m_bAbort;
    char m_szCommandLine[PROTOCOLBASE_COMMAND_LINE_SIZE];
    std::atomic<PROTOCOL_RX_CALLBACK> m_pfnClientCallback;

private:
    void WaitForCallsToLeave();
    std::atomic<uint32_t> m_ulCallsInFlight;

    static DEVICE_FACTORY s_pfnDeviceFactory;
    static uint32_t s_ulConfiguredCANDefaultBaudRate;
    static char s_szDevicePort[PROTOCOLBASE_PORT_TEXT_SIZE];
};
