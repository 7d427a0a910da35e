// The firmware command channel driver: one TCP connection to the adapter's
// firmware, requests matched to their replies by sequence slot, a receive
// thread that completes the slots, reassembles segmented events, serves the
// adapter's segmented transfers and its own requests, and hands everything
// else to one receive callback.
//
// Calling order: construct, Open, SendAndWait (or the request operations of
// the request table) on any number of threads, Close, destroy. The waits of
// Close and of the destructor are bounded: a receive thread that does not
// end (its callback blocks) is left to finish on its own with the state it
// uses (XRB_DriverCore), and is never called back into after the destructor.
#pragma once

#include <cstdint>
#include <memory>

#include "device/XRB_DriverCore.h"
#include "device/XRB_Protocol.h"
#include "device/XRB_Requests.h"

bool XRB_SendUnsolicited(XRB_Driver* pDriver, uint8_t ucCommand, uint8_t ucDestId, const uint8_t* pData,
                         uint16_t usLength);

class XRB_Driver {
public:
    // Requests sent without an individual wait that may be unanswered at once.
    static constexpr uint32_t kMaxOutstanding = XRB_DriverCore::kMaxOutstanding;
    // How long the sender that finds kMaxOutstanding unanswered waits for a
    // free place before it answers XRB_RESULT::ERR_TIMEOUT.
    static constexpr uint32_t kOutstandingWaitMs = XRB_DriverCore::kOutstandingWaitMs;
    static constexpr uint32_t kLockTimeoutMs = XRB_DriverCore::kLockTimeoutMs;
    static constexpr uint32_t kConnectTimeoutMs = XRB_DriverCore::kConnectTimeoutMs;
    // How long Close (and the destructor) wait for the receive thread.
    static constexpr uint32_t kCloseTimeoutMs = XRB_DriverCore::kCloseTimeoutMs;

    XRB_Driver();
    ~XRB_Driver();
    XRB_Driver(const XRB_Driver&) = delete;
    XRB_Driver& operator=(const XRB_Driver&) = delete;

    // Connects to 127.0.0.1:usPort and starts the receive thread. The
    // capacities (1..XRB_MAX_CAPACITY) bound the data of one sent message and
    // of one received message.
    XRB_RESULT Open(XRB_RX_CALLBACK pfnCallback, void* pUserData, uint16_t usPort, uint16_t usAnswerCapacity,
                    uint16_t usReceiveCapacity, XRB_SEND_UNSOLICITED* ppfnSend);
    // XRB_RESULT::ERR_CLOSE_THREAD when the receive thread did not end within
    // kCloseTimeoutMs: it is then abandoned (plat::CThread::Join).
    XRB_RESULT Close();
    bool IsOpen() const { return m_pCore->IsOpen(); }
    // False after the adapter's disconnect report, or once its connection
    // closed, until the next Open.
    bool IsConnected() const { return m_pCore->IsConnected(); }

    void SetClientId(uint8_t ucClientId) { m_pCore->SetClientId(ucClientId); }
    uint8_t GetClientId() const { return m_pCore->GetClientId(); }

    // Sends a request and, with bWait, waits for its reply in a sequence slot.
    // *pusReplyLength: the capacity of pReply on entry, the length of the data
    // written on return (a longer reply is cut to the capacity). Time-out 0
    // (with bWait) sends without an individual wait: the request counts among
    // the at most ten unanswered ones, and its reply is never written into
    // the caller's buffer. A waited request sent from the receive thread (by
    // the receive callback) is sent without waiting too, since no reply can
    // be read while the callback runs; it answers XRB_RESULT::OK once sent and
    // sets the reply length to 0. Use SendAndNotify there to learn the reply.
    XRB_RESULT SendAndWait(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                           uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                           bool bWait);

    // Sends a request in a sequence slot without waiting; fnDone is told the
    // outcome when the reply comes (see XRB_REPLY_HANDLER). Safe on the
    // receive thread. Answers the send's result (XRB_RESULT::OK, ERR_ARGUMENT,
    // ERR_SEND, ERR_TIMEOUT or ERR_DISCONNECTED); on a failure fnDone is not
    // called.
    XRB_RESULT SendAndNotify(uint8_t ucRequest, uint8_t ucResponse, uint8_t ucDestId, const uint8_t* pData,
                             uint16_t usLength, XRB_REPLY_HANDLER fnDone);
    // A row of the request table (XRB_REQ_...) sent the same way, with the
    // row's argument checks (a server row with server id 0 answers
    // XRB_RESULT::ERR_ARGUMENT).
    XRB_RESULT XRB_Server_Request_Notify(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData,
                                         uint16_t usLength, XRB_REPLY_HANDLER fnDone);

    // Answers the adapter request being handled (receive thread only).
    XRB_RESULT AnswerDeviceRequest(uint8_t ucRequest, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData);
    // Sends one message (header and data) in one frame: XRB_RESULT::OK or
    // ERR_SEND. Safe on any thread: frames never interleave on the connection.
    XRB_RESULT SendFrame(const uint8_t* pMessage, uint16_t usLength);
    // Writes the header with the own client id and the data into pMessage;
    // *pusMessageLength becomes usLength + 6.
    void BuildHeader(uint8_t ucCommand, uint8_t ucSequence, uint8_t ucDestId, uint16_t usLength, const uint8_t* pData,
                     uint8_t* pMessage, uint16_t* pusMessageLength) const;
    static void ParseHeader(const uint8_t* pMessage, uint8_t* pucCommand, uint8_t* pucSequence, uint8_t* pucSourceId,
                            uint8_t* pucDestId, uint16_t* pusLength, const uint8_t** ppData);
    // Serves the adapter's 0xEE request being handled (receive thread only).
    bool HandleSegmentedTransfer();

    // Requests sent without an individual wait and not yet answered.
    uint32_t OutstandingNoWait() { return m_pCore->OutstandingNoWait(); }

    // The request table (XRB_Requests.h): XRB_Server_<Server>_<Op>.
    XRB_REQUEST_TABLE(XRB_DECLARE_REQUEST)

    // Sends data of any length to a server as a segmented transfer.
    XRB_RESULT XRB_Server_Send_Segmented(uint8_t ucServerId, const uint8_t* pData, uint32_t ulLength, uint8_t* pReply,
                                         uint16_t* pusReplyLength);
    // Sends one caller-built transfer record and waits 4000 ms for 0xED.
    XRB_RESULT XRB_Server_Send_Segmented_Record(uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                                                uint8_t* pReply, uint16_t* pusReplyLength);

private:
    friend bool XRB_SendUnsolicited(XRB_Driver*, uint8_t, uint8_t, const uint8_t*, uint16_t);

    XRB_RESULT ServerRequest(uint32_t ulRequest, uint8_t ucServerId, const uint8_t* pData, uint16_t usLength,
                             uint8_t* pReply, uint16_t* pusReplyLength);
    XRB_RESULT Transact(const XRB_OUTGOING& request, uint8_t* pReply, uint16_t* pusReplyLength, uint16_t usTimeoutMs,
                        bool bWait, XRB_REPLY_HANDLER* pfnDone = nullptr)
    {
        return m_pCore->Transact(request, pReply, pusReplyLength, usTimeoutMs, bWait, pfnDone);
    }

    // Shared with the receive thread while it runs.
    std::shared_ptr<XRB_DriverCore> m_pCore;
};
