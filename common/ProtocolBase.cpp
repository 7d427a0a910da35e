/*
 * Runs one protocol channel on an adapter device, from connecting through reading and writing to
 * disconnecting. vConnect makes a receive and a transmit ring, opens the adapter channel and
 * enters the transmit ring in a write pump shared between channels; vDisconnect takes this down
 * again. vWriteMsgs puts messages into the transmit ring, from which the pump hands them to the
 * device, while reads drain the receive ring. Helper objects for filters, periodic and repeated
 * messages and logical channels are owned here and bound to the device channel. The transmit ring
 * and the two events must outlive the pump entry that points to them.
 */
#include "common/ProtocolBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/ChannelTraceLog.h"
#include "common/CircBuffer.h"
#include "common/FilterMsg.h"
#include "common/LastErrorText.h"
#include "common/LogCall.h"
#include "common/LogicalChannelList.h"
#include "common/PeriodicMsg.h"
#include "common/ProtocolManager.h"
#include "common/RepeatMsg.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

const char kFile[] = "ProtocolBase.cpp";

// Decides both the kind of receive ring made in vConnect and the read path taken in ReadMsgs. The
// two must agree, because a byte-mode ring is read into a plain byte buffer and a message ring
// into PASSTHRU_MSG records.
bool IsByteModeProtocol(uint32_t ulProtocolID)
{
    return ulProtocolID == PROTOCOLBASE_TCP_CLIENT_PROTOCOL || ulProtocolID == PROTOCOLBASE_TCP_SERVER_PROTOCOL ||
           ulProtocolID == PROTOCOLBASE_TCP6_CLIENT_PROTOCOL || ulProtocolID == PROTOCOLBASE_TCP6_SERVER_PROTOCOL;
}

}  // namespace

// ---- Class-wide members ------------------------------------------------------

CTraceLogFile*& CProtocolBase::m_pTraceLog = g_pChannelTraceLog;
// Both log members are references to global pointers, so an assignment made by one channel
// redirects the log for the other channels too.
CDataLogFile*& CProtocolBase::m_pDataLog = g_pChannelDataLog;
// Counts the living channels: the constructor that brings it to 1 creates the pump's events, and
// the destructor that brings it to 0 reports that to the pump.
uint32_t CProtocolBase::m_ulInstanceCount = 0;
// Copied into m_ulCANDefaultBaudRate at construction, so a new value reaches the channels made
// after it.
uint32_t CProtocolBase::s_ulConfiguredCANDefaultBaudRate = 0;

// ---- Logging helpers -----------------------------------------------------------

