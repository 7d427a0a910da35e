// One TP 2.0 transport channel on a simulated CAN bus (11-bit ids), seen
// from one of its two ends. The adapter firmware runs the initiator end for
// the host (channel set-up, acknowledgement, timing); the scripted TP 2.0
// node runs the responder end.
//
// Channel set-up (7 data bytes, before the channel exists):
//   request  on kSetupId:           [dest][C0][00][10][rx lo][rx hi][app]
//            rx: the id the initiator receives on (bytes 2-3 marked invalid
//            by bit 4 of byte 3: the responder chooses its own)
//   response on kSetupId + dest:     [00][D0][rx lo][rx hi][tx lo][tx hi][app]
//            rx: the initiator's receive id again, tx: the id the responder
//            receives on, which the initiator sends to from then on
// Channel frames (on the id the other end receives on):
//   A0 [BS][T1][T2][T3][T4]  parameters request (initiator), A1 the answer
//   A3                       connection test, answered with A1
//   A8                       disconnect, answered with A8; the channel ends
//   [op seq][data 1..7]      data: op 0 more, waits for ACK; 1 last, waits
//                            for ACK; 2 more, no ACK; 3 last, no ACK. The
//                            first frame of a message starts with its
//                            length (2 bytes, big-endian). seq 0..15 counts
//                            the data frames of each direction
//   [B seq]                  ACK, seq the next expected frame's
// The sender asks for an ACK after every BS-th frame (the block size that
// the other end announced) and at the last frame; without an ACK within T1
// the channel is given up (A8, then lost). A timing byte counts in units of
// its bits 7-6 (0.1 ms, 1 ms, 10 ms, 100 ms) times bits 5-0. A data frame
// out of sequence drops the message being received.
//
// Threads: every call may come from any thread; the T1 timer runs on the
// scheduler's thread. The link calls its hooks and sends frames with no lock
// of its own held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"

namespace kvxsim {

class CPeriodicScheduler;

class CTp20Link : public std::enable_shared_from_this<CTp20Link> {
public:
    static constexpr uint32_t kSetupId = 0x200;
    static constexpr uint8_t kSetupRequest = 0xC0;
    static constexpr uint8_t kSetupAccept = 0xD0;
    static constexpr uint8_t kParamsRequest = 0xA0;
    static constexpr uint8_t kParamsResponse = 0xA1;
    static constexpr uint8_t kConnectionTest = 0xA3;
    static constexpr uint8_t kDisconnect = 0xA8;
    static constexpr uint8_t kAck = 0xB0;
    static constexpr uint8_t kOpMoreWithAck = 0x0;
    static constexpr uint8_t kOpLastWithAck = 0x1;
    static constexpr uint8_t kOpMoreNoAck = 0x2;
    static constexpr uint8_t kOpLastNoAck = 0x3;
    static constexpr uint8_t kIdInvalid = 0x10;  // bit 4 of an id's high byte
    static constexpr uint8_t kAppKwp = 0x01;
    static constexpr size_t kSetupSize = 7;
    static constexpr size_t kFrameData = 7;
    static constexpr size_t kMaxLength = 0xFFFF;

    enum class ERole { Initiator, Responder };
    enum class EState { Idle, SettingUp, Parameters, Open, Closing, Closed };

    struct SParams {
        uint8_t ucBlockSize = 0x0F;
        uint8_t ucT1 = 0x8A;  // 10 x 10 ms
        uint8_t ucT3 = 0x32;  // 50 x 0.1 ms
    };
    struct SHooks {
        std::function<void(const SCanFrame&)> fnSend;  // an 11-bit frame; the caller sets its port
        std::function<void()> fnEstablished;
        std::function<void(std::vector<uint8_t>)> fnMessage;
        std::function<void()> fnLost;
    };

    // The time of a timing byte in microseconds.
    static uint32_t TimingUs(uint8_t ucTiming);
    // The set-up request of an initiator that receives on ulRxId.
    static SCanFrame SetupRequest(uint8_t ucDest, uint32_t ulRxId);

    // pScheduler null: no T1 timer.
    CTp20Link(CPeriodicScheduler* pScheduler, ERole eRole, const SParams& params, SHooks hooks);
    // Which end of the channel this is.
    ERole Role() const { return m_eRole; }
    ~CTp20Link();
    CTp20Link(const CTp20Link&) = delete;
    CTp20Link& operator=(const CTp20Link&) = delete;

    // Initiator: sends the set-up request to ucDest.
    void Open(uint8_t ucDest, uint32_t ulRxId);
    // Responder: answers a set-up request (false when it is none) and
    // receives on ulRxId from then on.
    bool Accept(const SCanFrame& request, uint32_t ulRxId);
    // Queues a message of 1..kMaxLength bytes; false when the channel is not open.
    bool Send(std::vector<uint8_t> vMessage);
    void Close();
    // True when the frame belonged to the channel.
    bool OnFrame(const SCanFrame& frame);

    EState State() const;
    uint32_t RxId() const;
    uint32_t TxId() const;

private:
    struct SOut {
        std::vector<SCanFrame> vFrames;
        bool bEstablished = false;
        bool bLost = false;
        std::vector<std::vector<uint8_t>> vMessages;
    };

    // Under m_mutex.
    SCanFrame Frame(std::vector<uint8_t> vData) const;
    SCanFrame ParamsFrame(uint8_t ucOpcode) const;
    void Pump(SOut& out);
    void StartNextMessage();
    void OnData(const SCanFrame& frame, SOut& out);
    void OnAck(uint8_t ucSeq, SOut& out);
    void End(SOut& out, bool bSendDisconnect);
    void ArmTimer();
    void CancelTimer();

    void OnTimeout(uint64_t ullToken);
    void Deliver(SOut& out);

    CPeriodicScheduler* const m_pScheduler;
    const ERole m_eRole;
    const SParams m_params;
    const SHooks m_hooks;

    mutable std::mutex m_mutex;
    EState m_eState = EState::Idle;
    uint8_t m_ucPeer = 0;
    uint32_t m_ulRxId = 0;
    uint32_t m_ulTxId = 0;
    uint8_t m_ucPeerBlockSize = 0x0F;
    // Sending.
    std::deque<std::vector<uint8_t>> m_vTxQueue;
    std::vector<std::vector<uint8_t>> m_vTxFrames;  // of the message being sent
    size_t m_nTxNext = 0;
    bool m_bWaitAck = false;
    uint8_t m_ucTxSeq = 0;
    uint64_t m_ullTimer = 0;
    uint64_t m_ullTimerToken = 0;
    // Receiving.
    uint8_t m_ucRxSeq = 0;
    std::vector<uint8_t> m_vRx;
    bool m_bRxDropping = false;  // until the last frame of a message out of sequence
};

}  // namespace kvxsim
