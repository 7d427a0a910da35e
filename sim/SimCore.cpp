/*
 * Keeps the state that the control server, the firmware sessions and the public simulator API
 * share, and sends what they put on the wire. Requests come in through RecordRequest, may meet a
 * rule in TakeFault, and their replies go out through DeliverReply at once, late, held, altered or
 * not at all. Injected events and messages find their session with Session and leave through its
 * host link. Three mutexes split the state: m_sessionMutex for the channels, m_mutex for settings,
 * faults and held replies, m_logMutex for the request lists. Where the first two nest,
 * m_sessionMutex is taken first. Sends and session closes run with none of them held.
 */
#include "sim/SimCore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "sim/CanBus.h"
#include "sim/ControlServer.h"
#include "sim/DelayedSender.h"
#include "sim/FirmwareSession.h"
#include "sim/HostLink.h"
#include "sim/ListWait.h"
#include "sim/SerialBus.h"
#include "sim/WireCodec.h"

namespace kvxsim {

namespace {

// Gap between the pieces of a reply under a SplitReply fault; it replaces the gap set with
// SetSplitWrites.
constexpr uint32_t kSplitFaultGapMs = 2;
// Command byte of the event frames. The first data byte then tells the record: 1 a whole event, 2
// the opening of a segmented one, 3 a segment of it.
constexpr uint8_t kReceiveEvent = 0xEF;

}  // namespace

CSimCore::CSimCore()
    : m_pDelayed(std::make_unique<CDelayedSender>()),
      m_pBus(std::make_unique<CCanBus>()),
      m_pSerialBus(std::make_unique<CSerialBus>())
{
    // One default adapter, so that index 0 can be opened without a call of SetAdapters.
    m_vAdapters.push_back(SAdapterConfig());
}

CSimCore::~CSimCore()
{
    Stop();
}

// --- life cycle ------------------------------------------------------------

bool CSimCore::Start(uint16_t usPort)
{
    // m_pControl is set once the server has started, so a failed start leaves it null and Start
    // can be tried again with another port.
    if (m_pControl) {
        return false;
    }
    auto pControl = std::make_unique<CControlServer>(*this);
    if (!pControl->Start(usPort)) {
        return false;
    }
    m_pControl = std::move(pControl);
    return true;
}

void CSimCore::Stop()
{
    // The control server goes first, so that it is no longer at work while the channels below are
    // taken down.
    if (m_pControl) {
        m_pControl->Stop();
        m_pControl.reset();
    }
    std::map<size_t, std::shared_ptr<CFirmwareSession>> mapSessions;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        // The map is emptied under the lock but the sessions close outside it. A CloseSession
        // arriving meanwhile finds no entry and returns, where it would otherwise wait for a mutex
        // that this thread holds while closing.
        mapSessions.swap(m_mapSessions);
    }
    for (auto& entry : mapSessions) {
        entry.second->Close();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replies held for the old links must not be counted or released after a new Start.
    m_dqHeld.clear();
}

uint16_t CSimCore::ControlPort() const
{
    return m_pControl ? m_pControl->Port() : 0;
}

uint16_t CSimCore::OpenSession(size_t nAdapter, uint32_t& ulSerial)
{
    // Held until the session is in the map, so that two callers cannot both open the same adapter.
    // m_mutex is taken inside it; taking the two in the opposite order elsewhere could deadlock.
    std::lock_guard<std::mutex> sessionLock(m_sessionMutex);
    if (m_mapSessions.count(nAdapter) != 0) {
        return 0;
    }
    SAdapterConfig config;
    std::map<uint8_t, uint32_t> mapAnalog;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nAdapter >= m_vAdapters.size()) {
            return 0;
        }
        // Copied, so that m_mutex is free again while the session is built and opened.
        config = m_vAdapters[nAdapter];
        mapAnalog = m_mapAnalog;
    }
    // The number is used up even when Open fails below, so serials may have gaps but a later
    // session has the higher one. Session relies on that to find the one opened last.
    ulSerial = ++m_ulNextSerial;
    auto pSession = std::make_shared<CFirmwareSession>(*this, nAdapter, ulSerial, config, mapAnalog);
    const uint16_t usPort = pSession->Open();
    if (usPort == 0) {
        return 0;
    }
    m_mapSessions[nAdapter] = pSession;
    return usPort;
}