uint32_t CProtocolBase::Returned(const char* pszFunction, uint32_t ulStatus)
{
    // Hands the status back so that the call can stand in a return statement. It sets no
    // last-error text; Fail is the variant for failures that need one.
    LogTrace(kFile, pszFunction, ulStatus == STATUS_NOERROR ? TRACE_COMMENT : TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

uint32_t CProtocolBase::Fail(const char* pszFunction, uint32_t ulStatus, const char* pszLastError)
{
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    SetLastErrorText("%s", pszLastError);
    LogTrace(kFile, pszFunction, TRACE_ERROR, "returned 0x%02X", ulStatus);
    return ulStatus;
}

// ---- Construction ------------------------------------------------------------------

CProtocolBase::CProtocolBase(CDeviceBase* pDevice, CTraceLogFile* pTraceLog, CDataLogFile* pDataLog)
    : m_hBuffEmptyEvent(nullptr),
      m_hPendingEvent(nullptr),
      m_pDevice(pDevice),
      m_pRxBuffer(nullptr),
      m_pTxBuffer(nullptr),
      m_stFlowControl(),
      m_stResource(),
      m_aulResourcePins(),
      m_pLogicalChannelList(nullptr),
      m_pFilterMsg(nullptr),
      m_pPeriodicMsg(nullptr),
      m_pRepeatMsg(nullptr),
      m_bConnected(false),
      m_ulFlags(0),
      m_ulDeviceChannel(0),
      m_ulPumpKey(0),
      m_ulBaudRate(0),
      m_ulCANDefaultBaudRate(s_ulConfiguredCANDefaultBaudRate),
      m_ucLoopback(0),
      m_bIsoOption(false),
      m_ulCANIDBoth(0),
      m_ulCANIDBits(0),
      m_ulParam805E(0),
      m_ulDataPhaseBaudRate(0),
      m_enProtocolID(0)
{
    // A null trace log falls back to g_TraceLog, whereas a null data log leaves the one already in
    // use.
    m_pTraceLog = pTraceLog != nullptr ? pTraceLog : &g_TraceLog;
    if (pDataLog != nullptr) {
        m_pDataLog = pDataLog;
    }
    // The constructor cannot return a status, so a failed allocation is traced and the pointer
    // stays null; vConnect checks both events and refuses to connect without them.
    m_hBuffEmptyEvent = new (std::nothrow) plat::CEvent(true, true);
    if (m_hBuffEmptyEvent == nullptr) {
        LogTrace(kFile, "CProtocolBase()", TRACE_ERROR, "Could not create Buff Empty Event");
    }
    m_hPendingEvent = new (std::nothrow) plat::CEvent(true, true);
    if (m_hPendingEvent == nullptr) {
        LogTrace(kFile, "CProtocolBase()", TRACE_ERROR, "Could not create Pending Event");
    }
    // The events belong to the shared pump, not to this channel, so the first living channel
    // creates them and later ones reuse them.
    if (++m_ulInstanceCount == 1) {
        CWritePump::CreateEvents();
    }
}

CProtocolBase::~CProtocolBase()
{
    // Lowered first, so that the last channel passes true as the final argument of ReleaseChannel
    // below.
    --m_ulInstanceCount;
    // The argument true carries the disconnect past an adapter error. In a destructor the call
    // runs this class's own vDisconnect, since the derived parts are already destroyed. If it
    // fails, m_bConnected stays true and ReleaseChannel is told so.
    if (m_bConnected && vDisconnect(true) != STATUS_NOERROR) {
        LogTrace(kFile, "~CProtocolBase()", TRACE_ERROR, "vDisconnect() failed");
    }
    // A channel whose pump entry could not be removed keeps its ring and
    // events alive: the pump may still reach them.
    const bool bEntryLeft = !CWritePump::ReleaseChannel(m_ulPumpKey, m_bConnected, m_ulInstanceCount == 0);
    DeleteManagers();
    if (!bEntryLeft) {
        DeleteRings();
        delete m_hBuffEmptyEvent;
        delete m_hPendingEvent;
    }
    m_hBuffEmptyEvent = nullptr;
    m_hPendingEvent = nullptr;
}

void CProtocolBase::FreeChannel(CProtocolBase* pChannel)
{
    // Workers are stopped while the object is still whole; once this base's destructor runs, the
    // derived part they may use is gone. A null channel is ignored.
    if (pChannel != nullptr) {
        pChannel->vStopWorkers();
        delete pChannel;
    }
}

void CProtocolBase::DeleteManagers()
{
    // Pointers are nulled after deletion, so a repeated call does nothing. The logical channel
    // list was given the periodic table's pointer, so it too goes before that table.
    delete m_pFilterMsg;
    m_pFilterMsg = nullptr;
    delete m_pLogicalChannelList;
    m_pLogicalChannelList = nullptr;
    // The repeat table runs its messages in the periodic table: it goes first.
    delete m_pRepeatMsg;
    m_pRepeatMsg = nullptr;
    delete m_pPeriodicMsg;
    m_pPeriodicMsg = nullptr;
}

void CProtocolBase::DeleteRings()
{
    // Must not run while a pump entry still refers to this channel, because the entry holds
    // m_pTxBuffer as a bare pointer.
    delete m_pRxBuffer;
    m_pRxBuffer = nullptr;
    delete m_pTxBuffer;
    m_pTxBuffer = nullptr;
}

// ---- Connect and disconnect --------------------------------------------------------

uint32_t CProtocolBase::vConnect(uint32_t ulProtocolID, uint32_t ulFlags, uint32_t ulBaudRate,
                                 RESOURCE_STRUCT stResource, PROTOCOL_RX_CALLBACK pfnRxCallback, CProtocolBase* pOwner,
                                 void* pvDescriptor)
{
    // The order is rings, adapter channel, pump entry, pump thread. A failure in one of these
    // steps undoes the earlier ones, and the members that describe the connection are written
    // after they have succeeded.
    const char* pszFunction = "vConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (m_pDevice == nullptr) {
        return Returned(pszFunction, ERR_INVALID_DEVICE_ID);
    }
    if (m_bConnected) {
        return Returned(pszFunction, ERR_CHANNEL_IN_USE);
    }
    if (m_hBuffEmptyEvent == nullptr || m_hPendingEvent == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Event Handles not created");
    }
    // The filter and periodic calls can create managers while the channel is disconnected. Those
    // are bound to an outdated device channel, so they are dropped before a new one is opened.
    DeleteManagers();

    bool bError = false;
    const bool bByteMode = IsByteModeProtocol(ulProtocolID);
    // The size counts bytes in byte mode and messages otherwise. The ring exists before the
    // adapter is given the receive callback, so that data arriving at once has a place to go.
    m_pRxBuffer =
        new (std::nothrow) CCircBuffer(bByteMode ? PROTOCOLBASE_BYTE_RING_SIZE : PROTOCOLBASE_RING_MESSAGES, &bError);
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->m_bByteMode = bByteMode;
    }
    // The transmit ring holds whole messages for the TCP protocols too; byte mode concerns
    // receiving.
    m_pTxBuffer = new (std::nothrow) CCircBuffer(PROTOCOLBASE_RING_MESSAGES, &bError);
    // One of the two may exist; DeleteRings frees it and passes over the null one.
    if (m_pRxBuffer == nullptr || m_pTxBuffer == nullptr) {
        DeleteRings();
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer cannot be created");
    }

    // A local receives the channel number, so a failed connect leaves m_ulDeviceChannel as it was.
    uint32_t ulDeviceChannel = 0;
    const uint32_t ulResult = m_pDevice->vConnectProtocol(ulProtocolID, ulFlags, ulBaudRate, stResource.ulConnector,
                                                          stResource.ulNumOfResources, stResource.pulResourceListPtr,
                                                          pfnRxCallback, pOwner, &ulDeviceChannel, pvDescriptor);
    if (ulResult != STATUS_NOERROR) {
        DeleteRings();
        return Returned(pszFunction, ulResult);
    }

    // Both events start out signalled, meaning that nothing is queued or pending. An earlier
    // connection may have left the buffer-empty event reset, because vWriteMsgs resets it for each
    // message, and a first waiting write would then wait for a message that no longer exists.
    m_hBuffEmptyEvent->Set();
    m_hPendingEvent->Set();
    // The entry carries bare pointers to this channel's ring, events and device, so none of them
    // may be freed before the entry is removed. The key returned in m_ulPumpKey is what later
    // waits and the removal use.
    const PROTOCOLBASE_PUMP_DATA stPump = {m_pTxBuffer, m_pDevice, m_hPendingEvent, m_hBuffEmptyEvent, ulDeviceChannel};
    if (!AddToPumpDatabase(&stPump, &m_ulPumpKey)) {
        m_pDevice->vDisconnectProtocol(ulDeviceChannel);
        DeleteRings();
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to Add Buffer");
    }
    // The pump is shared, so this call is made for each connecting channel, whether or not another
    // one has started it before.
    if (!StartWritePump()) {
        // The pump entry goes first, so that the pump lets go of the ring and the device channel
        // before they are closed and freed.
        DeleteFromPumpDatabase(m_ulPumpKey, false);
        m_pDevice->vDisconnectProtocol(ulDeviceChannel);
        DeleteRings();
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to start Write Pump");
    }

    m_ulFlags = ulFlags;
    m_ulDeviceChannel = ulDeviceChannel;
    m_bConnected = true;
    m_enProtocolID = ulProtocolID;
    m_stResource = stResource;
    // The struct copy took over the caller's list pointer, which need not stay valid after the
    // call. It is redirected to the channel's own array, and the count is built up again from the
    // pins really copied.
    m_stResource.ulNumOfResources = 0;
    m_stResource.pulResourceListPtr = m_aulResourcePins;
    // Copying stops at the end of the list or at PROTOCOLBASE_MAX_RESOURCE_PINS, whichever comes
    // first. A list of two pins leaves the count at 2; a null list leaves it at 0.
    for (uint32_t i = 0; stResource.pulResourceListPtr != nullptr && i < stResource.ulNumOfResources &&
                         i < PROTOCOLBASE_MAX_RESOURCE_PINS;
         ++i) {
        m_aulResourcePins[i] = stResource.pulResourceListPtr[i];
        m_stResource.ulNumOfResources = i + 1;
    }

    // Made before the logical channel list, which takes its pointer.
    m_pPeriodicMsg = new (std::nothrow) CPeriodicMsg(m_pDevice, ulDeviceChannel, m_pTraceLog);
    if (m_pPeriodicMsg == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
    }
    m_pLogicalChannelList =
        new (std::nothrow) CLogicalChannelList(m_pDevice, ulDeviceChannel, m_pPeriodicMsg, m_pTraceLog);
    if (m_pLogicalChannelList == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Logical Channel");
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CProtocolBase::vDisconnect(bool bGoOnAfterDeviceError)
{
    const char* pszFunction = "vDisconnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (!m_bConnected) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    // Messages still queued are dropped, so the pump finds nothing more to send on a channel that
    // is about to close.
    if (m_pTxBuffer != nullptr) {
        m_pTxBuffer->Clear();
    }
    const uint32_t ulResult = m_pDevice->vDisconnectProtocol(m_ulDeviceChannel);
    // Without bGoOnAfterDeviceError an adapter error ends here: the channel stays connected with
    // its rings and pump entry, though the transmit ring is already empty. The destructor passes
    // true, as it has no later chance to clean up.
    if (ulResult != STATUS_NOERROR && !bGoOnAfterDeviceError) {
        return Returned(pszFunction, ulResult);
    }
    // If the entry cannot be removed the rings must stay, since the pump may still read from them.
    // Returning here also leaves m_bConnected true, which the destructor passes on to
    // ReleaseChannel.
    if (!DeleteFromPumpDatabase(m_ulPumpKey, false)) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Failed to Delete item from Database");
    }
    if (m_pFilterMsg != nullptr) {
        m_pFilterMsg->StopFilter();
    }
    // Repeats stop before the periodic table, because they run their messages in it.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->StopRepeat();
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopPeriodic();
    }
    DeleteManagers();
    // Other channels may still have entries in the shared pump, so it is stopped by the channel
    // that leaves the database empty.
    if (IsEmptyPumpDatabase()) {
        StopWritePump();
    }
    // Possible from here on because the pump entry was removed above.
    DeleteRings();
    m_ulFlags = 0;
    m_ulDeviceChannel = 0;
    m_bConnected = false;
    m_enProtocolID = 0;
    return Returned(pszFunction, STATUS_NOERROR);
}

