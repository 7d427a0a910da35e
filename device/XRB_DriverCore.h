// The working part of the firmware command channel driver (XRB_Driver): the
// connection, the request slots, the receive thread and everything it uses.
// XRB_Driver owns it through a shared pointer that the receive thread holds
// as well, so that a receive thread that does not end when the driver is
// closed and destroyed is left behind with all it uses: it never runs on
// freed memory, and once its owner has left it calls back nobody.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/XRB_Mutex.h"
#include "device/XRB_Protocol.h"

namespace plat {
class CEvent;
class CTcpSocket;
class CThread;
}  // namespace plat

class XRB_Driver;
class XRB_EventAssembler;
class XRB_FrameParser;
class XRB_TransferService;

// Sends one message with sequence 0 and waits for nothing.
typedef bool (*XRB_SEND_UNSOLICITED)(XRB_Driver* pDriver, uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData,
                                     uint16_t usLength);

// Told the outcome of a request sent with SendAndNotify, on the receive
// thread: XRB_RESULT::OK with the reply's data, XRB_RESULT::ERR_DEVICE with the
// error reply's data, XRB_RESULT::ERR_DISCONNECTED on a disconnect report,
// XRB_RESULT::ERR_TIMEOUT when its slot was taken by a later request first.
using XRB_REPLY_HANDLER = std::function<void(XRB_RESULT eResult, const uint8_t* pReply, uint16_t usLength)>;

// One request slot, indexed by sequence.
struct XRB_REQUEST_SLOT {
    uint8_t ucExpected = 0;  // expected response; 0xFF or 0xF5 when it ended so
    uint8_t ucCompleted = 0;
    uint8_t* pReply = nullptr;  // the waiting caller's buffer; null once it left
    uint16_t* pusReplyLength = nullptr;
    uint16_t usReplyCapacity = 0;
    bool bNoWait = false;         // counted among the unanswered no-wait requests
    bool bReplyIsTraffic = true;  // a command-6 reply also reaches the callback as traffic
    XRB_REPLY_HANDLER fnDone;     // SendAndNotify's handler, until it is told
};

// A request as it goes out: commands, destination, data, and how the wire
// copy and the reply are treated.
struct XRB_OUTGOING {
    XRB_OUTGOING() = default;
    XRB_OUTGOING(uint8_t ucReq, uint8_t ucResp, uint8_t ucDest, const uint8_t* pBytes, uint16_t usBytes)
        : ucRequest(ucReq), ucResponse(ucResp), ucDestId(ucDest), pData(pBytes), usLength(usBytes)
    {
    }

    uint8_t ucRequest = 0;
    uint8_t ucResponse = 0;
    uint8_t ucDestId = 0;
    const uint8_t* pData = nullptr;
    uint16_t usLength = 0;
    uint8_t ucFirstByteMask = 0xFF;  // applied to the first data byte on the wire only
    bool bReplyIsTraffic = true;     // false: a command-6 reply answers, it carries no traffic
};

class XRB_DriverCore : public std::enable_shared_from_this<XRB_DriverCore> {
public:
    static constexpr uint32_t kMaxOutstanding = 10;
    static constexpr uint32_t kOutstandingWaitMs = 4000;
    static constexpr uint32_t kLockTimeoutMs = 2000;
    static constexpr uint32_t kConnectTimeoutMs = 1000;
    static constexpr uint32_t kCloseTimeoutMs = 2000;

    XRB_DriverCore();
    ~XRB_DriverCore();
    XRB_DriverCore(const XRB_DriverCore&) = delete;
    XRB_DriverCore& operator=(const XRB_DriverCore&) = delete;