void CSimCore::CloseSession(size_t nAdapter, uint32_t ulSerial, bool bLetHostFinish)
{
    std::shared_ptr<CFirmwareSession> pSession;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        auto it = m_mapSessions.find(nAdapter);
        // The serial guards against a late close. If serial 4 was closed and the adapter reopened
        // as serial 5, a CloseSession with 4 leaves the new channel alone.
        if (it == m_mapSessions.end() || it->second->Serial() != ulSerial) {
            return;
        }
        pSession = it->second;
        m_mapSessions.erase(it);
    }
    pSession->Close(bLetHostFinish);
}

uint16_t CSimCore::OpenCommandChannel(size_t nAdapter)
{
    {
        // An open channel is reused and its port returned. The lock must end with this block,
        // because OpenSession locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        auto it = m_mapSessions.find(nAdapter);
        if (it != m_mapSessions.end()) {
            return it->second->Port();
        }
    }
    uint32_t ulSerial = 0;
    return OpenSession(nAdapter, ulSerial);
}

void CSimCore::CloseCommandChannel(size_t nAdapter)
{
    std::shared_ptr<CFirmwareSession> pSession;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        auto it = m_mapSessions.find(nAdapter);
        if (it == m_mapSessions.end()) {
            return;
        }
        pSession = it->second;
    }
    // Closing by serial leaves a channel alone that replaced this one after the lock was released.
    CloseSession(nAdapter, pSession->Serial());
}

// Resolves an adapter argument: an index names that adapter's session, a negative value picks one.
// The result is null when nothing fits, and callers must check it. The shared pointer keeps the
// session alive after the lock is gone, even if it is closed meanwhile.
std::shared_ptr<CFirmwareSession> CSimCore::Session(int iAdapter) const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (iAdapter >= 0) {
        auto it = m_mapSessions.find(static_cast<size_t>(iAdapter));
        return it != m_mapSessions.end() ? it->second : nullptr;
    }
    // The session whose host connected last; else the one opened last.
    std::shared_ptr<CFirmwareSession> pBest;
    uint32_t ulBestConnection = 0;
    uint32_t ulBestSerial = 0;
    for (const auto& entry : m_mapSessions) {
        const uint32_t ulConnection = entry.second->ConnectionNumber();
        const uint32_t ulSerial = entry.second->Serial();
        // With connection numbers 3, 5 and 0 the second session wins, whatever the serials. With 0
        // and 0 and serials 7 and 8 the second wins by its serial. Once a connected session is
        // found, the serial no longer counts.
        if (ulConnection > ulBestConnection ||
            (ulBestConnection == 0 && ulConnection == 0 && ulSerial > ulBestSerial)) {
            pBest = entry.second;
            ulBestConnection = ulConnection;
            ulBestSerial = ulSerial;
        }
    }
    return pBest;
}

std::vector<std::shared_ptr<CFirmwareSession>> CSimCore::AllSessions() const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // A list of its own, so that the caller can call into the sessions without holding
    // m_sessionMutex.
    std::vector<std::shared_ptr<CFirmwareSession>> vSessions;
    for (const auto& entry : m_mapSessions) {
        vSessions.push_back(entry.second);
    }
    return vSessions;
}

// --- configuration -----------------------------------------------------------

void CSimCore::SetAdapters(const std::vector<SAdapterConfig>& vAdapters)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vAdapters = vAdapters;
}

std::vector<SAdapterConfig> CSimCore::Adapters() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vAdapters;
}

void CSimCore::SetRequestHook(CAdapterSim::FnRequestHook fnHook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fnHook = std::move(fnHook);
}

CAdapterSim::FnRequestHook CSimCore::RequestHook() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned by value, so that the caller can run the hook without m_mutex held and the hook may
    // call back into the core.
    return m_fnHook;
}