void CProtocolBase::StopPeriodicAndRepeat()
{
    // Same order as in vDisconnect: a repeat message must not find its periodic table already
    // stopped. Both objects are kept and can be used again.
    if (m_pRepeatMsg != nullptr) {
        m_pRepeatMsg->StopRepeat();
    }
    if (m_pPeriodicMsg != nullptr) {
        m_pPeriodicMsg->StopPeriodic();
    }
}

void CProtocolBase::ClearTxRing()
{
    // There is no ring before a connect or after a disconnect, and the call then does nothing.
    if (m_pTxBuffer != nullptr) {
        m_pTxBuffer->Clear();
    }
}

void CProtocolBase::ClearRxRing()
{
    if (m_pRxBuffer != nullptr) {
        m_pRxBuffer->Clear();
    }
}

bool CProtocolBase::HasRxData() const
{
    // Starts as true and is checked together with the result of IsEmpty, so a missing ring or a
    // failed query both count as no data.
    bool bEmpty = true;
    return m_pRxBuffer != nullptr && m_pRxBuffer->IsEmpty(&bEmpty) && !bEmpty;
}

// ---- Logical channels ------------------------------------------------------------------

uint32_t CProtocolBase::vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* pDescriptor)
{
    const char* pszFunction = "vLogicalChannelFlowControl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pDescriptor == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The settings are just stored in the channel and nothing is sent to the adapter. A second
    // call overwrites the first, and the addresses are copied as five raw bytes, not as strings.
    m_stFlowControl.ulLocalTxFlags = pDescriptor->ulLocalTxFlags;
    m_stFlowControl.ulRemoteTxFlags = pDescriptor->ulRemoteTxFlags;
    std::memcpy(m_stFlowControl.aucLocalAddress, pDescriptor->aucLocalAddress, 5);
    std::memcpy(m_stFlowControl.aucRemoteAddress, pDescriptor->aucRemoteAddress, 5);
    return Returned(pszFunction, STATUS_NOERROR);
}

