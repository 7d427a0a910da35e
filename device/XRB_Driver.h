// The firmware command channel driver: one TCP connection to the adapter's
// firmware, requests matched to their replies by sequence slot, a receive
// thread that completes the slots, reassembles segmented events, serves the
// adapter's segmented transfers and its own requests, and hands everything
// else to one receive callback.
//
// Calling order: construct, Open, SendAndWait (or the request operations of
// the request table) on any number of threads, Close, destroy.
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
#include "device/XRB_Requests.h"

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
bool XRB_SendUnsolicited(XRB_Driver* pDriver, uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData,
                         uint16_t usLength);

// Told the outcome of a request sent with SendAndNotify, on the receive
// thread: 0 with the reply's data, 7 with the error reply's data, 15 on a
// disconnect report, 12 when its slot was taken by a later request first.
using XRB_REPLY_HANDLER = std::function<void(uint32_t ulResult, const uint8_t* pReply, uint16_t usLength)>;

// One request slot, indexed by sequence.
struct XRB_REQUEST_SLOT {
    uint8_t ucExpected = 0;             // expected response; 0xFF or 0xF5 when it ended so
    uint8_t ucCompleted = 0;
    uint8_t* pReply = nullptr;          // the waiting caller's buffer; null once it left
    uint16_t* pusReplyLength = nullptr;
    uint16_t usReplyCapacity = 0;
    bool bNoWait = false;               // counted among the unanswered no-wait requests
    bool bReplyIsTraffic = true;        // a command-6 reply also reaches the callback as traffic
    XRB_REPLY_HANDLER fnDone;           // SendAndNotify's handler, until it is told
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

class XRB_Driver {
public:
    // Requests sent without an individual wait that may be unanswered at once.
    static constexpr uint32_t kMaxOutstanding = 10;
    // How long the sender that finds kMaxOutstanding unanswered waits for a
    // free place before it answers XRB_ERR_TIMEOUT.
    static constexpr uint32_t kOutstandingWaitMs = 4000;
    static constexpr uint32_t kLockTimeoutMs = 2000;
    static constexpr uint32_t kConnectTimeoutMs = 1000;
    static constexpr uint32_t kCloseTimeoutMs = 2000;

    XRB_Driver();
    ~XRB_Driver();
    XRB_Driver(const XRB_Driver&) = delete;
    XRB_Driver& operator=(const XRB_Driver&) = delete;

    // Connects to 127.0.0.1:usPort and starts the receive thread. The
    // capacities (1..XRB_MAX_CAPACITY) bound the data of one sent message and
    // of one received message.
    uint32_t Open(XRB_RX_CALLBACK pfnCallback, void* pUserData, uint16_t usPort, uint16_t usAnswerCapacity,
                  uint16_t usReceiveCapacity, XRB_SEND_UNSOLICITED* ppfnSend);
    uint32_t Close();
    bool IsOpen() const { return m_bOpen.load(); }
    // False after the adapter's disconnect report, or once its connection
    // closed, until the next Open.
    bool IsConnected() const { return m_bConnected.load(); }

    void SetClientId(uint8_t ucClientId) { m_ucClientId.store(ucClientId); }
    uint8_t GetClientId() const { return m_ucClientId.load(); }

    // Sends a request and, with bWait, waits for its reply in a sequence slot.
    // *pusReplyLength: the capacity of pReply on entry, the length of the data
    // written on return (a longer reply is cut to the capacity). Time-out 0
    // (with bWait) sends without an individual wait: the request counts among
    // the at most ten unanswered ones, and its reply is never written into
    // the caller's buffer. A waited request sent from the receive thread (by
    // the receive callback) is sent without waiting too, since no reply can
    // be read while the callback runs; it answers 0 once sent and sets the
    // reply length to 0. Use SendAndNotify there to learn the reply.
    uint32_t SendAndWait(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                         uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                         bool bWait);

    // Sends a request in a sequence slot without waiting; fnDone is told the
    // outcome when the reply comes (see XRB_REPLY_HANDLER). Safe on the
    // receive thread. Answers the send's result (0, 1, 4, 12 or 15); on a
    // failure fnDone is not called.
    uint32_t SendAndNotify(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                           uint16_t usLength, XRB_REPLY_HANDLER fnDone);
    // A row of the request table (XRB_REQ_...) sent the same way, with the
    // row's argument checks (a server row with server id 0 answers 1).
    uint32_t XRB_Server_Request_Notify(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData,
                                       uint16_t usLength, XRB_REPLY_HANDLER fnDone);

    // Answers the adapter request being handled (receive thread only).
    uint32_t AnswerDeviceRequest(uint8_t ucRequest, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData);
    // Sends one message (header and data) in one frame: 0 or 4. Safe on any
    // thread: frames never interleave on the connection.
    uint32_t SendFrame(const uint8_t* pMessage, uint16_t usLength);
    // Writes the header with the own client id and the data into pMessage;
    // *pusMessageLength becomes usLength + 6.
    void BuildHeader(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, uint16_t usLength,
                     const uint8_t* pData, uint8_t* pMessage, uint16_t* pusMessageLength) const;
    static void ParseHeader(const uint8_t* pMessage, uint8_t* pucCommand, uint8_t* pucSequence, uint8_t* pucSourceId,
                            uint8_t* pucDestId, uint16_t* pusLength, const uint8_t** ppData);
    // Serves the adapter's 0xEE request being handled (receive thread only).
    bool HandleSegmentedTransfer();

    // Requests sent without an individual wait and not yet answered.
    uint32_t OutstandingNoWait();

    // The request table (XRB_Requests.h): XRB_Server_<Server>_<Op>.
    XRB_REQUEST_TABLE(XRB_DECLARE_REQUEST)

    // Sends data of any length to a server as a segmented transfer.
    uint32_t XRB_Server_Send_Segmented(uint8_t ucServerId, const uint8_t* pData, uint32_t ulLength, uint8_t* pReply,
                                       uint16_t* pusReplyLength);
    // Sends one caller-built transfer record and waits 4000 ms for 0xED.
    uint32_t XRB_Server_Send_Segmented_Record(uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                              uint8_t* pReply, uint16_t* pusReplyLength);

private:
    friend bool XRB_SendUnsolicited(XRB_Driver*, uint8_t, uint8_t, const uint8_t*, uint16_t);

    uint32_t ServerRequest(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                           uint8_t* pReply, uint16_t* pusReplyLength);
    uint32_t Transact(const XRB_OUTGOING& request, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                      bool bWait, XRB_REPLY_HANDLER* pfnDone = nullptr);
    // Completes the frame around the message at m_txFrame[3..] and sends it
    // (m_txLock held): 0 or 4.
    uint32_t SendTxFrameLocked(uint16_t usMessageLength);
    // Builds and sends one message under the transmit lock: 0, 1, 4 or 12.
    uint32_t SendMessage(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, const uint8_t* pData,
                         uint16_t usLength, uint8_t ucFirstByteMask = 0xFF);
    uint32_t WaitNoWaitPlace(uint8_t ucSequence);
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