void CSimCore::SetAnalogValue(uint8_t ucPin, uint32_t ulValue)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored first for sessions opened later, then passed to the open ones. A session just
        // being opened is not missed: OpenSession holds m_sessionMutex from before its copy of
        // this map until the session is listed, and AllSessions waits for that mutex.
        m_mapAnalog[ucPin] = ulValue;
    }
    for (const auto& pSession : AllSessions()) {
        pSession->SetAnalogValue(ucPin, ulValue);
    }
}

void CSimCore::SetJ1939Node(const std::shared_ptr<CJ1939Node>& pNode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pJ1939Node = pNode;
}

std::shared_ptr<CJ1939Node> CSimCore::J1939Node() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null as well once the node's owner has let go of it, since the core keeps a weak pointer.
    return m_pJ1939Node.lock();
}

void CSimCore::SetSplitWrites(size_t nChunkSize, uint32_t ulGapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nSplitChunk = nChunkSize;
    m_ulSplitGapMs = ulGapMs;
}

void CSimCore::SplitSettings(size_t& nChunkSize, uint32_t& ulGapMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    nChunkSize = m_nSplitChunk;
    ulGapMs = m_ulSplitGapMs;
}

void CSimCore::SetSegmentSize(size_t nSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // At least 1, because SendSegmentedEvent advances by this size and would loop forever with 0.
    m_nSegmentSize = std::min(std::max<size_t>(nSize, 1), kMaxSegmentSize);
}

// --- faults ----------------------------------------------------------------

void CSimCore::AddFault(const SFault& fault, bool bControl)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    (bControl ? m_vControlFaults : m_vFaults).push_back(fault);
}

void CSimCore::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vFaults.clear();
    m_vControlFaults.clear();
}

// The rules are tried in the order they were added and the first match wins, so a broad rule added
// early hides a narrower one behind it.
bool CSimCore::TakeFault(const SRequest& request, bool bControl, SFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SFault>& vFaults = bControl ? m_vControlFaults : m_vFaults;
    for (auto it = vFaults.begin(); it != vFaults.end(); ++it) {
        // A control-channel rule compares the command alone, a negative one matching any; a
        // command-channel rule judges the whole request.
        const bool bMatch =
            bControl ? (it->filter.iCommand < 0 || it->filter.iCommand == request.ucCommand) : it->filter(request);
        if (!bMatch) {
            continue;
        }
        fault = *it;
        // A count of 0 means no limit. With 2, the first match leaves 1 and the second removes the
        // rule. The copy handed out was made before the count went down.
        if (it->ulTimes > 0 && --it->ulTimes == 0) {
            vFaults.erase(it);
        }
        return true;
    }
    return false;
}

void CSimCore::Hold(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept with a weak pointer to the link, so a held reply does not keep a closed connection
    // alive.
    m_dqHeld.push_back(SHeld{pLink, std::move(vFrame)});
}

size_t CSimCore::ReleaseHeldReplies(size_t nMax)
{
    size_t nSent = 0;
    // Takes one reply at a time, oldest first, and sends it without m_mutex, which SplitSettings
    // needs too. A reply whose link is gone or fails is dropped and not counted: with three held,
    // the first of them dead, and nMax 2, the result is 2 and none is left.
    while (nSent < nMax) {
        SHeld held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_dqHeld.empty()) {
                break;
            }
            held = std::move(m_dqHeld.front());
            m_dqHeld.pop_front();
        }
        size_t nChunk = 0;
        uint32_t ulGapMs = 0;
        SplitSettings(nChunk, ulGapMs);
        std::shared_ptr<CHostLink> pLink = held.pLink.lock();
        if (pLink && pLink->Send(held.vFrame, nChunk, ulGapMs)) {
            ++nSent;
        }
    }
    return nSent;
}

size_t CSimCore::HeldReplyCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dqHeld.size();
}