uint32_t CProtocolBase::vLogicalChannelConnect(void* pvDescriptor, uint32_t ulProtocolID, uint32_t* pulChannelID)
{
    const char* pszFunction = "vLogicalChannelConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // pulChannelID works both ways: on entry it names the channel whose adapter connection is to
    // be used, and it is then handed on to CreateLogicalChannel.
    if (pulChannelID == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    // The logical channel's own connection on the adapter: its adapter filter
    // belongs there.
    const uint32_t ulChannelID = *pulChannelID;
    // The range check must come first, since the number is used as an index into m_pProtocolObj
    // right after it.
    if (!g_ProtocolManager.IsValidChannel(ulChannelID) ||
        !g_ProtocolManager.m_pProtocolObj[ulChannelID]->IsConnected()) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    const uint32_t ulLogicalDeviceChannel = g_ProtocolManager.m_pProtocolObj[ulChannelID]->GetDeviceChannel();
    // vConnect normally made the list already; it is created here if it is absent.
    if (m_pLogicalChannelList == nullptr) {
        m_pLogicalChannelList =
            new (std::nothrow) CLogicalChannelList(m_pDevice, m_ulDeviceChannel, m_pPeriodicMsg, m_pTraceLog);
        if (m_pLogicalChannelList == nullptr) {
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Logical Channel");
        }
    }
    return Returned(pszFunction, m_pLogicalChannelList->CreateLogicalChannel(pvDescriptor, ulProtocolID, pulChannelID,
                                                                             ulLogicalDeviceChannel));
}

uint32_t CProtocolBase::vLogicalChannelDisConnect(uint32_t ulChannelID)
{
    const char* pszFunction = "vLogicalChannelDisConnect()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    return Returned(pszFunction, m_pLogicalChannelList->DisconnectLogicalChannel(ulChannelID));
}

// ---- Reading -------------------------------------------------------------------------

uint32_t CProtocolBase::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout)
{
    // Both public forms share ReadMsgs; false allows byte mode and turns on the check of the
    // caller's buffer sizes.
    return ReadMsgs(pMsgs, pulNumMsgs, ulTimeout, false);
}

