/*
 * Runs a channel on the one adapter object that the process shares: connecting, reading, writing,
 * filters, periodic messages and ioctls. vConnect opens the device when there is none, makes the
 * two rings and registers the transmit ring with the write pump. Written messages pass through
 * that ring to the pump, or go straight to the device in a build that writes on the caller's
 * thread; reads poll the receive ring. vDisconnect takes this down in a fixed order, so that
 * neither the pump nor a waiting call meets freed memory. The instance count, which includes
 * unconnected objects, decides when the device goes.
 */
#include "common/rp1210/ProtocolBase.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/ChannelTraceLog.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/RepeatMsg.h"
#include "common/rp1210/CircBuffer.h"
#include "common/rp1210/FilterMsg.h"
#include "common/rp1210/PeriodicMsg.h"
#include "device/rp1210/DeviceNextGen.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "rp1210/RP1210Build.h"

namespace {

const char kFile[] = "ProtocolBase.cpp";

// The ring of a connect: a size of 0 means the default.
uint32_t QueueSize(uint32_t ulSize)
{
    return ulSize == 0 ? PROTOCOLBASE_DEFAULT_QUEUE_SIZE : ulSize;
}

}  // namespace

// Cuts the command line at its double quotes and copies the first piece that is not empty,
// shortened to nSize. A line that starts with a quoted program path yields an empty piece first,
// which is skipped, and then the path without its quotes. A line without quotes is taken whole.
void FirstCommandLinePiece(char* pszOut, size_t nSize)
{
    const std::string strLine = plat::GetProcessCommandLine();
    size_t nStart = 0;
    std::string strPiece;
    // Equality is allowed for a line that ends in a quote: the last round then starts at the end,
    // finds no further quote and leaves with an empty piece.
    while (nStart <= strLine.size()) {
        const size_t nQuote = strLine.find('"', nStart);
        const size_t nEnd = nQuote == std::string::npos ? strLine.size() : nQuote;
        strPiece = strLine.substr(nStart, nEnd - nStart);
        if (!strPiece.empty() || nQuote == std::string::npos) {
            break;
        }
        nStart = nQuote + 1;
    }
    std::snprintf(pszOut, nSize, "%s", strPiece.c_str());
}