void CSimCore::DeliverReply(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame, const SFault* pFault,
                            bool bCommandChannel)
{
    size_t nChunk = 0;
    uint32_t ulGapMs = 0;
    // Control-channel replies ignore SetSplitWrites, but a SplitReply fault below still splits
    // them.
    if (bCommandChannel) {
        SplitSettings(nChunk, ulGapMs);
    }
    if (pFault != nullptr) {
        switch (pFault->eKind) {
        case EFault::NoReply:
            return;
        case EFault::LateReply:
            // A late reply takes along the split settings of this moment; a held one is sent with
            // those in force at its release.
            m_pDelayed->Schedule(pLink, std::move(vFrame), pFault->ulDelayMs, nChunk, ulGapMs);
            return;
        case EFault::HoldReply:
            Hold(pLink, std::move(vFrame));
            return;
        case EFault::BadSum:
            // Adding 1 changes the byte for any value, as 0xFF wraps to 0x00. The frame must not
            // be empty.
            vFrame.back() = static_cast<uint8_t>(vFrame.back() + 1);
            break;
        case EFault::SplitReply:
            // A chunk size of 0 in the fault is taken as single bytes.
            nChunk = pFault->nChunkSize == 0 ? 1 : pFault->nChunkSize;
            ulGapMs = kSplitFaultGapMs;
            break;
        default:
            break;
        }
    }
    pLink->Send(vFrame, nChunk, ulGapMs);
}

bool CSimCore::DropConnection(int iAdapter)
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    return pSession && pSession->DropConnection();
}

void CSimCore::DropControlConnections()
{
    if (m_pControl) {
        m_pControl->DropConnections();
    }
}

// --- injection -------------------------------------------------------------

bool CSimCore::SendFrames(const std::vector<std::vector<uint8_t>>& vFrames, int iAdapter)
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    std::shared_ptr<CHostLink> pLink = pSession ? pSession->Link() : nullptr;
    // False when there is no session or its host is not connected, so an injected frame is not
    // kept for a later host.
    if (!pLink || !pLink->IsOpen()) {
        return false;
    }
    size_t nChunk = 0;
    uint32_t ulGapMs = 0;
    SplitSettings(nChunk, ulGapMs);
    for (const auto& vFrame : vFrames) {
        // Stops at the first failure; the frames before it have been sent, so false does not mean
        // that nothing arrived.
        if (!pLink->Send(vFrame, nChunk, ulGapMs)) {
            return false;
        }
    }
    return true;
}

bool CSimCore::SendEvent(uint8_t ucServerId, const std::vector<uint8_t>& vData, int iAdapter)
{
    // The extra byte is the record type in front of the data. An event that would exceed the limit
    // by it goes out in segments under the next event id.
    if (vData.size() + 1 > kFirmwareMessageData) {
        return SendSegmentedEvent(ucServerId, -1, vData, iAdapter);
    }
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    if (!pSession) {
        return false;
    }
    std::vector<uint8_t> vRecord{1};
    vRecord.insert(vRecord.end(), vData.begin(), vData.end());
    // Addresses the adapter of the session found above, not iAdapter: a negative value resolved
    // again could pick another session, whose host has a different client id.
    return SendFrames({CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, kReceiveEvent, 0, ucServerId,
                                                 pSession->ClientId(), vRecord)},
                      static_cast<int>(pSession->Adapter()));
}

bool CSimCore::SendSegmentedEvent(uint8_t ucServerId, int iEventId, const std::vector<uint8_t>& vData, int iAdapter)
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    if (!pSession) {
        return false;
    }
    size_t nSegment = 0;
    uint8_t ucEventId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nSegment = m_nSegmentSize;
        // The counter wraps from 255 to 0, and an id given by the caller does not advance it.
        ucEventId = iEventId >= 0 ? static_cast<uint8_t>(iEventId) : m_ucNextEventId++;
    }
    const uint8_t ucClient = pSession->ClientId();
    std::vector<std::vector<uint8_t>> vFrames;
    // The opening record holds type 2, the event id and the total length in 32 bits.
    std::vector<uint8_t> vOpen{2, ucEventId};
    CWireCodec::PutU32(vOpen, static_cast<uint32_t>(vData.size()));
    vFrames.push_back(
        CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, kReceiveEvent, 0, ucServerId, ucClient, vOpen));
    uint16_t usNumber = 0;
    // With a segment size of 4, ten bytes become segments 0, 1 and 2 of 4, 4 and 2 bytes. Empty
    // data sends the opening record alone.
    for (size_t nPos = 0; nPos < vData.size(); nPos += nSegment, ++usNumber) {
        const size_t nPart = std::min(nSegment, vData.size() - nPos);
        std::vector<uint8_t> vRecord{3, ucEventId};
        CWireCodec::PutU16(vRecord, usNumber);
        vRecord.insert(vRecord.end(), vData.begin() + static_cast<std::ptrdiff_t>(nPos),
                       vData.begin() + static_cast<std::ptrdiff_t>(nPos + nPart));
        vFrames.push_back(
            CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, kReceiveEvent, 0, ucServerId, ucClient, vRecord));
    }
    return SendFrames(vFrames, static_cast<int>(pSession->Adapter()));
}