uint32_t CProtocolBase::vReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout,
                                  uint32_t ulLogicalChannelID)
{
    (void)ulLogicalChannelID;
    // The logical form reads the same receive ring, but as whole messages whatever the protocol,
    // and without the size check.
    return ReadMsgs(pMsgs, pulNumMsgs, ulTimeout, true);
}

uint32_t CProtocolBase::ReadMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, bool bLogicalForm)
{
    const char* pszFunction = "vReadMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    if (!m_bConnected || m_pRxBuffer == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    // In byte mode *pulNumMsgs counts bytes, not messages, on the way in and out, and they all
    // land in pMsgs[0].
    const bool bByteMode = !bLogicalForm && IsByteModeProtocol(m_enProtocolID);
    if (bByteMode && !m_pDevice->vIsEthernetLinkup(m_ulDeviceChannel)) {
        return Returned(pszFunction, ERR_LINK_DOWN);
    }
    // Elapsed time is an unsigned difference, so it stays right when the tick count wraps: from
    // 0xFFFFFFF0 to 0x10 gives 32 ms.
    const uint32_t ulStart = plat::GetTickCount();
    // The request is saved before the caller's counter is zeroed, so the early returns below
    // report nothing read.
    const uint32_t ulWanted = *pulNumMsgs;
    *pulNumMsgs = 0;
    bool bOverflow = false;
    uint32_t ulCount = 0;
    // Byte mode reads straight into the caller's first message: its buffer
    // holds the bytes asked for (checked below), so no scratch copy is needed.
    const uint32_t ulByteLimit = std::min<uint32_t>(ulWanted, PROTOCOLBASE_SCRATCH_SIZE);

    if (pMsgs == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer supplied is not big enough");
    }
    // Checked before the ring is touched, so a refused read loses no bytes.
    if (bByteMode && pMsgs[0].ulDataBufferSize < ulWanted) {
        return Returned(pszFunction, ERR_BUFFER_TOO_SMALL);
    }
    if (bByteMode && pMsgs[0].pucDataBuffer == nullptr && ulWanted != 0) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }

    for (;;) {
        // The overflow state is looked at before each read and remembered. Data is still collected
        // as usual, and the loss is reported through the status at the end.
        bool bFlag = false;
        if (m_pRxBuffer->IsOverflow(&bFlag) && bFlag) {
            bOverflow = true;
        }
        if (bByteMode) {
            // Appends behind the bytes already taken, asking for what is left; Read puts the
            // number it delivered back into ulRead.
            uint32_t ulRead = ulByteLimit - ulCount;
            if (ulRead != 0 && !m_pRxBuffer->Read(pMsgs[0].pucDataBuffer + ulCount, &ulRead)) {
                return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Circular Buffer Error");
            }
            ulCount += ulRead;
        } else {
            // Later passes fill the rest of the array: with 10 wanted and 3 read, the next pass
            // asks for 7 starting at pMsgs[3].
            uint32_t ulRead = ulWanted - ulCount;
            if (ulRead != 0 && !m_pRxBuffer->Read(&pMsgs[ulCount], &ulRead)) {
                return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Circular Buffer Error");
            }
            bool bTooSmall = false;
            // Looks at the messages of this pass; one that does not fit is enough to end the read
            // with an error.
            for (uint32_t i = ulCount; !bLogicalForm && i < ulCount + ulRead; ++i) {
                bTooSmall = bTooSmall || pMsgs[i].ulDataBufferSize < pMsgs[i].ulDataSize;
            }
            ulCount += ulRead;
            *pulNumMsgs = ulCount;
            if (bTooSmall) {
                // The messages were taken from the ring and are delivered cut
                // to their buffers; ulDataSize tells their real length.
                return Returned(pszFunction, ERR_BUFFER_TOO_SMALL);
            }
        }
        // A request for 0 also leaves here after one pass, and ends as ERR_BUFFER_EMPTY if no
        // overflow was seen.
        if (ulCount >= ulWanted) {
            break;
        }
        const uint32_t ulElapsed = plat::GetTickCount() - ulStart;
        // With a time-out of 0 this is true at once, so the ring is read a single time without
        // waiting.
        if (ulElapsed >= ulTimeout) {
            break;
        }
        // Woken by the next message instead of polling; the step bound keeps
        // the time-out checked against the tick count.
        m_pRxBuffer->WaitForWrite(std::min<uint32_t>(ulTimeout - ulElapsed, PROTOCOLBASE_READ_WAIT_STEP_MS));
    }

    // The ring delivered bare bytes, so the message header is made up here. It is filled in even
    // when no byte arrived.
    if (bByteMode) {
        PASSTHRU_MSG& msg = pMsgs[0];
        // This is the time of the read, not of arrival. Cut to 32 bits, the microsecond count
        // wraps after about 71.6 minutes.
        msg.ulTimeStamp = static_cast<uint32_t>(plat::GetMicroseconds());
        msg.ulDataSize = ulCount;
        msg.ulExtraDataIndex = ulCount;
        msg.ulRxStatus = 0;
        msg.ulTxFlags = 0;
        // The IPv4 and IPv6 forms share one receive protocol: both clients report the client ID,
        // both servers the server ID.
        msg.ulProtocolID =
            (m_enProtocolID == PROTOCOLBASE_TCP_CLIENT_PROTOCOL || m_enProtocolID == PROTOCOLBASE_TCP6_CLIENT_PROTOCOL)
                ? PROTOCOLBASE_TCP_CLIENT_RX_PROTOCOL
                : PROTOCOLBASE_TCP_SERVER_RX_PROTOCOL;
    }
    *pulNumMsgs = ulCount;
    // The order sets which status wins: overflow before empty, empty before time-out. The count is
    // already stored, so data can come with an error status.
    if (bOverflow) {
        return Returned(pszFunction, ERR_BUFFER_OVERFLOW);
    }
    if (ulCount == 0) {
        return Returned(pszFunction, ERR_BUFFER_EMPTY);
    }
    // A partial result is an error if the caller agreed to wait: 4 of 10 messages give ERR_TIMEOUT
    // with a time-out of 50, but STATUS_NOERROR with 0.
    if (ulTimeout != 0 && ulCount < ulWanted) {
        return Returned(pszFunction, ERR_TIMEOUT);
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Writing ---------------------------------------------------------------------------

uint32_t CProtocolBase::vWriteMsgs(PASSTHRU_MSG* pMsgs, uint32_t* pulNumMsgs, uint32_t ulTimeout, uint32_t ulChannelID)
{
    (void)ulChannelID;
    const char* pszFunction = "vWriteMsgs()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (pulNumMsgs == nullptr) {
        return Returned(pszFunction, ERR_NULL_PARAMETER);
    }
    const uint32_t ulWanted = *pulNumMsgs;
    // Asking for no messages succeeds even on a channel that is not connected, because this test
    // precedes the connection check.
    if (ulWanted == 0) {
        return Returned(pszFunction, STATUS_NOERROR);
    }
    if (!m_bConnected || m_pTxBuffer == nullptr) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Protocol never connected");
    }
    // One time budget serves the whole call: SetMsgPending and IsMsgSent both work on it through
    // its address.
    uint32_t ulRemaining = ulTimeout;
    for (uint32_t i = 0; i < ulWanted; ++i) {
        // With time left the message is sent in step with the pump: wait for earlier ones, queue
        // it, wait until it is out. With 0 it is queued and the loop moves on.
        const bool bWait = ulRemaining != 0;
        if (bWait) {
            const uint32_t ulPending = SetMsgPending(m_ulPumpKey, &ulRemaining);
            if (ulPending != STATUS_NOERROR) {
                return Returned(pszFunction, ulPending);
            }
        }
        // A full ring ends the call at once. Messages queued in earlier passes stay queued and are
        // already counted in *pulNumMsgs.
        bool bFull = false;
        if (m_pTxBuffer->IsFull(&bFull) && bFull) {
            return Returned(pszFunction, ERR_BUFFER_FULL);
        }
        if (pMsgs == nullptr) {
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Buffer supplied is not big enough");
        }
        PASSTHRU_MSG& msg = pMsgs[i];
        if (msg.ulDataSize != 0 && msg.pucDataBuffer == nullptr) {
            return Returned(pszFunction, ERR_NULL_PARAMETER);
        }
        // Marks the message before it is copied to the ring: 0 when this call waits for it, 1 when
        // it does not. The caller's own structure is changed by this.
        msg.ulRxStatus = bWait ? 0 : 1;
        // Queue it and mark the ring not empty in one step against the pump,
        // so that a later SetMsgPending waits for this message too.
        const bool bLocked = CWritePump::Lock(pszFunction);
        // Reset comes before the write and under the same lock. Otherwise the pump could send the
        // message and signal an empty ring in between, and the late reset would hide that from a
        // waiting writer.
        m_hBuffEmptyEvent->Reset();
        const bool bWritten = m_pTxBuffer->Write(&msg, msg.ulDataSize + CIRC_BUFFER_RECORD_OVERHEAD);
        // If the lock could not be taken the message is queued all the same, and there is nothing
        // to unlock.
        if (bLocked) {
            CWritePump::Unlock();
        }
        if (!bWritten) {
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Circular buffer error");
        }
        // Wakes the pump after the lock is released and the message is in the ring, so it finds
        // work when it looks.
        CWritePump::Signal();
        if (bWait) {
            const uint32_t ulSent = IsMsgSent(m_ulPumpKey, &ulRemaining);
            if (ulSent != STATUS_NOERROR) {
                return Returned(pszFunction, ulSent);
            }
        }
        *pulNumMsgs = i + 1;
        // Spaces out messages that nobody waits for. No gap follows the last one, so three
        // messages cost two pauses.
        if (!bWait && i + 1 < ulWanted) {
            plat::SleepMs(PROTOCOLBASE_WRITE_GAP_MS);
        }
    }
    return Returned(pszFunction, STATUS_NOERROR);
}