    // The operations of XRB_Driver (see there).
    XRB_RESULT Open(XRB_RX_CALLBACK pfnCallback, void* pUserData, uint16_t usPort, uint16_t usAnswerCapacity,
                    uint16_t usReceiveCapacity);
    XRB_RESULT Close();
    // The owner leaves: closes (bounded); a receive thread that did not end
    // is left to finish on its own and never calls back again.
    void Release();
    bool IsOpen() const { return m_bOpen.load(); }
    bool IsConnected() const { return m_bConnected.load(); }
    void SetClientId(uint8_t ucClientId) { m_ucClientId.store(ucClientId); }
    uint8_t GetClientId() const { return m_ucClientId.load(); }
    bool SendUnsolicited(uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData, uint16_t usLength);
    XRB_RESULT Transact(const XRB_OUTGOING& request, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                        bool bWait, XRB_REPLY_HANDLER* pfnDone = nullptr);
    XRB_RESULT AnswerDeviceRequest(uint8_t ucRequest, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData);
    XRB_RESULT SendFrame(const uint8_t* pMessage, uint16_t usLength);
    void BuildHeader(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData,
                     uint8_t* pMessage, uint16_t* pusMessageLength) const;
    bool HandleSegmentedTransfer();
    // Requests sent without an individual wait and not yet answered.
    uint32_t OutstandingNoWait();

private:
    // Completes the frame around the message at m_txFrame[3..] and sends it
    // (m_txLock held): XRB_RESULT::OK or XRB_RESULT::ERR_SEND.
    XRB_RESULT SendTxFrameLocked(uint16_t usMessageLength);
    // Builds and sends one message under the transmit lock: XRB_RESULT::OK,
    // ERR_ARGUMENT, ERR_SEND or ERR_TIMEOUT.
    XRB_RESULT SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, const uint8_t* pData,
                           uint16_t usLength, uint8_t ucFirstByteMask = 0xFF);
    XRB_RESULT WaitNoWaitPlace(uint8_t ucSequence);
    // Forgets the caller's reply buffer (slot lock held): a later reply goes nowhere.
    static void DetachCaller(XRB_REQUEST_SLOT& slot);
    // Clears a slot's no-wait flag and lowers the count (slot lock held).
    void SettleNoWait(XRB_REQUEST_SLOT& slot);

    void ReceiveLoop(plat::CThread& self);
    void ProcessMessage(uint8_t* pMessage, uint16_t usLength);
    void HandleResponse(uint8_t* pData);
    void HandleUnsolicited(uint8_t* pData);
    void HandleDeviceRequest(uint8_t* pData);
    void DeviceDisconnected();
    // The adapter's connection closed: handled as its disconnect report
    // (0xF5 from the system manager, without data), once.
    void ConnectionLost();
    // Runs fnCall (a call of the receive callback or of a reply handler)
    // under the call gate, unless the owner has left; answers whether it ran.
    bool CallOut(const std::function<void()>& fnCall);
    bool CallBack(uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, uint8_t* pAnswer,
                  uint16_t* pusAnswerLength);
    // The callback for an adapter request: on refusal the answer length
    // becomes 0.
    bool CallBackForAnswer(uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData, uint16_t usLength, uint8_t* pAnswer,
                           uint16_t* pusAnswerLength);
    void ReleaseResources();

    // Callback and user data.
    XRB_RX_CALLBACK m_pfnCallback = nullptr;
    void* m_pUserData = nullptr;
    // Held by the receive thread while it calls out; m_bOwnerGone is set
    // (under it when it is free) once the owner has left.
    std::mutex m_callGate;
    std::atomic<bool> m_bOwnerGone{false};

    // The message being handled (receive thread only).
    XRB_MessageHeader m_lastHeader;
    uint8_t* m_pRxData = nullptr;
    uint16_t m_usRxDataLength = 0;
    std::vector<uint8_t> m_answer;
    uint16_t m_usAnswerLength = 0;
    uint16_t m_usAnswerCapacity = 0;
    uint16_t m_usReceiveCapacity = 0;

    std::atomic<uint8_t> m_ucClientId{XRB_UNREGISTERED_CLIENT_ID};
    std::atomic<bool> m_bOpen{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bStop{false};

    // The transmit frame, shared by every sending thread under m_txLock; the
    // message is built in place behind the start byte and the length.
    XRB_Mutex m_txLock;
    std::vector<uint8_t> m_txFrame;

    // Request slots; m_slotLock guards them (lock order: slots, then count).
    std::mutex m_slotLock;
    std::array<XRB_REQUEST_SLOT, 256> m_slots{};
    std::array<std::unique_ptr<plat::CEvent>, 256> m_slotEvents;

    // Sequence choice.
    XRB_Mutex m_sequenceLock;
    uint8_t m_ucLastSequence = 1;

    // Outstanding no-wait requests.
    XRB_Mutex m_countLock;
    std::condition_variable_any m_countChanged;
    uint32_t m_ulOutstanding = 0;

    // Connection and receive thread.
    std::unique_ptr<plat::CTcpSocket> m_pSocket;
    std::unique_ptr<plat::CThread> m_pThread;
    std::atomic<std::thread::id> m_receiveThreadId{};
    std::unique_ptr<XRB_FrameParser> m_pParser;
    std::vector<uint8_t> m_rxChunk;

    // Segmented events and transfers (receive thread only).
    std::unique_ptr<XRB_EventAssembler> m_pAssembler;
    std::unique_ptr<XRB_TransferService> m_pTransfers;
};