bool CSimCore::SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource, uint8_t ucDest,
                           const std::vector<uint8_t>& vData, int iAdapter)
{
    if (vData.size() > kMaxMessageData) {
        return false;
    }
    return SendFrames(
        {CWireCodec::EncodeCommand(CWireCodec::kAdapterStart, ucCommand, ucSequence, ucSource, ucDest, vData)},
        iAdapter);
}

bool CSimCore::SendRaw(const std::vector<uint8_t>& vBytes, int iAdapter)
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    std::shared_ptr<CHostLink> pLink = pSession ? pSession->Link() : nullptr;
    // Neither encodes nor splits the bytes, which makes it the way to send malformed input.
    return pLink && pLink->Send(vBytes);
}

// --- observation -----------------------------------------------------------

void CSimCore::RecordRequest(SRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // Numbered and stored under one lock, so the list order is the index order. The number is
        // also written back to the caller's request.
        request.nIndex = m_nNextIndex++;
        m_vRequests.push_back(request);
    }
    // Both lists share this condition, and each waiter has its own match, so all must be woken to
    // look again.
    m_logCond.notify_all();
}

void CSimCore::RecordControlRequest(SControlRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        request.nIndex = m_nNextControlIndex++;
        m_vControlRequests.push_back(request);
    }
    m_logCond.notify_all();
}

std::vector<SRequest> CSimCore::Requests() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_vRequests;
}

std::vector<SControlRequest> CSimCore::ControlRequests() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_vControlRequests;
}

void CSimCore::ClearRequests()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    // The index counters run on: after requests 0 to 2 and a clear, the next one has nIndex 3 but
    // stands at position 0.
    m_vRequests.clear();
    m_vControlRequests.clear();
}

bool CSimCore::WaitForRequest(const std::function<bool(const SRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                              SRequest* pFound, size_t nFrom)
{
    return WaitInList(m_logMutex, m_logCond, m_vRequests, fnMatch, ulTimeoutMs, pFound, nFrom);
}

bool CSimCore::WaitForControlRequest(const std::function<bool(const SControlRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                                     SControlRequest* pFound, size_t nFrom)
{
    return WaitInList(m_logMutex, m_logCond, m_vControlRequests, fnMatch, ulTimeoutMs, pFound, nFrom);
}

bool CSimCore::WaitForHostConnection(uint32_t ulTimeoutMs, int iAdapter)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeoutMs);
    // Polls, as no condition is signalled for connections. The check comes before the deadline
    // test, so a timeout of 0 still looks once.
    for (;;) {
        if (IsHostConnected(iAdapter)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool CSimCore::IsHostConnected(int iAdapter) const
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    return pSession && pSession->ConnectionNumber() != 0;
}

bool CSimCore::IsCommandChannelOpen(size_t nAdapter) const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_mapSessions.count(nAdapter) != 0;
}

uint8_t CSimCore::ClientId(int iAdapter) const
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    // 0xFF stands for no open channel.
    return pSession ? pSession->ClientId() : 0xFF;
}

std::vector<SServerInfo> CSimCore::OpenServers(int iAdapter) const
{
    std::shared_ptr<CFirmwareSession> pSession = Session(iAdapter);
    return pSession ? pSession->Servers() : std::vector<SServerInfo>();
}

}  // namespace kvxsim