// ---- Ioctl -----------------------------------------------------------------------------

uint32_t CProtocolBase::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // The repeat ioctls are handled in this library and do not reach the adapter. The test relies
    // on their IDs forming one unbroken range from START_REPEAT to STOP_REPEAT.
    if (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT) {
        return Returned(pszFunction, IoctlRepeatMsg(ulIoctlID, pInput, pOutput));
    }
    // A channel without a device can still take the repeat branch above, but the other requests
    // need one.
    if (m_pDevice == nullptr) {
        return Returned(pszFunction, ERR_INVALID_DEVICE_ID);
    }
    return Returned(pszFunction, m_pDevice->vIoctl(m_ulDeviceChannel, ulIoctlID, pInput, pOutput));
}

uint32_t CProtocolBase::vIoctl(uint32_t ulIoctlID, void* pInput, void* pOutput, uint32_t ulLogicalChannelID)
{
    const char* pszFunction = "vIoctl()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (ulIoctlID >= PROTOCOLBASE_IOCTL_START_REPEAT && ulIoctlID <= PROTOCOLBASE_IOCTL_STOP_REPEAT) {
        return Returned(pszFunction, IoctlRepeatMsg(ulIoctlID, pInput, pOutput));
    }
    // Apart from the repeat range, requests of this form go to the logical channel list and not
    // directly to the device. Without a list no logical channel can exist.
    if (m_pLogicalChannelList == nullptr) {
        return Returned(pszFunction, ERR_INVALID_CHANNEL_ID);
    }
    return Returned(pszFunction, m_pLogicalChannelList->vIoctl(ulLogicalChannelID, ulIoctlID, pInput, pOutput));
}

