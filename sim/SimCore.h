// The simulator's shared state: the adapter list, the open command channels,
// the lists of what the host sent, the fault rules and the send settings.
// CAdapterSim forwards to it; the control server and the firmware sessions
// report to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CCanBus;
class CControlServer;
class CDelayedSender;
class CFirmwareSession;
class CHostLink;
class CJ1939Node;
class CSerialBus;

class CSimCore {
public:
    CSimCore();
    ~CSimCore();
    CSimCore(const CSimCore&) = delete;
    CSimCore& operator=(const CSimCore&) = delete;

    // --- the API of CAdapterSim ---
    bool Start(uint16_t usPort);
    void Stop();
    uint16_t ControlPort() const;
    uint16_t OpenCommandChannel(size_t nAdapter);
    void CloseCommandChannel(size_t nAdapter);
    void SetAdapters(const std::vector<SAdapterConfig>& vAdapters);
    std::vector<SAdapterConfig> Adapters() const;
    void SetRequireRegistration(bool bRequire) { m_bRequireRegistration = bRequire; }
    void SetRequestHook(CAdapterSim::FnRequestHook fnHook);
    void SetAnalogValue(uint8_t ucPin, uint32_t ulValue);
    void AddFault(const SFault& fault, bool bControl);
    void ClearFaults();
    size_t ReleaseHeldReplies(size_t nMax);
    size_t HeldReplyCount() const;
    void SetSplitWrites(size_t nChunkSize, uint32_t ulGapMs);
    bool DropConnection(int iAdapter);
    void DropControlConnections();
    void SetSegmentSize(size_t nSize);
    bool SendEvent(uint8_t ucServerId, const std::vector<uint8_t>& vData, int iAdapter);
    bool SendSegmentedEvent(uint8_t ucServerId, int iEventId, const std::vector<uint8_t>& vData, int iAdapter);
    bool SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucSource, uint8_t ucDest,
                     const std::vector<uint8_t>& vData, int iAdapter);
    bool SendRaw(const std::vector<uint8_t>& vBytes, int iAdapter);
    std::vector<SRequest> Requests() const;
    std::vector<SControlRequest> ControlRequests() const;
    void ClearRequests();
    bool WaitForRequest(const std::function<bool(const SRequest&)>& fnMatch, uint32_t ulTimeoutMs, SRequest* pFound,
                        size_t nFrom);
    bool WaitForControlRequest(const std::function<bool(const SControlRequest&)>& fnMatch, uint32_t ulTimeoutMs,
                               SControlRequest* pFound, size_t nFrom);
    bool WaitForHostConnection(uint32_t ulTimeoutMs, int iAdapter);
    bool IsHostConnected(int iAdapter) const;
    bool IsCommandChannelOpen(size_t nAdapter) const;
    uint8_t ClientId(int iAdapter) const;
    std::vector<SServerInfo> OpenServers(int iAdapter) const;
    uint32_t BadFramesReceived() const { return m_ulBadFrames.load(); }
    uint32_t ControlConnectionCount() const { return m_ulControlConnections.load(); }
    uint32_t CommandConnectionCount() const { return m_ulCommandConnections.load(); }

    // --- for the control server and the sessions ---
    uint32_t NextControlConnection() { return ++m_ulControlConnections; }
    uint32_t NextCommandConnection() { return ++m_ulCommandConnections; }
    void CountBadFrames(uint32_t ulCount) { m_ulBadFrames += ulCount; }
    void RecordRequest(SRequest& request);                // sets nIndex
    void RecordControlRequest(SControlRequest& request);  // sets nIndex
    // The first active fault that matches, with its count taken down.
    bool TakeFault(const SRequest& request, bool bControl, SFault& fault);
    CAdapterSim::FnRequestHook RequestHook() const;
    bool RequireRegistration() const { return m_bRequireRegistration.load(); }
    void SplitSettings(size_t& nChunkSize, uint32_t& ulGapMs) const;
    void Hold(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame);
    // Sends a reply as the fault (may be null) says: late, held, with a bad
    // sum, split, or not at all. bCommandChannel applies SetSplitWrites.
    void DeliverReply(const std::shared_ptr<CHostLink>& pLink, std::vector<uint8_t> vFrame, const SFault* pFault,
                      bool bCommandChannel);
    // Opens the adapter's command channel for the router: its port (0 when
    // the adapter does not exist or its channel is open already) and the
    // session's serial number for CloseSession.
    uint16_t OpenSession(size_t nAdapter, uint32_t& ulSerial);
    // Closes the adapter's channel when it is still the one of that serial;
    // bLetHostFinish: see CFirmwareSession::Close.
    void CloseSession(size_t nAdapter, uint32_t ulSerial, bool bLetHostFinish = false);
    // The simulated CAN buses of every adapter.
    CCanBus* Bus() const { return m_pBus.get(); }
    // The simulated serial lines of every adapter.
    CSerialBus* SerialBus() const { return m_pSerialBus.get(); }
    // The scripted J1939 node of SetUdsNode (the bus owns it; null when none).
    void SetJ1939Node(const std::shared_ptr<CJ1939Node>& pNode);
    std::shared_ptr<CJ1939Node> J1939Node() const;

private:
    std::shared_ptr<CFirmwareSession> Session(int iAdapter) const;
    std::vector<std::shared_ptr<CFirmwareSession>> AllSessions() const;
    bool SendFrames(const std::vector<std::vector<uint8_t>>& vFrames, int iAdapter);

    struct SHeld {
        std::weak_ptr<CHostLink> pLink;
        std::vector<uint8_t> vFrame;
    };

    // Adapter list, faults, hook, settings.
    mutable std::mutex m_mutex;
    std::vector<SAdapterConfig> m_vAdapters;
    std::vector<SFault> m_vFaults;
    std::vector<SFault> m_vControlFaults;
    CAdapterSim::FnRequestHook m_fnHook;
    std::map<uint8_t, uint32_t> m_mapAnalog;
    std::deque<SHeld> m_dqHeld;
    size_t m_nSplitChunk = 0;
    uint32_t m_ulSplitGapMs = 0;
    size_t m_nSegmentSize = kMaxSegmentSize;
    uint8_t m_ucNextEventId = 0;
    std::atomic<bool> m_bRequireRegistration{true};
    std::weak_ptr<CJ1939Node> m_pJ1939Node;

    // What the host sent.
    mutable std::mutex m_logMutex;
    std::condition_variable m_logCond;
    std::vector<SRequest> m_vRequests;
    std::vector<SControlRequest> m_vControlRequests;
    size_t m_nNextIndex = 0;
    size_t m_nNextControlIndex = 0;

    // Open command channels by adapter index.
    mutable std::mutex m_sessionMutex;
    std::map<size_t, std::shared_ptr<CFirmwareSession>> m_mapSessions;
    uint32_t m_ulNextSerial = 0;

    std::atomic<uint32_t> m_ulBadFrames{0};
    std::atomic<uint32_t> m_ulControlConnections{0};
    std::atomic<uint32_t> m_ulCommandConnections{0};

    std::unique_ptr<CDelayedSender> m_pDelayed;
    std::unique_ptr<CControlServer> m_pControl;
    // Last, so that its periodic messages stop before anything else goes;
    // the sessions and their servers are gone by then (Stop).
    std::unique_ptr<CCanBus> m_pBus;
    std::unique_ptr<CSerialBus> m_pSerialBus;
};

}  // namespace kvxsim
