// The J1939 transport protocol of one node on a simulated CAN bus: messages
// of 9 to 1785 data bytes in packets of 7 (TP.DT, PGN 0xEB00) under the
// connection management frames (TP.CM, PGN 0xEC00).
//
// Sending: one message at a time, in the order of Transmit. A message to
// the global address goes as a broadcast: TP.CM_BAM, then the packets
// ulBroadcastDelay ms apart. A message to one address opens a connection:
// TP.CM_RTS, then the packets that each TP.CM_CTS asks for (a CTS for no
// packets holds the transfer), until TP.CM_EndOfMsgAck. Waiting for a CTS
// or the acknowledgement longer than T3 (after a hold T4) ends the transfer
// with TP.Conn_Abort (reason 3, time-out); an abort from the receiver ends
// it too.
// Receiving: a broadcast from any node, and connections to the addresses
// that fnOwns answers true for: those get a CTS for at most kReceiveBlock
// packets at a time and the acknowledgement at the end. A gap between
// packets of more than T1 (T2 after a CTS) drops the message; a connection
// is aborted with reason 3, a wrong sequence number aborts it with reason 7.
//
// Threads: every call may come from any thread; the timers run on the
// scheduler's thread. The hooks run without the engine's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/AdapterSim.h"
#include "sim/PeriodicScheduler.h"

namespace kvxsim {

class CJ1939Transport : public std::enable_shared_from_this<CJ1939Transport> {
public:
    static constexpr size_t kMaxLength = 1785;
    static constexpr size_t kPacketSize = 7;
    static constexpr uint8_t kReceiveBlock = 16;

    // Control bytes of TP.CM and the abort reasons used here.
    static constexpr uint8_t kRts = 0x10;
    static constexpr uint8_t kCts = 0x11;
    static constexpr uint8_t kEndOfMsgAck = 0x13;
    static constexpr uint8_t kBam = 0x20;
    static constexpr uint8_t kAbort = 0xFF;
    static constexpr uint8_t kAbortBusy = 1;
    static constexpr uint8_t kAbortTimeout = 3;
    static constexpr uint8_t kAbortBadSequence = 7;

    // Milliseconds.
    struct STimes {
        uint32_t ulT1 = 750;
        uint32_t ulT2 = 1250;
        uint32_t ulT3 = 1250;
        uint32_t ulT4 = 1050;
        uint32_t ulBroadcastDelay = 50;
    };
    struct SMessage {
        uint8_t ucPriority = 6;
        uint32_t ulPgn = 0;
        uint8_t ucSource = 0;
        uint8_t ucDest = 0xFF;
        std::vector<uint8_t> vData;
    };
    struct SHooks {
        std::function<void(const SCanFrame& frame)> fnSend;  // id and data; a 29-bit frame
        std::function<void(SMessage message)> fnMessage;     // a message received whole
        std::function<bool(uint8_t ucAddress)> fnOwns;       // connections to that address are ours
    };
    using FnDone = std::function<void(bool bSent)>;

    CJ1939Transport(CPeriodicScheduler& scheduler, SHooks hooks);
    ~CJ1939Transport();
    CJ1939Transport(const CJ1939Transport&) = delete;
    CJ1939Transport& operator=(const CJ1939Transport&) = delete;

    void SetTimes(const STimes& times);
    // Queues a message of 9..kMaxLength bytes; fnDone(true) once its last
    // packet went out (broadcast) or the receiver acknowledged it.
    void Transmit(SMessage message, FnDone fnDone);
    // Takes the TP.CM and TP.DT frames (true); leaves every other frame.
    bool OnFrame(const SCanFrame& frame);
    // Ends every transfer without a word on the bus; no hook runs after it.
    void Stop();

private:
    struct STransmit {
        SMessage message;
        FnDone fnDone;
        size_t nPackets = 0;
        size_t nNext = 1;  // the next packet to send
        uint64_t ullToken = 0;
        uint64_t ullTimer = 0;
    };
    struct SReceive {
        uint32_t ulPgn = 0;
        uint8_t ucPriority = 7;
        size_t nSize = 0;
        size_t nPackets = 0;
        size_t nNext = 1;       // the next packet expected
        size_t nWindowEnd = 0;  // the last packet of the current CTS (connections)
        bool bBroadcast = false;
        std::vector<uint8_t> vData;
        uint64_t ullToken = 0;
        uint64_t ullTimer = 0;
    };
    using SessionKey = std::pair<uint8_t, uint8_t>;  // source, destination
    using FnAfter = std::function<void()>;

    // Under m_mutex.
    void StartNext(std::vector<SCanFrame>& vOut);
    void ArmTransmit(uint32_t ulMs);
    void ArmReceive(const SessionKey& key, SReceive& rx, uint32_t ulMs);
    std::vector<SCanFrame> Packets(size_t nFirst, size_t nLast) const;
    void FinishTransmit(bool bSent, std::vector<FnAfter>& vAfter, std::vector<SCanFrame>& vOut);
    SCanFrame ConnectionFrame(uint8_t ucSource, uint8_t ucDest, std::vector<uint8_t> vData) const;
    SCanFrame AbortFrame(uint8_t ucSource, uint8_t ucDest, uint8_t ucReason, uint32_t ulPgn) const;

    void OnConnection(const SCanFrame& frame, std::vector<SCanFrame>& vOut, std::vector<FnAfter>& vAfter);
    void OnData(const SCanFrame& frame, std::vector<SCanFrame>& vOut, std::vector<FnAfter>& vAfter);
    void OnBroadcastTimer(uint64_t ullToken);
    void OnTransmitTimeout(uint64_t ullToken);
    void OnReceiveTimeout(const SessionKey& key, uint64_t ullToken);
    // Without the lock.
    void Flush(const std::vector<SCanFrame>& vOut, const std::vector<FnAfter>& vAfter);

    CPeriodicScheduler& m_scheduler;
    const SHooks m_hooks;

    std::mutex m_mutex;
    bool m_bStopped = false;
    STimes m_times;
    std::deque<STransmit> m_dqTransmit;  // the front is under way when m_bSending
    bool m_bSending = false;
    std::map<SessionKey, SReceive> m_mapReceive;
    uint64_t m_ullNextToken = 1;
};

}  // namespace kvxsim