uint32_t CProtocolBase::IoctlRepeatMsg(uint32_t ulIoctlID, void* pInput, void* pOutput)
{
    LogTrace(kFile, "IoctlRepeatMsg()", TRACE_COMMENT, "Start");
    // The lambda lets the periodic table be created on demand, when a repeat needs one, and yields
    // null if that fails. m_pRepeatMsg is passed by address so that Run can set it; the object is
    // freed in DeleteManagers.
    return CRepeatIoctl::Run(
        ulIoctlID, pInput, pOutput, m_pPeriodicMsg,
        [this]() -> CPeriodicRunner* { return CreatePeriodicIfAbsent() ? m_pPeriodicMsg : nullptr; }, &m_pRepeatMsg,
        m_pTraceLog);
}

// ---- Periodic messages and filters -------------------------------------------------

bool CProtocolBase::CreatePeriodicIfAbsent()
{
    // vConnect normally made the table. One created while disconnected is bound to whatever
    // m_ulDeviceChannel holds then, and the next vConnect replaces it.
    if (m_pPeriodicMsg == nullptr) {
        m_pPeriodicMsg = new (std::nothrow) CPeriodicMsg(m_pDevice, m_ulDeviceChannel, m_pTraceLog);
    }
    return m_pPeriodicMsg != nullptr;
}

uint32_t CProtocolBase::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Creating the table first means that StartPeriodic has an object to run on; checking the
    // message and the interval is left to it.
    if (!CreatePeriodicIfAbsent()) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
    }
    return Returned(pszFunction, m_pPeriodicMsg->StartPeriodic(pMsg, pulMsgID, ulTimeInterval));
}

uint32_t CProtocolBase::vStartPeriodicMsg(PASSTHRU_MSG* pMsg, uint32_t* pulMsgID, uint32_t ulTimeInterval,
                                          uint32_t ulChannelID)
{
    const char* pszFunction = "vStartPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    if (!CreatePeriodicIfAbsent()) {
        return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Periodic");
    }
    // Differs from the shorter form by passing the channel ID, so the message can be tied to a
    // logical channel.
    return Returned(pszFunction, m_pPeriodicMsg->StartPeriodic(pMsg, pulMsgID, ulTimeInterval, ulChannelID));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t ulMsgID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // No table means that no periodic message was started, so no ID can be valid; stopping does
    // not create one.
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_MSG_ID);
    }
    return Returned(pszFunction, m_pPeriodicMsg->StopPeriodic(ulMsgID));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t ulMsgID, uint32_t ulProtocolID, uint32_t ulChannelID)
{
    const char* pszFunction = "vStopPeriodicMsg()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Same rule as in the shorter form; the protocol and channel IDs are passed on for the lookup.
    if (m_pPeriodicMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_MSG_ID);
    }
    return Returned(pszFunction, m_pPeriodicMsg->StopPeriodic(ulMsgID, ulProtocolID, ulChannelID));
}