namespace {

// The cast relies on vConnect having put a CCircBuffer pointer into the pump entry.
bool TakeFromRing(void* pvTxBuffer, PASSTHRU_MSG* pMsg, uint32_t* pulCount)
{
    return static_cast<CCircBuffer*>(pvTxBuffer)->Read(pMsg, pulCount);
}

// The device object of the library: the adapter behind the local router.
CDeviceBase* CreateAdapterDevice(CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
{
    return new (std::nothrow) CDeviceNextGen(pTraceLog, pDataLog);
}

// The entry was filled from g_pDevice, a CDeviceBase pointer, so the void pointer must be turned
// back into exactly that type and not into a derived one.
uint32_t SendToDevice(void* pvDevice, uint32_t ulDeviceChannel, PASSTHRU_MSG* pMsg)
{
    uint32_t ulCount = 1;
    return static_cast<CDeviceBase*>(pvDevice)->vWriteMsgs(ulDeviceChannel, pMsg, &ulCount);
}

}  // namespace

// Holds vDisconnect back until the reads and writes counted in m_ulCallsInFlight are out, because
// they use the rings that are freed next. m_bAbort must be set beforehand, or a read could stay
// for its whole time-out. A call that is itself counted must not come here, since the count would
// then never reach 0.
void CProtocolBase::WaitForCallsToLeave()
{
    // The aborted calls leave within a poll step of their waits.
    while (m_ulCallsInFlight != 0) {
        plat::SleepMs(PROTOCOLBASE_READ_POLL_MS);
    }
}

// ---- Class-wide members ------------------------------------------------------

CDeviceBase* g_pDevice = nullptr;

// These two are references to the global log pointers, so an assignment through the class changes
// the logs for their other users as well.
CTraceLogFile*& CProtocolBase::m_pTraceLog = g_pChannelTraceLog;
CDataLogFile*& CProtocolBase::m_pDataLog = g_pChannelDataLog;
uint32_t CProtocolBase::m_ulInstanceCount = 0;
// Can be pointed at another factory; OpenDevice asks it each time a device has to be made.
DEVICE_FACTORY CProtocolBase::s_pfnDeviceFactory = &CreateAdapterDevice;
uint32_t CProtocolBase::s_ulConfiguredCANDefaultBaudRate = 0;
char CProtocolBase::s_szDevicePort[PROTOCOLBASE_PORT_TEXT_SIZE] = "None";

void CProtocolBase::RestoreDefaultDeviceFactory()
{
    s_pfnDeviceFactory = &CreateAdapterDevice;
}

// Only stores the text, cut to the array; it takes effect when OpenDevice next runs and leaves an
// open device alone. Null becomes an empty text.
void CProtocolBase::SetDevicePort(const char* pszPort)
{
    std::snprintf(s_szDevicePort, sizeof(s_szDevicePort), "%s", pszPort != nullptr ? pszPort : "");
}

// Logs the status and hands it back unchanged, so that it can wrap a return value.
uint32_t CProtocolBase::Returned(const char* pszFunction, uint32_t ulStatus)
{
    LogTrace(kFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

uint32_t CProtocolBase::Fail(const char* pszFunction, uint32_t ulStatus, const char* pszLastError)
{
    // The text goes through a fixed format, so a percent sign in it is not taken for a conversion.
    SetLastErrorText("%s", pszLastError);
    return Returned(pszFunction, ulStatus);
}

// ---- Construction --------------------------------------------------------------

CProtocolBase::CProtocolBase(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_hBuffEmptyEvent(nullptr),
      m_hPendingEvent(nullptr),
      m_pRxBuffer(nullptr),
      m_pTxBuffer(nullptr),
      m_pFilterMsg(nullptr),
      m_pPeriodicMsg(nullptr),
      m_pRepeatMsg(nullptr),
      m_bPassAll(false),
      m_ulFilterType(0),
      m_bConnected(false),
      m_ulFlags(0),
      m_ulDeviceChannel(0),
      m_ulPumpKey(0),
      m_ulBlockTimeout(0),
      m_ulBaudRate(0),
      m_ulCANDefaultBaudRate(s_ulConfiguredCANDefaultBaudRate),
      m_bLoopback(false),
      m_ulCANIDBoth(0),
      m_ulCANIDBits(0),
      m_ulRxEnabled(0),
      m_ulExtraLength(0),
      m_bAbort(false),
      m_szCommandLine(),
      m_pfnClientCallback(nullptr),
      m_ulCallsInFlight(0)
{
    (void)pDevice;
    // The logs are shared by the class: a log given to one channel serves all of them from then
    // on, and null keeps the current one.
    if (pTraceLog != nullptr) {
        m_pTraceLog = pTraceLog;
    }
    if (pDataLog != nullptr) {
        m_pDataLog = pDataLog;
    }
    m_hBuffEmptyEvent = new (std::nothrow) plat::CEvent(true, true);
    // A constructor has no status to return; the null pointer stays, and vConnect later refuses
    // with ERR_FAILED.
    if (m_hBuffEmptyEvent == nullptr) {
        LogTrace(kFile, "CProtocolBase()", TRACE_ERROR, "Could not create Buff Empty Event");
    }
    m_hPendingEvent = new (std::nothrow) plat::CEvent(true, true);
    if (m_hPendingEvent == nullptr) {
        LogTrace(kFile, "CProtocolBase()", TRACE_ERROR, "Could not create Pending Event");
    }
    // Counts objects, connected or not, because the pump's events have to exist before any of them
    // connects.
    if (++m_ulInstanceCount == 1) {
        CWritePump::CreateEvents();
    }
    FirstCommandLinePiece(m_szCommandLine, sizeof(m_szCommandLine));
}

CProtocolBase::~CProtocolBase()
{
    // Counted down before the disconnect, because IsLastChannel expects 0 for the last object when
    // it is called from here, and ReleaseChannel below is told the same.
    --m_ulInstanceCount;
    // This class's own disconnect: a derived class's part is gone already.
    if (m_bConnected && CProtocolBase::vDisconnect(true) != STATUS_NOERROR) {
        LogTrace(kFile, "~CProtocolBase()", TRACE_ERROR, "vDisconnect() failed");
    }
    // A channel whose pump entry could not be removed keeps its ring and
    // events alive: the pump may still reach them.
    const bool bEntryLeft = !CWritePump::ReleaseChannel(m_ulPumpKey, m_bConnected, m_ulInstanceCount == 0);
    // The last channel object closes the device even when it was not the
    // last to disconnect: a channel that disconnected while another object
    // still stood left the device open for the others.
    if (m_ulInstanceCount == 0 && !m_bConnected && g_pDevice != nullptr) {
        // Stopping the pump comes before closing the device, since the pump thread sends through
        // the device object.
        if (CWritePump::IsEmpty()) {
            CWritePump::Stop();
        }
        CloseAndDeleteDevice();
    }
    DeleteTables();
    if (!bEntryLeft) {
        DeleteRings();
        delete m_hBuffEmptyEvent;
        delete m_hPendingEvent;
    }
    m_hBuffEmptyEvent = nullptr;
    m_hPendingEvent = nullptr;
}

void CProtocolBase::DeleteTables()
{
    // Deleting a null pointer does nothing and each pointer is nulled afterwards, so this may run
    // again on tables that are already gone. The filter table's destructor stops its filters
    // through the device.
    delete m_pFilterMsg;
    m_pFilterMsg = nullptr;
    // The repeat table runs its messages in the periodic table: it goes first.
    delete m_pRepeatMsg;
    m_pRepeatMsg = nullptr;
    delete m_pPeriodicMsg;
    m_pPeriodicMsg = nullptr;
}

void CProtocolBase::DeleteRings()
{
    // The pump's entry holds a bare pointer to the transmit ring, so the entry has to be out of
    // the database before the rings are freed. Calls still reading or writing must have left too.
    delete m_pRxBuffer;
    m_pRxBuffer = nullptr;
    delete m_pTxBuffer;
    m_pTxBuffer = nullptr;
}

// ---- The device's life -----------------------------------------------------------

bool CProtocolBase::IsLastChannel(bool bIgnoreDeviceError)
{
    // The destructor, which passes true, has already counted itself down.
    return bIgnoreDeviceError ? m_ulInstanceCount == 0 : m_ulInstanceCount == 1;
}

uint32_t CProtocolBase::OpenDevice()
{
    // A missing factory and a failed allocation look the same to the caller:
    // ERR_INVALID_DEVICE_ID.
    g_pDevice = s_pfnDeviceFactory != nullptr ? s_pfnDeviceFactory(m_pTraceLog, m_pDataLog) : nullptr;
    if (g_pDevice == nullptr) {
        return ERR_INVALID_DEVICE_ID;
    }
    SDISCOVERED_DEVICE stRecord = {};
    stRecord.ulPortType = DEVICE_OPEN_PORT_TYPE;
    std::snprintf(stRecord.szDevicePath, sizeof(stRecord.szDevicePath), "%s", s_szDevicePort);
    const uint32_t ulResult = g_pDevice->vOpenDevice(&stRecord);
    if (ulResult != STATUS_NOERROR) {
        // The global goes back to null after a failed open, so the next vConnect makes a new
        // device instead of using one that is not open.
        delete g_pDevice;
        g_pDevice = nullptr;
    }
    return ulResult;
}

void CProtocolBase::CloseAndDeleteDevice()
{
    // Closes and deletes in one go, for the paths on which no call has to be waited for in
    // between; vDisconnect does the two steps separately.
    if (g_pDevice != nullptr) {
        g_pDevice->vCloseDevice();
        delete g_pDevice;
        g_pDevice = nullptr;
    }
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CProtocolBase::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate, uint32_t ulTxQueueSize,
                                 uint32_t ulRxQueueSize, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner)
{
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // A successful vDisconnect leaves the flag set, so connecting again has to clear it before
    // reads and writes can work.
    m_bAbort = false;
    if (m_bConnected) {
        return Returned(pszFunction, ERR_CHANNEL_IN_USE);
    }
    if (m_hBuffEmptyEvent == nullptr || m_hPendingEvent == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Event Handles not created");
    }
    // Tables are made on demand and keep the device pointer and channel number of that moment.
    // Those made before this connect would address the wrong channel, so they are dropped here.
    DeleteTables();

    bool bError = false;
    m_pRxBuffer = new (std::nothrow) CCircBuffer(QueueSize(ulRxQueueSize), &bError);
    m_pTxBuffer = new (std::nothrow) CCircBuffer(QueueSize(ulTxQueueSize), &bError);
    if (m_pRxBuffer == nullptr || m_pTxBuffer == nullptr) {
        DeleteRings();
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Buffer cannot be created");
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer cannot be created");
    }
    // The first channel to connect brings the device up. (Any channel that
    // finds none does: a second unconnected object must not connect on a
    // device that does not exist.)
    const bool bOpened = g_pDevice == nullptr;
    // bOpened is remembered so that a later failure closes the device only if this call opened it;
    // other channels may be using one that was already there.
    if (bOpened) {
        const uint32_t ulOpen = OpenDevice();
        if (ulOpen != STATUS_NOERROR) {
            DeleteRings();
            return Returned(pszFunction, ulOpen);
        }
    }
    // Kept in a local until everything has succeeded. The members, with m_bConnected among them,
    // are set at the end, so a failed connect leaves the object unconnected.
    uint32_t ulDeviceChannel = 0;
    const uint32_t ulResult =
        g_pDevice->vConnectProtocol(ulProtocolID, ulFlags, ulBaudRate, pfnRxCallback, pOwner, &ulDeviceChannel, 0);
    // Undoes the connect so far; the device goes when this channel brought it.
    auto undo = [&](bool bDisconnect) {
        // False after a refused connect, when the device has given out no channel that could be
        // disconnected.
        if (bDisconnect) {
            g_pDevice->vDisconnectProtocol(ulDeviceChannel);
        }
        DeleteRings();
        if (bOpened) {
            CloseAndDeleteDevice();
        }
    };
    if (ulResult != STATUS_NOERROR) {
        undo(false);
        return Returned(pszFunction, ulResult);
    }

    // A new ring is empty and no message is pending. Both events must say so before the pump
    // learns of the channel, or the first blocking write would wait for something that is not
    // there.
    m_hBuffEmptyEvent->Set();
    m_hPendingEvent->Set();
    const WRITEPUMP_ENTRY stEntry = {m_pTxBuffer,     g_pDevice,     m_hPendingEvent, m_hBuffEmptyEvent,
                                     ulDeviceChannel, &TakeFromRing, &SendToDevice};
    if (!CWritePump::AddEntry(&stEntry, &m_ulPumpKey)) {
        LogTrace(kFile, pszFunction, TRACE_ERROR, "AddBufferEntry() failed");
        undo(true);
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to Add Buffer");
    }
    if (!CWritePump::Start()) {
        // The entry goes first, because undo frees the ring that it points to.
        CWritePump::DeleteEntry(m_ulPumpKey, false);
        LogTrace(kFile, pszFunction, TRACE_ERROR, "StartWritePump() failed");
        undo(true);
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to start Write Pump");
    }
    m_ulFlags = ulFlags;
    m_ulDeviceChannel = ulDeviceChannel;
    m_bConnected = true;
    m_ulBlockTimeout = PROTOCOLBASE_NO_BLOCK_TIMEOUT;
    m_ulRxEnabled = 1;
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CProtocolBase::vDisconnect(bool bIgnoreDeviceError)
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Set before the events are signalled: a writer that wakes must find the flag, or it would
    // take the signal to mean that its message was sent.
    m_bAbort = true;
    // Wakes a blocking write, whether it waits for its message to be sent or
    // for the ring to empty before it queues.
    if (m_hPendingEvent != nullptr) {
        m_hPendingEvent->Set();
    }
    if (m_hBuffEmptyEvent != nullptr) {
        m_hBuffEmptyEvent->Set();
    }
    if (!m_bConnected) {
        m_bAbort = false;
        LogTrace(kFile, pszFunction, TRACE_ERROR, "Protocol never connected");
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    // What is still queued is thrown away, so the pump finds nothing more to send on a channel
    // that is about to go.
    m_pTxBuffer->Clear();
    const uint32_t ulResult = g_pDevice->vDisconnectProtocol(m_ulDeviceChannel);
    // The destructor passes true and carries on in spite of a device error, as the object ends
    // either way.
    if (ulResult != STATUS_NOERROR && !bIgnoreDeviceError) {
        // The channel stays connected with its rings and its pump entry, so the flag is taken back
        // to let reads and writes go on. Messages already cleared from the transmit ring do not
        // come back.
        m_bAbort = false;
        return Returned(pszFunction, ulResult);
    }
    // When the entry cannot be removed, nothing has been freed yet and the channel stays
    // connected, so the pump does not lose the ring under its hands.
    if (!CWritePump::DeleteEntry(m_ulPumpKey, false)) {
        m_bAbort = false;
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to Delete item from Database");
    }
    // The channel's filters, periodic and repeat messages are stopped while
    // the device is still open; only then may the last channel close it.
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopFilter();
    }
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->StopRepeat();
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopPeriodic();
    }
    DeleteTables();
    // The pump stops before the device closes: it may still be writing this
    // channel's last message through it.
    if (CWritePump::IsEmpty()) {
        // Only without any entry left; other connected channels still need the pump.
        CWritePump::Stop();
    }
    const bool bLast = IsLastChannel(bIgnoreDeviceError);
    if (bLast && g_pDevice != nullptr) {
        // Closed now but deleted only after the wait below, because a write on the caller's thread
        // may still be inside the device object. The rings are likewise freed after the wait.
        g_pDevice->vCloseDevice();
    }
    WaitForCallsToLeave();
    DeleteRings();
    if (bLast) {
        delete g_pDevice;
        g_pDevice = nullptr;
    }
    // m_bAbort is left set on success. Until the next vConnect, a write or a read with a time-out
    // answers ERR_WAIT_ABORTED, and a read without one answers ERR_FAILED.
    m_ulFlags = 0;
    m_ulDeviceChannel = 0;
    m_bConnected = false;
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Reading and writing ------------------------------------------------------------

uint32_t CProtocolBase::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vReadMsgs()";
    // Taken before the connection is checked, so that vDisconnect waits for this call before it
    // frees the ring.
    CCallGuard guard(*this);
    if (pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (m_bAbort && ulTimeout != 0) {
        return Returned(pszFunction, ERR_WAIT_ABORTED);
    }
    if (!m_bConnected || m_bAbort || m_pRxBuffer == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    const uint32_t ulWanted = *pulNumMsgs;
    *pulNumMsgs = 0;
    const uint32_t ulStart = plat::GetTickCount();
    uint32_t ulResult = STATUS_NOERROR;
    // Either an overflowed ring is emptied and the read answers the overflow
    // at once, or the read delivers what the ring holds and answers it after.
    const bool bReadThroughOverflow = RP1210Build().bReadThroughOverflow;
    // The body runs at least once, so a time-out of 0 still delivers what the ring holds. With 5
    // messages wanted and 2 found, the next rounds ask for 3 more and store them from pMsgs + 2
    // on.
    for (;;) {
        // The flag has to be looked at before Read, which clears it with the first message it
        // moves.
        bool bOverflow = false;
        const bool bLooked =
            bReadThroughOverflow ? m_pRxBuffer->IsOverflowed(&bOverflow) : m_pRxBuffer->FlushIfOverflow(&bOverflow);
        if (bLooked && bOverflow) {
            // Kept through later rounds, so the overflow is answered even when messages arrive
            // afterwards, unless an abort ends the wait.
            ulResult = ERR_BUFFER_OVERFLOW;
        }
        if (pMsgs == nullptr) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Buffer supplied is not big enough");
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer supplied is not big enough");
        }
        uint32_t ulCount = ulWanted - *pulNumMsgs;
        if (!m_pRxBuffer->Read(pMsgs + *pulNumMsgs, &ulCount)) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Circular Buffer Error");
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Circular Buffer Error");
        }
        *pulNumMsgs += ulCount;
        // The time runs from the start of the call and not from the last message, so arriving
        // messages do not prolong it.
        if (*pulNumMsgs >= ulWanted || ulTimeout == 0 || m_bAbort || plat::GetTickCount() - ulStart >= ulTimeout) {
            break;
        }
        plat::SleepMs(PROTOCOLBASE_READ_POLL_MS);
    }
    // An abort outranks the other results, even when messages were already moved; *pulNumMsgs
    // still counts those.
    if (m_bAbort && ulTimeout != 0) {
        return Returned(pszFunction, ERR_WAIT_ABORTED);
    }
    if (ulResult == STATUS_NOERROR && *pulNumMsgs < ulWanted) {
        // A short read is logged, not answered: the caller sees the count.
        Returned(pszFunction, *pulNumMsgs > 0 ? ERR_TIMEOUT : ERR_BUFFER_EMPTY);
        return ulResult;
    }
    return Returned(pszFunction, ulResult);
}

uint32_t CProtocolBase::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    CCallGuard guard(*this);
    if (pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (m_bAbort) {
        return Returned(pszFunction, ERR_WAIT_ABORTED);
    }
    if (!m_bConnected || m_pTxBuffer == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    const uint32_t ulWanted = *pulNumMsgs;
    *pulNumMsgs = 0;
    // A time-out of 0 means queue and return: the call then waits neither for an empty ring nor
    // for the device's result.
    const bool bBlocking = ulTimeout != 0;
    // The message goes to the device from here instead of the ring; it has
    // been sent when the device answers, so nothing waits for the pump.
    const bool bOnCallerThread = RP1210Build().bWriteOnCallerThread;
    // One budget for the whole call, which both pump waits lower. With 1000 ms given and 300 ms
    // spent on the first message, the second has 700 ms left.
    uint32_t ulRemaining = ulTimeout;
    for (uint32_t i = 0; i < ulWanted; ++i) {
        if (m_bAbort) {
            return Returned(pszFunction, ERR_WAIT_ABORTED);
        }
        if (bBlocking && !bOnCallerThread) {
            // Waits for the ring to empty before the message is queued, so the result that
            // IsMsgSent fetches later belongs to this message and not to an earlier one.
            const uint32_t ulPending = CWritePump::SetMsgPending(m_ulPumpKey, &ulRemaining, &m_bAbort);
            if (ulPending != STATUS_NOERROR) {
                return Returned(pszFunction, ulPending);
            }
        }
        bool bFull = false;
        // If the look itself fails the write is still tried; Write refuses a full ring on its own,
        // which then ends in ERR_FAILED instead of ERR_BUFFER_FULL.
        if (m_pTxBuffer->IsFull(&bFull) && bFull) {
            return Returned(pszFunction, ERR_BUFFER_FULL);
        }
        if (pMsgs == nullptr) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Buffer supplied is not big enough");
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer supplied is not big enough");
        }
        PASSTHRU_MSG& msg = pMsgs[i];
        // Overwrites the field in the caller's message, 0 for a blocking write and 1 otherwise,
        // before the message is queued or handed over, so the mark travels with it.
        msg.ulRxStatus = bBlocking ? 0 : 1;
        bool bWritten = false;
        if (bOnCallerThread) {
            // The device sends it now; the ring stays empty, so the pump
            // only signals that the channel's buffer is empty.
            uint32_t ulCount = 1;
            bWritten =
                g_pDevice != nullptr && g_pDevice->vWriteMsgs(m_ulDeviceChannel, &msg, &ulCount) == STATUS_NOERROR;
        } else {
            // Queue it and mark the ring not empty in one step against the
            // pump, so that a later SetMsgPending waits for this message too.
            const bool bLocked = CWritePump::Lock(pszFunction);
            m_hBuffEmptyEvent->Reset();
            bWritten = m_pTxBuffer->Write(&msg, msg.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
            if (bLocked) {
                CWritePump::Unlock();
            }
        }
        if (!bWritten) {
            LogTrace(kFile, pszFunction, TRACE_ERROR, "Circular buffer error");
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Circular buffer error");
        }
        CWritePump::Signal();
        if (bBlocking && !bOnCallerThread) {
            // The count is raised only after this succeeds. If the third of five messages fails,
            // the caller gets the device's result and a count of 2.
            const uint32_t ulSent = CWritePump::IsMsgSent(m_ulPumpKey, &ulRemaining, &m_bAbort);
            if (ulSent != STATUS_NOERROR) {
                return Returned(pszFunction, ulSent);
            }
        }
        *pulNumMsgs = i + 1;
        // The pause falls between messages only: three messages bring two pauses, and none follows
        // the last.
        if (!bBlocking && i + 1 < ulWanted) {
            plat::SleepMs(PROTOCOLBASE_WRITE_GAP_MS);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Periodic messages, filters, ioctls ------------------------------------------------

bool CProtocolBase::CreatePeriodicIfAbsent()
{
    if (m_pPeriodicMsg == nullptr) {
        // The table takes over the device pointer and the channel number as they are now and is
        // not told of later changes, which is why vConnect and vDisconnect drop it.
        m_pPeriodicMsg = new (std::nothrow) CPeriodicMsg(g_pDevice, m_ulDeviceChannel, m_pTraceLog);
    }
    return m_pPeriodicMsg != nullptr;
}

// The table's destructor stops its messages on the device, so the device must still be there. The
// next start makes a fresh table.
void CProtocolBase::DestroyPeriodicMsg()
{
    delete m_pPeriodicMsg;
    m_pPeriodicMsg = nullptr;
}

uint32_t CProtocolBase::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    if (!CreatePeriodicIfAbsent()) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
    }
    return Returned(pszFunction, m_pPeriodicMsg->StartPeriodic(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CProtocolBase::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                          uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    if (!CreatePeriodicIfAbsent()) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
    }
    return Returned(pszFunction, m_pPeriodicMsg->StartPeriodic(pMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    // Without a table no message was ever started on this connection, so the id cannot be valid
    // and no table is made just to say so.
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_MSG_ID);
    }
    return Returned(pszFunction, m_pPeriodicMsg->StopPeriodic(ulMsgID));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_MSG_ID);
    }
    return Returned(pszFunction, m_pPeriodicMsg->StopPeriodic(ulMsgID, ulProtocolID, ulChannelID));
}

uint32_t CProtocolBase::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    if (m_pFilterMsg == nullptr) {
        // Made with the first filter of a connection. Without a device the table still comes into
        // being, and its device step answers ERR_FAILED.
        m_pFilterMsg = new (std::nothrow) CFilterMsg(g_pDevice, m_ulDeviceChannel, m_pTraceLog);
        if (m_pFilterMsg == nullptr) {
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Filter");
        }
    }
    // The flow-control id argument is left at its default of 0, so filters started here get no
    // flow-control id record and vStopMsgFilter can stop them.
    return Returned(pszFunction, m_pFilterMsg->StartFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID));
}

uint32_t CProtocolBase::vStartAdapterFormFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask,
                                                const PASSTHRU_MSG* pPattern, uint32_t* pulFilterID)
{
    // The qualified name bypasses a derived class's override, so mask and pattern reach the filter
    // table just as they were given.
    return CProtocolBase::vStartMsgFilter(ulFilterType, pMask, pPattern, nullptr, pulFilterID);
}

uint32_t CProtocolBase::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    if (m_pFilterMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    // With false, a filter that has a flow-control id record is left running, although the caller
    // gets STATUS_NOERROR.
    return Returned(pszFunction, m_pFilterMsg->StopFilter(ulFilterID, false));
}

uint32_t CProtocolBase::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, bool bInternal)
{
    (void)bInternal;
    const char* pszFunction = "vIoctl()";
    // The repeat ioctls, both ends of the range included, are handled in this library and come
    // before the device check; the other ids are passed to the adapter.
    if (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT) {
        return IoctlRepeatMsg(ulIoctlID, pInput, pOutput);
    }
    if (g_pDevice == nullptr) {
        return Returned(pszFunction, ERR_DEVICE_NOT_CONNECTED);
    }
    return Returned(pszFunction, g_pDevice->vIoctl(m_ulDeviceChannel, ulIoctlID, pInput, pOutput));
}

uint32_t CProtocolBase::IoctlRepeatMsg(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    // The periodic table passed in may be null; the lambda makes one if it is asked for. The
    // address of m_pRepeatMsg is passed so that the pointer itself can be set, and DeleteTables
    // frees what it then points to.
    return CRepeatIoctl::Run(
        ulIoctlID, pInput, pOutput, m_pPeriodicMsg,
        [this]() -> CPeriodicRunner* { return CreatePeriodicIfAbsent() ? m_pPeriodicMsg : nullptr; }, &m_pRepeatMsg,
        m_pTraceLog);
}