uint32_t CProtocolBase::vStartMsgFilter(uint32_t ulFilterType, const PASSTHRU_MSG* pMask, const PASSTHRU_MSG* pPattern,
                                        const PASSTHRU_MSG* pFlowControl, uint32_t* pulFilterID)
{
    const char* pszFunction = "vStartMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Unlike the periodic table, the filter table is not made by vConnect but by the first filter.
    // It lasts until DeleteManagers, even after its last filter is stopped.
    if (m_pFilterMsg == nullptr) {
        m_pFilterMsg = new (std::nothrow) CFilterMsg(m_pDevice, m_ulDeviceChannel, m_pTraceLog);
        if (m_pFilterMsg == nullptr) {
            return Fail(pszFunction, ERR_FAILED, "ProtocolBase : Unable to Create Filter");
        }
    }
    return Returned(pszFunction,
                    m_pFilterMsg->StartFilter(ulFilterType, pMask, pPattern, pFlowControl, pulFilterID, 0, 0));
}

uint32_t CProtocolBase::vStopMsgFilter(uint32_t ulFilterID)
{
    const char* pszFunction = "vStopMsgFilter()";
    LogTrace(kFile, pszFunction, TRACE_COMMENT, "Start");
    // Without a table no filter has been started on this connection, so the ID cannot be valid.
    if (m_pFilterMsg == nullptr) {
        return Returned(pszFunction, ERR_INVALID_FILTER_ID);
    }
    return Returned(pszFunction, m_pFilterMsg->StopFilter(ulFilterID, 0));
}

// ---- The write pump ----------------------------------------------------------------------
// The pump itself is shared (common/WritePump.h); this base hands it its ring
// and device through the two functions below.

namespace {

// Gives the pump access to the ring without knowing its type. pvTxBuffer must be the CCircBuffer
// pointer that AddToPumpDatabase stored, as the cast checks nothing.
bool TakeFromRing(void* pvTxBuffer, PASSTHRU_MSG* pMsg, uint32_t* pulCount)
{
    return static_cast<CCircBuffer*>(pvTxBuffer)->Read(pMsg, pulCount);
}

// The counterpart for the device: pvDevice must have been stored as a CDeviceBase pointer. What
// vWriteMsgs leaves in ulFlag is dropped, and the pump judges by the returned status.
uint32_t SendToDevice(void* pvDevice, uint32_t ulDeviceChannel, PASSTHRU_MSG* pMsg)
{
    uint32_t ulFlag = 1;
    return static_cast<CDeviceBase*>(pvDevice)->vWriteMsgs(ulDeviceChannel, pMsg, &ulFlag);
}

}  // namespace

bool CProtocolBase::AddToPumpDatabase(const PROTOCOLBASE_PUMP_DATA* pData, uint32_t* pulKey)
{
    // Null is passed on, so that AddEntry decides the result, and pData is not read.
    if (pData == nullptr) {
        return CWritePump::AddEntry(nullptr, pulKey);
    }
    // Fields are filled by position, so the order must match WRITEPUMP_ENTRY. The two function
    // pointers belong to the types of the ring and device pointers beside them.
    const WRITEPUMP_ENTRY stEntry = {pData->pTxBuffer,       pData->pDevice,         pData->hPendingEvent,
                                     pData->hBuffEmptyEvent, pData->ulDeviceChannel, &TakeFromRing,
                                     &SendToDevice};
    return CWritePump::AddEntry(&stEntry, pulKey);
}

bool CProtocolBase::DeleteFromPumpDatabase(uint32_t ulKey, bool bAll)
{
    // The methods of this class pass bAll as false, which limits the removal to the entry under
    // their own key.
    return CWritePump::DeleteEntry(ulKey, bAll);
}

bool CProtocolBase::IsEmptyPumpDatabase()
{
    return CWritePump::IsEmpty();
}

bool CProtocolBase::IsWritePumpRunning()
{
    return CWritePump::IsRunning();
}

bool CProtocolBase::StartWritePump()
{
    // This and StopWritePump act on the one pump that the channels share, not on a pump of this
    // channel.
    return CWritePump::Start();
}

bool CProtocolBase::StopWritePump()
{
    return CWritePump::Stop();
}

uint32_t CProtocolBase::SetMsgPending(uint32_t ulKey, uint32_t* pulTimeout)
{
    // vWriteMsgs calls this before queueing and IsMsgSent after it, with the same key and time
    // budget.
    return CWritePump::SetMsgPending(ulKey, pulTimeout, nullptr);
}

uint32_t CProtocolBase::IsMsgSent(uint32_t ulKey, uint32_t* pulTimeout)
{
    return CWritePump::IsMsgSent(ulKey, pulTimeout, nullptr);
}
